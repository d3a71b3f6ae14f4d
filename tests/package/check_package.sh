#!/usr/bin/env bash
# check_package.sh BUILD_DIR FONT_PACKAGE VERSION: builds the Debian package
# from BUILD_DIR into a fresh folder and checks its control fields (VERSION
# in the package and its changelog) and files; lintian, when installed, must
# report no error and none of its hardening tags.  Exit 77 (skipped) without
# dpkg-shlibdeps.
set -euo pipefail
build=$1
font=$2
version=$3
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-dev not installed"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$out"/noxel_*_amd64.deb) || fail "no noxel_*_amd64.deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
newest=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/noxel/changelog.gz | gzip -dc | head -1)
[[ "$newest" == "noxel ($version) "* ]] || fail "changelog's newest entry: $newest"

depends=$(dpkg-deb -f "$deb" Depends)
for need in "$font" qt6-qpa-plugins libqt6widgets6 libc6; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/Noxel ./usr/bin/Noxel-2M \
            ./usr/share/applications/io.github.noxel.Noxel.desktop \
            ./usr/share/applications/io.github.noxel.Noxel2M.desktop \
            ./usr/share/metainfo/io.github.noxel.Noxel.metainfo.xml \
            ./usr/share/metainfo/io.github.noxel.Noxel2M.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/io.github.noxel.Noxel.svg \
            ./usr/share/icons/hicolor/48x48/apps/io.github.noxel.Noxel2M.png \
            ./usr/share/man/man1/Noxel.1.gz ./usr/share/man/man1/Noxel-2M.1.gz \
            ./usr/share/doc/noxel/copyright ./usr/share/doc/noxel/changelog.gz \
            ./usr/lib/systemd/system/noxel-stability.service ./usr/lib/systemd/system/noxel-stability.timer \
            ./usr/share/noxel/prometheus/noxel.rules.yml ./usr/share/noxel/slurm/noxel-slurm-health-check \
            ./usr/share/noxel/node-problem-detector/noxel-health-check.json; do
  grep -qx "$path" <<<"$contents" || fail "$path not in the package"
done
# Only our own files: nothing from the test suite or the benchmarks.
if grep -E "test|bench" <<<"$contents"; then fail "test or bench files in the package"; fi
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

if command -v lintian >/dev/null; then
  report=$(lintian --allow-root --display-level ">=warning" "$deb" 2>&1 || true)
  echo "$report"
  if grep -q "^E: " <<<"$report"; then fail "lintian errors"; fi
  # The hardening tags are of the info level.
  hardening=$(lintian --allow-root --display-info "$deb" 2>&1 | grep "hardening-" || true)
  [ -z "$hardening" ] || fail "lintian: $hardening"
else
  echo "lintian not installed: not run"
fi
