#!/usr/bin/env bash
# File > Eject Floppy A: takes the saved A: image out: the eject item greys,
# the status text says so, and the settings file names no A: image any
# more, at once. An ISO mounted as E: is in the settings file while its box
# is still open, and the status text names it. A C: image the settings name
# but that is gone gives the saved-media box once.
# With A: empty and a bootable disk on D:, Boot Floppy says to mount a
# floppy and boots nothing; Boot HDD boots the disk.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
disk="$ui_work/d.img"
cp "$QEL_GUEST_IMAGE" "$disk" || die "cannot copy the guest image"
iso="$ui_work/disc.iso"
truncate -s 40960 "$iso" || die "cannot make the ISO image"
write_settings "hdd_c=C:\\no-such-disk.img" "hdd_d=$(windows_path "$disk")"
ui_start

drv dismiss "QEL 486 Emulator - Saved media" "$ui_wait_ms" || fail "no saved-media box for the missing C: image"
wait_menu_state 1014 "0 0" 20 || fail "Eject Floppy A: is greyed though A: holds the saved image"
drv post "$MAIN_CLASS" 1014
wait_menu_state 1014 "1 0" 20 || fail "Eject Floppy A: is not greyed after the eject"
wait_control_text "$MAIN_CLASS" 1030 '^Ejected floppy A:$' 10 || fail "the status text does not tell the eject"
grep -q "^floppy_a="$'\r'"\?$" "$settings_file" || fail "the eject is not in the settings file at once"

log "an ISO on E:"
drv post "$MAIN_CLASS" 1012
drv choose-file "Mount CD-ROM ISO image" "$(windows_path "$iso")" "$ui_wait_ms" || die "the open dialog did not take the ISO"
drv wait-dialog "QEL 486 Emulator - CD-ROM mounted" "$ui_wait_ms" >/dev/null || die "no box for the mounted ISO"
tr -d '\r' <"$settings_file" | grep -qxF "cdrom_iso=$(windows_path "$iso")" ||
  fail "the ISO is not in the settings file while its box is open"
drv dismiss "QEL 486 Emulator - CD-ROM mounted" "$ui_wait_ms" >/dev/null || fail "the ISO's box did not close"
wait_control_text "$MAIN_CLASS" 1030 '^Mounted disc\.iso as CD-ROM E:$' 10 || fail "the status text does not name the ISO"

log "Boot Floppy with A: empty"
drv post "$MAIN_CLASS" 1005
box=$(drv dismiss "QEL 486 Emulator - Boot Floppy" "$ui_wait_ms" | tr -d '\r') || die "Boot Floppy with A: empty gave no box"
[[ "$box" == *"Mount a floppy image on A: first."* ]] || fail "the box reads '$box'"
sleep 2
[ "$(menu_state 1006)" = "1 0" ] || fail "Boot Floppy with A: empty booted the hard disk"
drv dialogs | grep -q "QEL 486 Emulator" && fail "a second box came: $(drv dialogs)"
drv post "$MAIN_CLASS" 1004
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || fail "Boot HDD did not boot the disk on D:"

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
grep -q "^floppy_a="$'\r'"\?$" "$settings_file" || fail "floppy_a still names an image after the eject"
grep -qF 'hdd_c=C:\no-such-disk.img' "$settings_file" || fail "the missing C: path was not kept"

ui_end
