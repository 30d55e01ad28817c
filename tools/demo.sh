#!/usr/bin/env bash
# Packs a generated WAV file, lists, tests and extracts the archive, and
# compares the result with the original.
set -euo pipefail
build=${1:-build}
zr=$(cd "$build" && pwd)/zr32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import math, struct, wave
with wave.open("DEMO.WAV", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    frames = bytearray()
    for i in range(44100 * 3):
        t = i / 44100
        env = math.exp(-2 * (t % 0.75))
        l = int(12000 * env * (math.sin(2 * math.pi * 440 * t) + 0.3 * math.sin(2 * math.pi * 880 * t)))
        r = int(12000 * env * (math.sin(2 * math.pi * 660 * t) + 0.2 * math.sin(2 * math.pi * 1320 * t)))
        frames += struct.pack("<hh", l, r)
    w.writeframes(bytes(frames))
PY
cp DEMO.WAV ORIGINAL.WAV
"$zr" a -c5 DEMO DEMO.WAV
"$zr" l DEMO
"$zr" t DEMO
rm DEMO.WAV
"$zr" x DEMO
cmp DEMO.WAV ORIGINAL.WAV && echo "demo: DEMO.WAV restored bit for bit"
