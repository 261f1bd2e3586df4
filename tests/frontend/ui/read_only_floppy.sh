#!/usr/bin/env bash
# File > Mount Floppy A: with "Open as read-only" ticked in the open dialog
# (the settings' write policy off): DOS's write to A: fails with the
# write-protect error, the image keeps every byte, the settings file keeps
# the choice with the image, and after a restart the saved floppy comes
# back read-only. The image is a copy of the shared guest.
source "$(dirname "$0")/lib.sh"
ui_begin
image="$ui_work/fd.img"
cp "$QEL_GUEST_IMAGE" "$image"
chmod u+w "$image"
image_sum=$(md5sum <"$image")
printf '%s\r\n' "# written by the UI test" "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=0" \
  >"$settings_file"

log "reference frame from the headless runner"
reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 4 >"$QEL_UI_OUT/reference-prompt.txt"

# Boots A:, writes to it from DOS and waits for DOS's write-protect error.
write_is_refused() {
  local run=$1
  drv post "$MAIN_CLASS" 1005
  wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 "prompt-$run" || die "FreeDOS did not reach its prompt"
  focus_screen
  type_guest_line 'echo hello > a:\wp2.txt'
  wait_guest_text "write-$run" 'Error writing to drive A: .*write-protection violation' 60 ||
    fail "DOS's write to A: was not refused as write-protected ($run)"
}

ui_start
log "Mount Floppy A: with Open as read-only ticked"
drv post "$MAIN_CLASS" 1001
ticked=$(drv dialog-check "Mount floppy image as A:" 1040 1 30000 | tr -d '\r') ||
  die "the open dialog has no Open as read-only box"
[ "$ticked" = 1 ] || die "the Open as read-only box did not take the tick"
drv choose-file "Mount floppy image as A:" "$(windows_path "$image")" 30000 || die "the open dialog did not take the image"
wait_menu_state 1014 "0 0" 20 || fail "Eject Floppy A: stays greyed after the mount"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came after the mount: $(drv dialogs)"
tr -d '\r' <"$settings_file" | grep -qx "floppy_a_read_only=1" || fail "the settings file does not keep the choice"
sleep 0.5
shot "$QEL_UI_OUT/mounted.png"  # the drive lamp's label marks the disk RO

write_is_refused first
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
tr -d '\r' <"$settings_file" | grep -qx "floppy_a=$(windows_path "$image" | sed 's/\\/\\\\/g')" ||
  fail "the settings file does not name the image on A:"
tr -d '\r' <"$settings_file" | grep -qx "floppy_a_read_only=1" || fail "the choice was not saved at the end"
[ "$(md5sum <"$image")" = "$image_sum" ] || fail "the image changed under the read-only mount"

log "a restart mounts the saved floppy read-only again"
ui_start
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at start-up: $(drv dialogs)"
write_is_refused restart
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end after the restart"
[ "$(md5sum <"$image")" = "$image_sum" ] || fail "the image changed after the restart"

ui_end
