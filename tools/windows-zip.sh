#!/usr/bin/env bash
# Cross-builds zr32.exe and zr16.exe (statically linked, stripped) and packs them with
# ZR.TXT (CRLF line ends, for Notepad), README.md and LICENSE into
# WINDOWS_BUILD_DIR/zr-<version>-win64.zip. The zip's entries carry one fixed
# time, so the same programs give the same zip.
# Usage: tools/windows-zip.sh [WINDOWS_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(realpath -m "${1:-$root/build-windows}")
bash "$root/tools/ensure-windows.sh"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j "$(nproc)" --target zr32 zr16 >/dev/null
version=$(sed -n 's/^project(zr VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | cut -d. -f1,2)
[ -n "$version" ] || version=1.1
zip="$win/zr-$version-win64.zip"
# The programs without their symbol tables: half the size.
stage="$win/zip-stage"
rm -rf "$stage"
mkdir -p "$stage"
for prog in zr32 zr16; do x86_64-w64-mingw32-strip -o "$stage/$prog.exe" "$win/$prog.exe"; done
python3 - "$zip" "$stage/zr32.exe" "$stage/zr16.exe" "$root/docs/ZR.TXT" "$root/README.md" "$root/LICENSE" <<'PY'
import os, sys, zipfile
out, *files = sys.argv[1:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for path in files:
        data = open(path, "rb").read()
        name = os.path.basename(path)
        if name == "ZR.TXT":
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        info = zipfile.ZipInfo(name, date_time=(1997, 8, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        z.writestr(info, data)
os.replace(out + ".part", out)
PY
echo "$zip"
