#!/usr/bin/env python3
"""Second, independent LP encoder (methods 2, 3 and 4) for the golden fixtures.

Written straight from the stream format with no code shared with the C++
encoder. Every floating-point step of the encoder's estimates is modelled
with exact rationals rounded explicitly: f32 (24-bit mantissa), f64 (53) and
ext (64, the x87 extended format), round to nearest, ties to even. The natural
logarithm is taken correctly rounded to a 64-bit mantissa.

`python3 reference_encoder.py` builds the inputs the same way lp_golden_test.cpp
does and writes <name>_<maxOrder>_<precision>.lp next to this file (the packed
data of an entry: header copy and item bits).
"""
import decimal
import math
import os
import struct
from fractions import Fraction as F

decimal.getcontext().prec = 80


def rnd(x, p):
    """x rounded to p significant bits, to nearest, ties to even."""
    x = F(x)
    if x == 0:
        return x
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if F(2) ** e > a:
        e -= 1
    # 2^e <= a < 2^(e+1); scale so that the integer part has p bits
    scale = F(2) ** (e - p + 1)
    m = a / scale
    q, r = divmod(m.numerator, m.denominator)
    rem = F(r, m.denominator)
    if rem > F(1, 2) or (rem == F(1, 2) and q % 2 == 1):
        q += 1
    return sign * q * scale


def f32(x):
    return rnd(x, 24)


def f64(x):
    return rnd(x, 53)


def ext(x):
    return rnd(x, 64)


def ln_ext(y):
    """Natural logarithm of a positive value, rounded to a 64-bit mantissa."""
    d = decimal.Decimal(y.numerator) / decimal.Decimal(y.denominator)
    return ext(F(d.ln()))


def floor_int(x):
    return math.floor(x)


LN2 = F(0.6931471805599453)
C0 = F(0.2402265069591007)
HALF = F(1, 2)


def estimate_parameter(s, n):
    m = ext(s * LN2)
    if m < n:
        return 0
    mean = f64(ext(m / n))
    l = ext(ln_ext(mean) / LN2)
    return floor_int(f64(ext(l + HALF)))


def bits_per_sample(c0, e):
    y = f64(ext(c0 * e))
    l = ln_ext(y)
    return f32(ext(ext(HALF * l) / LN2))


def lpc_analysis(x, max_order, single):
    """Returns (order, coefficients, k) for the block x."""
    n = len(x)
    c0 = f32(ext(C0 / n))
    if max_order >= n:
        max_order = n - 1

    def lag_sum(j):
        if not single:
            return sum(x[i - j] * x[i] for i in range(j, n))
        s = F(0)
        for i in range(j, n):
            s = f32(s + x[i - j] * x[i])  # exact sum, rounded to single
        return s

    e = F(lag_sum(0))
    k = 0
    b = F(0)
    best = F(0)
    if e != 0:
        b = bits_per_sample(c0, e)
        best = f32(b * n)
        k = floor_int(f64(b + HALF))
    p = 0
    coefs = []
    penalty = 5
    a = [F(0)] * (max_order + 1)
    r = [F(0)] * (max_order + 1)
    j = 1
    while j <= max_order and e > 0:
        r[j] = F(lag_sum(j)) if single else f32(lag_sum(j))
        if single:
            acc = F(0)
            for i in range(1, j):
                acc = f32(ext(acc + a[i] * r[j - i]))
            kj = f32(ext(ext(r[j] - acc) / e))
        else:
            acc = F(0)
            for i in range(1, j):
                acc = ext(acc + a[i] * r[j - i])
            kj = ext(ext(r[j] - acc) / e)
        new = a[:]
        for i in range(1, j):
            new[i] = f32(ext(a[i] - ext(kj * a[j - i])))
        new[j] = f32(kj)
        a = new
        e = ext(e * ext(1 - ext(kj * kj)))
        if single:
            e = f32(e)
        if e > 0:
            b = bits_per_sample(c0, e)
        cost = b * n + penalty
        if e == 0 or cost < best:
            p = j
            coefs = [floor_int(f64(16 * a[i + 1] + HALF)) for i in range(j)]
            if e == 0:
                k = 0
            else:
                best = f32(cost)
                k = floor_int(f64(b + HALF))
        penalty += 5
        j += 1
    return p, coefs, max(k, 0)


def wrap(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def fold(v):
    return 2 * v if v >= 0 else -2 * v - 1


def rice_len(v, k):
    return k + (v >> k) + 1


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


class Encoder:
    def __init__(self, width, max_order, single):
        self.width = width
        self.max_order = max_order
        self.single = single
        self.shift = 0
        self.out = Bits()

    def kpar(self):
        return 1 if self.width == 1 else 2

    def plan(self, hist, x):
        """Decisions for block x with history hist (oldest first). Returns
        (shifted block, plan) where plan = (kind, shift, payload, bits)."""
        acc = 0
        for v in x:
            acc |= v & 0xFFFFFFFF
        if acc == 0:
            return x, ("zero", 32, None, rice_len(5, 1))
        t = (acc & -acc).bit_length() - 1
        x = [v >> t for v in x]
        shift_bits = rice_len(7, 1) + rice_len(t, 2) if t != self.shift else 0
        lo, hi = (-128, 127) if self.width == 1 else (-32768, 32767)
        if all(v == x[0] for v in x) and lo <= x[0] <= hi:
            field = rice_len(x[0] + 128, 8) if self.width == 1 else rice_len(x[0] + 32768, 16)
            return x, ("constant", t, x[0], shift_bits + rice_len(6, 1) + field)
        h = hist + x
        base = len(hist)
        n = len(x)
        res = [[], [], [], []]
        for i in range(n):
            j = base + i
            res[0].append(h[j])
            res[1].append(wrap(h[j] - h[j - 1]))
            res[2].append(wrap(h[j] - 2 * h[j - 1] + h[j - 2]))
            res[3].append(wrap(h[j] - 3 * h[j - 1] + 3 * h[j - 2] - h[j - 3]))
        sums = [sum(abs(r) for r in rs) & 0xFFFFFFFF for rs in res]
        p = sums.index(min(sums))
        k_f = estimate_parameter(sums[p], n)
        type_f = [2, 1, 3, 4][p]

        def block_bits(typ, k, coefs, residuals):
            bits = rice_len(typ, 1) + rice_len(k, self.kpar())
            if coefs is not None:
                bits += rice_len(len(coefs), 2) + sum(rice_len(fold(c), 2) for c in coefs)
            return bits + sum(rice_len(fold(r), k + 1) for r in residuals)

        bits_f = block_bits(type_f, k_f, None, res[p])
        order, coefs, k_l = lpc_analysis(x, self.max_order, self.single)
        lp = []
        for i in range(n):
            j = base + i
            s = 15
            for c in range(order):
                s += coefs[c] * h[j - 1 - c]
            lp.append(wrap(h[j] - (wrap(s) >> 4)))
        bits_l = block_bits(0, k_l, coefs, lp)
        if bits_l < bits_f:
            return x, ("predicted", t, (0, k_l, coefs, lp), shift_bits + bits_l)
        return x, ("predicted", t, (type_f, k_f, None, res[p]), shift_bits + bits_f)

    def write(self, plan):
        kind, t, payload, _ = plan
        if kind == "zero":
            self.out.rice(5, 1)
            return
        if t != self.shift:
            self.shift = t
            self.out.rice(7, 1)
            self.out.rice(t, 2)
        if kind == "constant":
            self.out.rice(6, 1)
            if self.width == 1:
                self.out.put((payload + 128) & 0xFF, 8)
            else:
                self.out.put((payload + 32768) & 0xFFFF, 16)
            return
        typ, k, coefs, residuals = payload
        self.out.rice(typ, 1)
        self.out.rice(k, self.kpar())
        if coefs is not None:
            self.out.rice(len(coefs), 2)
            for c in coefs:
                self.out.rice(fold(c), 2)
        for r in residuals:
            self.out.rice(fold(r), k + 1)


def encode(wav, max_order, single):
    """Packs a canonical WAV (44-byte header, fmt first, data last, whole frames)."""
    channels, = struct.unpack_from("<H", wav, 22)
    bits, = struct.unpack_from("<H", wav, 34)
    width = bits // 8
    header, data = wav[:44], wav[44:]
    frame = width * channels
    assert len(data) % frame == 0
    samples = [data[i] - 128 if width == 1 else struct.unpack_from("<h", data, i)[0]
               for i in range(0, len(data), width)]
    enc = Encoder(width, max_order, single)
    hlen = max_order + 4
    hist = {"a": [0] * hlen, "b": [0] * hlen, "d": [0] * hlen}
    frames = len(samples) // channels
    count = 570
    for start in range(0, frames, count):
        n = min(count, frames - start)
        if n != count:
            enc.out.rice(8, 1)
            enc.out.rice(n, 8)
            count = n
        a = [samples[(start + i) * channels] for i in range(n)]
        if channels == 1:
            a, plan = enc.plan(hist["a"], a)
            enc.write(plan)
            hist["a"] = (hist["a"] + a)[-hlen:]
            continue
        b = [samples[(start + i) * channels + 1] for i in range(n)]
        d = [wrap(b[i] - a[i]) for i in range(n)]
        a, plan = enc.plan(hist["a"], a)
        enc.write(plan)
        b_shifted, plan_b = enc.plan(hist["b"], b)
        d_shifted, plan_d = enc.plan(hist["d"], d)
        if plan_b[3] > plan_d[3]:
            enc.out.put(1, 1)
            enc.write(plan_d)
            d = d_shifted
        else:
            enc.out.put(0, 1)
            enc.write(plan_b)
            b = b_shifted
        hist["a"] = (hist["a"] + a)[-hlen:]
        hist["b"] = (hist["b"] + b)[-hlen:]
        hist["d"] = (hist["d"] + d)[-hlen:]
    enc.out.rice(9, 1)
    return header + enc.out.data()


def wav_bytes(width, channels, samples):
    data = b"".join(bytes([(s + 128) & 0xFF]) if width == 1 else struct.pack("<h", s)
                    for s in samples)
    rate = 44100
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * width * channels,
                      width * channels, 8 * width)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" +
            struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


class Lcg:
    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self):
        self.s = (self.s * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.s

    def small(self, bits):
        """A value in -2^(bits-1) .. 2^(bits-1) - 1 from the top bits."""
        return (self.next() >> (32 - bits)) - (1 << (bits - 1))


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def resonant(r, frames, noise_bits, lo, hi):
    """Integer all-pole filter: x = e - (571 x[-2] + 834 x[-4]) / 1024, floored."""
    x = [0, 0, 0, 0]
    for _ in range(frames):
        v = r.small(noise_bits) - ((571 * x[-2] + 834 * x[-4]) >> 10)
        x.append(clamp(v, lo, hi))
    return x[4:]


def chord(r, frames):
    """Two integer oscillators (x = c x[-1] / 2^14 - x[-2], floored) plus noise."""
    c1 = 32768 - 40 - (r.next() >> 23)
    c2 = 32768 - 400 - (r.next() >> 21)
    a0, a1 = 0, 6000 + (r.next() >> 20)
    b0, b1 = 0, 3000 + (r.next() >> 21)
    x = []
    for _ in range(frames):
        a2 = ((c1 * a1) >> 14) - a0
        b2 = ((c2 * b1) >> 14) - b0
        a0, a1, b0, b1 = a1, a2, b1, b2
        x.append(clamp(a2 + b2 + r.small(6), -32768, 32767))
    return x


def golden_inputs():
    """The same deterministic signals as goldenInputs() in lp_golden_test.cpp."""
    out = {}
    # 16-bit stereo, 5 pairs and 123 frames: a resonant left channel; pair 0
    # a right channel close to the left, pair 1 an unrelated one, pair 2 a
    # silent left and wasted bits (x 4), pair 3 right = left + 300 (constant
    # side), pair 4 close again, then a short block.
    r = Lcg(21)
    frames = 570 * 5 + 123
    left = resonant(r, frames, 11, -32768, 32767)
    other = resonant(r, frames, 9, -32768, 32767)
    s = []
    for i in range(frames):
        pair = i // 570
        a = left[i]
        if pair == 0 or pair >= 4:
            b = clamp(a + r.small(4), -32768, 32767)
        elif pair == 1:
            b = other[i]
        elif pair == 2:
            a = 0
            b = clamp(other[i] * 4, -32768, 32764)
        else:
            a = clamp(a, -32768, 32467)
            b = a + 300
        s += [a, b]
    out["stereo16"] = wav_bytes(2, 2, s)
    # 8-bit mono: resonant blocks, a constant block, a zero block, the same
    # resonance at a quarter of the level, a short last block.
    r = Lcg(22)
    frames = 570 * 5 + 57
    x = resonant(r, frames, 5, -128, 127)
    for i in range(570 * 2, 570 * 3):
        x[i] = -77
    for i in range(570 * 3, 570 * 4):
        x[i] = 0
    for i in range(570 * 4, frames):
        x[i] = x[i] >> 2
    out["mono8"] = wav_bytes(1, 1, x)
    # 8-bit stereo whose side is 201 throughout the first pair (beyond what a
    # constant item holds), then varies slowly around it.
    r = Lcg(23)
    frames = 570 * 3
    s = []
    for i in range(frames):
        a = -128 + (r.next() >> 27)
        side = 201 if i < 570 else 198 + ((i // 40) % 3)
        s += [a, a + side]
    out["sideconst8"] = wav_bytes(1, 2, s)
    # 16-bit mono with the shift changing from block to block: 8, 0, 3, 8.
    r = Lcg(24)
    frames = 570 * 4
    x = resonant(r, frames, 8, -120, 120)
    shifts = [8, 0, 3, 8]
    y = []
    for i in range(frames):
        t = shifts[i // 570]
        v = x[i] | 1 if t else x[i] * 37
        y.append(clamp(v << t if t else v, -32768, 32767))
    out["shifts16"] = wav_bytes(2, 1, y)
    # Chords on which the two precisions choose differently (at maxOrder 4
    # for the first, 10 for the second).
    for seed in (1163, 1588):
        out["chord%d" % seed] = wav_bytes(2, 1, chord(Lcg(seed), 570 * 3))
    return out


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, wav in golden_inputs().items():
        for max_order in (2, 4, 10):
            for single in (False, True):
                packed = encode(wav, max_order, single)
                tag = "single" if single else "extended"
                path = os.path.join(here, "%s_%d_%s.lp" % (name, max_order, tag))
                with open(path, "wb") as f:
                    f.write(packed)
                print(os.path.basename(path), len(wav), "->", len(packed))
