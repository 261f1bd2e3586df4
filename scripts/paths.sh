# Where the scripts find things. Sourced, not run.
#
# One rule for every path a user gives a script, as an argument or in
# QEL_GUESTS, QEL_BENCH_GUESTS, QEL_BUILD_ROOT and the benchmarks' build
# variables: a relative path is read from the folder the command started in,
# an absolute one is taken as given. The scripts move to the project's folder
# before they build, so they make those paths absolute first
# (qel_resolve_user_paths).
#
# The project's folder is its physical path, symbolic links resolved: CMake
# builds the real path into the tests, and ../shared must be the same folder
# for the scripts as for the tests.

# The project's folder, symbolic links resolved. It is found once, when this
# file is sourced: a script started by a relative path from another folder
# has a relative BASH_SOURCE, which reads wrong once the script has moved.
qel_project_root=$(cd -P "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P) || {
  echo "paths.sh: cannot find the project's folder from ${BASH_SOURCE[0]}" >&2
  return 1
}
qel_project_dir() {
  echo "$qel_project_root"
}

# The name the calling script's messages start with.
qel_script_name() {
  basename -- "$0"
}

# PATH made absolute from the current folder, read as the system reads it
# (a ".." after a symbolic link leaves the link's target); the folders in it
# need not exist yet.
qel_absolute() {
  realpath -m -- "$1"
}

# Makes each set variable named (by default every path variable the scripts
# read) absolute from the current folder and exports it. QEL_HEADLESS is a
# path when it holds a slash, otherwise a command found through PATH.
qel_resolve_user_paths() {
  local name
  [ $# -gt 0 ] || set -- QEL_GUESTS QEL_BENCH_GUESTS QEL_BUILD_ROOT QEL_HEADLESS \
    QEL_BASE_BUILD QEL_NOW_BUILD QEL_HOOKS_BUILD_DIR
  for name in "$@"; do
    [ -n "${!name:-}" ] || continue
    [ "$name" != QEL_HEADLESS ] || [[ ${!name} == */* ]] || continue
    export "$name=$(qel_absolute "${!name}")"
  done
}

# The folder that holds the build folders: QEL_BUILD_ROOT, or build/ in the
# project. A QEL_BUILD_ROOT that is there and is not a folder is refused.
qel_build_root() {
  if [ -n "${QEL_BUILD_ROOT:-}" ]; then
    if [ -e "$QEL_BUILD_ROOT" ] && [ ! -d "$QEL_BUILD_ROOT" ]; then
      echo "$(qel_script_name): QEL_BUILD_ROOT=$QEL_BUILD_ROOT is not a folder" >&2
      return 1
    fi
    qel_absolute "$QEL_BUILD_ROOT"
  else
    echo "$(qel_project_dir)/build"
  fi
}

# The Wine prefix the test command's Windows tests run in, inside the build
# root.
qel_test_wine_prefix() {
  echo "$(qel_build_root)/wineprefix"
}

# Prints VALUE, given as NAME, as a whole number from MIN to MAX (leading
# zeros dropped: bash would read 08 as a bad octal number), or names it and
# says what it must be and returns 1.
qel_whole_number() {
  local name=$1 value=$2 min=$3 max=$4
  if [[ $value =~ ^0*([0-9]{1,9})$ ]] && [ $((10#${BASH_REMATCH[1]})) -ge "$min" ] &&
    [ $((10#${BASH_REMATCH[1]})) -le "$max" ]; then
    echo $((10#${BASH_REMATCH[1]}))
    return 0
  fi
  echo "$(qel_script_name): $name=$value: give a whole number from $min to $max" >&2
  return 1
}

# The number of jobs to build and test at a time: QEL_JOBS, or one per core.
# Ninja reads -j0 as no limit at all, so 0 is refused with every other value
# that is not a positive whole number. Call it as jobs=$(qel_jobs) under
# set -e, so a refused value stops the script.
qel_jobs() {
  if [ -z "${QEL_JOBS:-}" ]; then
    nproc
  else
    qel_whole_number QEL_JOBS "$QEL_JOBS" 1 9999
  fi
}

# The options of every build, given whole at each configure so that no build
# keeps what another command left in its folder's cache. The program a user
# runs (and the benchmarks measure) is optimised across files, with no tests;
# the test command's native build, which run.sh's headless runner shares,
# builds the tests and benchmarks with warnings as errors.
qel_program_options=(-DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCHMARKS=OFF -DQEL_SANITIZE=OFF
  -DQEL_LTO=ON -DQEL_UNITY=OFF -DQEL_WERROR=OFF)
qel_native_test_options=(-DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=ON -DQEL_BENCHMARKS=ON -DQEL_SANITIZE=OFF
  -DQEL_LTO=OFF -DQEL_UNITY=ON -DQEL_WERROR=ON)
