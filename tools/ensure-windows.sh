#!/usr/bin/env bash
# Installs the Windows cross-build and its test runner on Debian: the
# mingw-w64 x86-64 compiler (the posix thread model, for std::thread) and
# wine (64-bit) to run the programs and tests headless. As another user it
# says what to run.
set -euo pipefail
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v wine >/dev/null || need+=(wine)
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
else
  echo "Missing prerequisites for the Windows build. Run:"
  echo "  sudo apt-get install -y --no-install-recommends ${need[*]}"
  exit 1
fi
