#!/usr/bin/env bash
# Runs the benchmark guests through the headless runner at full speed and
# reports guest instructions per second. Usage: bench/guest_speed.sh [BUILD_DIR]
# BUILD_DIR defaults to bench/ in the build root (QEL_BUILD_ROOT, or build/);
# the guests come from the benchmark guests' folder (QEL_BENCH_GUESTS, or
# ../shared/bench). A relative path is read from where the command started.
set -euo pipefail
source "$(dirname "$0")/../scripts/guests.sh"
qel_resolve_user_paths
build=$(qel_absolute "${1:-$(qel_build_root)/bench}")
cd "$(qel_project_dir)"
runner="$build/qel-headless"
if [ ! -x "$runner" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_LTO=ON >/dev/null
  ninja -C "$build" qel-headless >/dev/null
fi
for image in bench-empty bench-real; do
  path="$(qel_bench_guests_dir)/$image.img"
  [ -f "$path" ] || { echo "$image: $path not found, skipped"; continue; }
  echo "== $image"
  "$runner" --floppy "$path" --until-halt --seconds 60 --stats || true
done
