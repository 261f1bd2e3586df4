#!/usr/bin/env bash
# File > Mount HDD D: with nothing on C:: the BIOS makes D: its first hard
# disk, so the box after the mount says DOS calls it C:, and the status
# strip's disk lamp says so too. Behind a C: image the same mount gives no
# box.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
truncate -s 10M "$ui_work/d.img"
truncate -s 10M "$ui_work/c.img"
ui_start

drv post "$MAIN_CLASS" 1011
drv choose-file "Mount HDD image as D:" "$(windows_path "$ui_work/d.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the image"
box=$(drv wait-dialog "QEL 486 Emulator - HDD D:" "$ui_wait_ms" | tr -d '\r') || die "no box after mounting D: alone"
echo "$box" >"$QEL_UI_OUT/d-alone-box.txt"
[[ "$box" == *"first hard disk: C: in DOS"* ]] || fail "the box does not say D: is C: in DOS: $box"
drv dismiss "QEL 486 Emulator - HDD D:" "$ui_wait_ms" >/dev/null || fail "the box did not close"
rect=$(screen_rect | tr -d '\r') || die "no screen child"
sleep 1
shot "$QEL_UI_OUT/d-alone.png"

drv post "$MAIN_CLASS" 1002
drv choose-file "Mount HDD image as C:" "$(windows_path "$ui_work/c.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the C: image"
drv post "$MAIN_CLASS" 1011
drv choose-file "Mount HDD image as D:" "$(windows_path "$ui_work/d.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the D: image again"
sleep 1
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came for D: behind a C: image: $(drv dialogs)"
sleep 1
shot "$QEL_UI_OUT/c-and-d.png"

# The status strip lies below the screen's bezel: its disk lamp's longer
# label draws more text there while D: stands alone.
# shellcheck disable=SC2086
ink=$(python3 - "$QEL_UI_OUT/d-alone.png" "$QEL_UI_OUT/c-and-d.png" $rect <<'PY'
import subprocess, sys
def dark_pixels(path, x, y, w, h):
    ppm = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    return sum(1 for b in ppm if b < 100)
x, y, w, h = map(int, sys.argv[3:7])
band = (x, y + h + 20, w, 50)
print(dark_pixels(sys.argv[1], *band), dark_pixels(sys.argv[2], *band))
PY
) || die "could not read the status strip"
read -r alone both <<<"$ink"
log "status strip ink: D: alone $alone, behind C: $both"
[ "$alone" -gt $((both + 100)) ] || fail "the status strip does not say D: is C: in DOS ($alone vs $both dark pixels)"

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
ui_end
