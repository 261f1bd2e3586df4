#!/usr/bin/env bash
# The run command from a clone alone: a copy of the project with nothing
# beside it. Without an image the machine starts with no media, shows the
# BIOS's screen and the command succeeds; a named image that is missing, or
# a folder, fails the command with the reason; a relative QEL_GUESTS is read
# from the folder the command started in.
#
#   run_script_test.sh SOURCE_DIR BINARY_DIR QEL_HEADLESS
#
# BINARY_DIR is the build folder the test runs from; its build root is left
# out of the copy.
set -uo pipefail
source "$(dirname "$0")/../guest_images.sh"
source "$(dirname "$0")/copy_project.sh"
source_dir=$1
binary_dir=$2
headless=$3
source "$(dirname "$0")/test_lib.sh"

# Only the project: no build folders, no ../shared beside it.
mkdir "$work/project"
copy_project "$source_dir" "$binary_dir" "$work/project" || fail "the project could not be copied"
[ -e "$work/shared" ] && fail "the copy has a ../shared beside it"

# Runs the copy's run.sh from folder FROM, without a display or an outer
# QEL_GUESTS, with the settings and arguments given:
#   run_case LABEL FROM [VAR=VALUE...] -- [ARG...]
# Sets $output and $status and shows both under LABEL.
run_case() {
  local label=$1 from=$2 settings=()
  shift 2
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  output=$(cd "$from" && env -u DISPLAY -u WAYLAND_DISPLAY -u QEL_GUESTS QEL_HEADLESS="$headless" \
    "${settings[@]}" bash "$work/project/scripts/run.sh" "$@" 2>&1)
  status=$?
  echo "-- $label (exit $status):"
  echo "$output"
}

run_case "without an image" "$work" --
[ "$status" -eq 0 ] || fail "the run without an image exited $status"
grep -q "No ROM BASIC" <<<"$output" || fail "the BIOS's screen for a machine without media is not shown"
grep -q "Give an image as the argument" <<<"$output" || fail "no line says how to give an image"

run_case "with a missing image" "$work" -- missing.img
[ "$status" -ne 0 ] || fail "a missing named image exited 0"
grep -q "cannot read .*missing.img" <<<"$output" || fail "the missing image is not named in the message"

mkdir "$work/a folder"
run_case "with a folder as the image" "$work" -- "$work/a folder"
[ "$status" -ne 0 ] || fail "a folder as the image exited 0"
grep -q "cannot read .*a folder: it is a folder" <<<"$output" || fail "the message does not say the image is a folder"

# A relative QEL_GUESTS is read from where the command started: its empty
# default image reaches the runner, which names it.
mkdir -p "$work/elsewhere/guests"
: >"$work/elsewhere/guests/freedos-722K.img"
run_case "without an image, QEL_GUESTS=guests from $work/elsewhere" "$work/elsewhere" QEL_GUESTS=guests --
grep -qF "$work/elsewhere/guests/freedos-722K.img is empty" <<<"$output" ||
  fail "run.sh did not read the relative QEL_GUESTS from the folder it started in"

# An image the runner cannot use is its media error, reported as a failure.
: >"$work/empty.img"
run_case "with an empty image" "$work" -- "$work/empty.img"
[ "$status" -eq 2 ] || fail "an empty image exited $status, not the runner's media error 2"
grep -q "empty.img is empty" <<<"$output" || fail "the runner's message is not shown"

# A named image that is there boots; the time running out is how the run
# ends. How far the guest gets in its two seconds depends on the machine (a
# sanitizer build is slow), so only the run itself is checked.
# With QEL_GUESTS naming a folder that holds it, that folder's FreeDOS floppy
# is the default image.
image_status=0
image=$(guest_image freedos-722K.img) || image_status=$?
if [ "$image_status" -eq 0 ]; then
  run_case "with $image" "$work" -- "$image"
  [ "$status" -eq 0 ] || fail "a run of a good image exited $status"
  grep -q '^instructions per second: [1-9]' <<<"$output" || fail "the guest did not run"

  mkdir "$work/guests"
  ln -s "$image" "$work/guests/freedos-722K.img"
  run_case "without an image, QEL_GUESTS=$work/guests" "$work" QEL_GUESTS="$work/guests" --
  [ "$status" -eq 0 ] || fail "a run of the guests folder's image exited $status"
  grep -q "No guest image" <<<"$output" && fail "run.sh did not take freedos-722K.img from QEL_GUESTS"
  grep -q '^instructions per second: [1-9]' <<<"$output" || fail "the guest did not run"
elif [ "$image_status" -ne "$QEL_SKIP_STATUS" ]; then
  fail "no guest image to boot"
fi

[ "$failures" -eq 0 ]
