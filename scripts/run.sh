#!/usr/bin/env bash
# Builds the emulator and starts it. The Windows program is built for
# Windows; here the headless runner boots a floppy image (default: the
# FreeDOS floppy beside the project) and prints the screen when the guest
# has had two seconds to reach its prompt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DQEL_TESTS=OFF >/dev/null
ninja -C build/windows -j"$jobs" qel486
echo "Windows program: build/windows/qel486.exe"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/native -j"$jobs" qel-headless
image="${1:-../shared/guests/freedos-722K.img}"
# The guest runs for two seconds (FreeDOS reaches its prompt in well under
# one); then its screen is printed.
build/native/qel-headless --floppy "$image" --seconds 2 --screen - --stats || true
