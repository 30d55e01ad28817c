#!/usr/bin/env bash
# The other systems' checks, run on an x86-64 Linux machine:
# 1. ARM64: a cross build (Debian's g++-aarch64-linux-gnu) whose test suite
#    runs under qemu-aarch64 (qemu-user), through CMAKE_CROSSCOMPILING_EMULATOR
#    (cmake/aarch64-linux-gnu.cmake). It writes the golden archives of every
#    method with both programs, runs the cross-precision checks and the
#    every-level round trips of the synthetic set, and the soft 64-bit
#    significand arithmetic and its logarithm (no x87 there).
# 2. POSIX: a native build with -DZR_POSIX_ONLY=ON, so the test suite runs
#    the POSIX.1-2008 fallbacks of the Linux extras (the macOS and BSD path).
# 3. Portable: a native build with -DZR_NO_COMPILER_EXTENSIONS=ON, so the
#    test suite runs the standard C++ forms that MSVC builds (the 128-bit
#    integer and vector structs, <bit>, the CPUID probe, the soft extended
#    arithmetic) instead of the GCC/Clang extensions (platform/compiler.h).
# Usage: tools/check-arm64.sh [arm64|posix|portable|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
ARM=${ARM:-build-arm64}
POSIX=${POSIX:-build-posix}
PORTABLE=${PORTABLE:-build-portable}
what=${1:-all}

# Left out under emulation: the multi-core runs over long files (minutes
# each under qemu, and they test the pool, which the native runs cover), the
# interrupt test that waits for the program's worker threads (qemu's own
# threads make it fire before the program has any), and the Debian package
# (built for the host).
ARM_LEFT_OUT='^Programs/Parallel\.|^Builds/ParallelAdd\.(OneLongFile|AWriteFailure)|ParallelInterrupt|^interop_package$'

if [ "$what" = all ] || [ "$what" = arm64 ]; then
  command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null || {
    echo "check-arm64: needs g++-aarch64-linux-gnu and qemu-user (make deps)" >&2
    exit 1
  }
  cmake -S . -B "$ARM" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
  cmake --build "$ARM" -j "$JOBS"
  (cd "$ARM" && ctest -j "$JOBS" --output-on-failure -LE slow -E "$ARM_LEFT_OUT")
fi

if [ "$what" = all ] || [ "$what" = posix ]; then
  cmake -S . -B "$POSIX" -DCMAKE_BUILD_TYPE=Release -DZR_POSIX_ONLY=ON
  cmake --build "$POSIX" -j "$JOBS"
  (cd "$POSIX" && ctest -j "$JOBS" --output-on-failure -LE slow)
fi

if [ "$what" = all ] || [ "$what" = portable ]; then
  cmake -S . -B "$PORTABLE" -DCMAKE_BUILD_TYPE=Release -DZR_NO_COMPILER_EXTENSIONS=ON
  cmake --build "$PORTABLE" -j "$JOBS"
  (cd "$PORTABLE" && ctest -j "$JOBS" --output-on-failure -LE slow)
fi
