# Stand-ins for the tools the scripts build, install and measure with, for
# the scripts' tests. Sourced after test_lib.sh: make_stand_ins FOLDER writes
# them there. Each records its call, with the folder it ran in, as a line of
# the file QEL_TOOL_LOG names; none builds or installs anything.
#
# cmake makes the -B folder, and refuses one outside QEL_TOOL_ROOT, so a
# script that lost its paths cannot write elsewhere on the host. ninja leaves
# the target it was asked for in its -C folder: a qel-headless that says it
# ran a million instructions, or a qel486.exe. valgrind counts more host
# instructions for a guest than for the empty one. The package query finds every
# package installed; wineboot makes the prefix's user folder; xdpyinfo opens
# any display; wine, perf and taskset record or pass their call on; nasm
# writes an empty output; ctest lists one test of each suite the test
# command expects.
make_stand_ins() {
  local tools=$1
  mkdir -p "$tools"
  cat >"$tools/cmake" <<'TOOL'
#!/usr/bin/env bash
echo "cmake $* (in $PWD)" >>"$QEL_TOOL_LOG"
while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then
    case $2 in
      "$QEL_TOOL_ROOT"/*) mkdir -p "$2" ;;
      *) echo "cmake stand-in: $2 lies outside the test's folder" >&2; exit 1 ;;
    esac
  fi
  shift
done
TOOL
  cat >"$tools/ninja" <<'TOOL'
#!/usr/bin/env bash
echo "ninja $*" >>"$QEL_TOOL_LOG"
dir="" target=""
while [ $# -gt 0 ]; do
  case $1 in
    -C) dir=$2; shift ;;
    -j*) ;;
    *) target=$1 ;;
  esac
  shift
done
case $target in
  qel-headless) cp "$QEL_STAND_IN_RUNNER" "$dir/qel-headless" ;;
  qel486) : >"$dir/qel486.exe" ;;
esac
TOOL
  cat >"$tools/qel-headless" <<'TOOL'
#!/usr/bin/env bash
echo "$0 $*" >>"$QEL_TOOL_LOG"
echo "instructions: 1000000"
echo "instructions per second: 1000000"
TOOL
  cat >"$tools/wineboot" <<'TOOL'
#!/usr/bin/env bash
echo "wineboot WINEPREFIX=$WINEPREFIX" >>"$QEL_TOOL_LOG"
mkdir -p "${WINEPREFIX:-$HOME/.wine}/drive_c/users" && : >"${WINEPREFIX:-$HOME/.wine}/system.reg"
TOOL
  cat >"$tools/wine" <<'TOOL'
#!/usr/bin/env bash
echo "wine $* WINEPREFIX=${WINEPREFIX:-}" >>"$QEL_TOOL_LOG"
TOOL
  cat >"$tools/valgrind" <<'TOOL'
#!/usr/bin/env bash
echo "valgrind $*" >>"$QEL_TOOL_LOG"
count=8000000
[[ " $* " != *"/empty.img "* ]] || count=5000000
for arg in "$@"; do
  case $arg in --callgrind-out-file=*) echo "summary: $count" >"${arg#*=}" ;; esac
done
TOOL
  cat >"$tools/ctest" <<'TOOL'
#!/usr/bin/env bash
if [[ " $* " == *" -N "* ]]; then
  printf '  Test  #%d: %s\n' 1 FreeDosTest.Boots 2 run_script_from_a_clone_alone 3 Cpu.Adds 4 qel_tests.Shard0 5 ui_window_opens
  exit 0
fi
echo "ctest $*" >>"$QEL_TOOL_LOG"
TOOL
  cat >"$tools/nasm" <<'TOOL'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  [ "$1" = -o ] && : >"$2"
  shift
done
TOOL
  printf '#!/bin/sh\nexit 0\n' >"$tools/wineserver"
  printf '#!/bin/sh\nexit 0\n' >"$tools/xdpyinfo"
  printf '#!/bin/sh\nexit 1\n' >"$tools/perf"
  printf '#!/bin/sh\nshift 2\nexec "$@"\n' >"$tools/taskset"
  printf '#!/bin/sh\necho "install ok installed"\n' >"$tools/dpkg-query"
  chmod +x "$tools"/*
  export QEL_STAND_IN_RUNNER="$tools/qel-headless"
}

# Copies the project's scripts (scripts/*.sh and bench/*.sh) at SOURCE into
# the project folder DEST: all the scripts need with the tools stood in.
copy_scripts() {
  mkdir -p "$2/scripts" "$2/bench"
  cp "$1"/scripts/*.sh "$2/scripts/" && cp "$1"/bench/*.sh "$2/bench/"
}

# Runs script SCRIPT (a path from FROM) in folder FROM with the stand-ins
# first on PATH, none of the scripts' own variables from outside, and the
# settings given:
#   run_script LABEL FROM SCRIPT [VAR=VALUE...] -- [ARG...]
# Sets $output, $status and $log (the tools' calls) and shows them.
run_script() {
  local label=$1 from=$2 script=$3 settings=()
  shift 3
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  : >"$work/tool.log"
  output=$(cd "$from" && env -u QEL_BUILD_ROOT -u QEL_GUESTS -u QEL_BENCH_GUESTS -u QEL_JOBS -u QEL_HEADLESS \
    -u QEL_BASE_BUILD -u QEL_NOW_BUILD -u QEL_HOOKS_BUILD_DIR -u QEL_BENCH_CORE -u QEL_IDLE_SECONDS \
    -u QEL_IDLE_WINDOW -u WINEPREFIX -u DISPLAY -u WAYLAND_DISPLAY PATH="$tools:$PATH" \
    QEL_TOOL_LOG="$work/tool.log" QEL_TOOL_ROOT="$work" "${settings[@]}" bash "$script" "$@" 2>&1)
  status=$?
  log=$(<"$work/tool.log")
  echo "-- $label (exit $status):"
  echo "$output"
}

# The start of a scripts' test with stand-ins: the tools in $work/tools
# (kept in $tools) and the scripts of the project at SOURCE copied into the
# project folder DEST.
stand_in_project() {
  tools="$work/tools"
  make_stand_ins "$tools"
  copy_scripts "$1" "$2" || fail "the scripts could not be copied"
}
