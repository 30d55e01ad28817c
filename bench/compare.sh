#!/usr/bin/env bash
# End-to-end benchmark: zr32 against flac and wavpack on one corpus, interleaved.
#
#   bench/compare.sh [DIR [ZR32]]
#
# DIR is a corpus made by bench/make-corpus.sh (default bench/corpus); ZR32 the
# program to measure (default: $ZR32, else build/zr32 of this repository).
# Every run measures each tool once, in a fixed order (zr32 a -c0 .. -c5, flac,
# wavpack, cp, then zr32 t / x of each archive, flac -d, wvunpack), on the
# whole corpus and on LONG.WAV alone; RUNS runs give medians. Each tool is
# pinned to one core with taskset. The Markdown table goes to standard output;
# TSV files and, with gnuplot, SVG plots go to RESULTS. See bench/README.md.
#
# Environment (defaults in brackets):
#   RUNS [5]        runs; medians of wall time, peak RSS the largest of the runs
#   CPU [0]         the core every one-core measurement is pinned to
#   CORES []        a number N: also run zr32 a -c1 .. -c5 on cores 0..N-1, and
#                   compare with one core (archives must be byte-identical)
#   SETS [corpus long]   which data sets; "long10" adds LONG.WAV ten times over
#                   (made with sox in WORK, 212 MB) and a table of how the
#                   time grows from LONG.WAV to it (linear: 10 times)
#   LEVELS [0 1 2 3 4 5] which zr32 levels
#   PEERS [cp flac wavpack]   which other tools
#   ZR_ENV [ZR_THREADS=1]           environment of the one-core zr32 runs
#   ZR_MT_ENV [ZR_THREADS=$CORES]   environment of the many-core zr32 runs
#   ZR_MT_ARGS []   options put right after "a" in the many-core zr32 runs
#   ZR_NAMES [list] how zr32 a is given the corpus: "list", every name (as a
#                   shell expands *.WAV), or "pattern", the one pattern IN/*.WAV
#                   that zr32 expands itself
#   FLAC_OPTS [--no-padding]  extra flac encoder options (flac reserves 8 KiB
#                   of padding per file by default, which is no compression)
#   RESULTS [bench/results]   where compare.md, compare.tsv, runs.tsv, *.svg go
#   WORK []         scratch directory (default: a new one under $TMPDIR or /tmp,
#                   removed at the end; /dev/shm gives steadier times)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
DIR=${1:-$HERE/corpus}
ZR32=${2:-${ZR32:-$REPO/build/zr32}}
RUNS=${RUNS:-5}
CPU=${CPU:-0}
CORES=${CORES:-}
SETS=${SETS:-corpus long}
LEVELS=${LEVELS:-0 1 2 3 4 5}
PEERS=${PEERS:-cp flac wavpack}
ZR_ENV=${ZR_ENV:-ZR_THREADS=1}
ZR_MT_ENV=${ZR_MT_ENV:-ZR_THREADS=${CORES}}
ZR_MT_ARGS=${ZR_MT_ARGS:-}
ZR_NAMES=${ZR_NAMES:-list}
FLAC_OPTS=${FLAC_OPTS:---no-padding}
RESULTS=${RESULTS:-$HERE/results}

say() { printf '%s\n' "$*" >&2; }
die() { say "compare: $*"; exit 1; }

[ -d "$DIR" ] || die "no corpus directory $DIR (make one with bench/make-corpus.sh $DIR)"
DIR=$(cd "$DIR" && pwd)
[ -f "$DIR/LONG.WAV" ] || die "$DIR holds no LONG.WAV: not a corpus of bench/make-corpus.sh"
[ -x "$ZR32" ] || die "no zr32 program at $ZR32 (build it, or pass its path)"
ZR32=$(cd "$(dirname "$ZR32")" && pwd)/$(basename "$ZR32")
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"
[ "$ZR_NAMES" = list ] || [ "$ZR_NAMES" = pattern ] || die "ZR_NAMES must be list or pattern"
if [ -n "$CORES" ]; then
    [[ $CORES =~ ^[1-9][0-9]*$ ]] || die "CORES must be a number of cores"
    [ "$CORES" -le "$(nproc)" ] || die "CORES=$CORES but only $(nproc) cores can be used"
fi
has_peer() { [[ " $PEERS " == *" $1 "* ]]; }

# --- tools -------------------------------------------------------------------
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v taskset >/dev/null || need+=(util-linux)
command -v python3 >/dev/null || need+=(python3)
if has_peer flac; then command -v flac >/dev/null || need+=(flac); fi
if has_peer wavpack; then command -v wavpack >/dev/null || need+=(wavpack); fi
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        say "installing ${need[*]}"
        apt-get update -qq >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >&2 || say "could not install ${need[*]}"
    else
        say "missing: ${need[*]}; run: sudo apt-get install ${need[*]}"
    fi
fi
[ -x /usr/bin/time ] || die "/usr/bin/time is needed (Debian package time)"
command -v taskset >/dev/null || die "taskset is needed (Debian package util-linux)"
if has_peer flac && ! command -v flac >/dev/null; then die "flac is missing"; fi
if has_peer wavpack && ! command -v wavpack >/dev/null; then die "wavpack is missing"; fi

# --- scratch space ---------------------------------------------------------------
if [ -z "${WORK:-}" ]; then
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zr-compare.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
else
    mkdir -p "$WORK"
    WORK=$(cd "$WORK" && pwd)
    [ -z "$(ls -A "$WORK")" ] || die "WORK=$WORK is not empty"
fi
mkdir -p "$RESULTS"
RESULTS=$(cd "$RESULTS" && pwd)
# zr32 folds names to upper case: it sees the corpus through an upper-case link.

RUNS_TSV=$WORK/runs.tsv   # set id run wall user sys rss_kib status
SIZES_TSV=$WORK/sizes.tsv # set id run packed_bytes
CHECKS=$WORK/checks.tsv   # set id message: failures
NOTES=$WORK/notes.tsv     # set id message: remarks on the other tools
TOOLS_TSV=$WORK/tools.tsv # id label kind source vs target
META_TSV=$WORK/meta.tsv   # set files original_bytes audio_seconds
: >"$RUNS_TSV"
: >"$SIZES_TSV"
: >"$CHECKS"
: >"$NOTES"
: >"$TOOLS_TSV"
: >"$META_TSV"

# --- data sets -----------------------------------------------------------------------
declare -A SETFILES SETDIR
for set in $SETS; do
    SETDIR[$set]=$DIR
    case $set in
        corpus) names=$(cd "$DIR" && ls -- *.WAV) ;;
        long) names=LONG.WAV ;;
        long10)
            names=LONG10.WAV
            SETDIR[$set]=$WORK/long10
            mkdir -p "$WORK/long10"
            say "making LONG10.WAV"
            copies=()
            for _ in 1 2 3 4 5 6 7 8 9 10; do copies+=("$DIR/LONG.WAV"); done
            sox -D "${copies[@]}" "$WORK/long10/LONG10.WAV" ;;
        *) die "unknown set $set (corpus, long, long10)" ;;
    esac
    SETFILES[$set]=$(printf '%s\n' $names)
    (cd "${SETDIR[$set]}" && python3 "$HERE/wavinfo.py" $names) | awk -F'\t' -v set="$set" '
        { n++; bytes += $8; secs += $7; if ($2 != 1) bad++ }
        END { printf "%s\t%d\t%d\t%.6f\t%d\n", set, n, bytes, secs, bad }' >>"$META_TSV"
done
while IFS=$'\t' read -r set n bytes secs bad; do
    say "$set: $n files, $bytes bytes, $secs s of audio"
    [ "$bad" = 0 ] || say "note: $bad files of $set are no WAV files that zr32 codes: it stores them"
done <"$META_TSV"
[ "$(wc -l <"$META_TSV")" -gt 0 ] || die "no data sets"

# --- the tool table --------------------------------------------------------------------
# id  label  kind  source(encoder whose output a decoder reads)  vs  target
tool() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$TOOLS_TSV"; }
ENCODERS=()
DECODERS=()
zr_vs() { # the peer and target each zr32 level is held to
    case $1 in
        0) printf 'cp\t0.667\n' ;;
        1) printf 'flac_0\t2\n' ;;
        2 | 3) printf 'flac_5\t-\n' ;;
        4) printf 'flac_5\t1\n' ;;
        5) printf 'flac_8\t1\n' ;;
    esac
}
has_level() { [[ " $LEVELS " == *" $1 "* ]]; }
lv_or() { # the zr32 level L if measured, else nothing
    if has_level "$1"; then echo "$2"; else echo -; fi
}
if has_peer cp; then tool cp "cp" enc - "$(lv_or 0 zr_a_0)" -; ENCODERS+=(cp); fi
for L in $LEVELS; do
    IFS=$'\t' read -r vs target <<<"$(zr_vs "$L")"
    tool "zr_a_$L" "zr32 a -c$L" enc - "$vs" "$target"
    ENCODERS+=("zr_a_$L")
    case $L in
        1) if has_peer flac; then tool flac_0 "flac -0" enc - "zr_a_1" -; ENCODERS+=(flac_0); fi ;;
        4) if has_peer flac; then tool flac_5 "flac -5" enc - "zr_a_4" -; ENCODERS+=(flac_5); fi
           if has_peer wavpack; then tool wv "wavpack" enc - "zr_a_4" -; ENCODERS+=(wv); fi ;;
        5) if has_peer flac; then tool flac_8 "flac -8" enc - "zr_a_5" -; ENCODERS+=(flac_8); fi
           if has_peer wavpack; then tool wvhh "wavpack -hh" enc - "zr_a_5" -; ENCODERS+=(wvhh); fi ;;
    esac
done
# Peers whose zr32 level is not measured still run, compared with nothing.
for p in flac_0:1 flac_5:4 flac_8:5; do
    id=${p%:*}; L=${p#*:}
    if has_peer flac && ! has_level "$L"; then tool "$id" "flac -${id#flac_}" enc - - -; ENCODERS+=("$id"); fi
done
if has_peer wavpack && ! has_level 4; then tool wv "wavpack" enc - - -; ENCODERS+=(wv); fi
if has_peer wavpack && ! has_level 5; then tool wvhh "wavpack -hh" enc - - -; ENCODERS+=(wvhh); fi
if [ -n "$CORES" ]; then
    for L in $LEVELS; do
        [ "$L" = 0 ] && continue
        target=-
        [ "$L" = 5 ] && [ "$CORES" -ge 8 ] && target=5
        tool "zrmt_a_$L" "zr32 a -c$L, $CORES cores" enc - "zr_a_$L" "$target"
        ENCODERS+=("zrmt_a_$L")
    done
fi
for L in $LEVELS; do
    if [ "$L" = 0 ]; then vs=$(has_peer flac && echo flacd_5 || echo -); xvs=$(has_peer cp && echo cp || echo -); xt=0.667
    else vs=$(has_peer flac && echo flacd_5 || echo -); xvs=$vs; xt=2; fi
    tool "zr_t_$L" "zr32 t (-c$L)" dec "zr_a_$L" "$vs" 2
    tool "zr_x_$L" "zr32 x (-c$L)" dec "zr_a_$L" "$xvs" "$xt"
    DECODERS+=("zr_t_$L" "zr_x_$L")
done
if has_peer flac; then
    for l in 0 5 8; do
        case $l in 0) L=1 ;; 5) L=4 ;; 8) L=5 ;; esac
        tool "flacd_$l" "flac -d (-$l)" dec "flac_$l" "$(lv_or $L zr_x_$L)" -
        DECODERS+=("flacd_$l")
    done
fi
if has_peer wavpack; then
    tool wvun "wvunpack (wavpack)" dec wv "$(lv_or 4 zr_x_4)" -
    tool wvunhh "wvunpack (-hh)" dec wvhh "$(lv_or 5 zr_x_5)" -
    DECODERS+=(wvun wvunhh)
fi

# --- one measurement ------------------------------------------------------------------
# setup ID SET: sets CWD, CMD (the timed command), PIN (taskset core list),
# CLEAN (paths removed before the run), FRESH (empty directories made before
# it) and PACKED (what an encoder writes).
setup() {
    local id=$1 set=$2 S=$WORK/$1/$2 L
    mapfile -t files <<<"${SETFILES[$set]}"
    local rel=("${files[@]/#/IN/}") abs=("${files[@]/#/${SETDIR[$set]}/}")
    [ "$ZR_NAMES" = list ] || [ ${#files[@]} -eq 1 ] || rel=("IN/*.WAV")
    PIN=$CPU
    CLEAN=()
    FRESH=()
    PACKED=()
    CWD=$S
    mkdir -p "$S"
    case $id in
        cp)
            FRESH=("$S/out"); PACKED=("$S/out")
            CMD=(cp "${abs[@]}" out/) ;;
        zr_a_* | zrmt_a_*)
            L=${id##*_}
            ln -sfn "${SETDIR[$set]}" "$S/IN"
            CLEAN=("$S/C$L.ZR" "$S"/rqtmp*); PACKED=("$S/C$L.ZR")
            if [[ $id == zrmt_* ]]; then
                PIN=0-$((CORES - 1))
                CMD=(env $ZR_MT_ENV "$ZR32" a $ZR_MT_ARGS "-c$L" "C$L" "${rel[@]}")
            else
                CMD=(env $ZR_ENV "$ZR32" a "-c$L" "C$L" "${rel[@]}")
            fi ;;
        zr_t_*)
            L=${id##*_}
            CWD=$WORK/zr_a_$L/$set
            CMD=(env $ZR_ENV "$ZR32" t "C$L.ZR") ;;
        zr_x_*)
            L=${id##*_}
            CWD=$S/out; FRESH=("$S/out")
            CMD=(env $ZR_ENV "$ZR32" x "$WORK/zr_a_$L/$set/C$L.ZR") ;;
        flac_*)
            L=${id#flac_}
            FRESH=("$S/out"); PACKED=("$S/out")
            CMD=(flac "-$L" -f -s $FLAC_OPTS --output-prefix=out/ "${abs[@]}") ;;
        flacd_*)
            L=${id#flacd_}
            FRESH=("$S/out")
            CMD=(flac -d -f -s --output-prefix=out/ "$WORK/flac_$L/$set/out"/*.flac) ;;
        wv | wvhh)
            FRESH=("$S/out"); PACKED=("$S/out")
            local opt=()
            [ "$id" = wvhh ] && opt=(-hh)
            CMD=(wavpack "${opt[@]}" -q -y "${abs[@]}" -o out/) ;;
        wvun | wvunhh)
            local src=wv
            [ "$id" = wvunhh ] && src=wvhh
            FRESH=("$S/out")
            CMD=(wvunpack -q -y "$WORK/$src/$set/out"/*.wv -o out/) ;;
        *) die "unknown tool $id" ;;
    esac
}

# measure ID SET RUN: one timed run, appended to runs.tsv (and sizes.tsv).
measure() {
    local id=$1 set=$2 run=$3 t0 t1 status rusage src
    src=$(awk -F'\t' -v id="$id" '$1 == id { print $4 }' "$TOOLS_TSV")
    if [ "$src" != - ] && ! grep -q "^$set"$'\t'"$src"$'\t'"$run"$'\t' "$RUNS_TSV"; then
        return  # its encoder did not run
    fi
    if [ "$src" != - ] && grep -q "^$set"$'\t'"$src"$'\t'"$run"$'\t'".*FAIL\$" "$RUNS_TSV"; then
        printf '%s\t%s\t%s\n' "$set" "$id" "not run: $src failed" >>"$CHECKS"
        return
    fi
    setup "$id" "$set"
    rm -rf "${CLEAN[@]}" "${FRESH[@]}"
    [ ${#FRESH[@]} -eq 0 ] || mkdir -p "${FRESH[@]}"
    sync -f "$WORK" 2>/dev/null || true
    t0=$(date +%s%N)
    set +e
    (cd "$CWD" && exec taskset -c "$PIN" /usr/bin/time -f '%U %S %M' -o "$WORK/rusage" "${CMD[@]}" \
        </dev/null >"$WORK/stdout" 2>"$WORK/stderr")
    status=$?
    set -e
    t1=$(date +%s%N)
    rusage=$(tail -n 1 "$WORK/rusage")
    local st=ok
    if [ $status -ne 0 ]; then
        st=FAIL
        printf '%s\t%s\t%s\n' "$set" "$id" "exit status $status: $(tail -c 300 "$WORK/stderr" | tr '\r\n\t' '   ')" >>"$CHECKS"
    elif [[ $id == zr_* || $id == zrmt_* ]]; then
        check_zr "$id" "$set" "$run" || st=FAIL
    elif [[ $id == wvun* ]] && [ "$run" = 1 ]; then
        # wavpack keeps the WAV header; a difference is noted, not failed.
        check_same "$id" "$set" "$CWD/out" "$NOTES" || true
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$id" "$run" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')" \
        "$(printf '%s' "$rusage" | awk '{ printf "%s\t%s\t%s", $1, $2, $3 }')" "$st" >>"$RUNS_TSV"
    if [ ${#PACKED[@]} -gt 0 ] && [ $st = ok ]; then
        printf '%s\t%s\t%s\t%s\n' "$set" "$id" "$run" "$(find "${PACKED[@]}" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')" >>"$SIZES_TSV"
    fi
}

# check_same ID SET OUTDIR [LOG]: the restored files equal the originals byte
# for byte; differences go to LOG (default the failures).
check_same() {
    local id=$1 set=$2 out=$3 log=${4:-$CHECKS} f bad=0 n=0 which=""
    while IFS= read -r f; do
        n=$((n + 1))
        local got=$out/$f
        [ -f "$got" ] || got=$(find "$out" -maxdepth 1 -iname "$f" | head -n 1)
        if [ -z "$got" ] || ! cmp -s "${SETDIR[$set]}/$f" "$got"; then
            bad=$((bad + 1))
            [ $bad -gt 3 ] || which="$which $f"
        fi
    done <<<"${SETFILES[$set]}"
    if [ $bad -gt 0 ]; then
        printf '%s\t%s\t%s\n' "$set" "$id" "$bad of $n restored files differ from the originals:$which" >>"$log"
        return 1
    fi
}

# check_zr ID SET RUN: the summary line counts every file; x restores them
# exactly; the many-core archive equals the one-core archive.
check_zr() {
    local id=$1 set=$2 run=$3 n count
    n=$(printf '%s\n' "${SETFILES[$set]}" | wc -l)
    count=$(tr '\r' '\n' <"$WORK/stderr" | sed -n 's/^\([0-9][0-9]*\) files\{0,1\} processed\.$/\1/p' | tail -n 1)
    if [ "$count" != "$n" ]; then
        printf '%s\t%s\t%s\n' "$set" "$id" "summary says ${count:-nothing} files processed, expected $n: $(tail -c 200 "$WORK/stderr" | tr '\r\n\t' '   ')" >>"$CHECKS"
        return 1
    fi
    if [[ $id == zr_x_* ]] && [ "$run" = 1 ]; then
        check_same "$id" "$set" "$CWD" || return 1
    fi
    if [[ $id == zrmt_a_* ]]; then
        local L=${id##*_}
        if ! cmp -s "$WORK/$id/$set/C$L.ZR" "$WORK/zr_a_$L/$set/C$L.ZR"; then
            printf '%s\t%s\t%s\n' "$set" "$id" "archive differs from the one-core archive" >>"$CHECKS"
            return 1
        fi
    fi
    return 0
}

# --- the runs --------------------------------------------------------------------------
# Warm the page cache so that the first tool pays no more for reading than the last.
for set in $SETS; do
    cat "${SETDIR[$set]}"/*.WAV >/dev/null
done
say "zr32: $ZR32"
say "pinned to core $CPU; $RUNS runs of ${#ENCODERS[@]} encoders and ${#DECODERS[@]} decoders on: $SETS"
for run in $(seq 1 "$RUNS"); do
    for set in $SETS; do
        [ -t 2 ] || say "run $run/$RUNS: $set"
        for id in "${ENCODERS[@]}" "${DECODERS[@]}"; do
            [ ! -t 2 ] || printf '\rrun %d/%d  %-7s %-14s' "$run" "$RUNS" "$set" "$id" >&2
            measure "$id" "$set" "$run"
        done
    done
done
[ ! -t 2 ] || printf '\r%60s\r' '' >&2

# Archives of the same level must be identical from run to run.
awk -F'\t' '{ k = $1 "\t" $2; if (k in s && s[k] != $4) print $1 "\t" $2 "\tpacked size changed between runs: " s[k] " then " $4; s[k] = $4 }' \
    "$SIZES_TSV" | grep $'\tzr' >>"$CHECKS" || true

# --- report ------------------------------------------------------------------------------
{
    printf 'zr32\t%s\n' "$ZR32"
    printf 'zr32_version\t%s\n' "$("$ZR32" 2>&1 </dev/null | sed -n '2p' | sed 's/  */ /g')"
    printf 'flac\t%s\n' "$(flac --version 2>/dev/null || echo -)"
    printf 'wavpack\t%s\n' "$(wavpack --version 2>/dev/null | head -n 1 || echo -)"
    printf 'cpu\t%s\n' "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    printf 'cores\t%s\n' "$(nproc)"
    printf 'pinned\t%s\n' "$CPU"
    printf 'runs\t%s\n' "$RUNS"
    printf 'zr_names\t%s\n' "$ZR_NAMES"
    printf 'flac_opts\t%s\n' "$FLAC_OPTS"
    printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'commit\t%s\n' "$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo -)"
} >"$WORK/about.tsv"
awk -F'\t' -v tsv="$RESULTS/compare.tsv" -f "$HERE/compare-report.awk" \
    "$WORK/about.tsv" "$META_TSV" "$TOOLS_TSV" "$RUNS_TSV" "$SIZES_TSV" "$CHECKS" "$NOTES" >"$RESULTS/compare.md"
cp "$RUNS_TSV" "$RESULTS/runs.tsv"
cat "$RESULTS/compare.md"

rm -f "$RESULTS"/enc-*.svg "$RESULTS"/dec-*.svg
if command -v gnuplot >/dev/null; then
    for set in $SETS; do
        for kind in enc dec; do
            awk -F'\t' -v set="$set" -v kind="$kind" \
                'NR > 1 && $1 == set && $4 == kind && $8 > 0 && $6 != "" {
                    l = $3; sub(/^zr32 /, "", l); sub(/ \(wavpack\)/, "", l)
                    print l "\t" $8 "\t" $6 * 100 "\t" ($2 ~ /^zr/ ? 1 : 2) }' \
                "$RESULTS/compare.tsv" >"$WORK/plot-$set-$kind.tsv"
            [ -s "$WORK/plot-$set-$kind.tsv" ] || continue
            gnuplot -e "data='$WORK/plot-$set-$kind.tsv'; out='$RESULTS/$kind-$set.svg'; set_name='$set'; kind='$kind'" \
                "$HERE/plot.gp" 2>>"$WORK/gnuplot.log" || say "gnuplot failed: $(tail -n 3 "$WORK/gnuplot.log")"
        done
    done
    say "plots: $(cd "$RESULTS" && ls -- *.svg | sed "s|^|$RESULTS/|" | tr "\n" " ")"
fi
say "tables: $RESULTS/compare.md, $RESULTS/compare.tsv (medians), $RESULTS/runs.tsv (every run)"
if [ -s "$CHECKS" ]; then
    say "compare: some measurements failed (see the table)"
    exit 1
fi
