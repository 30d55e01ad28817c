#!/usr/bin/env bash
# Installs what the build and the tests need on Debian, or says what to run.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# The ARM64 check (tools/check-arm64.sh): cross compiler and user-mode qemu.
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
# Optional: the interoperability tests use files written by sox and ffmpeg and
# skip without them; as root they are installed, a failure does not stop the build.
optional=()
command -v sox >/dev/null || optional+=(sox)
command -v ffmpeg >/dev/null || optional+=(ffmpeg)
command -v groff >/dev/null || optional+=(groff-base)
if [ ${#optional[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  echo "Installing (optional): ${optional[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${optional[@]}"; } >/dev/null 2>&1 ||
    echo "Optional packages not installed; the interoperability tests will skip."
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
else
  echo "Missing prerequisites. Run:"
  echo "  sudo apt-get install -y ${need[*]}"
  exit 1
fi
