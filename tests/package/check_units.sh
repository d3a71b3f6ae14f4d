#!/usr/bin/env bash
# check_units.sh BUILD_DIR: the stability test's systemd units as the package
# installs them (under /usr, in a private root beside a copy of the system's
# own units, for the targets they name): systemd-analyze verify without a
# word of complaint, a sandbox systemd rates at most 2.0 of 10 (its exposure level), a oneshot
# service whose exit status is the test's (no other status counts as
# success), and the command line of the service accepted by the program.
# Exit 77 (skipped) without systemd-analyze or the system's units.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze not installed (package systemd)"; exit 77; }
[ -f /lib/systemd/system/timers.target ] || { echo "SKIP: no systemd units in /lib/systemd/system"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/sbin"
cp -an /lib/systemd/system/. "$root/usr/lib/systemd/system/"
for dir in lib bin sbin; do ln -s "usr/$dir" "$root/$dir"; done
service=/usr/lib/systemd/system/noxel-stability.service
timer=/usr/lib/systemd/system/noxel-stability.timer

# Warnings (a misspelt setting is ignored, not refused) count as failures.
# Manual pages are looked up by check_deb.sh, where the package is installed.
out=$(systemd-analyze verify --man=no --root="$root" "$service" "$timer" 2>&1) || fail "verify: $out"
[ -z "$out" ] || fail "verify: $out"
out=$(systemd-analyze security --offline=yes --root="$root" --threshold=20 "$service" 2>&1) || fail "security: $out"
echo "${out##*$'\n'}"

unit=$root$service
grep -qx "Type=oneshot" "$unit" || fail "the service is not a oneshot"
grep -q "^SuccessExitStatus=" "$unit" && fail "exit statuses other than 0 count as success: $(grep SuccessExitStatus "$unit")"
grep -qx "OnCalendar=weekly" "$root$timer" || fail "the timer is not weekly"
grep -q "^RandomizedDelaySec=" "$root$timer" || fail "the timer has no randomized delay"

# The command, its variables from the unit's Environment= lines, with the
# installed program: every option accepted (--help after them stops it
# before anything runs).
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
while IFS= read -r assignment; do
  name=${assignment%%=*}
  exec_start=${exec_start//"\${$name}"/${assignment#*=}}
done < <(sed -n 's/^Environment=//p' "$unit")
read -r -a command <<<"$exec_start"
[ -x "$root${command[0]}" ] || fail "${command[0]} is not installed"
[[ "${command[*]}" != *'$'* ]] || fail "unexpanded variable in: ${command[*]}"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root${command[0]}" "${command[@]:1}" --help >/dev/null \
  || fail "the program refuses the unit's command line: ${command[*]}"
echo "ok: units (${command[*]})"
