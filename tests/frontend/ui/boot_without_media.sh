#!/usr/bin/env bash
# Boot with no image mounted: the machine's reason comes in the "Boot
# failed" message box, which closes by its OK; the window stays, the guest
# does not run and Pause stays disabled.
source "$(dirname "$0")/lib.sh"
ui_begin
printf '%s\r\n' "version=1" "floppy_a=" "hdd_c=" >"$settings_file"
ui_start

drv post "$MAIN_CLASS" 1005
box=$(drv wait-dialog "QEL 486 Emulator - Boot failed" 30000 | tr -d '\r') || die "no \"Boot failed\" message box"
echo "$box"
grep -q "Mount a floppy or HDD image first." <<<"$box" || fail "the box does not give the machine's reason"
shot "$QEL_UI_OUT/boot-failed.png"
drv dismiss "QEL 486 Emulator - Boot failed" 5000 >/dev/null || fail "the message box did not close"
drv find "$MAIN_CLASS" 1000 >/dev/null || die "the main window went with the message box"
[ "$(menu_state 1006)" = "1 0" ] || fail "Pause is not greyed after a failed boot"
grep -q '^Button|1006|Pause|1|0$' <<<"$(drv children "$MAIN_CLASS" | tr -d '\r')" \
  || fail "the Pause button is enabled after a failed boot"

ui_end
