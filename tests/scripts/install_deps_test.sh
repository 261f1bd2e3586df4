#!/usr/bin/env bash
# The set-up's package step, with stand-ins for the package tools found
# through PATH: as a user without sudo it names the missing packages and the
# command that installs them, and fails; with everything there it succeeds
# without installing; as root it installs what is missing.
set -uo pipefail
script="$(cd "$(dirname "$0")/../../scripts" && pwd)/install-deps.sh"
bash=$(command -v bash)
source "$(dirname "$0")/test_lib.sh"

# Only the stand-ins are on PATH: no sudo whatever the host has. dpkg-query
# reports the packages named in $QEL_MISSING as not installed; apt-get
# records its calls.
tools="$work/tools"
mkdir "$tools"
cat >"$tools/dpkg-query" <<'TOOL'
#!/bin/sh
for name in "$@"; do :; done
case " $QEL_MISSING " in
  *" $name "*) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;;
esac
printf 'install ok installed'
TOOL
printf '#!/bin/sh\necho "$QEL_UID"\n' >"$tools/id"
printf '#!/bin/sh\necho "apt-get $*" >>"$QEL_APT_LOG"\n' >"$tools/apt-get"
chmod +x "$tools"/*

# Runs the step as user id $1 with packages $2 missing.
install_deps() {
  : >"$work/apt.log"
  output=$(PATH="$tools" QEL_UID=$1 QEL_MISSING=$2 QEL_APT_LOG="$work/apt.log" "$bash" "$script" 2>&1)
  status=$?
}

install_deps 1000 "nasm xvfb"
echo "-- a user without sudo, nasm and xvfb missing (exit $status):"
echo "$output"
[ "$status" -ne 0 ] && [ "$status" -ne 127 ] || fail "the step exited $status, not a failure of its own"
grep -qF "apt-get install -y nasm xvfb" <<<"$output" || fail "the install command for the missing packages is not named"
grep -q "as root" <<<"$output" || fail "the message does not say to install as root"
grep -q "not found" <<<"$output" && fail "the message is a shell's 'not found'"
[ ! -s "$work/apt.log" ] || fail "apt-get ran: $(<"$work/apt.log")"

install_deps 1000 ""
[ "$status" -eq 0 ] || fail "with every package there the step exited $status: $output"
[ ! -s "$work/apt.log" ] || fail "with every package there apt-get ran"

install_deps 0 "nasm"
[ "$status" -eq 0 ] || fail "as root the step exited $status: $output"
grep -q "^apt-get install -y -qq nasm$" "$work/apt.log" || fail "as root apt-get did not install nasm: $(<"$work/apt.log")"

[ "$failures" -eq 0 ]
