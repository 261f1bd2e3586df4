#!/usr/bin/env bash
# File > Mount Floppy A: as a user does it: the open dialog comes, the image's
# path is typed into its name box and Open pressed; the eject item follows,
# Boot Floppy starts FreeDOS from the image, and Eject takes it out again.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
# A fresh start with nothing mounted; A: read-only, so the shared image
# stays as it is.
printf '%s\r\n' "version=1" "floppy_read_only=1" >"$settings_file"
image_sum=$(md5sum <"$QEL_GUEST_IMAGE")

reference_prompt

ui_start
wait_menu_state 1014 "1 0" 20 || fail "Eject Floppy A: is enabled with A: empty"
drv post "$MAIN_CLASS" 1001
drv choose-file "Mount floppy image as A:" "$(windows_path "$QEL_GUEST_IMAGE")" "$ui_wait_ms" ||
  die "the open dialog did not take the image"
wait_menu_state 1014 "0 0" 20 || fail "Eject Floppy A: stays greyed after the mount"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came after the mount: $(drv dialogs)"

drv post "$MAIN_CLASS" 1005
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || fail "the mounted image did not boot to FreeDOS's prompt"

drv post "$MAIN_CLASS" 1014
wait_menu_state 1014 "1 0" 20 || fail "Eject Floppy A: is not greyed after the eject"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
grep -q "^floppy_a="$'\r'"\?$" "$settings_file" || fail "floppy_a still names an image after the eject"
[ "$(md5sum <"$QEL_GUEST_IMAGE")" = "$image_sum" ] || fail "the guest image changed"

ui_end
