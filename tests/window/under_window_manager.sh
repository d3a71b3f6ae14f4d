#!/bin/sh
# under_window_manager.sh COMMAND [ARGS...]: runs COMMAND on a private X
# server, Xvfb (one 1024x768 screen), with openbox managing its windows and
# QT_QPA_PLATFORM=xcb; exit status COMMAND's, or 77 (skipped) where Xvfb or
# openbox is not installed.
set -u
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
QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $status
