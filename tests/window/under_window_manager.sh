#!/bin/sh
# Runs the window tests that need a real window manager (UnderWindowManager.*,
# in their own binary) on a private X server, Xvfb, with openbox; exit
# status 77 (skipped) where either is not installed.
set -u
binary=$1
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  echo "Xvfb or openbox not installed: skipped"
  exit 77
fi
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
openbox >"$dir/openbox.log" 2>&1 &
wm=$!
sleep 1  # openbox takes the screen
QT_QPA_PLATFORM=xcb "$binary" --gtest_filter='UnderWindowManager.*'
status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $status
