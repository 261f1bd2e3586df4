#!/usr/bin/env bash
# Runs each benchmark guest alternately under a build of an earlier commit
# and a build of the working tree, and prints both medians of the
# whole-process wall time and processor time and their ratios (earlier / now,
# so above 1 means faster now). Where `perf stat` can count, it also prints
# host instructions per guest instruction for each build.
#
# Usage: bench/side_by_side.sh COMMIT [RUNS] [IMAGE...]
#   COMMIT  the earlier commit to build (in a temporary git worktree)
#   RUNS    runs per build and guest (default 5)
#   IMAGE   benchmark guest names (default bench-real bench-paged): images of
#           the benchmark guests' folder (QEL_BENCH_GUESTS, or ../shared/bench),
#           or guests of bench/*.asm (bench-vbe) assembled here
# QEL_BASE_BUILD=DIR reuses an existing build of COMMIT instead; QEL_NOW_BUILD=DIR
# (default bench/ in the build root, QEL_BUILD_ROOT or build/; optimised across
# files as the program is) is the working tree's build, configured and rebuilt
# first; QEL_JOBS=N builds N at a time instead of one per core. A relative
# folder is read from where the command started. A guest that is missing is
# skipped with a line; when none gives a figure the command fails.
# Every run is pinned to one core (QEL_BENCH_CORE, default the last one) where
# taskset exists: on a shared host the cores differ in speed from run to run,
# and a run the scheduler moves between them measures the cores, not the build.
set -euo pipefail
source "$(dirname "$0")/../scripts/guests.sh"
usage="usage: bench/side_by_side.sh COMMIT [RUNS] [IMAGE...]"
commit="${1:?$usage}"
runs=$(qel_whole_number RUNS "${2-5}" 1 1000)
shift $(( $# >= 2 ? 2 : 1 ))
images=("$@")
[ ${#images[@]} -gt 0 ] || images=(bench-real bench-paged)
for name in "${images[@]}"; do
  if [ -z "$name" ] || [[ $name == */* ]]; then
    echo "side_by_side.sh: IMAGE=$name: give the name of a benchmark guest, such as bench-real" >&2
    exit 2
  fi
done
qel_resolve_user_paths
jobs=$(qel_jobs)
build_root=$(qel_build_root)
pin=()
if command -v taskset >/dev/null 2>&1; then
  # A core taskset refuses would end every run at once, and the figures
  # would time nothing.
  core=$(qel_whole_number QEL_BENCH_CORE "${QEL_BENCH_CORE:-$(($(nproc) - 1))}" 0 $(($(nproc) - 1)))
  pin=(taskset -c "$core")
fi
cd "$(qel_project_dir)"
root=$PWD

source bench/build_pair.sh

# Wall time and processor time (user + system) of one whole run, in
# seconds. The processor time leaves out what a virtual machine's host
# takes away from it (steal), so on a shared host it is the steadier figure.
# A run that does not end by the guest's halt (status 0) timed something
# else, a usage error or the time limit: the command stops there and shows
# what the runner said.
timed() {
  local TIMEFORMAT='%R %U %S' out status=0
  out=$({ time "$@" >/dev/null 2>"$scratch/run-errors.txt"; } 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "side_by_side.sh: this run did not end by the guest's halt (exit $status), so it measures nothing: $*" >&2
    sed 's/^/  /' "$scratch/run-errors.txt" >&2
    return 1
  fi
  echo "$out" | awk '{ print $1, $2 + $3 }'
}

# Median of column $1 of the lines on standard input.
median() {
  awk -v c="$1" '{ print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Host instructions per guest instruction, or nothing where perf cannot count.
per_instruction() {
  local runner="$1" image="$2" out host guest
  command -v perf >/dev/null 2>&1 || return 0
  out=$(perf stat -x, -e instructions:u "$runner" --floppy "$image" --until-halt --seconds 120 --stats 2>&1) || return 0
  host=$(echo "$out" | awk -F, '/instructions/ && $1 ~ /^[0-9]+$/ { print $1 }' | tail -1)
  guest=$(echo "$out" | grep -io 'instructions[^0-9]*[0-9]*' | grep -o '[0-9]*$' | head -1)
  [ -n "$host" ] && [ -n "$guest" ] && [ "$guest" -gt 0 ] || return 0
  echo "scale=1; $host / $guest" | bc -l
}

printf '%-14s %10s %10s %8s %10s %10s %8s %10s %10s\n' guest "$commit" now ratio "cpu $commit" "cpu now" ratio \
  "host/g $commit" "host/g now"
measured=0
for name in "${images[@]}"; do
  image="$(qel_bench_guests_dir)/$name.img"
  if [ ! -f "$image" ] && [ -f "bench/$name.asm" ]; then
    # This project's own guests (bench/*.asm) become a floppy image here.
    image="$scratch/$name.img"
    assemble_floppy "bench/$name.asm" "$image"
  fi
  [ -f "$image" ] || { echo "$name: $image not found, skipped"; continue; }
  : >"$scratch/base.txt"
  : >"$scratch/now.txt"
  for ((i = 0; i < runs; ++i)); do
    timed "${pin[@]}" "$base_runner" --floppy "$image" --until-halt --seconds 120 >>"$scratch/base.txt"
    timed "${pin[@]}" "$now_runner" --floppy "$image" --until-halt --seconds 120 >>"$scratch/now.txt"
  done
  base_median=$(median 1 <"$scratch/base.txt")
  now_median=$(median 1 <"$scratch/now.txt")
  ratio=$(echo "scale=3; $base_median / $now_median" | bc -l)
  base_cpu=$(median 2 <"$scratch/base.txt")
  now_cpu=$(median 2 <"$scratch/now.txt")
  cpu_ratio=$(echo "scale=3; $base_cpu / $now_cpu" | bc -l)
  base_ipi=$(per_instruction "$base_runner" "$image")
  now_ipi=$(per_instruction "$now_runner" "$image")
  printf '%-14s %9.3fs %9.3fs %7.3fx %9.3fs %9.3fs %7.3fx %10s %10s\n' "$name" "$base_median" "$now_median" "$ratio" \
    "$base_cpu" "$now_cpu" "$cpu_ratio" "${base_ipi:--}" "${now_ipi:--}"
  measured=$((measured + 1))
done
if [ "$measured" -eq 0 ]; then
  echo "side_by_side.sh: nothing measured: no guest found in $(qel_bench_guests_dir) or bench/" >&2
  exit 1
fi
