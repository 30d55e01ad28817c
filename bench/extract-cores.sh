#!/usr/bin/env bash
# x and t of an archive of many WAV files on one core and on several: the
# median of RUNS wall times for each, their ratio, the largest resident set
# and a check that both runs printed the same and left the same files.
#
#   bench/extract-cores.sh ZR WAV_DIR [LEVEL...]
#
# One archive per level (default 1 and 5) of all of WAV_DIR's *.WAV, packed
# once. Environment: ONE (the core of the one-core runs, default 2), MANY
# (the cores of the others, default 2-9), RUNS (default 3), WORK (default a
# new directory under /tmp, removed at the end). Needs taskset and GNU time.
set -euo pipefail
zr=$(realpath "${1:?usage: extract-cores.sh ZR WAV_DIR [LEVEL...]}")
wavs=$(realpath "${2:?usage: extract-cores.sh ZR WAV_DIR [LEVEL...]}")
shift 2
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(1 5)
one=${ONE:-2}
many=${MANY:-2-9}
runs=${RUNS:-3}
work=${WORK:-$(mktemp -d /tmp/zr-cores.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One run of command $2 on cores $1 in a fresh directory $3: seconds and KB.
run_once() {
    local cpus=$1 command=$2 dir=$3 start end
    rm -rf "$dir"
    mkdir -p "$dir"
    start=$(date +%s.%N)
    (cd "$dir" && /usr/bin/time -f '%M' -o "$dir.rss" taskset -c "$cpus" "$zr" "$command" "$work/ARC" \
        > "$dir.out" 2> "$dir.err" < /dev/null) || true
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $(cat "$dir.rss")"
}

printf '%-6s %-4s %9s %9s %7s %9s %9s %s\n' level cmd "1 core s" "n cores s" ratio "1c KB" "nc KB" same
for level in "${levels[@]}"; do
    rm -f "$work/ARC.ZR"
    (cd "$wavs" && taskset -c "$many" "$zr" a -c"$level" "$work/ARC" '*.WAV' > /dev/null 2>&1) || true
    for command in x t; do
        declare -a t1=() tn=() m1=() mn=()
        for ((r = 0; r < runs; ++r)); do
            read -r s kb < <(run_once "$one" "$command" "$work/one")
            t1+=("$s")
            m1+=("$kb")
            read -r s kb < <(run_once "$many" "$command" "$work/many")
            tn+=("$s")
            mn+=("$kb")
        done
        same=yes
        cmp -s "$work/one.out" "$work/many.out" && cmp -s "$work/one.err" "$work/many.err" || same=no
        diff -r "$work/one" "$work/many" > /dev/null || same=no
        a=$(printf '%s\n' "${t1[@]}" | median)
        b=$(printf '%s\n' "${tn[@]}" | median)
        printf '%-6s %-4s %9.3f %9.3f %7.2f %9s %9s %s\n' "$level" "$command" "$a" "$b" \
            "$(echo "scale=2; $a / $b" | bc)" "$(printf '%s\n' "${m1[@]}" | sort -n | tail -1)" \
            "$(printf '%s\n' "${mn[@]}" | sort -n | tail -1)" "$same"
    done
done
