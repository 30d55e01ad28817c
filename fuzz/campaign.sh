#!/usr/bin/env bash
# A long fuzzing campaign: every harness at once (or those named in
# HARNESSES), each for the given seconds, with a corpus that persists in the
# work directory between campaigns. Prints, per harness, the executions, the
# coverage (cov, ft) and corpus size of libFuzzer's last lines, and the crash,
# leak, timeout and out-of-memory inputs found; exits 1 when any was found.
#
# Usage: bash fuzz/campaign.sh [seconds] [build-dir] [work-dir]
#   seconds   per harness (default 600)
#   build-dir clang build with -DZR_FUZZ=ON (default build-fuzz; built here)
#   work-dir  corpora, logs and findings (default fuzz-campaign)
# Findings stay in <work-dir>/<harness>/artifacts/: reproduce one with
#   <build-dir>/fuzz/fuzz_<harness> <input>
# and keep it as a seed in fuzz/corpus/<harness>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${2:-build-fuzz}
work=${3:-fuzz-campaign}
if ! command -v clang++ >/dev/null; then
  echo "campaign: clang++ not found" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZR_FUZZ=ON -DZR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)

shopt -s nullglob
harnesses=()
for h in "$build"/fuzz/fuzz_*; do
  name=$(basename "$h")
  name=${name#fuzz_}
  if [ -n "${HARNESSES:-}" ] && [[ " $HARNESSES " != *" $name "* ]]; then continue; fi
  harnesses+=("$name")
done
[ ${#harnesses[@]} -gt 0 ] || { echo "campaign: no harness built" >&2; exit 1; }

echo "campaign: ${#harnesses[@]} harnesses for ${seconds}s each in $work"
pids=()
for name in "${harnesses[@]}"; do
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -n "fuzz/corpus/$name"/* "$dir/corpus/" 2>/dev/null || true
  bin=$(cd "$build/fuzz" && pwd)/fuzz_$name
  (cd "$dir" && "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$dir/artifacts/" corpus/ >fuzz.log 2>&1) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

found=0
printf '%-14s %12s %8s %8s %8s %9s %s\n' harness executions exec/s cov ft corpus findings
for name in "${harnesses[@]}"; do
  dir=$work/$name
  # libFuzzer's last lines; the harness's own messages may share them.
  tail=$(tail -c 300000 "$dir/fuzz.log" | tr -d '\000' | tr '\r' '\n')
  execs=$(grep -a 'stat::number_of_executed_units' <<<"$tail" | tail -n1 | awk '{print $2}' || true)
  rate=$(grep -a 'stat::average_exec_per_sec' <<<"$tail" | tail -n1 | awk '{print $2}' || true)
  last=$(grep -aoE '#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+cov: [0-9]+ ft: [0-9]+' <<<"$tail" | tail -n1 || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  corpus=$(ls "$dir/corpus" | wc -l)
  artifacts=$(ls "$dir/artifacts" | wc -l)
  [ "$artifacts" -gt 0 ] && found=1
  printf '%-14s %12s %8s %8s %8s %9s %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$corpus" "$artifacts"
  for a in "$dir/artifacts"/*; do echo "  $a"; done
done
exit $found
