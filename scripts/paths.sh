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

# The project's folder, symbolic links resolved.
qel_project_dir() {
  (cd -P "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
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
# project.
qel_build_root() {
  if [ -n "${QEL_BUILD_ROOT:-}" ]; then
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
