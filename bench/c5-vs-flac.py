#!/usr/bin/env python3
"""Level 5 on one core against flac -8: interleaved runs, medians.

    bench/c5-vs-flac.py FLAC ZRDIR [ZRDIR ...] -- WAV...

Runs `FLAC -8` and `FLAC -8 --no-padding` (all files in one command), and
`zr32 a -c5` and `zr16 a -c5` of every ZRDIR (a build directory or any
directory holding both programs), each pinned to one core (taskset -c $CPU),
in turn (A B C ... A B C ...), RUNS times after one warm-up round; prints the
median wall and CPU (user + system) time of each and the ratio to flac -8.
Environment: RUNS [5], CPU [0], WORK [a new directory in /dev/shm or /tmp].
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    args = sys.argv[1:]
    if "--" not in args or args.index("--") < 2:
        sys.exit(__doc__)
    cut = args.index("--")
    flac, dirs, wavs = args[0], args[1:cut], [os.path.abspath(w) for w in args[cut + 1:]]
    runs, cpu = int(os.environ.get("RUNS", "5")), os.environ.get("CPU", "0")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="c5-", dir=base)
    out = os.path.join(work, "flac-out")
    cmds = {
        "flac -8": [flac, "-8", "-s", "-f", "--output-prefix=" + out + "/"] + wavs,
        "flac -8 --no-padding": [flac, "-8", "--no-padding", "-s", "-f",
                                 "--output-prefix=" + out + "/"] + wavs,
    }
    for d in dirs:
        for prog in ("zr32", "zr16"):
            cmds[f"{prog} a -c5 ({d})"] = [os.path.join(d, prog), "a", "-c5",
                                          os.path.join(work, "ARC")] + wavs
    times = {k: [] for k in cmds}
    for r in range(runs + 1):
        for name, cmd in cmds.items():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            arc = os.path.join(work, "ARC.ZR")
            if os.path.exists(arc):
                os.remove(arc)
            start = time.perf_counter()
            proc = subprocess.Popen(["taskset", "-c", cpu] + cmd, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
            if status != 0:
                sys.exit(f"failed: {name}")
            if r:
                times[name].append((wall, usage.ru_utime + usage.ru_stime))
    if not os.environ.get("WORK"):
        shutil.rmtree(work)
    ref = statistics.median(w for w, _ in times["flac -8"])
    print("| command | wall s | CPU s | / flac -8 |")
    print("|---|---:|---:|---:|")
    for name, v in times.items():
        wall = statistics.median(w for w, _ in v)
        used = statistics.median(c for _, c in v)
        print(f"| {name} | {wall:.3f} | {used:.3f} | {wall / ref:.2f} |")


if __name__ == "__main__":
    main()
