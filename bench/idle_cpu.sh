#!/usr/bin/env bash
# What an idle guest costs the host: the project's guest bench/bench-halt.asm
# (timer at 1 kHz, then STI; HLT for ever) runs in the headless runner at full
# speed and at 33 MHz, and in the window under Wine on a virtual X server of
# its own, running and paused. Each line gives the processor time (user and
# system) the process took over a stretch of wall time.
#
# Usage: bench/idle_cpu.sh [BUILD_ROOT]
#   BUILD_ROOT  the build folders as scripts/test.sh makes them (default
#               QEL_BUILD_ROOT, or build/): native/qel-headless, and
#               windows/qel486.exe with windows/qel-headless.exe and the
#               window tests' driver; a relative one is read from where the
#               command started
# QEL_IDLE_SECONDS=N is the wall stretch of each figure, whole seconds from 1
# to 3600 (default 10); QEL_IDLE_WINDOW=0 leaves the window out (1, the
# default, takes it in). A figure that cannot be taken is a line saying why;
# when none is taken the command fails.
set -euo pipefail
source "$(dirname "$0")/../scripts/paths.sh"
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ -z "$1" ]; }; then
  echo "idle_cpu.sh: usage: bench/idle_cpu.sh [BUILD_ROOT]" >&2
  exit 2
fi
qel_resolve_user_paths
seconds=$(qel_whole_number QEL_IDLE_SECONDS "${QEL_IDLE_SECONDS:-10}" 1 3600)
case ${QEL_IDLE_WINDOW:-1} in
  0 | 1) ;;
  *)
    echo "idle_cpu.sh: QEL_IDLE_WINDOW=$QEL_IDLE_WINDOW: give 0 (no window) or 1" >&2
    exit 2 ;;
esac
build_root=$(qel_build_root)
build=$(qel_absolute "${1:-$build_root}")
if [ ! -d "$build" ]; then
  echo "idle_cpu.sh: $build is not a folder: nothing measured" >&2
  exit 2
fi
cd "$(qel_project_dir)"
runner="$build/native/qel-headless"
program="$build/windows/qel486.exe"
driver="$build/windows/tools/ui-driver/qel-ui-driver.exe"
windows_runner="$build/windows/qel-headless.exe"
ticks_per_second=$(getconf CLK_TCK)

scratch=$(mktemp -d)
xvfb_pid=""
prefix=""
cleanup() {
  if [ -n "$prefix" ] && [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" timeout 30 wineserver -w >/dev/null 2>&1 || true
    # Wine leaves the ended server's folder, with its lock file, in /tmp,
    # named after the prefix's device and inode.
    local server dir
    server=$(printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
    for dir in /tmp/wine-*/"$server"; do
      [ -d "$dir" ] || continue
      rm -f "$dir/lock"
      rmdir "$dir" 2>/dev/null && rmdir "$(dirname "$dir")" 2>/dev/null
    done
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The guest on a 1.44 MB floppy.
image="$scratch/bench-halt.img"
nasm -f bin -o "$scratch/bench-halt.bin" bench/bench-halt.asm
head -c 1474560 /dev/zero >"$image"
dd if="$scratch/bench-halt.bin" of="$image" conv=notrunc status=none

# "LABEL: C CPU s / W s = P %" from processor and wall seconds.
report() {
  awk -v label="$1" -v cpu="$2" -v wall="$3" -v extra="${4:-}" \
    'BEGIN { printf "%s: %.2f CPU s / %.1f s = %.1f %%%s\n", label, cpu, wall, (wall > 0 ? 100 * cpu / wall : 0), extra }'
}

# One whole run of the runner for the stretch. It ends when its time runs
# out, with status 1, as it should; the screen it leaves shows how many
# seconds the guest's timer counted.
runner_figure() {
  local label=$1 times status=0 counted wall user system
  shift
  [ -x "$runner" ] || { echo "$label: no $runner"; return 1; }
  times=$({ TIMEFORMAT='%R %U %S'; time timeout -k 5 $((seconds + 60)) "$runner" --floppy "$image" \
    --seconds "$seconds" --screen "$scratch/screen.txt" "$@" >/dev/null 2>"$scratch/runner.err"; } 2>&1) || status=$?
  if [ "$status" -gt 1 ]; then
    echo "$label: the runner ended with status $status: $(head -c 300 "$scratch/runner.err")"
    return 1
  fi
  counted=$(grep -o 'HALT LOOP [0-9]*' "$scratch/screen.txt" | awk '{ print $3 + 0 }') || true
  [ -n "$counted" ] || { echo "$label: the guest's screen does not show HALT LOOP"; return 1; }
  read -r wall user system <<<"$times"
  report "$label" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$wall" " (the guest counted $counted s)"
}

# The figures taken; a command that takes none has measured nothing.
figures=0
finish() {
  if [ "$figures" -eq 0 ]; then
    echo "idle_cpu.sh: nothing measured" >&2
    exit 1
  fi
  exit 0
}
runner_figure "runner full speed" && figures=$((figures + 1))
runner_figure "runner 33 MHz" --speed 33 && figures=$((figures + 1))

[ "${QEL_IDLE_WINDOW:-1}" != 0 ] || finish

# ---- the window ----
main_class=QEL486Alpha5MainWindow
for file in "$program" "$driver" "$windows_runner"; do
  [ -f "$file" ] || { echo "window: missing $file"; exit 1; }
done
for tool in Xvfb wine wineserver; do
  command -v "$tool" >/dev/null || { echo "window: $tool is not installed"; exit 1; }
done

# Every Wine call has a time-out: a Wine that hangs must not hold the
# benchmark up.
drv() {
  local status=0
  timeout -k 5 120 wine "$driver" "$@" || status=$?
  if [ "$status" -gt 1 ]; then
    status=0
    timeout -k 5 120 wine "$driver" "$@" || status=$?
  fi
  return "$status"
}

windows_path() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

# The processes of our prefix: those whose environment names it.
in_prefix() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"
}

# The Linux process that runs qel486.exe: where Wine leaves more than one
# naming it, the one with the most threads.
program_pid() {
  local dir pid threads best="" most=0
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    { tr '\0' '\n' <"$dir/cmdline"; } 2>/dev/null | grep -qi 'qel486\.exe' || continue
    in_prefix "$pid" || continue
    threads=$(awk '/^Threads:/ { print $2 }' "$dir/status" 2>/dev/null) || continue
    if [ "${threads:-0}" -gt "$most" ]; then
      most=$threads
      best=$pid
    fi
  done
  echo "$best"
}

wineserver_pid() {
  local dir
  for dir in /proc/[0-9]*; do
    case "$(cat "$dir/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
    in_prefix "${dir#/proc/}" && { echo "${dir#/proc/}"; return; }
  done
}

# User and system clock ticks of a process so far (the fields after the
# name, which may hold spaces, are counted from its closing parenthesis).
cpu_ticks() {
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'
}

# Samples the window's process, wineserver and the X server over the
# stretch and reports the first, the others in brackets.
window_figure() {
  local label=$1 app server t0 t1 a0 a1 s0=0 s1=0 x0 x1
  app=$(program_pid)
  server=$(wineserver_pid)
  [ -n "$app" ] || { echo "$label: no qel486.exe process under $prefix"; return 1; }
  a0=$(cpu_ticks "$app")
  [ -n "$server" ] && s0=$(cpu_ticks "$server")
  x0=$(cpu_ticks "$xvfb_pid")
  t0=$(date +%s.%N)
  sleep "$seconds"
  a1=$(cpu_ticks "$app")
  [ -n "$server" ] && s1=$(cpu_ticks "$server")
  x1=$(cpu_ticks "$xvfb_pid")
  t1=$(date +%s.%N)
  [ -n "$a1" ] || { echo "$label: qel486.exe ended during the stretch"; return 1; }
  local wall cpu extra
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  cpu=$(awk -v a="$a0" -v b="$a1" -v hz="$ticks_per_second" 'BEGIN { print (b - a) / hz }')
  extra=$(awk -v s0="$s0" -v s1="${s1:-$s0}" -v x0="$x0" -v x1="${x1:-$x0}" -v hz="$ticks_per_second" -v w="$wall" \
    'BEGIN { printf " (wineserver %.1f %%, Xvfb %.1f %%)", 100 * (s1 - s0) / hz / w, 100 * (x1 - x0) / hz / w }')
  report "$label" "$cpu" "$wall" "$extra"
}

# The guest's screen: File > Save State writes the machine, and the Windows
# runner loads it and prints its screen.
guest_screen() {
  local state="$scratch/screen.q486state" size=-1 now
  rm -f "$state"
  drv post "$main_class" 1007
  drv file-dialog "Save QEL 486 session state" "$(windows_path "$state")" 20000 >/dev/null || return 1
  # The save runs after its dialog closed: the file grows for a while.
  for _ in $(seq 60); do
    now=$(stat -c %s "$state" 2>/dev/null || echo -1)
    [ "$now" -gt 0 ] && [ "$now" = "$size" ] && break
    size=$now
    sleep 0.5
  done
  timeout -k 5 120 wine "$windows_runner" --load-state "$(windows_path "$state")" --seconds 0.1 --screen - 2>/dev/null |
    tr -d '\r'
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "window: Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n1 "$scratch/display")"
export DISPLAY

prefix="$scratch/prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Making a prefix now and then fails on a busy host; a second try on a fresh
# one takes.
if ! timeout -k 5 300 wineboot -i >"$scratch/wineboot.log" 2>&1; then
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  timeout -k 5 300 wineboot -i >>"$scratch/wineboot.log" 2>&1 || { echo "window: wineboot failed"; exit 1; }
fi
timeout 60 wineserver -w || true
user_dir=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
[ -n "$user_dir" ] || { echo "window: the prefix has no user folder"; exit 1; }
settings_dir="$user_dir/AppData/Roaming/QEL 486 Emulator"
mkdir -p "$settings_dir"
printf '%s\r\n' "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=1" "last_boot_source=floppy" \
  "floppy_a=$(windows_path "$image")" >"$settings_dir/settings.cfg"

(cd "$scratch" && exec wine "$program" >"$scratch/app.log" 2>&1) &
drv find "$main_class" 60000 >/dev/null || { echo "window: the main window did not open"; exit 1; }
drv post "$main_class" 1005
drv wait-enabled "$main_class" 1006 30000 >/dev/null || { echo "window: Boot Floppy did not start the guest"; exit 1; }
booted=$SECONDS
# A moment for the boot and the first frames to pass.
sleep 3
window_figure "window running, guest halted" && figures=$((figures + 1))

saved=$((SECONDS - booted))
screen=$(guest_screen | grep -o 'HALT LOOP [0-9]*') || true
if [ -n "$screen" ]; then
  echo "window guest screen: $screen, saved about $saved s after Boot Floppy"
else
  echo "window: the guest's screen does not show HALT LOOP"
fi

drv post "$main_class" 1006
drv wait-text "$main_class" 1006 Resume 20000 >/dev/null || { echo "window: Pause did not pause"; exit 1; }
sleep 2
window_figure "window paused" && figures=$((figures + 1))
finish
