#!/usr/bin/env bash
# Archive identity check for speed work: packs a set of WAV files with zr32 and
# zr16 at every level 1..5 and prints one sha256 line per archive, so that the
# output of two builds can be compared with diff.
#
#   bench/archive-identity.sh BUILD_DIR WAV_DIR [WAV_DIR ...] > sums.txt
#
# Every WAV_DIR gives one archive per program and level (all of its *.WAV in
# one command). Each run is pinned to one core (taskset), the runs go side by
# side on different cores; level 5 is also packed on four cores (the helpers'
# read-ahead path), which must give the same sum. Environment: FIRST_CPU [0]
# and CPUS [nproc] limit the cores used.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR WAV_DIR [WAV_DIR ...]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
shift
FIRST_CPU=${FIRST_CPU:-0}
CPUS=${CPUS:-$(nproc)}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

jobs=()
for dir in "$@"; do
    dir=$(cd "$dir" && pwd)
    set="$(basename "$dir")"
    for prog in zr32 zr16; do
        for level in 1 2 3 4 5; do
            jobs+=("$set $prog $level 1 $dir")
        done
        jobs+=("$set $prog 5 4 $dir")
    done
done

slot=0
pids=()
for job in "${jobs[@]}"; do
    read -r set prog level cores dir <<<"$job"
    cpu=$((FIRST_CPU + slot % CPUS))
    if [ "$cores" -eq 1 ]; then mask=$cpu; else mask="$cpu-$((cpu + cores - 1))"; fi
    [ "$cores" -eq 1 ] || [ $((cpu + cores - 1)) -lt $((FIRST_CPU + CPUS)) ] || mask=$FIRST_CPU-$((FIRST_CPU + cores - 1))
    out="$WORK/$set-$prog-c$level-x$cores"
    mkdir -p "$out"
    (cd "$out" && taskset -c "$mask" "$BUILD/$prog" a -c"$level" ARC "$dir"/*.WAV >/dev/null 2>&1) &
    pids+=($!)
    slot=$((slot + 1))
    if [ $((slot % CPUS)) -eq 0 ]; then
        for p in "${pids[@]}"; do wait "$p"; done
        pids=()
    fi
done
for p in "${pids[@]}"; do wait "$p"; done

for job in "${jobs[@]}"; do
    read -r set prog level cores dir <<<"$job"
    out="$WORK/$set-$prog-c$level-x$cores"
    [ -f "$out/ARC.ZR" ] || { echo "missing archive: $set $prog -c$level on $cores cores" >&2; exit 1; }
    printf '%s  %s %s -c%s cores=%s\n' "$(sha256sum <"$out/ARC.ZR" | cut -d' ' -f1)" "$set" "$prog" "$level" "$cores"
done
