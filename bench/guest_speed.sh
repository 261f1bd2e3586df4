#!/usr/bin/env bash
# Runs the benchmark guests through the headless runner at full speed and
# reports guest instructions per second. Usage: bench/guest_speed.sh [BUILD_DIR]
# BUILD_DIR, the folder the runner is built in with the program's options
# (optimised across files, no tests) every time, defaults to bench/ in the
# build root (QEL_BUILD_ROOT, or build/); QEL_JOBS=N builds N at a time
# instead of one per core. The guests come from the benchmark guests' folder
# (QEL_BENCH_GUESTS, or ../shared/bench). A relative path is read from where
# the command started. A guest that is missing is skipped with a line; when
# no guest gives a figure the command fails.
set -euo pipefail
source "$(dirname "$0")/../scripts/guests.sh"
if [ $# -gt 1 ]; then
  echo "guest_speed.sh: one build folder at most (bench/guest_speed.sh [BUILD_DIR])" >&2
  exit 2
fi
if [ $# -eq 1 ] && [ -z "$1" ]; then
  echo "guest_speed.sh: the build folder argument is empty" >&2
  exit 2
fi
qel_resolve_user_paths
jobs=$(qel_jobs)
build_root=$(qel_build_root)
build=$(qel_absolute "${1:-$build_root/bench}")
if [ -e "$build" ] && [ ! -d "$build" ]; then
  echo "guest_speed.sh: $build is not a folder" >&2
  exit 2
fi
cd "$(qel_project_dir)"
runner="$build/qel-headless"
cmake -Wno-dev --no-warn-unused-cli -S . -B "$build" -G Ninja "${qel_program_options[@]}" >/dev/null
ninja -C "$build" -j"$jobs" qel-headless >/dev/null
measured=0
for image in bench-empty bench-real; do
  path="$(qel_bench_guests_dir)/$image.img"
  [ -f "$path" ] || { echo "$image: $path not found, skipped"; continue; }
  echo "== $image"
  # The guest halts (status 0) or runs out of time (1); anything else is the
  # runner's error, and no figure.
  status=0
  "$runner" --floppy "$path" --until-halt --seconds 60 --stats || status=$?
  if [ "$status" -gt 1 ]; then
    echo "$image: the runner ended with status $status, no figure"
    continue
  fi
  measured=$((measured + 1))
done
if [ "$measured" -eq 0 ]; then
  echo "guest_speed.sh: nothing measured: no benchmark guest ran in $(qel_bench_guests_dir)" \
    "(QEL_BENCH_GUESTS=DIR names another folder)" >&2
  exit 1
fi
