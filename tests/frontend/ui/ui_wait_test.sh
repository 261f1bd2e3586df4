#!/usr/bin/env bash
# The window tests' wait helper, ui_wait in lib.sh, run natively on a clock
# of its own: each pause between two probes moves the clock on by ten
# seconds and sleeps no time, so every wait here ends at once. The probes
# count their runs in a file, as a probe run in the helper's command
# substitution cannot count in a variable; a read made after the helper
# gave up would show as one run too many.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clock=0
ui_now() { echo "$clock"; }
ui_nap() { clock=$((clock + 10)); }

# Each probe prints "read N" for its Nth run.
count_run() {
  local runs
  runs=0
  [ -f "$work/runs" ] && runs=$(<"$work/runs")
  runs=$((runs + 1))
  echo "$runs" >"$work/runs"
  echo "read $runs"
}
never() { count_run; return 1; }
at_once() { count_run; }
# What is waited for comes the moment after the helper's last probe: the
# eighth run would find it.
just_too_late() { count_run; [ "$(<"$work/runs")" -ge 8 ]; }
# What is waited for is there from the deadline on: a probe that ran at
# the deadline still counts.
at_the_deadline() { count_run; [ "$clock" -ge 60 ]; }
refused() { count_run; return "${ui_wait_refused:-3}"; }
numbered() { echo "try $ui_wait_try"; [ "$ui_wait_try" -ge 3 ]; }

# Runs ui_wait with the arguments on a new clock and a new count; sets
# status, out (its stdout), said (its stderr), runs and clock.
wait_for() {
  clock=0
  rm -f "$work/runs"
  status=0
  ui_wait "$@" >"$work/out" 2>"$work/said" || status=$?
  out=$(<"$work/out")
  said=$(<"$work/said")
  runs=0
  [ -f "$work/runs" ] && runs=$(<"$work/runs")
}

[ "${ui_wait_floor:-0}" -ge 60 ] || fail "the floor is ${ui_wait_floor:-not set} s; a loaded two-core machine needs a minute"

wait_for 5 "the thing" at_once
[ "$status" -eq 0 ] || fail "a probe that succeeds at once: status $status"
[ "$out" = "read 1" ] || fail "a wait that succeeds prints '$out', not its probe's 'read 1'"
[ "$runs" -eq 1 ] && [ "$clock" -eq 0 ] || fail "a wait that succeeds at once ran $runs probes and paused till $clock s"
[ -z "$said" ] || fail "a wait that succeeds says '$said'"

wait_for 5 "the thing" just_too_late
[ "$status" -eq 1 ] || fail "a wait whose value comes too late ended with $status, not 1"
[ "$out" = "read 7" ] || fail "the wait that gave up prints '$out', not the last read 'read 7'"
[ "$said" = "the thing: gave up after 60 s; last read: 'read 7'" ] ||
  fail "the wait that gave up says '$said'"
[ "$runs" -eq 7 ] || fail "the wait ran its probe $runs times, not 7: a read after it gave up"

wait_for 5 "the thing" never
[ "$clock" -eq 60 ] && [ "$runs" -eq 7 ] ||
  fail "a 5 s wait gave up at $clock s after $runs probes, not at the floor's 60 s after 7"
wait_for 90 "the thing" never
[ "$clock" -eq 90 ] && [ "$runs" -eq 10 ] ||
  fail "a 90 s wait gave up at $clock s after $runs probes, not at 90 s after 10"
[[ "$said" == *"gave up after 90 s"* ]] || fail "the 90 s wait says '$said'"

wait_for 5 "the thing" at_the_deadline
[ "$status" -eq 0 ] && [ "$out" = "read 7" ] ||
  fail "a probe at the deadline did not count: status $status, '$out'"

wait_for 90 "the reference" refused
[ "$status" -eq 1 ] && [ "$runs" -eq 1 ] && [ "$clock" -eq 0 ] ||
  fail "a refusing probe: status $status after $runs probes at $clock s, not 1 after one at once"
[ "$said" = "the reference: refused at once; last read: 'read 1'" ] || fail "the refused wait says '$said'"

wait_for 60 "the tries" numbered
[ "$out" = "try 3" ] || fail "the probe's tries are numbered so: '$out'"

# The waits built on it give what they read last, too: the driver here
# answers with a new text on each call.
drv() {
  [ "$1" = text ] || return 1
  count_run | sed 's/^read/row/'
}
wait_for_text() {
  clock=0
  rm -f "$work/runs"
  status=0
  wait_control_text SomeClass 2100 "$1" "$2" >"$work/out" 2>"$work/said" || status=$?
  out=$(<"$work/out")
  said=$(<"$work/said")
}
wait_for_text '^row 1$' 5
[ "$status" -eq 0 ] && [ "$out" = "row 1" ] || fail "wait_control_text that matches at once: status $status, '$out'"
wait_for_text '^row 9$' 5
[ "$status" -eq 1 ] && [ "$out" = "row 7" ] || fail "wait_control_text that gave up: status $status, '$out', not 'row 7'"
[[ "$said" == *"gave up after 60 s; last read: 'row 7'" ]] || fail "wait_control_text that gave up says '$said'"

[ "$failures" -eq 0 ]
