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

# The dark pixels in picture FILE of the band of the status strip below the
# screen's bezel, the screen child's rectangle in rect: the disk lamp's
# label draws more text there while D: stands alone.
strip_ink() {
  # shellcheck disable=SC2086
  python3 - "$1" $rect <<'PY'
import subprocess, sys
x, y, w, h = map(int, sys.argv[2:6])
band = subprocess.run(["convert", sys.argv[1], "-crop", f"{w}x50+{x}+{y + h + 20}", "-depth", "8", "gray:-"],
                      capture_output=True, check=True).stdout
print(sum(1 for b in band if b < 100))
PY
}

# Takes a picture as FILE and prints its strip's ink; succeeds when that is
# the ink of the probe before, as the strip is painted and holds still.
strip_still() {
  local ink before=""
  shot "$1" || { echo "no screenshot"; return 1; }
  ink=$(strip_ink "$1") || { echo "could not read the status strip"; return 1; }
  echo "$ink"
  [ -f "$ui_work/strip-ink" ] && before=$(<"$ui_work/strip-ink")
  echo "$ink" >"$ui_work/strip-ink"
  [ "$ink" = "$before" ]
}

# Takes a picture as FILE and prints its strip's ink; succeeds when the ink
# is well below ALONE, D:'s lamp no longer standing alone.
strip_below() {
  local ink
  shot "$1" || { echo "no screenshot"; return 1; }
  ink=$(strip_ink "$1") || { echo "could not read the status strip"; return 1; }
  echo "$ink"
  [ "$2" -gt $((ink + 100)) ]
}

drv post "$MAIN_CLASS" 1011
drv choose-file "Mount HDD image as D:" "$(windows_path "$ui_work/d.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the image"
box=$(drv wait-dialog "QEL 486 Emulator - HDD D:" "$ui_wait_ms" | tr -d '\r') || die "no box after mounting D: alone"
echo "$box" >"$QEL_UI_OUT/d-alone-box.txt"
[[ "$box" == *"first hard disk: C: in DOS"* ]] || fail "the box does not say D: is C: in DOS: $box"
drv dismiss "QEL 486 Emulator - HDD D:" "$ui_wait_ms" >/dev/null || fail "the box did not close"
rect=$(screen_rect | tr -d '\r') || die "no screen child"
alone=$(ui_wait_pause=0.5 ui_wait 60 "the status strip with D: alone, holding still" strip_still \
  "$QEL_UI_OUT/d-alone.png") || die "the status strip did not hold still"

drv post "$MAIN_CLASS" 1002
drv choose-file "Mount HDD image as C:" "$(windows_path "$ui_work/c.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the C: image"
drv post "$MAIN_CLASS" 1011
drv choose-file "Mount HDD image as D:" "$(windows_path "$ui_work/d.img")" "$ui_wait_ms" ||
  die "the open dialog did not take the D: image again"
# A box would come at once; the pause lets it come before the check.
sleep 1
boxes=$(drv dialogs | tr -d '\r')
[ -z "$boxes" ] || fail "a box came for D: behind a C: image: $boxes"
both=$(ui_wait 60 "the status strip with C: and D:" strip_below "$QEL_UI_OUT/c-and-d.png" "$alone")
status=$?
log "status strip ink: D: alone $alone, behind C: $both"
[ "$status" -eq 0 ] || fail "the status strip does not say D: is C: in DOS ($alone vs $both dark pixels)"

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
ui_end
