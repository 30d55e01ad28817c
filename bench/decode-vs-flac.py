#!/usr/bin/env python3
"""x and t of every level on one core against flac -d and flac -t.

    bench/decode-vs-flac.py FLAC ZR -- WAV...

Packs the WAV files once per level 1 to 5 with ZR (zr32 or zr16, on every
core) and once with `FLAC -8`; then runs `FLAC -d` and `FLAC -t` of the
.flac files (all in one command) and `ZR x` and `ZR t` of each archive, each
pinned to one core (taskset -c $CPU), in turn, RUNS times after one warm-up
round. Prints the median wall time of each and its ratio to flac -d (for x)
or flac -t (for t). Environment: RUNS [5], CPU [0], WORK [a new directory
in /dev/shm or /tmp].
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, cwd, cpu=None):
    if cpu is not None:
        cmd = ["taskset", "-c", cpu] + cmd
    start = time.perf_counter()
    status = subprocess.call(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(cmd)}")
    return wall


def main():
    args = sys.argv[1:]
    if "--" not in args or args.index("--") != 2:
        sys.exit(__doc__)
    flac, zr = os.path.abspath(args[0]), os.path.abspath(args[1])
    wavs = [os.path.abspath(w) for w in args[3:]]
    runs, cpu = int(os.environ.get("RUNS", "5")), os.environ.get("CPU", "0")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="dec-", dir=base)
    os.makedirs(work, exist_ok=True)
    packed = os.path.join(work, "packed")
    os.makedirs(packed, exist_ok=True)
    run([flac, "-8", "-s", "-f", "--output-prefix=" + packed + "/"] + wavs, work)
    flacs = sorted(os.path.join(packed, f) for f in os.listdir(packed) if f.endswith(".flac"))
    for level in range(1, 6):
        run([zr, "a", f"-c{level}", os.path.join(packed, f"L{level}")] + wavs, work)

    out = os.path.join(work, "out")
    cmds = {"flac -d": [flac, "-d", "-s", "-f", "--output-prefix=" + out + "/"] + flacs,
            "flac -t": [flac, "-t", "-s"] + flacs}
    for level in range(1, 6):
        arc = os.path.join(packed, f"L{level}.ZR")
        cmds[f"x -c{level}"] = [zr, "x", arc]
        cmds[f"t -c{level}"] = [zr, "t", arc]
    times = {k: [] for k in cmds}
    for r in range(runs + 1):
        for name, cmd in cmds.items():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            wall = run(cmd, out, cpu)
            if r:
                times[name].append(wall)
    if not os.environ.get("WORK"):
        shutil.rmtree(work)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("| command | wall s | / flac -d or -t |")
    print("|---|---:|---:|")
    for name, wall in med.items():
        ref = med["flac -t"] if name.startswith(("t ", "flac -t")) else med["flac -d"]
        print(f"| {name} | {wall:.3f} | {wall / ref:.2f} |")


if __name__ == "__main__":
    main()
