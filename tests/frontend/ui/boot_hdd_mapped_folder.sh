#!/usr/bin/env bash
# A host folder mapped as D: with no C: image is no hard disk that can
# start. Boot HDD, while FreeDOS runs from A:, boots A: again in its place
# with no box, the status text says why, and DOS still lists the folder as
# its C:. With A: ejected, Boot HDD shows a box that says the folder cannot
# start and the running guest goes on, and it does.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
folder="$ui_work/kestrel"
mkdir -p "$folder"
printf 'plover\r\n' >"$folder/PLOVER.TXT"
write_settings "mapped_folder_d=$(windows_path "$folder")"

reference_prompt --folder "$(windows_path "$folder")"

ui_start
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at start-up: $(drv dialogs)"

boot_guest
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 prompt-floppy || die "FreeDOS did not reach its prompt"
focus_screen
type_guest_line "dir c:"
wait_guest_text dir-floppy 'PLOVER +TXT' 60 || die "DOS booted from A: does not list the folder as C:"

log "Boot HDD with only the folder on D:"
drv post "$MAIN_CLASS" 1004
# The listing on the screen goes with the boot, so the prompt alone shows a
# new boot from A:; the folder's disk would stop at its boot record instead.
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 prompt-hdd ||
  die "Boot HDD did not boot A: to its prompt; boxes: $(drv dialogs | tr -d '\r')"
boxes=$(drv dialogs | tr -d '\r')
[ -z "$boxes" ] || fail "a box came with Boot HDD: $boxes"
wait_control_text "$MAIN_CLASS" 1030 '^C: holds no image and the mapped folder kestrel cannot start: booted A:$' 10 ||
  fail "the status text does not say why A: was booted"
focus_screen
type_guest_line "dir c:"
wait_guest_text dir-hdd 'PLOVER +TXT' 60 || fail "DOS after Boot HDD does not answer dir c:"

log "Boot HDD with A: ejected"
drv post "$MAIN_CLASS" 1014
wait_menu_state 1014 "1 0" 20 || die "Eject Floppy A: did not take the floppy out"
command_box 1004 "QEL 486 Emulator - Boot HDD" "the mapped folder kestrel cannot start" \
  "Nothing was booted: the running guest goes on."
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || fail "the guest stopped after the box"
# DOS then looks for A: and finds it empty: the echo before that shows the
# guest took the line, and the drive answers as an empty drive of a PC does.
focus_screen
type_guest_line "echo wren"
wait_guest_text echo-ejected '^wren *$' 60 || fail "the guest does not answer after the box"
wait_guest_text not-ready 'drive not ready' 60 || fail "DOS does not report the empty A: as not ready"

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
ui_end
