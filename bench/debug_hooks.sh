#!/usr/bin/env bash
# What the debugging hooks cost while no breakpoint is set and no recorder
# or freeze is on. The headless runner is built twice from the working
# tree: as usual, and with the hooks compiled out (QEL_WITHOUT_DEBUG_HOOKS,
# which also takes out breakpoints, freezes and the recorders). Both run the
# benchmark guest alternately; the script prints the median guest
# instructions per second of processor time (user time of the process, so
# that other work on a busy host counts less than in wall time) of each and
# the cost of the hooks in percent.
#
# Usage: bench/debug_hooks.sh [RUNS] [IMAGE]
#   RUNS   runs per build (default 7)
#   IMAGE  benchmark guest name (default bench-real)
# QEL_HOOKS_BUILD_DIR=DIR puts the two builds under DIR (default hooks/ in the
# build root, QEL_BUILD_ROOT or build/); QEL_JOBS=N builds N at a time instead
# of one per core; the guest comes from the benchmark guests' folder
# (QEL_BENCH_GUESTS, or ../shared/bench). A relative path is read from where
# the command started. A run that gives no figure fails the command.
set -euo pipefail
source "$(dirname "$0")/../scripts/guests.sh"
if [ $# -gt 2 ]; then
  echo "debug_hooks.sh: usage: bench/debug_hooks.sh [RUNS] [IMAGE]" >&2
  exit 2
fi
runs=$(qel_whole_number RUNS "${1-7}" 1 1000)
name="${2-bench-real}"
if [ -z "$name" ] || [[ $name == */* ]]; then
  echo "debug_hooks.sh: IMAGE=$name: give the name of a benchmark guest, such as bench-real" >&2
  exit 2
fi
qel_resolve_user_paths
jobs=$(qel_jobs)
build_root=$(qel_build_root)
image="$(qel_bench_guests_dir)/$name.img"
[ -f "$image" ] || { echo "debug_hooks.sh: $image not found: nothing measured" >&2; exit 2; }
dir="${QEL_HOOKS_BUILD_DIR:-$build_root/hooks}"
cd "$(qel_project_dir)"

# Both builds get the program's options; only the hooks differ.
build() {
  local out="$1" flags="$2"
  cmake -Wno-dev --no-warn-unused-cli -S . -B "$out" -G Ninja "${qel_program_options[@]}" \
    "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
  ninja -C "$out" -j"$jobs" qel-headless >/dev/null
}
echo "building with and without the hooks ..."
build "$dir/with" ""
build "$dir/without" "-DQEL_WITHOUT_DEBUG_HOOKS"

# Guest instructions per second of user time for one whole run.
rate() {
  local out
  out=$( { /usr/bin/time -f 'user %U' "$1" --floppy "$image" --until-halt --seconds 120 --stats; } 2>&1 || true)
  echo "$out" | awk -F'[: ]+' '/^instructions:/ { n = $2 } /^user / { u = $2 } END { if (u > 0) printf "%.0f\n", n / u }'
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

with_rates=()
without_rates=()
for ((i = 0; i < runs; ++i)); do
  without_rates+=("$(rate "$dir/without/qel-headless")")
  with_rates+=("$(rate "$dir/with/qel-headless")")
done
# A run that gives no figure (the runner failed, or ran no instruction)
# leaves a hole that a median would hide.
for rate in "${without_rates[@]}" "${with_rates[@]}"; do
  if [ -z "$rate" ]; then
    echo "debug_hooks.sh: a run of $image gave no figure: nothing measured" >&2
    exit 1
  fi
done
with_median=$(printf '%s\n' "${with_rates[@]}" | median)
without_median=$(printf '%s\n' "${without_rates[@]}" | median)
cost=$(echo "scale=2; 100 * ($without_median - $with_median) / $without_median" | bc -l)
echo "guest: $name, $runs runs each"
echo "without hooks: ${without_rates[*]}"
echo "with hooks:    ${with_rates[*]}"
printf 'median instructions per second of processor time: without %.0f, with %.0f\n' "$without_median" "$with_median"
echo "cost of the hooks: $cost %"
