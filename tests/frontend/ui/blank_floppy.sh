#!/usr/bin/env bash
# File > Create blank floppy image > 1.44 MB: the save dialog suggests a
# name, the chosen file is made at its exact size with every byte zero, Yes
# mounts it on A:, and the next start of the program mounts it again
# without a word.
source "$(dirname "$0")/lib.sh"
ui_begin
printf '%s\r\n' "version=1" "floppy_read_only=0" >"$settings_file"
image="$ui_work/made by test.img"

ui_start
drv post "$MAIN_CLASS" 1111
dialog=$(drv wait-dialog "Create blank floppy image" 30000 | tr -d '\r') || die "no save dialog came"
echo "$dialog"
grep -q "blank_1440KB.img" <<<"$dialog" || fail "the dialog does not suggest blank_1440KB.img"
drv choose-file "Create blank floppy image" "$(windows_path "$(dirname "$image")")\\$(basename "$image")" 10000 ||
  die "the save dialog did not take the name"
question=$(drv wait-dialog "Blank floppy image created" 20000 | tr -d '\r') || die "no question whether to mount"
echo "$question"
grep -q "1.44 MB (80 tracks, 2 heads, 18 spt)" <<<"$question" || fail "the question does not name the format"
drv press "Blank floppy image created" 6 10000 || die "Yes was not taken"
wait_menu_state 1014 "0 0" 20 || fail "Eject Floppy A: stays greyed after mounting the new image"
[ -f "$image" ] || die "no image file was made"
[ "$(stat -c %s "$image")" -eq 1474560 ] || fail "the image is $(stat -c %s "$image") bytes, not 1474560"
cmp -s -n 1474560 "$image" /dev/zero || fail "the new image holds bytes other than zero"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings-first.cfg"
grep -qF "floppy_a=$(windows_path "$ui_work")\\made by test.img" "$settings_file" ||
  fail "the settings do not name the new image on A:"

log "second start: the image comes back on A:"
ui_start
wait_menu_state 1014 "0 0" 20 || fail "the saved A: image was not mounted again"
sleep 1
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at the second start: $(drv dialogs)"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end the second time"

ui_end
