#!/usr/bin/env bash
# Every script's arguments and settings, with stand-ins for the build tools:
# a QEL_JOBS that is not a positive whole number, and each other bad value,
# is refused by name before anything is built; a good QEL_JOBS reaches every
# build; and every configure gives its build folder every option the
# project defines, so no option keeps what another command left cached.
#
#   script_settings_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/test_lib.sh"
source "$(dirname "$0")/stand_ins.sh"
top="$work/top"
stand_in_project "$source_dir" "$top/main"
mkdir -p "$top/shared/bench" "$top/base" "$top/no runner"
: >"$top/shared/bench/bench-real.img"
: >"$top/shared/bench/bench.asm"
: >"$top/a file"
cp "$tools/qel-headless" "$top/base/qel-headless"

# The scripts that build, each with the arguments of a run that builds:
# script | arguments
builders=(
  "scripts/run.sh|"
  "scripts/test.sh|"
  "bench/guest_speed.sh|"
  "bench/debug_hooks.sh|1"
  "bench/side_by_side.sh|HEAD 1"
  "bench/instruction_counts.sh|HEAD"
)
# Runs builder row $1 with the settings after it; its configure calls are
# gathered in $configures.
configures=""
run_builder() {
  local row=$1 script arguments args=()
  shift
  IFS='|' read -r script arguments <<<"$row"
  [ -z "$arguments" ] || IFS=' ' read -r -a args <<<"$arguments"
  run_script "$script $arguments with $*" "$top" "main/$script" QEL_BASE_BUILD=base "$@" -- "${args[@]}"
  configures+=$(grep '^cmake ' <<<"$log")$'\n'
}

for row in "${builders[@]}"; do
  script=${row%%|*}
  for jobs in 0 -1 abc 1.5 " 2" 2x 99999; do
    run_builder "$row" QEL_JOBS="$jobs"
    [ "$status" -ne 0 ] || fail "$script: QEL_JOBS='$jobs' was not refused"
    grep -qF "QEL_JOBS=$jobs" <<<"$output" || fail "$script: the refusal does not name QEL_JOBS='$jobs'"
    grep -qE '^(cmake|ninja) ' <<<"$log" && fail "$script: QEL_JOBS='$jobs' reached a build: $log"
  done
  # jobs given | the -j every build gets
  for pair in "3|3" "08|8" "|$(nproc)"; do
    IFS='|' read -r jobs expected <<<"$pair"
    run_builder "$row" QEL_JOBS="$jobs"
    [ "$status" -eq 0 ] || [ "$script" = bench/debug_hooks.sh ] || fail "$script with QEL_JOBS='$jobs' exited $status"
    grep -q '^ninja ' <<<"$log" || fail "$script with QEL_JOBS='$jobs' built nothing"
    grep '^ninja ' <<<"$log" | grep -vqE -- "-j$expected( |$)" &&
      fail "$script: QEL_JOBS='$jobs' did not reach every build as -j$expected: $(grep '^ninja ' <<<"$log")"
    grep '^ctest ' <<<"$log" | grep -v -- ' -L ui' | grep -vqE -- "-j$expected( |$)" &&
      fail "$script: QEL_JOBS='$jobs' did not reach every test run as -j$expected"
  done
done

# Every configure call names the build type and every option the project's
# CMakeLists.txt defines.
options=$(sed -nE 's/^ *option\((QEL_[A-Z_]+) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$options" ] || fail "no options found in $source_dir/CMakeLists.txt"
while IFS= read -r call; do
  [ -n "$call" ] || continue
  for option in CMAKE_BUILD_TYPE $options; do
    grep -qE -- "-D$option=" <<<"$call" || fail "a configure leaves $option to the cache: $call"
  done
done <<<"$configures"
grep -q '^cmake ' <<<"$configures" || fail "no configure was seen"

# Other bad values, each refused by name before a build:
# script | arguments (split at spaces; ~ is an empty argument) | environment | what the message says
cases=(
  "scripts/run.sh|a.img b.img||one image at most"
  "scripts/run.sh|~||the image argument is empty"
  "scripts/run.sh||QEL_HEADLESS=no runner/qel-headless|QEL_HEADLESS="
  "scripts/run.sh||QEL_BUILD_ROOT=a file|a file is not a folder"
  "scripts/test.sh|extra||takes no arguments"
  "scripts/test.sh||QEL_BUILD_ROOT=a file|a file is not a folder"
  "bench/guest_speed.sh|a b||one build folder at most"
  "bench/guest_speed.sh|~||the build folder argument is empty"
  "bench/guest_speed.sh|a file||a file is not a folder"
  "bench/debug_hooks.sh|0||RUNS=0"
  "bench/debug_hooks.sh|many||RUNS=many"
  "bench/debug_hooks.sh|1 ../bench-real||IMAGE=../bench-real"
  "bench/debug_hooks.sh|1 bench-none||bench-none.img not found"
  "bench/side_by_side.sh|||usage"
  "bench/side_by_side.sh|HEAD -2||RUNS=-2"
  "bench/side_by_side.sh|HEAD 1|QEL_BENCH_CORE=99999|QEL_BENCH_CORE=99999"
  "bench/side_by_side.sh|HEAD 1|QEL_BASE_BUILD=no runner|holds no qel-headless"
  "bench/side_by_side.sh|no-such-commit 1|QEL_BASE_BUILD=|no-such-commit is not a commit"
  "bench/instruction_counts.sh|||usage"
  "bench/instruction_counts.sh|no-such-commit|QEL_BASE_BUILD=|no-such-commit is not a commit"
  "bench/idle_cpu.sh||QEL_IDLE_SECONDS=0|QEL_IDLE_SECONDS=0"
  "bench/idle_cpu.sh||QEL_IDLE_SECONDS=2.5|QEL_IDLE_SECONDS=2.5"
  "bench/idle_cpu.sh||QEL_IDLE_WINDOW=no|QEL_IDLE_WINDOW=no"
  "bench/idle_cpu.sh|missing||missing is not a folder"
)
for row in "${cases[@]}"; do
  IFS='|' read -r script arguments environment message <<<"$row"
  args=()
  [ -z "$arguments" ] || IFS=' ' read -r -a args <<<"$arguments"
  [ "$arguments" != "a file" ] || args=("a file")
  [ "$arguments" != "~" ] || args=("")
  settings=(QEL_BASE_BUILD=base)
  [ -z "$environment" ] || settings+=("$environment")
  run_script "$script '$arguments' $environment" "$top" "main/$script" "${settings[@]}" -- "${args[@]}"
  [ "$status" -ne 0 ] || fail "$script '$arguments' $environment was not refused"
  grep -qF -- "$message" <<<"$output" || fail "$script '$arguments' $environment: the message does not say '$message'"
  grep -qE '^(cmake|ninja) ' <<<"$log" && fail "$script '$arguments' $environment reached a build"
done

[ "$failures" -eq 0 ]
