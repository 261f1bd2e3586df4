#!/usr/bin/env bash
# File > Eject Floppy A: takes the saved A: image out: the eject item greys,
# and the settings file written at exit names no A: image any more. A C:
# image the settings name but that is gone gives the saved-media box once.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings "hdd_c=C:\\no-such-disk.img"
ui_start

drv dismiss "QEL 486 Emulator - Saved media" 30000 || fail "no saved-media box for the missing C: image"
wait_menu_state 1014 "0 0" 20 || fail "Eject Floppy A: is greyed though A: holds the saved image"
drv post "$MAIN_CLASS" 1014
wait_menu_state 1014 "1 0" 20 || fail "Eject Floppy A: is not greyed after the eject"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
grep -q "^floppy_a="$'\r'"\?$" "$settings_file" || fail "floppy_a still names an image after the eject"
grep -qF 'hdd_c=C:\no-such-disk.img' "$settings_file" || fail "the missing C: path was not kept"

ui_end
