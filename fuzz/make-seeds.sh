#!/usr/bin/env bash
# Builds the seed inputs of the driver harnesses: small WAV files, archives
# of them at every level made by zr32, and a few hand-made archives with odd
# headers and names. Usage: bash fuzz/make-seeds.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zr=$(cd "$build" && pwd)/zr32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
walk=fuzz/corpus/driver_walk header=fuzz/corpus/driver_header wav=fuzz/corpus/driver_wav
mkdir -p "$walk" "$header" "$wav"

python3 - "$work" <<'PY'
import math, os, struct, sys
out = sys.argv[1]
def wav(bits, ch, rate, data, before=b"", fmt_extra=b"", tag=1):
    fmt = struct.pack("<HHIIHH", tag, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits) + fmt_extra
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + before
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body
s16 = b"".join(struct.pack("<hh", int(9000 * math.sin(i / 9)), int(7000 * math.sin(i / 5))) for i in range(150))
m8 = bytes((128 + int(90 * math.sin(i / 4))) & 255 for i in range(301))
files = {
    "S16.WAV": wav(16, 2, 44100, s16),
    "M8.WAV": wav(8, 1, 8000, m8),
    "LIST.WAV": wav(16, 1, 22050, s16[:201], before=b"LIST\x04\x00\x00\x00abcd"),
    "FMT18.WAV": wav(8, 2, 11025, m8[:100], fmt_extra=b"\x00\x00"),
    "FLOAT.WAV": wav(16, 2, 44100, s16[:40], tag=3),
    "TEXT.TXT": b"not a wave file\n",
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
def entry(name, tag, data, version=0, original=None, packed=None, crc=0):
    original = len(data) if original is None else original
    packed = len(data) if packed is None else packed
    return (bytes([len(name)]) + name + bytes([version]) + tag +
            struct.pack("<IIII", original, packed, 946684800, crc) + data)
odd = {
    "empty.zr": b"\x00",
    "newer.zr": entry(b"A", b"0CPY", b"x", version=3) + b"\x00",
    "tag7.zr": entry(b"seven", b"7XYZ", b"abc") + entry(b"B", b"0CPY", b"b") + b"\x00",
    "names.zr": entry(b"../UP", b"0CPY", b"u") + entry(b"A\x00B", b"0CPY", b"n") +
                entry(b"NULL", b"0CPY", b"z") + b"\x00",
    "cut.zr": entry(b"CUT", b"0CPY", b"abc", original=50, packed=50),
    "noend.zr": entry(b"A", b"0CPY", b"abc"),
}
for name, data in odd.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY

for f in "$work"/*.WAV "$work"/*.TXT; do cp "$f" "$wav/$(basename "$f" | tr A-Z a-z)"; done
(cd "$work" && for level in 0 1 2 3 4 5; do
    "$zr" a -c$level L$level S16.WAV M8.WAV LIST.WAV FMT18.WAV TEXT.TXT >/dev/null 2>&1
done)
for f in "$work"/L*.ZR "$work"/*.zr; do
    name=$(basename "$f" | tr A-Z a-z)
    cp "$f" "$walk/$name"
    cp "$f" "$header/$name"
done
echo "seeds: $(ls "$walk" | wc -l) archives, $(ls "$wav" | wc -l) WAV files"
