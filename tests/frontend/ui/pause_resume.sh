#!/usr/bin/env bash
# Pause and Resume: once the guest runs, a real click on the Pause button
# turns it into "Resume" and checks the menu item, and the command again
# turns both back.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

drv post "$MAIN_CLASS" 1005
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || die "the Pause button was not enabled by the boot"
wait_menu_state 1006 "0 0" 10 || fail "Pause is not enabled and unchecked in the menu while the guest runs"

focus_main
read -r x y w h <<<"$(drv control-rect "$MAIN_CLASS" 1006 | tr -d '\r')"
click_at $((x + w / 2)) $((y + h / 2))
drv wait-text "$MAIN_CLASS" 1006 Resume "$ui_wait_ms" || fail "a click on Pause did not turn the button into Resume"
wait_menu_state 1006 "0 1" 10 || fail "Pause is not checked in the menu while paused"
shot "$QEL_UI_OUT/paused.png"

drv post "$MAIN_CLASS" 1006
drv wait-text "$MAIN_CLASS" 1006 Pause "$ui_wait_ms" || fail "Resume did not turn the button back into Pause"
wait_menu_state 1006 "0 0" 10 || fail "Pause is still checked in the menu after Resume"

drv post "$MAIN_CLASS" 1006
drv wait-text "$MAIN_CLASS" 1006 Resume "$ui_wait_ms" || fail "Pause by command did not turn the button into Resume"

ui_end
