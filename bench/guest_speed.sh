#!/usr/bin/env bash
# Runs the benchmark guests through the headless runner at full speed and
# reports guest instructions per second. Usage: bench/guest_speed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
runner="$build/qel-headless"
if [ ! -x "$runner" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_LTO=ON >/dev/null
  ninja -C "$build" qel-headless >/dev/null
fi
for image in bench-empty bench-real; do
  path="../shared/bench/$image.img"
  [ -f "$path" ] || { echo "$image: $path not found, skipped"; continue; }
  echo "== $image"
  "$runner" --floppy "$path" --until-halt --seconds 60 --stats || true
done
