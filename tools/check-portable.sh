#!/usr/bin/env bash
# Fails when a GCC/Clang-only construct appears in src/ outside
# src/platform/compiler.h, which holds each with its standard C++ fallback
# (what MSVC builds, and what -DZR_NO_COMPILER_EXTENSIONS=ON builds here).
# Comments are not looked at. Run by ctest (platform_compiler_extensions).
# Usage: tools/check-portable.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

found=$(find src -name '*.cpp' -o -name '*.h' | sort | while read -r f; do
    [ "$f" = src/platform/compiler.h ] && continue
    perl -ne 's{//.*}{}; print "$ARGV:$.: $_" if /__int128|__attribute__|__builtin_|vector_size|#\s*pragma\s+GCC|\[\[\s*gnu::|__extension__/' "$f"
done)
if [ -n "$found" ]; then
    echo "$found"
    echo "check-portable: GCC/Clang-only constructs outside src/platform/compiler.h (use its macros)" >&2
    exit 1
fi
echo "check-portable: no GCC/Clang-only construct outside src/platform/compiler.h"
