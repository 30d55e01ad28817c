#!/usr/bin/env bash
# Checks the documentation against the program: ZR.TXT quotes the usage text
# exactly as zr32 prints it, and the manual page formats without warnings
# (where groff is installed).
# Usage: docs_test.sh <source dir> <zr32>
set -euo pipefail
src=$1
zr32=$2
fail=0

set +e
"$zr32" >/dev/null 2>"${TMPDIR:-/tmp}/zr_usage.$$"
set -e
usage=$(sed -n '/^Usage:/,/Compression level/p' "${TMPDIR:-/tmp}/zr_usage.$$")
rm -f "${TMPDIR:-/tmp}/zr_usage.$$"
if [ -z "$usage" ]; then
  echo "FAIL: zr32 printed no usage text"
  fail=1
fi
documented=$(sed -n '/^    Usage:/,/Compression level/p' "$src/docs/ZR.TXT" | sed 's/^    //')
if [ "$usage" != "$documented" ]; then
  echo "FAIL: the usage text in docs/ZR.TXT differs from the program's:"
  diff <(echo "$documented") <(echo "$usage") || true
  fail=1
fi

if command -v groff >/dev/null; then
  for page in "$src"/docs/zr32.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "FAIL: $page: $warnings"
      fail=1
    fi
  done
else
  echo "groff is not installed; the manual page is not checked"
fi

[ $fail -eq 0 ] && echo "documentation OK"
exit $fail
