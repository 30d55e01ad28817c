#!/usr/bin/env python3
"""Second, independent ELP decoder used to check the golden fixtures.

Written straight from the stream format in plain integers (no shared code with
the C++ codec): the item stream, the predictors, the history rules and the
static arithmetic decoder of the byte-coded blocks.

    python3 reference_decoder.py FILE.elp [--trace]   decode one packed entry
    python3 reference_decoder.py --check              decode every fixture here
                                                      and compare with its .wav

A fixture is the packed data of an entry (header copy and item bits); its
input is the .wav file of the same name. --trace prints one line per item.
"""
import glob
import os
import sys


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Bits:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos * 8

    def at_end(self):
        return self.pos >= 8 * len(self.data)

    def get(self, n):
        v = 0
        for _ in range(n):
            byte = self.pos // 8
            bit = (self.data[byte] >> (7 - self.pos % 8)) & 1 if byte < len(self.data) else 0
            self.pos += 1
            v = (v << 1) | bit
        return v

    def rice(self, k):
        q = 0
        while not self.at_end() and self.get(1) == 0:
            q += 1
        return (q << k) | self.get(k)

    def srice(self, k):
        c = self.rice(k)
        return ~(c >> 1) if c & 1 else c >> 1


def header(data):
    """Length of the copied WAV header, channels and sample width."""
    pos = 12
    channels = width = None
    while True:
        ident = data[pos:pos + 4]
        size = int.from_bytes(data[pos + 4:pos + 8], 'little', signed=True)
        if ident == b'data':
            return pos + 8, channels, width
        if ident == b'fmt ':
            channels = int.from_bytes(data[pos + 10:pos + 12], 'little')
            width = int.from_bytes(data[pos + 22:pos + 24], 'little') // 8
        pos += 8 + max(size, 0)


def arith_decode(payload, n):
    """Static order-0 arithmetic decoder; payload holds n + 2 bytes."""
    pos = 0

    def byte():
        nonlocal pos
        b = payload[pos]
        pos += 1
        return b

    freq = [0] * 256
    first, last, used = byte(), byte(), 16
    while True:
        for v in range(first, last + 1):
            freq[v] = byte()
            used += 8
        first = byte()
        used += 8
        if first == 0 or used > 2071:
            break
        last = byte()
        used += 8
    cum = [0]
    for f in freq:
        cum.append(cum[-1] + f)
    scale = cum[256]
    assert 0 < scale <= 16384
    bitpos = pos * 8
    budget = 8 * n + 16

    def bit():
        nonlocal bitpos, used
        used += 1
        if used > budget:
            return 0
        b = (payload[bitpos // 8] >> (7 - bitpos % 8)) & 1
        bitpos += 1
        return b

    code = 0
    for _ in range(16):
        code = (code << 1) | bit()
    low, high, out = 0, 0xFFFF, []
    for _ in range(n):
        rng = high - low + 1
        count = ((code - low + 1) * scale - 1) // rng
        s = 255
        while cum[s] > count:
            s -= 1
        out.append(s)
        high = low + rng * cum[s + 1] // scale - 1
        low = low + rng * cum[s] // scale
        while True:
            if (high & 0x8000) == (low & 0x8000):
                pass
            elif (low & 0x4000) and not (high & 0x4000):
                code ^= 0x4000
                low &= 0x3FFF
                high |= 0x4000
            else:
                break
            low = (low << 1) & 0xFFFF
            high = ((high << 1) | 1) & 0xFFFF
            code = ((code << 1) | bit()) & 0xFFFF
    return out


LPC_TYPES = {0, 1, 2, 6}
FIXED_ORDER = {0: 0, 1: 1, 2: 2, 3: 1, 4: 0, 5: 2, 6: 3, 7: 3}


def predict(x, i, p):
    a, b, c = x[i - 1], x[i - 2], x[i - 3]
    return [0, a, 2 * a - b, 3 * (a - b) + c][p]


def decode(data, original_size, trace=False):
    start, channels, width = header(data)
    bits = Bits(data, start)
    out = bytearray(data[:start])
    remaining = original_size - start
    frames = 570
    shift = 0
    H = 70
    arrays = [[0] * (H + 570), [0] * (H + 570)]
    saved = {'right': [0] * H, 'side': [0] * H, 'flag': 0, 'shift': 0}
    channel, side_flag = 0, 0
    while True:
        t = bits.rice(1)
        if t == 12:
            if trace:
                print('end')
            return bytes(out[:original_size])
        if t == 10:
            shift = bits.rice(2)
            assert shift <= 31
            if trace:
                print('shift', shift)
            continue
        if t == 11:
            frames = bits.rice(8)
            assert frames <= 570
            if trace:
                print('length', frames)
            continue
        assert t <= 20, 'unknown type %d' % t
        x = arrays[channel]
        n = frames
        if t == 8:
            for i in range(n):
                x[H + i] = 0
            info = ''
        elif t == 9:
            v = bits.get(8 * width) - (128 if width == 1 else 32768)
            for i in range(n):
                x[H + i] = v
            info = 'value %d' % v
        else:
            base = t - 13 if t >= 13 else t
            k = bits.rice(1 if width == 1 else 2) if t <= 7 else None
            coefs = []
            if base in LPC_TYPES:
                count = bits.rice(2)
                assert count <= 70
                coefs = [bits.srice(2) for _ in range(count)]
            if t <= 7:
                e = [bits.srice(k + 1) for _ in range(n)]
            else:
                length = bits.get(12)
                payload = bytearray(n + 2)
                for i in range(length // 8):
                    payload[i] = bits.get(8)
                r = length % 8
                if r:
                    payload[length // 8] = bits.get(r) << (8 - r)
                e = [b - 128 for b in arith_decode(payload, n)]
            p = FIXED_ORDER[base]
            if base in LPC_TYPES:
                # The linear predictor sees zeros before a difference signal.
                hist = x[:H] if base == 0 else [0] * H
                d = hist + [0] * n
                for i in range(n):
                    acc = 15 + sum(c * d[H + i - 1 - j] for j, c in enumerate(coefs))
                    d[H + i] = s32(e[i] + (s32(acc) >> 4))
                if base == 0:
                    for i in range(n):
                        x[H + i] = d[H + i]
                else:
                    for i in range(n):
                        x[H + i] = s32(d[H + i] + predict(x, H + i, p))
            else:
                for i in range(n):
                    x[H + i] = s32(e[i] + predict(x, H + i, p))
            info = 'k %s order %d' % (k, len(coefs))
        if trace:
            print('channel', channel, 'type', t, info)
        for i in range(n):
            x[H + i] = s32(x[H + i] << shift)
        if channels == 1 or channel == 1:
            a, b = arrays[0], arrays[1]
            if channels == 2 and side_flag:
                for i in range(n):
                    b[H + i] = s32(b[H + i] + a[H + i])
            block = bytearray()
            for i in range(n):
                for arr in arrays[:channels]:
                    v = arr[H + i]
                    block += bytes([(v + 128) & 0xFF]) if width == 1 else (v & 0xFFFF).to_bytes(2, 'little')
            take = max(0, min(len(block), remaining))
            out += block[:take]
            remaining -= take
        if channels == 1:
            x[:H] = [v >> shift for v in x[n:n + H]]
            continue
        channel ^= 1
        if channel == 1:
            side_flag = bits.get(1)
            if trace:
                print('side flag', side_flag)
            a = arrays[0]
            a[:H] = [v >> shift for v in a[n:n + H]]
            tail = saved['side'] if side_flag else saved['right']
            s = saved['shift'] if side_flag == saved['flag'] else 0
            arrays[1][:H] = [v >> s for v in tail]
        else:
            a, b = arrays[0], arrays[1]
            saved['right'] = b[n:n + H]
            saved['side'] = [s32(b[n + i] - a[n + i]) for i in range(H)]
            saved['flag'] = side_flag
            saved['shift'] = shift


def main():
    args = sys.argv[1:]
    if args and args[0] == '--check':
        here = os.path.dirname(os.path.abspath(__file__))
        bad = 0
        for path in sorted(glob.glob(os.path.join(here, '*.elp*'))):
            wav = open(os.path.splitext(path)[0] + '.wav', 'rb').read()
            ok = decode(open(path, 'rb').read(), len(wav)) == wav
            print('ok ' if ok else 'BAD', os.path.basename(path))
            bad += not ok
        sys.exit(1 if bad else 0)
    data = open(args[0], 'rb').read()
    decode(data, 1 << 32, trace='--trace' in args)


if __name__ == '__main__':
    main()
