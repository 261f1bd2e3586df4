#!/usr/bin/env bash
# File > Mount HDD C: with "Open as read-only" ticked in the open dialog:
# DOS, booted from the floppy, cannot write to C: (the disk answers its
# writes as write-protected), the image keeps every byte, the settings file
# keeps the choice with the image, and after a restart the saved C: comes
# back read-only. The hard disk is a small FAT16 disk made for the test.
source "$(dirname "$0")/lib.sh"
ui_begin
command -v mformat >/dev/null || die "mformat is not installed (scripts/install-deps.sh installs mtools)"
disk="$ui_work/c.img"
# 10 MiB: one FAT16 partition from sector 63 (16 heads, 63 sectors a track).
truncate -s 10M "$disk"
python3 - "$disk" <<'PY' || die "could not write the partition table"
import struct, sys
start, heads, spt = 63, 16, 63
count = 10 * 1024 * 1024 // 512 - start
def chs(lba):
    c, r = divmod(lba, heads * spt)
    h, s = divmod(r, spt)
    return bytes([h, ((c >> 2) & 0xC0) | (s + 1), c & 0xFF])
entry = bytes([0x80]) + chs(start) + bytes([0x04]) + chs(start + count - 1) + struct.pack('<II', start, count)
with open(sys.argv[1], 'r+b') as f:
    f.seek(446)
    f.write(entry)
    f.seek(510)
    f.write(b'\x55\xaa')
PY
mformat -i "$disk@@32256" -T 20417 -h 16 -s 63 -H 63 :: || die "mformat could not format the disk"
disk_sum=$(md5sum <"$disk")
write_settings

log "reference frame from the headless runner"
reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 4 >"$QEL_UI_OUT/reference-prompt.txt"

# Boots the floppy, writes to C: from DOS and waits for DOS's write-protect
# error.
write_is_refused() {
  local run=$1
  drv post "$MAIN_CLASS" 1005
  wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 "prompt-$run" || die "FreeDOS did not reach its prompt"
  focus_screen
  type_guest_line 'echo hello > c:\wp3.txt'
  wait_guest_text "write-$run" 'Error writing to drive C: .*write-protection violation' 60 ||
    fail "DOS's write to C: was not refused as write-protected ($run)"
}

ui_start
log "Mount HDD C: with Open as read-only ticked"
drv post "$MAIN_CLASS" 1002
ticked=$(drv dialog-check "Mount HDD image as C:" 1040 1 30000 | tr -d '\r') ||
  die "the open dialog has no Open as read-only box"
[ "$ticked" = 1 ] || die "the Open as read-only box did not take the tick"
drv choose-file "Mount HDD image as C:" "$(windows_path "$disk")" 30000 || die "the open dialog did not take the image"
wait_menu_state 1015 "0 0" 20 || fail "Eject HDD C: stays greyed after the mount"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came after the mount: $(drv dialogs)"
tr -d '\r' <"$settings_file" | grep -qx "hdd_c_read_only=1" || fail "the settings file does not keep the choice"
sleep 0.5
shot "$QEL_UI_OUT/mounted.png"  # the drive lamp's label marks the disk RO

write_is_refused first
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
tr -d '\r' <"$settings_file" | grep -qx "hdd_c=$(windows_path "$disk" | sed 's/\\/\\\\/g')" ||
  fail "the settings file does not name the image on C:"
tr -d '\r' <"$settings_file" | grep -qx "hdd_c_read_only=1" || fail "the choice was not saved at the end"
[ "$(md5sum <"$disk")" = "$disk_sum" ] || fail "the image changed under the read-only mount"

log "a restart mounts the saved C: read-only again"
ui_start
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at start-up: $(drv dialogs)"
write_is_refused restart
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end after the restart"
[ "$(md5sum <"$disk")" = "$disk_sum" ] || fail "the image changed after the restart"

ui_end
