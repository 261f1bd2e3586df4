#!/usr/bin/env bash
# Builds both targets and runs every test: the native build, the native
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BENCHMARKS=ON >/dev/null
ninja -C build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs" --timeout 600

echo "== native build under the sanitizers"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON >/dev/null
ninja -C build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs" --timeout 900

echo "== Windows build, tests under Wine"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
ninja -C build/windows -j"$jobs"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
ctest --test-dir build/windows --output-on-failure --timeout 900
