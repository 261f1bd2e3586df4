#!/usr/bin/env bash
# Help > About opens the About box over the window, and its OK closes it;
# the window stays. Greyed commands posted before it do nothing: the window
# handles its messages in order, so once the About box is up they have been
# handled, and no other box may be open. The box offers the README that
# comes with the program (found in the source folder above the build's
# program), and no web page: its button opens the README in a viewer.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
ui_start

[ "$(menu_state 1015)" = "1 0" ] || fail "Eject HDD C: is not greyed with C: empty"
drv post "$MAIN_CLASS" 1015
drv post "$MAIN_CLASS" 1018
about=$(drv wait-dialog "About QEL 486 Emulator" "$ui_wait_ms" | tr -d '\r') || die "the About box did not open"
echo "$about"
grep -q "QEL 486 Emulator" <<<"$about" || fail "the About box shows no program name"
grep -q "486 PC emulator" <<<"$about" || fail "the About box shows no description"
grep -q "|Read the README|" <<<"$about" || fail "the About box offers no README"
grep -qi "web page\|support\|donat" <<<"$about" && fail "the About box still offers a web page"
shot "$QEL_UI_OUT/about.png"
dialogs=$(drv dialogs | tr -d '\r')
[ "$(wc -l <<<"$dialogs")" -eq 1 ] || fail "other boxes are open beside the About box: $dialogs"
log "the README button"
drv post '#32770' 1102 || fail "could not press the README button"
viewer=$(drv find Notepad "$ui_wait_ms" | tr -d '\r') || fail "no viewer opened the README"
echo "$viewer"
grep -q "README" <<<"$viewer" || fail "the viewer does not show the README: $viewer"
drv find '#32770' 1000 >/dev/null || fail "the About box went with the README button"
drv dismiss "About QEL 486 Emulator" "$ui_wait_ms" >/dev/null || fail "the About box did not close"
drv find "$MAIN_CLASS" 1000 || fail "the main window went with the About box (status $?)"

ui_end
