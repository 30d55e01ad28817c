#!/usr/bin/env bash
# Checks the documentation against the program and against itself:
# - ZR.TXT quotes the usage text exactly as zr32 prints it, and --help prints
#   the same text on standard output (status 0), --version the version line;
# - README.md, ZR.TXT and the manual page give the same exit statuses, each
#   with the same cases, and a few of those cases give that status;
# - every message ZR.TXT lists is one the program's sources hold;
# - the manual page formats without warnings (where groff is installed).
# Usage: docs_test.sh <source dir> <zr32>
set -euo pipefail
src=$(cd "$1" && pwd)
zr32=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Checks of behaviour that is still being built elsewhere: each is run and
# reported, but does not fail the test while its name is listed here.
pending=" "

# ---- The usage text ----
set +e
"$zr32" >"$work/out" 2>"$work/usage"
status=$?
set -e
usage=$(sed -n '/^Usage:/,/^For more details/p' "$work/usage")
if [ -z "$usage" ] || [ $status -ne 1 ] || [ -s "$work/out" ]; then
  echo "FAIL: zr32 without arguments did not print the usage text on the error stream with status 1"
  fail=1
fi
documented=$(sed -n '/^    Usage:/,/^    For more details/p' "$src/docs/ZR.TXT" | sed 's/^    //')
if [ "$usage" != "$documented" ]; then
  echo "FAIL: the usage text in docs/ZR.TXT differs from the program's:"
  diff <(echo "$documented") <(echo "$usage") || true
  fail=1
fi
for arg in --help -h '/?'; do
  set +e
  "$zr32" "$arg" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  if [ $status -ne 0 ] || [ -s "$work/err" ] || ! cmp -s "$work/out" "$work/usage"; then
    echo "FAIL: zr32 $arg did not print the usage text on the output stream with status 0"
    fail=1
  fi
done
if [ "$("$zr32" --version)" != "ZR version 1.1 (32-bit)" ]; then
  echo "FAIL: zr32 --version did not print the version line"
  fail=1
fi

# ---- The exit-status tables of the three documents ----
python3 - "$src" <<'PY' || fail=1
import re, sys
src = sys.argv[1]

def section(text, start, end):
    i = text.index(start)
    j = text.find(end, i + len(start))
    return text[i:j if j >= 0 else len(text)]

def flat(s):
    return re.sub(r"\s+", " ", s).strip().lower()

readme = open(f"{src}/README.md").read()
rows = section(readme, "## Exit status", "\n## ")
readmeTable = {m[0]: flat(m[1].replace("`", "")) for m in re.findall(r"^\| (\d) \| (.*) \|$", rows, re.M)}

zrtxt = open(f"{src}/docs/ZR.TXT").read()
nine = section(zrtxt, "9. EXIT STATUS\n", "\n10. ")
zrtxtTable = {m[0]: flat(m[1]) for m in re.findall(r"^  (\d)   (.*?)(?=^  \d   |^\S|\Z)", nine, re.M | re.S)}

man = open(f"{src}/docs/zr32.1").read()
exitSection = section(man, ".SH EXIT STATUS", "\n.SH ")
manTable = {}
for m in re.findall(r"^\.TP\n\.B (\d)\n(.*?)(?=^\.TP|\Z)", exitSection, re.M | re.S):
    text = re.sub(r"\\f[BIRP]|\\&|^\.\w+ ?", "", m[1], flags=re.M).replace("\\-", "-")
    manTable[m[0]] = flat(text)

# The cases each status must name in every document.
cases = {
    "0": ["every selected file was done", "answer n"],
    "1": ["usage", "error:", "no files specified to delete.", "interrupt", "sigterm", "sighup",
          "sigquit", "answer q"],
    "2": ["ran to its end", "answer n", "crc", "missing", "unreadable", "not a regular file",
          "literal name", "selects nothing", "unknown method", "unsafe", "end marker"],
}
ok = True
for name, table in (("README.md", readmeTable), ("docs/ZR.TXT", zrtxtTable), ("docs/zr32.1", manTable)):
    if sorted(table) != sorted(cases):
        print(f"FAIL: {name} gives the exit statuses {sorted(table)}, not {sorted(cases)}")
        ok = False
        continue
    for status, phrases in cases.items():
        for phrase in phrases:
            if phrase not in table[status]:
                print(f"FAIL: {name}, exit status {status}, does not name \"{phrase}\": {table[status]}")
                ok = False

# Every message of ZR.TXT's list, with '...' for a name and N for a number,
# is in the sources (adjacent string literals taken together).
literals = []
import glob
for path in sorted(glob.glob(f"{src}/src/**/*.cpp", recursive=True)):
    code = open(path).read()
    literals.append("".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"', code)))
sources = "\x00".join(literals).replace("\\n", "")
messages = section(zrtxt, "13. MESSAGES\n", "\n14. ")
for line in messages.splitlines():
    m = re.match(r"^  ((?:Error|Warning|No files|Extraction|Unknown|CRC|SIZE)\S*.*?)(?:\s{3,}.*)?$", line)
    if not m:
        continue
    text = m.group(1).replace("'...'", "'%s'").replace(" N ", " %d ")
    if text not in sources:
        print(f"FAIL: docs/ZR.TXT lists the message \"{m.group(1)}\", which the program does not print")
        ok = False
sys.exit(0 if ok else 1)
PY

# ---- A few statuses against the program ----
cd "$work"
printf 'ZR test data' >DATA.BIN
"$zr32" a -c0 ARC DATA.BIN >/dev/null 2>&1 || true
expect() {  # expect <status> <what> <pending check or -> <command...>
  local want=$1 what=$2 tag=$3
  shift 3
  set +e
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  set -e
  if [ "$got" -ne "$want" ]; then
    if [ "$tag" != - ] && [[ $pending == *" $tag "* ]]; then
      echo "SKIP (pending: $tag): $what gave status $got, the documents say $want"
    else
      echo "FAIL: $what gave status $got, the documents say $want"
      fail=1
    fi
  fi
}
answer() { local key=$1; shift; printf '%s' "$key" | "$@"; }
expect 0 "a of a readable file" - "$zr32" a -c0 ARC DATA.BIN
expect 0 "x with the answer n" - answer n "$zr32" x ARC
expect 1 "the usage text" - "$zr32" a
expect 1 "d without names" - "$zr32" d ARC
expect 1 "an unknown command" - "$zr32" q ARC
expect 1 "a missing archive" - "$zr32" l NOPE
expect 1 "the answer q" - answer q "$zr32" x ARC
expect 2 "a literal name that selects nothing" status2 "$zr32" t ARC NOPE.WAV
expect 2 "a of a missing file" status2 "$zr32" a NEW NOPE.WAV
# A stored entry whose last data byte is changed fails its CRC check.
cp ARC.ZR BAD.ZR
size=$(stat -c %s BAD.ZR)
printf 'X' | dd of=BAD.ZR bs=1 seek=$((size - 2)) conv=notrunc status=none
expect 2 "t of an entry that fails its CRC check" status2 "$zr32" t BAD

# ---- The manual page ----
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
