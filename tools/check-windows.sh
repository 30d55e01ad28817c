#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 and runs under
# wine, headless, what builds so far:
#  - the platform tests (the Windows layer's own tests under a pseudo
#    terminal when `script` is there, so they have a console for the key and
#    Ctrl-C tests);
#  - the codec digest: every signal of the synthetic set packed at levels 1
#    to 5 as zr32 and zr16 pack it, compared byte for byte with the streams
#    the Linux build writes;
#  - once zr32.exe and zr16.exe link: an archive of the synthetic WAV files
#    at every level, compared byte for byte with the Linux programs'
#    archives, and each system's archives extracted by the other.
# Usage: tools/check-windows.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(realpath -m "${1:-$root/build-windows}")
linux=$(realpath -m "${2:-$root/build}")
jobs=$(nproc)

bash "$root/tools/ensure-windows.sh"

cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j "$jobs" --target platform_services_test platform_win32_test codec_digest >/dev/null
cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$linux" -j "$jobs" --target codec_digest >/dev/null

# A prefix of its own in the build directory, no display, no downloads of
# wine's .NET or browser parts.
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
winpath() { echo "Z:${1//\//\\}"; }

passed=0 failed=0
step() {  # step NAME COMMAND...: runs it, counts it
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name (log: $work/$name.log)"
    tail -n 20 "$work/$name.log" | sed 's/^/      /'
  fi
}

work="$win/check-windows"
rm -rf "$work"
mkdir -p "$work"

step platform_services_test wine "$win/tests/windows/platform_services_test.exe"
if command -v script >/dev/null; then
  # script -e passes the test's status on; the pseudo terminal is wine's console.
  step platform_win32_test script -qec "wine '$win/tests/windows/platform_win32_test.exe'" /dev/null </dev/null
else
  step platform_win32_test wine "$win/tests/windows/platform_win32_test.exe"
fi

mkdir -p "$work/digest-linux" "$work/digest-windows"
step codec_digest_linux "$linux/tests/windows/codec_digest" "$work/digest-linux"
step codec_digest_windows wine "$win/tests/windows/codec_digest.exe" --wav-from "$(winpath "$work/digest-linux")" \
  "$(winpath "$work/digest-windows")"
step codec_streams_identical diff -r "$work/digest-linux" "$work/digest-windows"

# The programs: built as far as they go.
if cmake --build "$win" -j "$jobs" --target zr32 zr16 -- -k >"$work/programs-build.log" 2>&1; then
  cmake --build "$linux" -j "$jobs" --target zr32 zr16 >/dev/null
  wavs="$work/wavs"
  mkdir -p "$wavs"
  cp -p "$work/digest-linux"/*.WAV "$wavs/"
  roundtrip() {  # roundtrip PROGRAM: archives of both systems at every level, identical, and cross-extracted
    local prog=$1 level dir
    for level in 0 1 2 3 4 5; do
      dir="$work/$prog-c$level"
      mkdir -p "$dir/linux" "$dir/windows" "$dir/x-linux" "$dir/x-windows"
      (cd "$wavs" && "$linux/$prog" a -c$level "$dir/linux/ARC" '*.WAV' >/dev/null 2>&1)
      (cd "$wavs" && wine "$win/$prog.exe" a -c$level "$(winpath "$dir/windows")\\ARC" '*.WAV' >/dev/null 2>&1)
      cmp "$dir/linux/ARC.ZR" "$dir/windows/ARC.ZR" || return 1
      (cd "$dir/x-windows" && wine "$win/$prog.exe" x "$(winpath "$dir/linux")\\ARC" </dev/null >/dev/null 2>&1)
      (cd "$dir/x-linux" && "$linux/$prog" x "$dir/windows/ARC" </dev/null >/dev/null 2>&1)
      for f in "$wavs"/*.WAV; do
        cmp "$f" "$dir/x-windows/$(basename "$f")" && cmp "$f" "$dir/x-linux/$(basename "$f")" || return 1
      done
    done
  }
  step zr32_archives_identical roundtrip zr32
  step zr16_archives_identical roundtrip zr16
else
  failing=$(grep -oE '^[^ :]+\.cpp:[0-9]+:[0-9]+: (fatal )?error' "$work/programs-build.log" | sed "s|^$root/||; s|:.*||" | sort -u | tr '\n' ' ')
  echo "skip  zr32.exe and zr16.exe do not build yet: $failing(log: $work/programs-build.log)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
