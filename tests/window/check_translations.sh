#!/bin/sh
# check_translations.sh LUPDATE TS SOURCE_ROOT FOLDER...: lupdate reads the
# folders as `update_translations` does, into a copy of TS; every text
# marked for translation must have a finished translation there, and TS must
# hold none that the sources no longer mark (a changed source text leaves
# its old translation behind as vanished).
set -eu
lupdate=$1
ts=$2
root=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
cd "$root"
if ! "$lupdate" -locations none -extensions cpp,h "$@" -ts "$work/check.ts" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
if grep -q 'type="\(unfinished\|vanished\|obsolete\)"' "$work/check.ts"; then
  echo "FAIL: $(basename "$ts") is not up to date with the sources (cmake --build <build> --target update_translations, then translate):"
  grep -B3 'type="\(unfinished\|vanished\|obsolete\)"' "$work/check.ts"
  exit 1
fi
echo "ok: every marked text of $* has its translation in $(basename "$ts")"
