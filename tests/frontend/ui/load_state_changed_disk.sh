#!/usr/bin/env bash
# Load State over a disk image that changed after the save asks first. A
# state saved while FreeDOS runs from a private copy of its floppy loads
# without a question while the image is untouched, also after the floppy
# was ejected. Once the image has been written, the main window's question
# names it, Return (No, the default) leaves the paused machine as it was,
# and Yes loads the running guest. The debugger asks the same. A floppy
# image chosen as a state is named as no save state.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
image="$ui_work/dos.img"
state="$ui_work/session.q486state"
cp "$QEL_GUEST_IMAGE" "$image"
chmod u+w "$image"
printf '%s\r\n' "# written by the UI test" "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=0" \
  "last_boot_source=floppy" "floppy_a=$(windows_path "$image")" >"$settings_file"
ui_start

# Chooses Load State in the main window and the file $1 in its dialog.
main_load() {
  drv post "$MAIN_CLASS" 1008
  drv file-dialog "Load QEL 486 session state" "$(windows_path "$1")" "$ui_wait_ms" || die "the load dialog did not take $1"
}

warning="$(windows_path "$image") changed after this state was saved; loading may damage it."

boot_guest
sleep 3

log "the state saved while FreeDOS runs"
drv post "$MAIN_CLASS" 1007
drv file-dialog "Save QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" || die "the save dialog did not take the path"
wait_file_complete "$state" || die "Save State wrote no file"

log "the image untouched: no question, also after an eject"
main_load "$state"
drv wait-dialog "QEL 486 Emulator - Load State" 4000 >/dev/null && die "the untouched image was asked about"
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || fail "the state did not load running"
drv post "$MAIN_CLASS" 1014
wait_menu_state 1014 "1 0" 20 || fail "Eject Floppy A: did not take the floppy out"
main_load "$state"
drv wait-dialog "QEL 486 Emulator - Load State" 4000 >/dev/null && die "the image was asked about after an eject"
wait_menu_state 1014 "0 0" 20 || fail "the loaded state did not bring its floppy back"

log "the image written after the save: No keeps the paused machine"
drv post "$MAIN_CLASS" 1006
wait_control_text "$MAIN_CLASS" 1006 '^Resume$' 10 >/dev/null || die "Pause did not pause the guest"
# Another program writes the image a moment later than the save (the same
# byte again, so the guest's disk stays sound).
sleep 1.2
dd if="$image" of="$image" bs=512 count=1 skip=100 seek=100 conv=notrunc status=none || die "could not write the image"
main_load "$state"
box=$(drv wait-dialog "QEL 486 Emulator - Load State" "$ui_wait_ms") || die "the changed image was not asked about"
[[ "$box" == *"$warning"* ]] || fail "the question reads '$box'"
[[ "$box" == *"Load the state anyway?"* ]] || fail "the question asks no question: '$box'"
shot "$QEL_UI_OUT/question.png"
focus_xwindow '^QEL 486 Emulator - Load State$'
xdotool key Return
ui_wait 60 "the question to go" dialog_gone "QEL 486 Emulator - Load State" >/dev/null ||
  die "Return did not answer the question"
sleep 1
[ "$(drv text "$MAIN_CLASS" 1006 | tr -d '\r')" = "Resume" ] || fail "No changed the paused machine"
drv dialogs | grep -q "QEL 486 Emulator" && fail "No was followed by a box: $(drv dialogs)"

log "Yes loads the state, which was saved running"
main_load "$state"
drv press "QEL 486 Emulator - Load State" 6 "$ui_wait_ms" || die "the question came no second time"
wait_control_text "$MAIN_CLASS" 1006 '^Pause$' 20 >/dev/null || fail "Yes did not load the running guest"

log "a floppy image is no save state"
main_load "$image"
box=$(drv dismiss "QEL 486 Emulator - Load State" "$ui_wait_ms") || die "the floppy image gave no box"
[[ "$box" == *"Load state failed: Not a QEL 486 save-state file."* ]] || fail "the floppy image's box reads '$box'"

log "the debugger asks the same"
open_debugger
drv post "$DBG" 2101  # Pause
wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"
drv post "$DBG" 2105
drv file-dialog "Load QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" || die "the debugger's open dialog did not take the path"
box=$(drv wait-dialog "Load state" "$ui_wait_ms") || die "the debugger did not ask about the changed image"
[[ "$box" == *"$warning"* ]] || fail "the debugger's question reads '$box'"
drv press "Load state" 7 "$ui_wait_ms" || die "No did not answer the debugger's question"
sleep 1
wait_dbg_text 2100 '^PAUSED ' 5 >/dev/null || fail "No changed the paused guest"
[[ "$(drv text "$DBG" 2185 | tr -d '\r')" == "State restored"* ]] && fail "No cleared the search results"

ui_end
