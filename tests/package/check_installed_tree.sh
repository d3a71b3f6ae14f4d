#!/usr/bin/env bash
# check_installed_tree.sh CHECK PREFIX: one check of a tree made by
# `cmake --install --prefix PREFIX`.  Exit 77 (skipped) when the tool the
# check needs is absent.
#   layout    every file in place, icons at their nominal sizes, the desktop
#             entries, metainfo files and binaries naming each other
#   desktop   desktop-file-validate on both desktop entries
#   metainfo  appstreamcli validate --no-net on both metainfo files
#   man       both manual pages format without a warning
#   run       the installed programs answer --version without a display
set -euo pipefail
check=$1
prefix=$2
ids=(io.github.noxel.Noxel io.github.noxel.Noxel2M)
programs=(Noxel Noxel-2M)
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "SKIP: $1 not installed"; exit 77; }; }

# Width and height from a PNG's IHDR chunk (big-endian at bytes 16 and 20).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }

case "$check" in
  layout)
    for i in 0 1; do
      id=${ids[$i]} program=${programs[$i]}
      [ -x "$prefix/bin/$program" ] || fail "bin/$program missing"
      desktop=$prefix/share/applications/$id.desktop
      metainfo=$prefix/share/metainfo/$id.metainfo.xml
      [ -f "$desktop" ] || fail "$desktop missing"
      [ -f "$metainfo" ] || fail "$metainfo missing"
      grep -qx "Exec=$program" "$desktop" || fail "$id.desktop does not start $program"
      grep -qx "Icon=$id" "$desktop" || fail "$id.desktop does not name the icon $id"
      grep -qx "Terminal=false" "$desktop" || fail "$id.desktop: Terminal=false missing"
      grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "$id: launchable"
      grep -q "<binary>$program</binary>" "$metainfo" || fail "$id: provides binary"
      [ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "$id.svg missing"
      for size in 16 22 24 32 48 64 128 256; do
        png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
        [ -f "$png" ] || fail "$png missing"
        [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
      done
      gzip -t "$prefix/share/man/man1/$program.1.gz" || fail "man page of $program"
    done
    [ -f "$prefix/share/doc/noxel/copyright" ] || fail "copyright missing"
    ;;
  desktop)
    need desktop-file-validate
    for id in "${ids[@]}"; do
      # Hints are advice; warnings and errors fail.
      out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "$out"
      if grep -qE "(error|warning):" <<<"$out"; then fail "$out"; fi
    done
    ;;
  metainfo)
    need appstreamcli
    for id in "${ids[@]}"; do
      appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$id.metainfo.xml" || fail "$id.metainfo.xml"
    done
    ;;
  man)
    need man
    for program in "${programs[@]}"; do
      out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
            "$prefix/share/man/man1/$program.1.gz" 2>&1 >/dev/null)
      [ -z "$out" ] || fail "$program.1: $out"
    done
    ;;
  run)
    for program in "${programs[@]}"; do
      out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" --version)
      [[ "$out" == "$program "* ]] || fail "$program --version: $out"
    done
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
