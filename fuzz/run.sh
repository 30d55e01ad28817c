#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each briefly on its seeds.
set -euo pipefail
build=${1:-build-fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, harnesses skipped"
  exit 0
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZR_FUZZ=ON -DZR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)  # the harnesses run from their own scratch directories
seconds=${FUZZ_SECONDS:-10}
shopt -s nullglob
for h in "$build"/fuzz/fuzz_*; do
  name=$(basename "$h")
  seeds=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  (cd "$work" && "$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 . >fuzz.log 2>&1) || {
    tail -n 40 "$work/fuzz.log"; echo "fuzz: $name FAILED"; exit 1; }
  grep -E '^#[0-9]+.*DONE' "$work/fuzz.log" | tail -n1 || true
  rm -rf "$work"
done
