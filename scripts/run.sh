#!/usr/bin/env bash
# Builds the emulator and starts it.
#
#   bash scripts/run.sh [IMAGE]
#
# With a display the Windows program starts under Wine. Without one the
# headless runner boots IMAGE (default: the FreeDOS floppy beside the
# project, when it is there; otherwise the machine starts with no media) and
# prints the guest's screen once the guest has had two seconds.
#
# The exit status is the truth: a failed build, a named image that is
# missing, or a runner usage or media error ends the command non-zero.
#
# QEL_HEADLESS=PATH runs the given runner instead of building one (and skips
# the installation and the Windows build); the tests use it.
set -euo pipefail
image="${1:-}"
if [ -n "$image" ]; then
  image=$(realpath -m -- "$image")
fi
cd "$(dirname "$0")/.."

default_image=../shared/guests/freedos-722K.img
if [ -n "$image" ] && [ ! -f "$image" ]; then
  echo "run.sh: cannot read $image: No such file" >&2
  exit 2
fi
if [ -z "$image" ] && [ -f "$default_image" ]; then
  image=$default_image
fi

jobs=$(nproc)
headless="${QEL_HEADLESS:-}"
if [ -z "$headless" ]; then
  bash scripts/install-deps.sh
  # The same options as the test command, so neither undoes the other's
  # configuration.
  cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DQEL_TESTS=ON -DQEL_BENCHMARKS=OFF -DQEL_SANITIZE=OFF >/dev/null
  ninja -C build/windows -j"$jobs" qel486
  echo "Windows program: build/windows/qel486.exe"

  if [ -n "${DISPLAY:-}" ]; then
    if [ -n "$image" ]; then
      echo "Mount $image with File > Mount Floppy A:... (the window remembers it)."
    fi
    echo "Starting build/windows/qel486.exe under Wine."
    export WINEDEBUG="${WINEDEBUG:--all}"
    exec wine build/windows/qel486.exe
  fi

  echo "No display: start the window on Windows, or here with a display: wine build/windows/qel486.exe"
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQEL_TESTS=ON -DQEL_BENCHMARKS=ON -DQEL_SANITIZE=OFF >/dev/null
  ninja -C build/native -j"$jobs" qel-headless
  headless=build/native/qel-headless
fi

media=()
if [ -n "$image" ]; then
  media=(--floppy "$image")
else
  echo "No guest image: the machine starts without media. Give an image as the argument" \
    "(bash scripts/run.sh IMAGE) or mount one with the window's File menu."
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
