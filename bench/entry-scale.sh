#!/usr/bin/env bash
# How the commands' time grows with the number of entries: archives of N
# empty stored entries, their names in forward and in reverse order, for
# each N given (default 100000 and 1000000). Every command should take about
# ten times as long for ten times the entries; the last column is the time
# per entry relative to the smallest N, and stays near 1 when it does.
#
#   bench/entry-scale.sh build/zr32 [N...]
#
# Needs python3 and about 100 bytes of disk per entry and N (the extracted
# files are empty). Work happens in $WORK (default a new directory under
# /tmp), removed at the end.
set -euo pipefail
zr=$(realpath "${1:?usage: entry-scale.sh ZR [N...]}")
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
work=${WORK:-$(mktemp -d /tmp/zr-scale.XXXXXX)}
trap 'rm -rf "$work"' EXIT

# An archive of n empty stored entries (CRC 0), in forward or reverse order.
make_archive() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
n, order, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
names = [b"F%07d.WAV" % i for i in range(n)]
if order == "reverse":
    names.reverse()
with open(path, "wb") as f:
    for name in names:
        f.write(bytes([len(name)]) + name + b"\0" + b"0CPY" + struct.pack("<IIII", 0, 0, 946684800, 0))
    f.write(b"\0")
PY
}

# Seconds one command takes in directory $1 (the rest: arguments, input from $input).
timed() {
    local dir=$1
    shift
    local start end
    start=$(date +%s.%N)
    (cd "$dir" && "$zr" "$@" < "${input:-/dev/null}" > /dev/null 2>&1) || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

declare -A base
printf '%-10s %-8s %-26s %10s %12s\n' entries order command seconds "per entry/1st"
for n in "${sizes[@]}"; do
    for order in forward reverse; do
        d="$work/$n-$order"
        rm -rf "$d"
        mkdir -p "$d/out"
        make_archive "$n" "$order" "$d/ARC.ZR"
        : > "$d/NEW.WAV"
        printf 'a' > "$d/keys"
        for step in "l" "t" "x (new files)" "x (over them, a)" "d one entry" "a one file"; do
            input=
            case $step in
                l) s=$(timed "$d" l ARC) ;;
                t) s=$(timed "$d" t ARC) ;;
                "x (new files)") s=$(timed "$d/out" x ../ARC) ;;
                "x (over them, a)") input="$d/keys" s=$(timed "$d/out" x ../ARC) ;;
                "d one entry") s=$(timed "$d" d ARC F0000001.WAV) ;;
                "a one file") s=$(timed "$d" a -c0 ARC NEW.WAV) ;;
            esac
            key="$order/$step"
            per=$(echo "scale=9; $s / $n" | bc)
            [ -n "${base[$key]:-}" ] || base[$key]=$per
            printf '%-10s %-8s %-26s %10.2f %12.2f\n' "$n" "$order" "$step" "$s" \
                "$(echo "scale=4; $per / ${base[$key]}" | bc)"
        done
        rm -rf "$d"
    done
done
