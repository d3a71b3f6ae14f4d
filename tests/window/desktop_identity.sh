#!/bin/sh
# desktop_identity.sh PROGRAM DESKTOP_ENTRY [DATA_DIRS]: on an X server with a
# window manager (under_window_manager.sh), opens PROGRAM's window and checks
# with xprop what a dock or task bar sees of it: WM_CLASS's class is the
# entry's StartupWMClass, and _NET_WM_ICON holds the icon at exactly our
# sizes.  The icon theme comes from DATA_DIRS (XDG_DATA_DIRS of an installed
# tree) with only the system's hicolor index.theme beside it, so that a copy
# of the programs installed on the machine lends the tree no icon; without
# DATA_DIRS from nowhere, so that the icon compiled into the program is the
# one shown.  Exit 77 (skipped) without xprop.
set -u
program=$1
entry=$2
data=${3:-}
sizes="16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256"
command -v xprop >/dev/null 2>&1 || { echo "xprop (x11-utils) not installed: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/data" "$work/home"
XDG_DATA_DIRS=$work/data
if [ -n "$data" ]; then
  mkdir -p "$work/theme/icons/hicolor"
  for dir in /usr/local/share /usr/share; do
    if [ -f "$dir/icons/hicolor/index.theme" ]; then
      cp "$dir/icons/hicolor/index.theme" "$work/theme/icons/hicolor/"
      break
    fi
  done
  XDG_DATA_DIRS=$data:$work/theme
fi
XDG_DATA_HOME=$work/home
HOME=$work/home
export XDG_DATA_DIRS XDG_DATA_HOME HOME
(cd "$work" && exec "$program") &
pid=$!

# The program's top-level window: the managed window whose _NET_WM_PID is
# the program's.
window=
i=0
while [ -z "$window" ] && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
  for id in $(xprop -root _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr -d ','); do
    if xprop -id "$id" _NET_WM_PID | grep -q "= $pid\$"; then window=$id; fi
  done
done
[ -n "$window" ] || fail "no window of $program within 10 s"

expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$expected" ] || fail "$entry has no StartupWMClass"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')
[ "$class" = "$expected" ] || fail "WM_CLASS class '$class', the entry's StartupWMClass '$expected'"

# xprop draws each icon after a line "Icon (W x H):" (all of the property
# only with -len).
got=$(xprop -len 100000000 -id "$window" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)):.*/\1x\2/p' | sort -n | tr '\n' ' ')
[ "$got" = "$sizes " ] || fail "_NET_WM_ICON sizes '$got', not '$sizes'"
echo "ok: $(basename "$program"): WM_CLASS class $class, icon sizes $got"
