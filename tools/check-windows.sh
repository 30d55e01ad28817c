#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 and runs them
# under wine, headless:
#  - the unit and end-to-end test binaries built for Windows, the command
#    tests (e2e_commands_test) among them with the cases Windows lacks left
#    out (ctest in the Windows build directory; the Windows layer's own
#    tests under a pseudo terminal when `script` is there, so they have a
#    console for the key and Ctrl-C tests);
#  - the codec digest: every signal of the synthetic set packed at levels 1
#    to 5 as zr32 and zr16 pack it, compared byte for byte with the streams
#    the Linux build writes;
#  - an archive of the synthetic WAV files at every level from zr32.exe and
#    zr16.exe, compared byte for byte with the Linux programs' archives, and
#    each system's archives extracted by the other;
#  - every command run by the Linux and the Windows programs side by side in
#    two directories: the same standard output and error, exit status and
#    files afterwards;
#  - Ctrl-C and Ctrl-Break (GenerateConsoleCtrlEvent) while zr32.exe adds:
#    "User abort!", status 1, the archive as it was and no temporary file
#    left (skipped where the console delivers no event to another process,
#    as wine 8 does).
# Usage: tools/check-windows.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(realpath -m "${1:-$root/build-windows}")
linux=$(realpath -m "${2:-$root/build}")
jobs=$(nproc)

bash "$root/tools/ensure-windows.sh"

cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZR_TESTS=ON >/dev/null
cmake --build "$win" -j "$jobs" >/dev/null
cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$linux" -j "$jobs" --target codec_digest zr32 zr16 >/dev/null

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

wintests() { (cd "$win" && ctest -j "$jobs" --output-on-failure -LE console); }
step windows_tests wintests
# The tests that need a console: under script, whose pseudo terminal is
# wine's console.
for t in platform_win32_test windows_interrupt_test; do
  if command -v script >/dev/null; then
    # script -e passes the test's status on.
    step $t script -qec "wine '$win/tests/windows/$t.exe'" /dev/null </dev/null
  else
    step $t wine "$win/tests/windows/$t.exe"
  fi
done

mkdir -p "$work/digest-linux" "$work/digest-windows"
step codec_digest_linux "$linux/tests/windows/codec_digest" "$work/digest-linux"
step codec_digest_windows wine "$win/tests/windows/codec_digest.exe" --wav-from "$(winpath "$work/digest-linux")" \
  "$(winpath "$work/digest-windows")"
step codec_streams_identical diff -r "$work/digest-linux" "$work/digest-windows"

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

# Side by side: each command in a directory of its own per system, started
# from the same files; the output, the status and the files afterwards must
# agree (the times too, but for the archive's, which is the time it was
# written). The time zone is UTC for both (wine takes it from TZ).
sidebyside() (  # sidebyside PROGRAM (a subshell: set -f stays inside)
  local prog=$1 base="$work/side-$1" n=0 line input args
  rm -rf "$base"
  mkdir -p "$base/linux" "$base/windows"
  for sys in linux windows; do
    cp -p $(ls "$wavs"/*.WAV | head -3) "$base/$sys/"
    printf 'not a wav file\n' >"$base/$sys/notes.txt"
    mkdir "$base/$sys/sub"
    cp -p $(ls "$wavs"/*.WAV | tail -2) "$base/$sys/sub/"
    touch -d '2001-09-09 01:46:40 UTC' "$base/$sys"/* "$base/$sys"/sub/*
  done
  # A damaged archive: one byte of the data changed.
  (cd "$base/linux" && "$linux/$prog" a -c1 BAD '*.WAV' >/dev/null 2>&1)
  printf '\x55' | dd of="$base/linux/BAD.ZR" bs=1 seek=300 conv=notrunc status=none
  cp -p "$base/linux/BAD.ZR" "$base/windows/BAD.ZR"
  # input|arguments: one command a line, run in order in both directories.
  # The wildcards go to the programs as typed.
  set -f
  while IFS='|' read -r input args; do
    n=$((n + 1))
    eval "set -- $args"
    (cd "$base/linux" && printf "$input" | TZ=UTC "$linux/$prog" "$@" >"../$n.linux.out" 2>"../$n.linux.err"; echo $? >"../$n.linux.status") || true
    (cd "$base/windows" && printf "$input" | TZ=UTC wine "$win/$prog.exe" "$@" >"../$n.windows.out" 2>"../$n.windows.err"; echo $? >"../$n.windows.status") || true
    for part in out err status; do
      if ! cmp -s "$base/$n.linux.$part" "$base/$n.windows.$part"; then
        echo "command $n ($args): the $part differs"
        diff <(od -c "$base/$n.linux.$part") <(od -c "$base/$n.windows.$part") | head -20
        return 1
      fi
    done
    if ! diff -r "$base/linux" "$base/windows" >/dev/null ||
       ! diff <(cd "$base/linux" && find . -type f ! -name '*.ZR' -printf '%P %T@\n' | sort) \
              <(cd "$base/windows" && find . -type f ! -name '*.ZR' -printf '%P %T@\n' | sort) >/dev/null; then
      echo "command $n ($args): the files or their times differ"
      diff -r "$base/linux" "$base/windows" | head
      diff <(cd "$base/linux" && find . -type f ! -name '*.ZR' -printf '%P %T@\n' | sort) \
           <(cd "$base/windows" && find . -type f ! -name '*.ZR' -printf '%P %T@\n' | sort) | head
      return 1
    fi
  done <<'COMMANDS'
|
|--help
|a ARC *.WAV
|a -c3 ARC *.wav notes.txt
|l ARC
|l arc.zr
|t ARC
|a ARC MISSING.WAV
|a ARC *.XYZ
|l NOSUCH
|x ARC
n\n|x ARC *.WAV
y\n|x ARC notes.txt
|x ARC
q|x ARC
a|x ARC
|d ARC notes.txt
|l ARC
|d ARC NOTTHERE.WAV
|z ARC
|a -c9 ARC *.WAV
|a -c2 ARC sub\\*.WAV
|a ARC sub/S000.WAV NOTES.TXT
|l ARC S00?.WAV
|x ARC NOSUCH.WAV
|t BAD
|l BAD
|d ARC *.*
|l ARC
COMMANDS
)
step zr32_commands_alike sidebyside zr32
step zr16_commands_alike sidebyside zr16

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
