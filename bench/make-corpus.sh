#!/usr/bin/env bash
# Builds the benchmark corpus of real recordings from Debian packages.
#
#   bench/make-corpus.sh DIR
#
# DIR receives upper-case WAV files with unique base names, only ones the
# archiver codes (8/16-bit PCM, mono/stereo):
#   AL_*.WAV    alsa-utils test sounds (48 kHz mono speech, noise)
#   MOH_*.WAV   asterisk-moh-opsound-wav music on hold (8 kHz mono music)
#   <KIT>_*.WAV hydrogen-drumkits drum recordings, WAV copied, FLAC decoded
#   LONG.WAV    one 44.1 kHz 16-bit stereo track of LONG_SECONDS (default 120)
#               assembled with sox from the kit BJA_Pacific (AIFF recordings),
#               topped up with the other 44.1 kHz stereo kits when needed
# and MANIFEST.TSV: every file with its source and format, plus the files left
# out and why (24-bit, 48 kHz 24-bit kits, ...).
#
# Environment: LONG_SECONDS (default 120); ZR_BENCH_CACHE, where the .deb files
# are kept between runs (default ~/.cache/zr-bench).
set -euo pipefail

usage() { echo "usage: $0 DIR" >&2; exit 2; }
[ $# -eq 1 ] || usage
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LONG_SECONDS=${LONG_SECONDS:-120}
CACHE=${ZR_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zr-bench}
PACKAGES=(alsa-utils asterisk-moh-opsound-wav hydrogen-drumkits)

say() { printf '%s\n' "$*" >&2; }
die() { say "make-corpus: $*"; exit 1; }

# --- tools -------------------------------------------------------------------
APT_UPDATED=0
apt_update_once() {
    if [ $APT_UPDATED -eq 0 ]; then
        apt-get update -qq >&2
        APT_UPDATED=1
    fi
}
need=()
command -v sox >/dev/null || need+=(sox)
command -v flac >/dev/null || need+=(flac)
command -v python3 >/dev/null || need+=(python3)
command -v dpkg-deb >/dev/null || die "dpkg-deb is missing: this script needs a Debian system"
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        apt_update_once
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >&2
    else
        die "missing tools; run: sudo apt-get install ${need[*]}"
    fi
fi

# --- output directory ----------------------------------------------------------
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
if [ -n "$(ls -A "$OUT")" ]; then
    [ -f "$OUT/MANIFEST.TSV" ] || die "$OUT is not empty and holds no earlier corpus (MANIFEST.TSV)"
    rm -f "$OUT"/*.WAV "$OUT/MANIFEST.TSV"
fi

# --- packages ------------------------------------------------------------------
mkdir -p "$CACHE"
debs=()
for p in "${PACKAGES[@]}"; do
    deb=$(ls "$CACHE"/"${p}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
        if ! apt-cache show "$p" >/dev/null 2>&1; then
            [ "$(id -u)" -eq 0 ] || die "apt does not know $p; run: sudo apt-get update"
            apt_update_once
        fi
        say "downloading $p"
        # apt's sandbox user cannot write into most directories: fetch in a
        # world-writable temporary one and move the file into the cache.
        dl=$(mktemp -d)
        chmod 777 "$dl"
        (cd "$dl" && apt-get download -qq "$p" >&2) || die "apt-get download $p failed"
        mv "$dl"/*.deb "$CACHE"/
        rmdir "$dl"
        deb=$(ls "$CACHE"/"${p}"_*.deb | head -n 1)
    fi
    debs+=("$deb")
done

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$TMP/root"
done
ROOT=$TMP/root/usr/share

# --- helpers -------------------------------------------------------------------
MANIFEST=$TMP/manifest
SKIPPED=$TMP/skipped
STAGED=$TMP/staged   # staged WAV, source, name prefix ("-" = long track part)
: >"$MANIFEST"
: >"$SKIPPED"
: >"$STAGED"
mkdir -p "$TMP/stage"

# Upper-case, letters and digits only, runs of others to one "_".
clean() {
    printf '%s' "$1" | tr '[:lower:]' '[:upper:]' | sed -e 's/[^A-Z0-9]\{1,\}/_/g' -e 's/^_//' -e 's/_$//' | cut -c1-40
}

# A name not yet in OUT (the archiver keys entries by upper-case base name).
unique_name() {
    local base=$1 name=$1.WAV n=2
    while [ -e "$OUT/$name" ]; do
        name=${base}_$n.WAV
        n=$((n + 1))
    done
    printf '%s' "$name"
}

kit_code() {
    case $1 in
        Audiophob) echo AUD ;;
        ColomboAcousticDrumkit) echo COL ;;
        ElectricEmpireKit) echo EEK ;;
        "Gimme A Hand 1.0") echo GAH ;;
        HardElectro1) echo HE1 ;;
        Millo-Drums_v.1) echo MD1 ;;
        Millo_MultiLayered2) echo ML2 ;;
        Millo_MultiLayered3) echo ML3 ;;
        "The Black Pearl 1.0") echo TBP ;;
        VariBreaks) echo VB ;;
        "circAfrique v4") echo CA4 ;;
        ForzeeStereo) echo FZS ;;
        rumpf_kit_z01_h2) echo RKZ ;;
        *) clean "$1" | cut -c1-8 ;;
    esac
}

# stage FILE SOURCE PREFIX: puts FILE as a WAV into the staging area (FLAC is
# decoded, AIFF converted).
count=0
stage() {
    local f=$1 src=$2 prefix=$3 w
    count=$((count + 1))
    w=$TMP/stage/$(printf '%05d' $count).wav
    case ${f,,} in
        *.wav) cp "$f" "$w" ;;
        *.flac) flac -d -s -f -o "$w" "$f" 2>>"$TMP/tools.log" || { printf '%s\tflac -d failed\n' "$src" >>"$SKIPPED"; return; } ;;
        *.aif | *.aiff) sox "$f" -t wav "$w" 2>>"$TMP/tools.log" || { printf '%s\tsox failed\n' "$src" >>"$SKIPPED"; return; } ;;
        *) return ;;
    esac
    printf '%s\t%s\t%s\n' "$w" "$src" "$prefix" >>"$STAGED"
}

# --- gather ----------------------------------------------------------------------
say "alsa-utils test sounds"
for f in "$ROOT"/sounds/alsa/*.wav; do
    stage "$f" "alsa-utils:${f#"$ROOT"/}" AL
done
say "asterisk music on hold"
for f in "$ROOT"/asterisk/moh/*.wav; do
    stage "$f" "asterisk-moh-opsound-wav:${f#"$ROOT"/}" MOH
done
say "hydrogen drum kits (decoding FLAC, converting AIFF)"
KITS=$ROOT/hydrogen/data/drumkits
while IFS= read -r -d '' kitdir; do
    kit=$(basename "$kitdir")
    # BJA_Pacific's recordings make up the long track instead.
    if [ "$kit" = BJA_Pacific ]; then code=-; else code=$(kit_code "$kit"); fi
    while IFS= read -r -d '' f; do
        stage "$f" "hydrogen-drumkits:${f#"$ROOT"/}" "$code"
    done < <(find "$kitdir" -type f \( -iname '*.wav' -o -iname '*.flac' -o -iname '*.aif' -o -iname '*.aiff' \) -print0 | LC_ALL=C sort -z)
done < <(find "$KITS" -mindepth 1 -maxdepth 1 -type d -print0 | LC_ALL=C sort -z)

# --- choose --------------------------------------------------------------------------
# One look at every staged file: path ok rate channels bits data seconds size why.
cut -f1 "$STAGED" | tr '\n' '\0' | xargs -0 python3 "$HERE/wavinfo.py" --paths >"$TMP/info"
LONG_PARTS=$TMP/long-parts    # path, seconds
LONG_EXTRA=$TMP/long-extra
: >"$LONG_PARTS"
: >"$LONG_EXTRA"
paste "$STAGED" "$TMP/info" | while IFS=$'\t' read -r w src prefix _ ok rate ch bits data secs _ why; do
    if [ "$ok" != 1 ]; then
        printf '%s\t%s\n' "$src" "$why" >>"$SKIPPED"
        continue
    fi
    stereo44=0
    [ "$rate/$ch/$bits" = 44100/2/16 ] && stereo44=1
    if [ "$prefix" = - ]; then
        if [ $stereo44 = 1 ]; then
            printf '%s\t%s\n' "$w" "$secs" >>"$LONG_PARTS"
        else
            printf '%s\t%s\n' "$src" "not 44.1 kHz 16-bit stereo (long track source)" >>"$SKIPPED"
        fi
        continue
    fi
    stem=$(basename "$src")
    stem=${stem%.*}
    name=$(unique_name "${prefix}_$(clean "$stem")")
    mv "$w" "$OUT/$name"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$src" "$rate" "$ch" "$bits" "$data" "$secs" >>"$MANIFEST"
    [ $stereo44 = 1 ] && printf '%s\t%s\n' "$OUT/$name" "$secs" >>"$LONG_EXTRA"
done

# --- the long track ------------------------------------------------------------------
say "long track (${LONG_SECONDS} s of 44.1 kHz 16-bit stereo)"
# The long-track kit first, then the other kits' 44.1 kHz stereo files, then
# again from the start, until long enough.
cat "$LONG_PARTS" "$LONG_EXTRA" >"$TMP/long-all"
[ -s "$TMP/long-all" ] || die "no 44.1 kHz 16-bit stereo recordings for the long track"
mapfile -t parts < <(awk -F'\t' -v want="$LONG_SECONDS" '
    { p[NR] = $1; s[NR] = $2 }
    END { t = 0; while (t < want) { for (i = 1; i <= NR && t < want; i++) { print p[i]; t += s[i] }; if (t == 0) break } }' "$TMP/long-all")
sox -D "${parts[@]}" -t wav -b 16 -e signed-integer "$TMP/long.wav" trim 0 "$LONG_SECONDS"
info=$(python3 "$HERE/wavinfo.py" "$TMP/long.wav")
[ "$(printf '%s' "$info" | cut -f2)" = 1 ] || die "sox wrote a long track the archiver would not code: $info"
mv "$TMP/long.wav" "$OUT/LONG.WAV"
printf 'LONG.WAV\tsox: %d recordings of hydrogen-drumkits BJA_Pacific and other 44.1 kHz stereo kits\t%s\n' \
    ${#parts[@]} "$(printf '%s' "$info" | cut -f3-7)" >>"$MANIFEST"

# --- manifest ----------------------------------------------------------------------
{
    printf '# name\tsource\trate\tchannels\tbits\tdata_bytes\tseconds\n'
    LC_ALL=C sort "$MANIFEST"
    printf '# left out (the archiver would store them, or they fed the long track only)\n'
    LC_ALL=C sort "$SKIPPED" | sed 's/^/# /'
} >"$OUT/MANIFEST.TSV"

files=$(ls "$OUT"/*.WAV | wc -l)
bytes=$(cat "$OUT"/*.WAV | wc -c)
mb=$(python3 -c "print('%.1f' % ($bytes / 1e6))")
skipped=$(wc -l <"$SKIPPED")
say "corpus: $files files, $mb MB in $OUT ($skipped source files left out, see MANIFEST.TSV)"
if [ "$bytes" -lt 50000000 ] || [ "$bytes" -gt 100000000 ]; then
    say "note: the corpus is meant to hold 50 to 100 MB"
fi
