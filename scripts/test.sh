#!/usr/bin/env bash
# Builds both targets and runs every test: the native build, the native
# build under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows
# build under Wine, and the window tests (the Windows program under Wine on
# a virtual X server).
#
# Each build folder is configured with all its options every time, so a
# run command that ran before changes nothing here; and each suite this
# command expects must be there, or it fails.
#
# The tests that boot guest images read them from ../shared/guests and
# ../shared/bench beside the project, or from the folders QEL_GUESTS=DIR and
# QEL_BENCH_GUESTS=DIR name; without them those tests skip, and the last
# lines say so. QEL_REQUIRE_GUESTS=1 (CI) makes a missing image fail instead.
#
# QEL_BUILD_ROOT=DIR puts the build folders under DIR instead of build/;
# QEL_JOBS=N builds and tests N at a time instead of one per core. A relative
# folder is read from the folder this command started in.
set -euo pipefail
# The tests run in their build folders (and under Wine): the folders a user
# names are made absolute before anything moves.
source "$(dirname "$0")/paths.sh"
if [ $# -gt 0 ]; then
  echo "test.sh: takes no arguments (bash scripts/test.sh); settings go in the environment" >&2
  exit 2
fi
qel_resolve_user_paths
jobs=$(qel_jobs)
root=$(qel_build_root)
cd "$(qel_project_dir)"
source scripts/guests.sh
source scripts/wine_prefix.sh
bash scripts/install-deps.sh

# Fails unless the test list of the build folder has a test matching each
# pattern: a suite that went missing must not pass as "no tests".
expect_tests() {
  local dir=$1
  shift
  local listed
  listed=$(ctest --test-dir "$dir" -N)
  for pattern in "$@"; do
    if ! grep -Eq "Test +#[0-9]+: ($pattern)" <<<"$listed"; then
      echo "test.sh: no test matching '$pattern' in $dir: a suite is missing" >&2
      exit 1
    fi
  done
}

echo "== native build and tests"
cmake -Wno-dev --no-warn-unused-cli -S . -B "$root/native" -G Ninja "${qel_native_test_options[@]}" >/dev/null
ninja -C "$root/native" -j"$jobs"
expect_tests "$root/native" '.*FreeDosTest\.' 'run_script_from_a_clone_alone' '[A-Za-z]+\.[A-Za-z]+'
# A CTest name is the test's own: a printed parameter appended to it (the
# bytes of an object, host addresses among them) is long, unreadable and
# different from build to build. A parameterised case names itself.
if printed=$(ctest --test-dir "$root/native" -N | grep -E 'Test +#[0-9]+: .*(#|GetParam\(\)|-byte object)'); then
  echo "$printed" >&2
  echo "test.sh: these test names carry a printed parameter: give the cases names" >&2
  exit 1
fi
ctest --test-dir "$root/native" --output-on-failure -j"$jobs" --timeout 600 --no-tests=error

echo "== native build under the sanitizers"
cmake -Wno-dev --no-warn-unused-cli -S . -B "$root/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DQEL_TESTS=ON -DQEL_BENCHMARKS=OFF -DQEL_SANITIZE=ON -DQEL_LTO=OFF -DQEL_UNITY=ON -DQEL_WERROR=ON >/dev/null
ninja -C "$root/sanitize" -j"$jobs"
expect_tests "$root/sanitize" '[A-Za-z]+\.[A-Za-z]+'
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/sanitize" --output-on-failure -j"$jobs" --timeout 900 --no-tests=error

echo "== Windows build, tests under Wine"
cmake -Wno-dev --no-warn-unused-cli -S . -B "$root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DQEL_TESTS=ON -DQEL_BENCHMARKS=OFF -DQEL_SANITIZE=OFF -DQEL_LTO=OFF -DQEL_UNITY=ON -DQEL_WERROR=ON >/dev/null
ninja -C "$root/windows" -j"$jobs"
expect_tests "$root/windows" 'qel_tests' 'ui_[a-z_]+'
# The Windows tests run in a prefix of their own in the build root, never in
# a WINEPREFIX from the environment: the tests write settings and registry
# keys, which must not land in a prefix the user keeps the window's own
# settings in, and a fresh build root must not depend on what such a prefix
# holds.
export WINEDEBUG=-all WINEPREFIX="$(qel_test_wine_prefix)"
# The shards run side by side: a new prefix is made here first, or each
# shard's Wine would set about making it at once, and one may fail to start.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  qel_make_wine_prefix || exit 1
fi
ctest --test-dir "$root/windows" --output-on-failure -j"$jobs" --timeout 900 --no-tests=error -LE ui

echo "== the window under Wine and Xvfb"
# Each window test starts its own X server and Wine prefix; two at a time
# keep a two-core machine busy without starving the guests, and QEL_JOBS=1
# runs them one by one.
ctest --test-dir "$root/windows" --output-on-failure -j"$((jobs < 2 ? jobs : 2))" --no-tests=error -L ui

# What the suites could not test here: the images they would have booted.
missing=()
for image in "${qel_guest_images[@]}"; do
  [ -f "$(qel_guests_dir)/$image" ] || missing+=("$image")
done
missing_bench=()
for image in "${qel_bench_guest_images[@]}"; do
  [ -f "$(qel_bench_guests_dir)/$image" ] || missing_bench+=("$image")
done
echo "== every suite passed"
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_bench[@]} -gt 0 ]; then
  echo "Tests were skipped for want of guest images:"
  [ ${#missing[@]} -eq 0 ] || echo "  ${missing[*]} not found in $(qel_guests_dir) (QEL_GUESTS=DIR names another folder)"
  [ ${#missing_bench[@]} -eq 0 ] ||
    echo "  ${missing_bench[*]} not found in $(qel_bench_guests_dir) (QEL_BENCH_GUESTS=DIR names another folder)"
  echo "The README's \"Guest images\" says where to put them; QEL_REQUIRE_GUESTS=1 makes their absence fail."
fi
