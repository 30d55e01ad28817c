#!/usr/bin/env bash
# Installs what a job needs on Debian (as root, with apt-get), or prints the
# apt-get line to run. Usage: ensure-deps.sh build|test|bench|format
#   build  the programs and the demo: cmake, make, a C++ compiler, gzip,
#          python3
#   test   build, plus GoogleTest, clang and its fuzzer runtime, mingw-w64
#          and wine, the ARM64 cross compiler and qemu-user (make check);
#          sox, ffmpeg, groff-base and lintian are optional: the tests that
#          use them skip without them
#   bench  build, plus Google Benchmark (make bench)
#   format clang-format (make format, make format-check)
set -euo pipefail
job=${1:-build}
need=()
optional=()
if [ "$job" = format ]; then
  command -v clang-format >/dev/null || need+=(clang-format)
  job=none
fi
[ "$job" = none ] || {
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null || need+=(g++)
command -v gzip >/dev/null || need+=(gzip)
command -v python3 >/dev/null || need+=(python3)
}
case $job in
  build | none) ;;
  test)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    command -v clang++ >/dev/null || need+=(clang)
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
      need+=(libclang-rt-dev)
    # The Windows cross-build and wine, for make check-windows.
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
    command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
    command -v wine >/dev/null || need+=(wine)
    command -v sox >/dev/null || optional+=(sox)
    command -v ffmpeg >/dev/null || optional+=(ffmpeg)
    command -v groff >/dev/null || optional+=(groff-base)
    command -v lintian >/dev/null || optional+=(lintian)
    # The ARM64 check (tools/check-arm64.sh): cross compiler and user-mode qemu.
    command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
    command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
    ;;
  bench)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    ;;
  *)
    echo "usage: $0 build|test|bench|format" >&2
    exit 2
    ;;
esac

root=0
[ "$(id -u)" = 0 ] && command -v apt-get >/dev/null && root=1
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  if [ $root = 1 ]; then
    echo "Installing: ${need[*]}"
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "Missing prerequisites. Run:"
    echo "  sudo apt-get install -y ${need[*]}"
    exit 1
  fi
fi
if [ ${#optional[@]} -gt 0 ]; then
  if [ $root = 1 ]; then
    echo "Installing (optional; the tests that use them skip without them): ${optional[*]}"
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${optional[@]}"; } >/dev/null 2>&1 ||
      echo "Optional packages not installed; the tests that use them will skip."
  else
    echo "Optional, the tests that use them skip without them:"
    echo "  sudo apt-get install -y --no-install-recommends ${optional[*]}"
  fi
fi
exit 0
