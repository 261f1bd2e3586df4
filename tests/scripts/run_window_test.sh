#!/usr/bin/env bash
# The run command's window path, with a display and stand-ins for the build
# tools, Wine and xdpyinfo: a relative WINEPREFIX is read from the folder the
# command started in, where the image is named as A: in the settings file the
# command prints; without an image it says how to give one.
#
#   run_window_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/test_lib.sh"
source "$(dirname "$0")/stand_ins.sh"
stand_in_project "$source_dir" "$work/project"
mkdir -p "$work/start" "$work/home"
: >"$work/start/game.img"
settings_dir="$work/start/prefix/drive_c/users/$(id -un)/AppData/Roaming/QEL 486 Emulator"

run_script "with an image and WINEPREFIX=prefix" "$work/start" "$work/project/scripts/run.sh" \
  DISPLAY=:99 HOME="$work/home" WINEPREFIX=prefix -- game.img
[ "$status" -eq 0 ] || fail "the run exited $status"
grep -qF "wine $work/project/build/program/qel486.exe WINEPREFIX=$work/start/prefix" <<<"$log" ||
  fail "Wine did not start the program in the prefix in the start folder: $log"
grep -qF "floppy_a in $settings_dir/settings.cfg" <<<"$output" || fail "the settings file printed is not the start folder's"
grep -qF 'floppy_a=Z:'"${work//\//\\}"'\start\game.img' "$settings_dir/settings.cfg" ||
  fail "the image is not A: in $settings_dir/settings.cfg"
[ ! -e "$work/project/prefix" ] || fail "a prefix was made in the project's folder"

run_script "without an image" "$work/start" "$work/project/scripts/run.sh" \
  DISPLAY=:99 HOME="$work/home" WINEPREFIX=prefix --
[ "$status" -eq 0 ] || fail "the run without an image exited $status"
grep -q "Give an image as the argument" <<<"$output" || fail "no line says how to give an image"
grep -qF "wine $work/project/build/program/qel486.exe" <<<"$log" || fail "the window did not start"

[ "$failures" -eq 0 ]
