#!/usr/bin/env bash
# Help > About opens the About box over the window, and its OK closes it;
# the window stays. Greyed commands posted before it do nothing: the window
# handles its messages in order, so once the About box is up they have been
# handled, and no other box may be open.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
ui_start

[ "$(menu_state 1010)" = "1 0" ] || fail "Settings is not greyed"
drv post "$MAIN_CLASS" 1010
drv post "$MAIN_CLASS" 1018
about=$(drv wait-dialog "About QEL 486 Emulator" 30000 | tr -d '\r') || die "the About box did not open"
echo "$about"
grep -q "QEL 486 Emulator" <<<"$about" || fail "the About box shows no program name"
grep -q "486 PC emulator" <<<"$about" || fail "the About box shows no description"
shot "$QEL_UI_OUT/about.png"
dialogs=$(drv dialogs | tr -d '\r')
[ "$(wc -l <<<"$dialogs")" -eq 1 ] || fail "other boxes are open beside the About box: $dialogs"
drv dismiss "About QEL 486 Emulator" 5000 >/dev/null || fail "the About box did not close"
drv find "$MAIN_CLASS" 1000 || fail "the main window went with the About box (status $?)"

ui_end
