#!/usr/bin/env bash
# The test command's folders, with stand-ins for the build tools that record
# how they were called: a relative build root is read from the folder the
# command started in and an absolute one taken as given; the Windows tests'
# Wine prefix lies in the build root whatever WINEPREFIX says; a wineboot
# that fails stops the command with Wine's words; QEL_JOBS bounds the window
# tests too; a test name that carries a printed parameter stops it.
#
#   test_command_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/test_lib.sh"

# The stand-ins. ctest -N lists one test of each suite the command expects.
tools="$work/tools"
mkdir "$tools"
cat >"$tools/cmake" <<'TOOL'
#!/usr/bin/env bash
echo "cmake $*" >>"$QEL_TOOL_LOG"
while [ $# -gt 0 ]; do
  [ "$1" = -B ] && mkdir -p "$2"
  shift
done
TOOL
cat >"$tools/ctest" <<'TOOL'
#!/usr/bin/env bash
if [[ " $* " == *" -N "* ]]; then
  printf '  Test  #%d: %s\n' 1 FreeDosTest.Boots 2 run_script_from_a_clone_alone 3 Cpu.Adds 4 qel_tests.Shard0 5 ui_window_opens
  [ -z "${QEL_EXTRA_TEST_NAME:-}" ] || printf '  Test  #6: %s\n' "$QEL_EXTRA_TEST_NAME"
  exit 0
fi
echo "ctest $* WINEPREFIX=${WINEPREFIX:-} QEL_GUESTS=${QEL_GUESTS:-}" >>"$QEL_TOOL_LOG"
TOOL
cat >"$tools/wineboot" <<'TOOL'
#!/usr/bin/env bash
echo "wineboot WINEPREFIX=$WINEPREFIX" >>"$QEL_TOOL_LOG"
if [ -n "${QEL_WINEBOOT_FAILS:-}" ]; then
  echo "err:module:could not load kernel32.dll"
  exit 1
fi
mkdir -p "$WINEPREFIX" && : >"$WINEPREFIX/system.reg"
TOOL
printf '#!/bin/sh\nexit 0\n' >"$tools/ninja"
printf '#!/bin/sh\nexit 0\n' >"$tools/wineserver"
printf '#!/bin/sh\necho "install ok installed"\n' >"$tools/dpkg-query"
chmod +x "$tools"/*

mkdir -p "$work/start" "$work/user prefix"
# Runs the test command from $work/start with the variables given; its
# output is in $output, its status in $status, the tools' calls in $log.
run_test_command() {
  : >"$work/log"
  output=$(cd "$work/start" && env -u WINEPREFIX -u QEL_GUESTS -u QEL_BENCH_GUESTS -u QEL_JOBS \
    PATH="$tools:$PATH" QEL_TOOL_LOG="$work/log" "$@" bash "$source_dir/scripts/test.sh" 2>&1)
  status=$?
  log=$(<"$work/log")
}

expect_in_log() {
  grep -qF -- "$2" <<<"$log" || fail "$1: no call with '$2'"
}

# name | build root given | the root it must be | environment
cases=(
  "relative root|out/tests|$work/start/out/tests|QEL_GUESTS=guests"
  "absolute root with a space|$work/abs root|$work/abs root|WINEPREFIX=$work/user prefix"
  "root with dot steps|../start/./x/../y|$work/start/y|QEL_JOBS=3"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name given root environment <<<"$row"
  run_test_command QEL_BUILD_ROOT="$given" "$environment"
  [ "$status" -eq 0 ] || fail "$name: the command exited $status: $output"
  expect_in_log "$name" "-B $root/native"
  expect_in_log "$name" "-B $root/windows"
  expect_in_log "$name" "wineboot WINEPREFIX=$root/wineprefix"
  expect_in_log "$name" "-LE ui WINEPREFIX=$root/wineprefix"
  [ -f "$root/wineprefix/system.reg" ] || fail "$name: no prefix made in $root/wineprefix"
  [ "$failures" -eq 0 ] || echo "-- the calls for $name:"$'\n'"$log"
done
[ -z "$(ls -A "$work/user prefix")" ] || fail "the tests wrote into the user's own WINEPREFIX"
run_test_command QEL_BUILD_ROOT=out/guests QEL_GUESTS=guests
expect_in_log "a relative QEL_GUESTS" "QEL_GUESTS=$work/start/guests"

# The window tests run two at a time, fewer when QEL_JOBS says so.
for jobs in 1 2 8; do
  run_test_command QEL_BUILD_ROOT="$work/jobs" QEL_JOBS="$jobs"
  window_jobs=$((jobs < 2 ? jobs : 2))
  expect_in_log "QEL_JOBS=$jobs" "--no-tests=error -L ui"
  grep -- "-L ui" <<<"$log" | grep -qF -- "-j$window_jobs " ||
    fail "QEL_JOBS=$jobs: the window tests did not run $window_jobs at a time: $(grep -- '-L ui' <<<"$log")"
done

run_test_command QEL_BUILD_ROOT="$work/failing" QEL_WINEBOOT_FAILS=1
[ "$status" -ne 0 ] || fail "a failing wineboot did not stop the command"
grep -qF "could not load kernel32.dll" <<<"$output" || fail "wineboot's words are not shown: $output"
grep -qF -- "-LE ui" <<<"$log" && fail "the Windows tests ran without a prefix"

# A test name with a printed parameter stops the command before the tests run.
run_test_command QEL_BUILD_ROOT="$work/names" \
  QEL_EXTRA_TEST_NAME="Cases/Text.Reads/Long  # GetParam() = 72-byte object <E2-9B E0-CA>"
[ "$status" -ne 0 ] || fail "a test name with a printed parameter passed"
grep -qF "72-byte object" <<<"$output" || fail "the name with the printed parameter is not shown: $output"
grep -qF -- "--output-on-failure" <<<"$log" && fail "the tests ran despite the printed parameter"

[ "$failures" -eq 0 ]
