#!/usr/bin/env bash
# Boot with no image mounted: the reason comes in a message box, which
# closes by its OK; the window stays, the guest does not run and Pause stays
# disabled. Boot Floppy asks for a floppy on A:, Boot HDD gives the
# machine's reason.
source "$(dirname "$0")/lib.sh"
ui_begin
printf '%s\r\n' "version=1" "floppy_a=" "hdd_c=" >"$settings_file"
ui_start

# Boot Floppy tells the user what to do in an information box; Boot HDD
# gives the machine's reason in the "Boot failed" box.
for case in "1005|QEL 486 Emulator - Boot Floppy|Mount a floppy image on A: first." \
  "1004|QEL 486 Emulator - Boot failed|Mount a floppy or HDD image first."; do
  IFS='|' read -r id caption reason <<<"$case"
  drv post "$MAIN_CLASS" "$id"
  box=$(drv wait-dialog "$caption" "$ui_wait_ms" | tr -d '\r') || die "no \"$caption\" message box for $id"
  echo "$box"
  grep -qF "$reason" <<<"$box" || fail "the box for $id does not say \"$reason\""
  shot "$QEL_UI_OUT/boot-failed-$id.png"
  drv dismiss "$caption" "$ui_wait_ms" >/dev/null || fail "the message box did not close"
  ui_wait 60 "the \"$caption\" box to go" dialog_gone "$caption" >/dev/null || fail "the message box stayed"
  drv find "$MAIN_CLASS" 1000 >/dev/null || die "the main window went with the message box"
  [ "$(menu_state 1006)" = "1 0" ] || fail "Pause is not greyed after a failed boot ($id)"
  grep -q '^Button|1006|Pause|1|0$' <<<"$(drv children "$MAIN_CLASS" | tr -d '\r')" \
    || fail "the Pause button is enabled after a failed boot ($id)"
done

ui_end
