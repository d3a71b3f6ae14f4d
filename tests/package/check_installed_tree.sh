#!/usr/bin/env bash
# check_installed_tree.sh CHECK PREFIX: one check of a tree made by
# `cmake --install --prefix PREFIX`.  Exit 77 (skipped) when the tool the
# check needs is absent.
#   layout    every file in place, icons at their nominal sizes, the desktop
#             entries, metainfo files and binaries naming each other, names
#             and comments in English and Japanese
#   desktop   desktop-file-validate on both desktop entries
#   metainfo  appstreamcli validate --no-net on both metainfo files
#   man       both manual pages format without a warning
#   run       the installed programs answer --version without a display
#   version   VERSION (a third argument) wherever a version is shown:
#             --version, the metainfo files' newest release, the manual pages
#   hardening both programs built as the distribution hardens them: PIE,
#             read-only relocations bound at start-up, stack protector,
#             fortified libc calls (lintian's hardening tags, on the binaries)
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
      # English beside the Japanese, in the menu and in software centres.
      for key in Name GenericName Comment; do
        grep -q "^$key=" "$desktop" || fail "$id.desktop: no English $key"
        grep -q "^$key\[ja\]=" "$desktop" || fail "$id.desktop: no Japanese $key"
      done
      grep -q "<summary>" "$metainfo" || fail "$id: no English summary"
      grep -q "<summary xml:lang=\"ja\">" "$metainfo" || fail "$id: no Japanese summary"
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
      # Hints too: "more than one main category" lists a program twice in menus.
      out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "$out"
      if grep -qE "(error|warning|hint):" <<<"$out"; then fail "$out"; fi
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
  version)
    version=$3
    for i in 0 1; do
      id=${ids[$i]} program=${programs[$i]}
      out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" --version)
      [ "$out" = "$program $version" ] || fail "$program --version: '$out', not '$program $version'"
      newest=$(grep -m1 -o '<release version="[^"]*"' "$prefix/share/metainfo/$id.metainfo.xml")
      [ "$newest" = "<release version=\"$version\"" ] || fail "$id.metainfo.xml newest release: $newest"
      th=$(gzip -dc "$prefix/share/man/man1/$program.1.gz" | head -1)
      grep -q " \"Noxel $version\" " <<<"$th" || fail "$program.1: $th"
    done
    ;;
  hardening)
    need readelf
    for program in "${programs[@]}"; do
      bin=$prefix/bin/$program
      readelf -h "$bin" | grep -qE "Type: +DYN" || fail "$program is not position-independent"
      readelf -lW "$bin" | grep -q GNU_RELRO || fail "$program: no RELRO segment"
      readelf -dW "$bin" | grep -qE "BIND_NOW|FLAGS_1.* NOW" || fail "$program: not bound at start-up (-z now)"
      symbols=$(readelf --dyn-syms -W "$bin")
      grep -q " __stack_chk_fail" <<<"$symbols" || fail "$program: no stack protector"
      grep -qE " __[a-z0-9_]+_chk(@| )" <<<"$symbols" || fail "$program: no fortified libc call"
    done
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
