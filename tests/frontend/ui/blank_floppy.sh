#!/usr/bin/env bash
# File > Create blank floppy image > 1.44 MB while FreeDOS runs: the save
# dialog suggests a name, the chosen file is made at its exact size with
# every byte zero, and Yes mounts it on A:. A blank disk cannot start, so
# Boot Floppy, Boot HDD (there is no hard disk: A: again) and Reset each
# say why in their own information box and leave FreeDOS running: its
# prompt still answers. Reset is greyed until the first boot. The next
# start of the program mounts the blank image again without a word, and
# with nothing running Boot Floppy and Boot HDD tell the failure in the
# "Boot failed" box. Boot HDD says first that C: is empty and A: was tried.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
# FreeDOS on A:, read-only by its mount; the policy lets the new image be
# mounted writable.
printf '%s\r\n' "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=0" "last_boot_source=floppy" \
  "floppy_a=$(windows_path "$QEL_GUEST_IMAGE")" "floppy_a_read_only=1" >"$settings_file"
image="$ui_work/made by test.img"
empty_sector="The floppy image has an empty boot sector."
goes_on="Nothing was booted: the running guest goes on."

reference_prompt_and_ver

ui_start
[ "$(menu_state 1009)" = "1 0" ] || fail "Machine > Reset is not greyed before any boot"
drv children "$MAIN_CLASS" | tr -d '\r' | grep -q '^Button|1009|Reset|1|0$' ||
  fail "the Reset button is not greyed before any boot"
boot_guest
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || die "FreeDOS did not reach its prompt"
[ "$(menu_state 1009)" = "0 0" ] || fail "Machine > Reset stays greyed after the boot"
drv children "$MAIN_CLASS" | tr -d '\r' | grep -q '^Button|1009|Reset|1|1$' ||
  fail "the Reset button stays greyed after the boot"

log "a blank 1.44 MB floppy on A:"
drv post "$MAIN_CLASS" 1111
dialog=$(drv wait-dialog "Create blank floppy image" "$ui_wait_ms" | tr -d '\r') || die "no save dialog came"
echo "$dialog"
grep -q "blank_1440KB.img" <<<"$dialog" || fail "the dialog does not suggest blank_1440KB.img"
drv choose-file "Create blank floppy image" "$(windows_path "$(dirname "$image")")\\$(basename "$image")" "$ui_wait_ms" ||
  die "the save dialog did not take the name"
question=$(drv wait-dialog "Blank floppy image created" "$ui_wait_ms" | tr -d '\r') || die "no question whether to mount"
echo "$question"
grep -q "1.44 MB (80 tracks, 2 heads, 18 spt)" <<<"$question" || fail "the question does not name the format"
drv press "Blank floppy image created" 6 "$ui_wait_ms" || die "Yes was not taken"
[ -f "$image" ] || die "no image file was made"
[ "$(stat -c %s "$image")" -eq 1474560 ] || fail "the image is $(stat -c %s "$image") bytes, not 1474560"
cmp -s -n 1474560 "$image" /dev/zero || fail "the new image holds bytes other than zero"
ui_wait 60 "the settings file naming the new image" file_has_lines "$settings_file" \
  "floppy_a=$(windows_path "$ui_work")\\made by test.img" >/dev/null || die "the new image was not mounted on A:"

log "boots from the blank floppy while FreeDOS runs"
# Boot HDD finds no hard disk, tries A: and says so.
tried="C: holds no image, so A: was tried: $empty_sector"
for case in "1005|QEL 486 Emulator - Boot Floppy|$empty_sector" "1004|QEL 486 Emulator - Boot HDD|$tried" \
  "1009|QEL 486 Emulator - Reset|$empty_sector"; do
  IFS='|' read -r id caption reason <<<"$case"
  command_box "$id" "$caption" "$reason" "$goes_on"
  [ "$(menu_state 1006)" = "0 0" ] || fail "the guest does not run after the \"$caption\" box"
done
shot "$QEL_UI_OUT/after-boxes.png"
guest_answers_ver ver || fail "FreeDOS's prompt did not answer after the boxes"

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings-first.cfg"
grep -qF "floppy_a=$(windows_path "$ui_work")\\made by test.img" "$settings_file" ||
  fail "the settings do not name the new image on A:"

log "second start: the image comes back on A:, and a boot from it fails"
ui_start
wait_menu_state 1014 "0 0" 20 || fail "the saved A: image was not mounted again"
sleep 1
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at the second start: $(drv dialogs)"
command_box 1005 "QEL 486 Emulator - Boot failed" "$empty_sector"
box=$(command_box 1004 "QEL 486 Emulator - Boot failed" "$tried")
grep -qF "$goes_on" <<<"$box" && fail "the Boot failed box says a guest goes on"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end the second time"

ui_end
