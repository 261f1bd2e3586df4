#!/usr/bin/env bash
# Boot Floppy starts FreeDOS from the A: image the settings name; the screen
# child shows the prompt the headless runner shows for the same guest; keys
# typed on the X keyboard reach the guest; Reset boots it again to the same
# prompt.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
image_sum=$(md5sum <"$QEL_GUEST_IMAGE")

reference_prompt_and_ver

ui_start
drv post "$MAIN_CLASS" 1005
drv wait-text "$MAIN_CLASS" 1006 Pause "$ui_wait_ms" >/dev/null || fail "the Pause button lost its text"
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 prompt || die "the screen child does not show FreeDOS's prompt"

# Keyboard: the main X window takes the keyboard; a real click on the
# screen child gives it the focus inside the window.
focus_screen
press_keys 0.1 v e r Return
log "waiting for ver's output"
wait_screen_matches "$QEL_UI_OUT/reference-ver.png" 60 ver || fail "ver and Enter did not change the screen as on the headless runner"

drv post "$MAIN_CLASS" 1009
log "waiting for the prompt after Reset"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 reset || fail "Reset did not boot the guest again to its prompt"

[ "$(md5sum <"$QEL_GUEST_IMAGE")" = "$image_sum" ] || fail "the guest image changed"

ui_end
