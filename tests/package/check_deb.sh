#!/usr/bin/env bash
# check_deb.sh: the Debian package as a user gets it, on a machine without a
# display (CI: a fresh Debian 12, as root, after ./dev test).  Builds it with
# ./dev package, installs it with apt-get, runs the installed programs
# headless in a fresh directory, removes it with --purge and checks that
# nothing of it is left.  Needs root (or sudo) and a built pi-compare.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${NOXEL_BUILD_DIR:-build}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
fail() { echo "FAIL: $*" >&2; exit 1; }

./dev package
deb=$(realpath "$(ls -t "$BUILD_DIR"/noxel_*_amd64.deb | head -1)")
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends | grep -q "qt6-qpa-plugins" || fail "Depends lacks qt6-qpa-plugins"

$sudo apt-get update -qq
# jq reads the JSON report.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq jq "$deb"
mapfile -t files < <(dpkg -L noxel | while read -r f; do [ -d "$f" ] || echo "$f"; done)

compare=$(realpath "$BUILD_DIR/bin/pi-compare")
work=$(mktemp -d)
(
  cd "$work"
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  [ "$(command -v Noxel-2M)" = /usr/bin/Noxel-2M ] || fail "Noxel-2M is not /usr/bin/Noxel-2M"
  version=$(dpkg-deb -f "$deb" Version)
  [ "$(Noxel-2M --version)" = "Noxel-2M $version" ] || fail "Noxel-2M --version: $(Noxel-2M --version), package $version"
  Noxel --choice 0
  [ "$(stat -c %s noxel.dat)" = 10026 ] || fail "noxel.dat is $(stat -c %s noxel.dat) bytes"
  # Not tee /dev/stderr: reopening stderr truncates a log file it points to.
  digits=$("$compare" noxel.dat)
  echo "$digits"
  grep -q "10024 correct, 0 wrong" <<<"$digits" || fail "noxel.dat digits"
  Noxel-2M --choice 0 --json > run.json
  jq -e '[.steps[].label] == ([range(1; 17) | "loop \(.)"] + ["division etc."])
         and .verification.passed == true and .file == {"name": "Noxel.dat", "size": 131070}' run.json >/dev/null \
    || fail "Noxel-2M --json: $(cat run.json)"
  jq -r '"Noxel-2M --json: \(.steps | length) steps, total \(.total_seconds) s, verification passed"' run.json
  status=0
  Noxel >/dev/null 2>&1 || status=$?
  [ "$status" = 1 ] || fail "Noxel without display and arguments: exit $status, not 1"
)
rm -rf "$work"

# The stability test's units: installed, valid with the manual page they
# name, not enabled; enabled here, as an administrator would, to see the
# purge take the link away with the package's other traces.
units=(/usr/lib/systemd/system/noxel-stability.service /usr/lib/systemd/system/noxel-stability.timer)
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify "${units[@]}" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  echo "systemd-analyze verify: noxel-stability.service and .timer pass"
fi
link=/etc/systemd/system/timers.target.wants/noxel-stability.timer
[ ! -e "$link" ] || fail "the package enabled noxel-stability.timer"
$sudo systemctl enable noxel-stability.timer >/dev/null 2>&1 || fail "systemctl enable noxel-stability.timer"
[ -L "$link" ] || fail "systemctl enable made no $link"
metrics_folder=/var/lib/prometheus/node-exporter
[ -d "$metrics_folder" ] && echo "noxel_build_info 1" | $sudo tee "$metrics_folder/noxel.prom" >/dev/null

DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq noxel
dpkg-query -W noxel 2>/dev/null | grep -q . && fail "noxel still known to dpkg"
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f left behind"
done
left=$(find /usr /etc/systemd /var/lib /var/log -iname '*noxel*' 2>/dev/null)
[ -z "$left" ] || fail "left behind: $left"
echo "package check passed"
