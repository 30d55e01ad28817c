#!/usr/bin/env python3
"""Second, independent DIF encoder used to check the golden fixtures.

Written straight from the stream format (plain integers, no shared code with
the C++ encoder). `python3 reference_encoder.py` regenerates the inputs the
same way dif_test.cpp does and rewrites <name>.dif next to this file; the
fixtures hold the packed data of an entry (header copy and item bits).
"""
import math
import os
import struct

LN2 = 0.6931471805599453


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def rice(self, v, k):
        self.bits.extend([0] * (v >> k))
        self.bits.append(1)
        self.put(v & ((1 << k) - 1), k)

    def data(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def fold(v):
    return 2 * v if v >= 0 else -2 * v - 1


def wrap(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def estimate(s, n):
    # Double precision is enough here: for integer sums the extended-precision
    # steps of the C++ encoder never land on the other side of a rounding.
    m = s * LN2
    if m < n:
        return 0
    return math.floor(math.log(m / n) / LN2 + 0.5)


class Encoder:
    def __init__(self, width):
        self.width = width
        self.shift = 0
        self.out = Bits()

    def block(self, x, hist):
        """x: block values; hist: [x[-3], x[-2], x[-1]]. Returns x as left (shifted)."""
        acc = 0
        for v in x:
            acc |= v & 0xFFFFFFFF
        if acc == 0:
            self.out.rice(4, 1)
            return x
        t = (acc & -acc).bit_length() - 1
        x = [v >> t for v in x]
        if t != self.shift:
            self.shift = t
            self.out.rice(6, 1)
            self.out.rice(t, 2)
        if all(v == x[0] for v in x):
            self.out.rice(5, 1)
            if self.width == 1:
                self.out.put((x[0] + 128) & 0xFF, 8)
            else:
                self.out.put((x[0] + 32768) & 0xFFFF, 16)
            return x
        h = hist + x
        res = [[], [], [], []]
        for i in range(len(x)):
            j = i + 3
            res[0].append(h[j])
            res[1].append(wrap(h[j] - h[j - 1]))
            res[2].append(wrap(h[j] - 2 * h[j - 1] + h[j - 2]))
            res[3].append(wrap(h[j] - 3 * h[j - 1] + 3 * h[j - 2] - h[j - 3]))
        sums = [sum(abs(r) for r in rs) & 0xFFFFFFFF for rs in res]
        p = sums.index(min(sums))
        k = estimate(sums[p], len(x))
        self.out.rice(p, 1)
        self.out.rice(k, 1 if self.width == 1 else 2)
        for r in res[p]:
            self.out.rice(fold(r), k + 1)
        return x


def encode(wav):
    """Packs a canonical WAV (44-byte header, fmt first, data last)."""
    channels, = struct.unpack_from("<H", wav, 22)
    bits, = struct.unpack_from("<H", wav, 34)
    width = bits // 8
    header, data = wav[:44], wav[44:]
    frame = width * channels
    assert len(data) % frame == 0
    samples = []
    for i in range(0, len(data), width):
        samples.append(data[i] - 128 if width == 1 else struct.unpack_from("<h", data, i)[0])
    enc = Encoder(width)
    n_cur = 256
    hist = {"a": [0, 0, 0], "d": [0, 0, 0]}
    frames = len(samples) // channels
    for start in range(0, frames, 256):
        n = min(256, frames - start)
        if n != n_cur:
            enc.out.rice(7, 1)
            enc.out.put(n, 8)
            n_cur = n
        a = [samples[(start + i) * channels] for i in range(n)]
        if channels == 1:
            a = enc.block(a, hist["a"])
            hist["a"] = (hist["a"] + a)[-3:]
        else:
            b = [samples[(start + i) * channels + 1] for i in range(n)]
            d = [wrap(b[i] - a[i]) for i in range(n)]
            a = enc.block(a, hist["a"])
            enc.out.put(1, 1)
            d = enc.block(d, hist["d"])
            hist["a"] = (hist["a"] + a)[-3:]
            hist["d"] = (hist["d"] + d)[-3:]
    enc.out.rice(8, 1)
    return header + enc.out.data()


def wav_bytes(width, channels, samples):
    data = b"".join(bytes([(s + 128) & 0xFF]) if width == 1 else struct.pack("<h", s)
                    for s in samples)
    rate = 44100
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * width * channels,
                      width * channels, 8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.s


def golden_inputs():
    """The same deterministic signals as goldenInputs() in dif_test.cpp."""
    out = {}
    # 16-bit stereo, 600 frames: a triangle with noise; frames 256..511 have a
    # silent left channel and a right channel in steps of 4; a short last block.
    r = Lcg(1)
    s = []
    for i in range(600):
        left = (i * 37) % 2000 - 1000 + (r.next() >> 28)
        right = left // 2 + (r.next() >> 29) - 4
        if 256 <= i < 512:
            left = 0
            right = ((i * 53) % 1600 - 800) * 4
        s += [left, right]
    out["stereo16_600"] = wav_bytes(2, 2, s)
    # 8-bit mono, 300 frames: a slow ramp with a little noise, then values
    # that are all even in the second block.
    r = Lcg(2)
    s = []
    for i in range(300):
        v = (i % 100) - 50 + (r.next() >> 30)
        if i >= 256:
            v = ((i * 7) % 60 - 30) * 2
        s.append(v)
    out["mono8_300"] = wav_bytes(1, 1, s)
    # 16-bit mono, 768 frames: loud noise, a constant block, then a steep
    # chirp-like sweep (high orders win).
    r = Lcg(3)
    s = []
    for i in range(768):
        if i < 256:
            v = (r.next() >> 16) - 32768
        elif i < 512:
            v = -1234
        else:
            j = i - 512
            v = (j * j * 3) % 4001 - 2000
        s.append(v)
    out["mono16_768"] = wav_bytes(2, 1, s)
    return out


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, wav in golden_inputs().items():
        with open(os.path.join(here, name + ".dif"), "wb") as f:
            f.write(encode(wav))
        print(name, len(wav), "->", len(encode(wav)))
