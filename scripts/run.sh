#!/usr/bin/env bash
# Builds the emulator and starts it.
#
#   bash scripts/run.sh [IMAGE]
#
# With a display the Windows program starts under Wine. Without one the
# headless runner boots IMAGE (default: freedos-722K.img in the guest images'
# folder, ../shared/guests or QEL_GUESTS, when it is there; otherwise the
# machine starts with no media) and
# prints the guest's screen once the guest has had two seconds.
#
# The exit status is the truth: a failed build, a named image that is
# missing, or a runner usage or media error ends the command non-zero.
#
# QEL_HEADLESS=PATH runs the given runner instead of building one (and skips
# the installation and the Windows build); the tests use it. QEL_BUILD_ROOT=DIR
# puts the build folders under DIR instead of build/; QEL_JOBS=N builds N at a
# time instead of one per core. A relative path, the image's or a variable's
# (WINEPREFIX's too), is read from the folder the command started in.
set -euo pipefail
source "$(dirname "$0")/paths.sh"
if [ $# -gt 1 ]; then
  echo "run.sh: one image at most (bash scripts/run.sh [IMAGE]), not $# arguments" >&2
  exit 2
fi
if [ $# -eq 1 ] && [ -z "$1" ]; then
  echo "run.sh: the image argument is empty; leave it out to start without one" >&2
  exit 2
fi
image="${1:-}"
if [ -n "$image" ]; then
  image=$(qel_absolute "$image")
fi
qel_resolve_user_paths
# The window keeps its settings in the user's Wine prefix, which Wine also
# reads after the move to the project's folder.
qel_resolve_user_paths WINEPREFIX
jobs=$(qel_jobs)
root=$(qel_build_root)
cd "$(qel_project_dir)"
source scripts/guests.sh
source scripts/window_settings.sh

default_image="$(qel_guests_dir)/freedos-722K.img"
if [ -n "$image" ]; then
  reason=""
  if [ -d "$image" ]; then
    reason="it is a folder, not a disk image"
  elif [ ! -e "$image" ]; then
    reason="No such file"
  elif [ ! -f "$image" ]; then
    reason="it is not a regular file"
  elif [ ! -r "$image" ]; then
    reason="Permission denied"
  fi
  if [ -n "$reason" ]; then
    echo "run.sh: cannot read $image: $reason" >&2
    exit 2
  fi
fi
if [ -z "$image" ] && [ -f "$default_image" ]; then
  image=$default_image
fi
no_image="No guest image ($(basename "$default_image") is not in $(dirname "$default_image")): the machine starts\
 without media. Give an image as the argument (bash scripts/run.sh IMAGE) or mount one with the window's File menu."
headless="${QEL_HEADLESS:-}"
if [ -n "$headless" ] && ! command -v -- "$headless" >/dev/null; then
  echo "run.sh: QEL_HEADLESS=$headless is not a program that can be run" >&2
  exit 2
fi

# Names IMAGE as the A: image in the window's settings file (what File >
# Mount Floppy A: does), creating the Wine prefix and the file when needed.
# The prefix is the user's own (WINEPREFIX, or ~/.wine): the window keeps its
# settings there between runs.
mount_in_settings() {
  local prefix="${WINEPREFIX:-$HOME/.wine}" output
  if [ ! -d "$prefix/drive_c/users" ] && ! output=$(wineboot -i 2>&1); then
    echo "run.sh: wineboot could not make the Wine prefix $prefix:" >&2
    echo "$output" >&2
    exit 1
  fi
  local settings_dir="$prefix/drive_c/users/$(id -un)/AppData/Roaming/QEL 486 Emulator"
  settings_file="$settings_dir/settings.cfg"
  mkdir -p "$settings_dir"
  qel_set_floppy_a "$settings_file" "$(qel_windows_path "$1")"
}

if [ -z "$headless" ]; then
  bash scripts/install-deps.sh
  # The program a user runs is optimised across files at link time; the
  # test command's builds are not, so it has a folder of its own.
  cmake -Wno-dev --no-warn-unused-cli -S . -B "$root/program" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    "${qel_program_options[@]}" >/dev/null
  ninja -C "$root/program" -j"$jobs" qel486
  echo "Windows program: $root/program/qel486.exe"

  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    export WINEDEBUG="${WINEDEBUG:--all}"
    if [ -n "$image" ]; then
      mount_in_settings "$image"
      echo "A: holds $image (floppy_a in $settings_file); Boot Floppy starts it."
    else
      echo "$no_image"
    fi
    echo "Starting $root/program/qel486.exe under Wine."
    exec wine "$root/program/qel486.exe"
  fi

  if [ -n "${DISPLAY:-}" ]; then
    echo "The display DISPLAY=$DISPLAY cannot be opened (xdpyinfo fails there)."
  fi
  echo "No display: start the window on Windows, or here with a display: wine $(printf %q "$root/program/qel486.exe")"
  # The same options as the test command's native build, warnings as errors
  # included, so neither undoes the other's configuration and rebuilds all.
  cmake -Wno-dev --no-warn-unused-cli -S . -B "$root/native" -G Ninja "${qel_native_test_options[@]}" >/dev/null
  ninja -C "$root/native" -j"$jobs" qel-headless
  headless="$root/native/qel-headless"
fi

media=()
if [ -n "$image" ]; then
  media=(--floppy "$image")
else
  echo "$no_image"
fi
# The guest runs for two seconds (FreeDOS reaches its prompt in well under
# one); then its screen is printed. Running out of time is how this run ends;
# anything else the runner reports is an error.
status=0
"$headless" "${media[@]}" --seconds 2 --screen - --stats || status=$?
if [ "$status" -eq 1 ]; then
  status=0
fi
exit "$status"
