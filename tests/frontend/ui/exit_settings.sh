#!/usr/bin/env bash
# File > Exit ends the program, which first writes its settings file anew:
# the values it read (RAM, adapter, A: image) are kept and the lines only
# the test wrote are gone.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings "scale_mode=1:1"
ui_start

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
cat "$settings_file"
head -n1 "$settings_file" | grep -q "^# QEL 486 Emulator persistent configuration" \
  || fail "settings.cfg was not rewritten at exit"
grep -q "written by the UI test" "$settings_file" && fail "the old settings.cfg was left as it was"
grep -q "^ram_mb=16"$'\r'"\?$" "$settings_file" || fail "ram_mb=16 was not kept"
grep -q "^video_adapter=vga" "$settings_file" || fail "video_adapter=vga was not kept"
grep -q "^scale_mode=1:1" "$settings_file" || fail "scale_mode=1:1 was not kept"
grep -q "^floppy_read_only=1" "$settings_file" || fail "floppy_read_only=1 was not kept"
grep -qF "floppy_a=$(windows_path "$settings_floppy_a")" "$settings_file" || fail "floppy_a was not kept"
[ -e "$settings_file.tmp" ] && fail "the temporary settings file was left"

ui_end
