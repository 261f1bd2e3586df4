#!/usr/bin/env bash
# The benchmark scripts, with stand-ins for the build tools and the runner,
# started by a relative path from the folder that holds the project and
# shared/: they find the project, build in its build root, and read the
# guests from shared/bench beside it; a relative variable is read from that
# start folder. A benchmark that measures nothing fails and says so.
#
#   bench_scripts_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/test_lib.sh"
source "$(dirname "$0")/stand_ins.sh"
top="$work/top"
stand_in_project "$source_dir" "$top/main"
mkdir -p "$top/shared/bench" "$top/base" "$top/empty guests"
: >"$top/shared/bench/bench-real.img"
: >"$top/shared/bench/bench.asm"
cp "$tools/qel-headless" "$top/base/qel-headless"

expect_log() {
  grep -qF -- "$2" <<<"$log" || fail "$1: no tool call with '$2'"
}

run_script "guest_speed.sh from the folder above" "$top" main/bench/guest_speed.sh --
[ "$status" -eq 0 ] || fail "guest_speed.sh exited $status"
expect_log "guest_speed.sh" "-B $top/main/build/bench "
expect_log "guest_speed.sh" "qel-headless --floppy $top/shared/bench/bench-real.img"
grep -q "^bench-empty: .* not found, skipped" <<<"$output" || fail "guest_speed.sh did not name the missing guest"

run_script "debug_hooks.sh from the folder above" "$top" main/bench/debug_hooks.sh -- 1
expect_log "debug_hooks.sh" "-B $top/main/build/hooks/with "
expect_log "debug_hooks.sh" "-B $top/main/build/hooks/without "

run_script "side_by_side.sh from the folder above, QEL_BASE_BUILD=base" "$top" main/bench/side_by_side.sh \
  QEL_BASE_BUILD=base -- HEAD 1
[ "$status" -eq 0 ] || fail "side_by_side.sh exited $status"
expect_log "side_by_side.sh" "-B $top/main/build/bench "
expect_log "side_by_side.sh" "$top/base/qel-headless --floppy $top/shared/bench/bench-real.img"
grep -q "^bench-real " <<<"$output" || fail "side_by_side.sh printed no row for bench-real"

run_script "instruction_counts.sh from the folder above, QEL_BASE_BUILD=base" "$top" main/bench/instruction_counts.sh \
  QEL_BASE_BUILD=base -- HEAD
[ "$status" -eq 0 ] || fail "instruction_counts.sh exited $status"
expect_log "instruction_counts.sh" "-B $top/main/build/bench "
grep -q "^real " <<<"$output" || fail "instruction_counts.sh printed no row for the real-mode loop"

# With no guest at all each one fails, with a line saying nothing was
# measured: script | arguments | environment
cases=(
  "guest_speed.sh||QEL_BENCH_GUESTS=empty guests"
  "debug_hooks.sh|1|QEL_BENCH_GUESTS=empty guests"
  "side_by_side.sh|HEAD 1|QEL_BENCH_GUESTS=empty guests"
  "instruction_counts.sh|HEAD|QEL_BENCH_GUESTS=empty guests"
  "idle_cpu.sh|empty guests|QEL_IDLE_WINDOW=0"
)
for row in "${cases[@]}"; do
  IFS='|' read -r script arguments environment <<<"$row"
  args=()
  [ -z "$arguments" ] || IFS=' ' read -r -a args <<<"$arguments"
  [ "$script" != idle_cpu.sh ] || args=("$arguments")
  run_script "$script with nothing to measure" "$top" "main/bench/$script" QEL_BASE_BUILD=base "$environment" -- \
    "${args[@]}"
  [ "$status" -ne 0 ] || fail "$script measured nothing and exited 0"
  grep -qiE "nothing (measured|counted)|not found: nothing" <<<"$output" || fail "$script did not say it measured nothing"
done

# A run that does not end by the guest's halt measures nothing: side by side
# stops at it and shows what the runner said, instead of timing it.
mkdir -p "$top/failing"
printf '#!/bin/sh\necho "the time ran out before the halt" >&2\nexit 1\n' >"$top/failing/qel-headless"
chmod +x "$top/failing/qel-headless"
run_script "side_by_side.sh with a base runner that does not halt" "$top" main/bench/side_by_side.sh \
  QEL_BASE_BUILD=failing -- HEAD 1
[ "$status" -ne 0 ] || fail "side_by_side.sh timed runs that failed and exited 0"
grep -q "did not end by the guest's halt" <<<"$output" || fail "side_by_side.sh did not say the run failed"
grep -q "the time ran out before the halt" <<<"$output" || fail "side_by_side.sh did not show what the runner said"

# A loop that counts no more than the empty guest gives no ratio: the
# command fails saying so, rather than dividing by nothing.
mkdir -p "$work/flat"
cat >"$work/flat/valgrind" <<'TOOL'
#!/usr/bin/env bash
for arg in "$@"; do
  case $arg in --callgrind-out-file=*) echo "summary: 5000000" >"${arg#*=}" ;; esac
done
TOOL
chmod +x "$work/flat/valgrind"
run_script "instruction_counts.sh with loops that count as the empty guest" "$top" main/bench/instruction_counts.sh \
  QEL_BASE_BUILD=base "PATH=$work/flat:$tools:$PATH" -- HEAD
[ "$status" -ne 0 ] || fail "instruction_counts.sh divided by an empty loop and exited 0"
grep -q "no more host instructions than the empty guest" <<<"$output" || fail "instruction_counts.sh did not say why"
grep -qi "divide by zero" <<<"$output" && fail "instruction_counts.sh let bc divide by zero"

[ "$failures" -eq 0 ]
