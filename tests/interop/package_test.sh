#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, lists it and checks
# that the programs, the zr link, the manual pages, ZR.TXT and the copyright
# file are in it, that the installed zr runs, and that lintian (where it is
# installed) finds no error. Exit 77 (skipped) where dpkg-deb is absent.
# Usage: package_test.sh <build dir> <cpack>
set -euo pipefail
build=$1
cpack=${2:-cpack}

if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed; the Debian package is not checked"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
shopt -s nullglob
debs=("$work"/zr_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  cat "$work/cpack.log"
  echo "FAIL: expected one zr_*.deb in $work"
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

fail=0
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for path in ./usr/bin/zr32 ./usr/bin/zr16 ./usr/bin/zr \
            ./usr/share/man/man1/zr32.1.gz ./usr/share/man/man1/zr16.1.gz ./usr/share/man/man1/zr.1.gz \
            ./usr/share/doc/zr/ZR.TXT ./usr/share/doc/zr/copyright ./usr/share/doc/zr/changelog.gz \
            ./usr/share/doc/zr/CHANGELOG.md; do
  if ! grep -qE " $path( |$)" <<<"$contents"; then
    echo "FAIL: $path is missing from the package"
    fail=1
  fi
done

info=$(dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends Description)
echo "$info"
grep -qx 'Package: zr' <<<"$info" || { echo "FAIL: package name is not zr"; fail=1; }
# A dynamically linked build depends on the C and C++ libraries; a static one
# (ZR_STATIC, the default) on nothing.
if readelf -l "$build/zr32" 2>/dev/null | grep -q 'program interpreter'; then
  grep -q '^Depends:.*libc6' <<<"$info" || { echo "FAIL: no dependency on libc6"; fail=1; }
  grep -q '^Depends:.*libstdc++6' <<<"$info" || { echo "FAIL: no dependency on libstdc++6"; fail=1; }
elif grep -q '^Depends:' <<<"$info"; then
  echo "FAIL: the static programs should depend on nothing"
  fail=1
fi
grep -q '^Maintainer: .' <<<"$info" || { echo "FAIL: no maintainer"; fail=1; }

# The unpacked programs run: zr is the 32-bit build and points the user to ZR.TXT.
dpkg-deb -x "$deb" "$work/root"
for prog in zr zr32 zr16; do
  set +e
  "$work/root/usr/bin/$prog" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  if [ $status -ne 1 ] || ! grep -q 'For more details, refer to ZR.TXT.' "$work/err"; then
    echo "FAIL: $prog without arguments did not print the usage text with exit status 1"
    cat "$work/err"
    fail=1
  fi
done
"$work/root/usr/bin/zr" >/dev/null 2>"$work/err" || true
grep -q 'ZR version 1.1 (32-bit)' "$work/err" || { echo "FAIL: zr is not zr32"; fail=1; }
[ "$(gzip -dc "$work/root/usr/share/man/man1/zr16.1.gz")" = ".so man1/zr32.1" ] ||
  { echo "FAIL: zr16.1 does not refer to zr32.1"; fail=1; }
grep -q '^License: BSD-3-Clause' "$work/root/usr/share/doc/zr/copyright" ||
  { echo "FAIL: the copyright file names no BSD-3-Clause licence"; fail=1; }

# lintian: no errors (its warnings are printed, not failed). The static
# programs carry an override that says why.
if command -v lintian >/dev/null; then
  set +e
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
  status=$?
  set -e
  grep -v 'running with root privileges' "$work/lintian.log" || true
  if [ $status -ne 0 ]; then
    echo "FAIL: lintian reports errors"
    fail=1
  fi
else
  echo "lintian is not installed; the package is not checked by it"
fi

# apt resolves its dependencies (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
  if ! apt-get install --simulate "$deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"
    echo "FAIL: apt-get cannot install $(basename "$deb")"
    fail=1
  fi
fi

[ $fail -eq 0 ] && echo "package OK"
exit $fail
