#!/usr/bin/env bash
# A Load State that is refused changes nothing. In the main window a damaged
# file chosen while FreeDOS runs shows why it was refused, the guest runs
# on, and Save State still offers its dialog and writes the session; in the
# debugger a refused file leaves the patch list as it was.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

boot_guest
sleep 3

log "a damaged state in the main window"
printf 'QEL486ST\022' >"$ui_work/damaged.q486state"
drv post "$MAIN_CLASS" 1008
drv file-dialog "Load QEL 486 session state" "$(windows_path "$ui_work/damaged.q486state")" "$ui_wait_ms" ||
  die "the load dialog did not take the path"
box=$(drv dismiss "QEL 486 Emulator - Load State" "$ui_wait_ms") || die "the refused load showed no box"
[[ "$box" == *"Save-state file is too small."* ]] || fail "the refused load's box reads '$box'"
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || fail "the guest no longer runs after the refused load"
[ "$(drv text "$MAIN_CLASS" 1006 | tr -d '\r')" = "Pause" ] || fail "the Pause button changed after the refused load"

log "Save State still offers its dialog"
drv post "$MAIN_CLASS" 1007
drv file-dialog "Save QEL 486 session state" "$(windows_path "$ui_work")\\saved.q486state" "$ui_wait_ms" ||
  fail "Save State offered no dialog after the refused load"
drv dialogs | grep -q "Boot or load a session" && fail "Save State acts as if no session ran"
wait_file_complete "$ui_work/saved.q486state" || fail "Save State wrote no file"
[ "$(head -c 8 "$ui_work/saved.q486state")" = "QEL486ST" ] || fail "the saved file is no state"

log "the debugger's patch list survives a refused load"
open_debugger
drv post "$DBG" 2101  # Pause
wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"
write_first_hex_byte
patches=$(drv list "$DBG" 2334 | tr -d '\r')
[[ "$patches" == "[ON ] LIN 00090000  HEX editor page  "* ]] || fail "the patch list shows '$patches'"

drv post "$DBG" 2105
drv file-dialog "Load QEL 486 session state" "$(windows_path "$ui_work/damaged.q486state")" "$ui_wait_ms" || die "the open dialog did not take the path"
box=$(drv dismiss "Load state" "$ui_wait_ms") || die "the debugger's refused load showed no box"
[[ "$box" == *"Save-state file is too small."* ]] || fail "the debugger's refused load reads '$box'"
[ "$(drv list "$DBG" 2334 | tr -d '\r')" = "$patches" ] || fail "the refused load changed the patch list"
[[ "$(drv text "$DBG" 2185 | tr -d '\r')" == "State restored"* ]] && fail "the refused load cleared the search results"
wait_dbg_text 2100 '^PAUSED ' 5 >/dev/null || fail "the guest is no longer paused where it was"
shot "$QEL_UI_OUT/after-refused-load.png"

ui_end
