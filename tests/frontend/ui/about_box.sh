#!/usr/bin/env bash
# Help > About opens the About box over the window, and its OK closes it;
# the window stays.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
ui_start

drv post "$MAIN_CLASS" 1018
about=$(drv wait-dialog "About QEL 486 Emulator" 30000 | tr -d '\r') || die "the About box did not open"
echo "$about"
grep -q "QEL 486 Emulator" <<<"$about" || fail "the About box shows no program name"
grep -q "486 PC emulator" <<<"$about" || fail "the About box shows no description"
shot "$QEL_UI_OUT/about.png"
drv dismiss "About QEL 486 Emulator" 5000 >/dev/null || fail "the About box did not close"
drv find "$MAIN_CLASS" 1000 || fail "the main window went with the About box (status $?)"

ui_end
