#!/usr/bin/env bash
# Builds the LP stream digest tool (tests/lp/lp_digest.cpp) with g++ and, when
# present, clang++ at -O0, -O2 and -O3, and checks that every build writes
# byte-identical LP streams for the synthetic set at every level in both
# analysis precisions. Usage: bash tests/lp/check_opt_levels.sh [work-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
compilers=(g++)
command -v clang++ >/dev/null && compilers+=(clang++)
first=""
for cxx in "${compilers[@]}"; do
  for opt in -O0 -O2 -O3; do
    build="$work/$cxx$opt"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$opt" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target lp_digest >/dev/null
    "$build/tests/lp/lp_digest" >"$work/$cxx$opt.txt"
    lines=$(wc -l <"$work/$cxx$opt.txt")
    if [ -z "$first" ]; then
      first="$work/$cxx$opt.txt"
      echo "opt-levels: $cxx $opt: $lines streams"
    elif cmp -s "$first" "$work/$cxx$opt.txt"; then
      echo "opt-levels: $cxx $opt: $lines streams, identical"
    else
      echo "opt-levels: $cxx $opt: streams differ from $(basename "$first" .txt):"
      diff "$first" "$work/$cxx$opt.txt" | head -n 20
      exit 1
    fi
  done
done
echo "opt-levels: all builds write the same streams"
