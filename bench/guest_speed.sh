#!/usr/bin/env bash
# Runs the benchmark guests through the headless runner at full speed and
# reports guest instructions per second. Usage: bench/guest_speed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/native}"
runner="$build/qel-headless"
[ -x "$runner" ] || { echo "build $runner first (ninja -C $build qel-headless)"; exit 2; }
for image in bench-empty bench-real; do
  path="../shared/bench/$image.img"
  [ -f "$path" ] || { echo "$image: $path not found, skipped"; continue; }
  echo "== $image"
  "$runner" --floppy "$path" --until-halt --seconds 60 --stats || true
done
