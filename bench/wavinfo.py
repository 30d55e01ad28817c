#!/usr/bin/env python3
"""Describe WAV files the way ZR's recogniser sees them, for the benchmark scripts.

Usage: wavinfo.py [--paths] FILE...   one tab-separated line per file:
  name (the path as given with --paths)  packable(1/0)  rate  channels  bits  data_bytes  seconds  file_bytes  why
"packable" follows the archiver's own test: "RIFF"/"WAVE", the "fmt " chunk
before "data", format tag 1, 1 or 2 channels, 8 or 16 bits, chunk sizes read
as signed and skipped without pad bytes. seconds = data bytes / byte rate.
"""
import os
import struct
import sys


def inspect(path):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def take(n):
        nonlocal pos
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    if take(4) != b"RIFF":
        return 0, 0, 0, 0, 0, size, "not RIFF"
    if take(8)[4:] != b"WAVE":
        return 0, 0, 0, 0, 0, size, "not WAVE"
    while True:  # the format chunk must come first
        ident = take(4)
        if not ident:
            return 0, 0, 0, 0, 0, size, "no fmt chunk"
        if ident == b"fmt ":
            break
        n = struct.unpack("<i", take(4).ljust(4, b"\0"))[0]
        pos += max(n, 0)
    n = struct.unpack("<i", take(4).ljust(4, b"\0"))[0]
    fmt = take(16).ljust(16, b"\0")
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if n > 16:
        pos += n - 16
    why = ""
    if tag != 1:
        why = "format tag %d" % tag
    elif channels not in (1, 2):
        why = "%d channels" % channels
    elif bits not in (8, 16):
        why = "%d bits" % bits
    if why:
        return 0, rate, channels, bits, 0, size, why
    while True:
        ident = take(4)
        if not ident:
            return 0, rate, channels, bits, 0, size, "no data chunk"
        raw = take(4)
        if ident == b"data":
            if not raw:
                return 0, rate, channels, bits, 0, size, "data size missing"
            dsize = struct.unpack("<i", raw.ljust(4, b"\0"))[0]
            dsize = max(0, min(dsize, size - pos))
            return 1, rate, channels, bits, dsize, size, ""
        n = struct.unpack("<i", raw.ljust(4, b"\0"))[0]
        pos += max(n, 0)


def main():
    args = sys.argv[1:]
    paths = bool(args) and args[0] == "--paths"
    if paths:
        args = args[1:]
    for path in args:
        ok, rate, ch, bits, dsize, size, why = inspect(path)
        byterate = rate * ch * bits // 8
        secs = dsize / byterate if ok and byterate else 0.0
        print("\t".join(str(v) for v in (
            path if paths else os.path.basename(path), ok, rate, ch, bits, dsize,
            "%.6f" % secs, size, why or "-")))


if __name__ == "__main__":
    main()
