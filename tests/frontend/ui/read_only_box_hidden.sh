#!/usr/bin/env bash
# "Open as read-only" is offered only where it means something: the open
# dialogs of disk images on A:, C: and D: show it; the dialogs of states (in
# the main window and the debugger), trainer scans, blank images and ISO
# images hide it, and the folder browser has none.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

# Opens dialog CAPTION with command ID of window CLASS, checks whether it
# shows the read-only box (WANT 1 or 0) and cancels it.
check_box() {
  local class=$1 id=$2 caption=$3 want=$4 shown
  drv post "$class" "$id"
  shown=$(drv dialog-shown "$caption" 1040 "$ui_wait_ms" | tr -d '\r') || {
    fail "command $id opened no dialog \"$caption\""
    return
  }
  [ "$shown" = "$want" ] || fail "\"$caption\" shows the read-only box: $shown, want $want"
  drv press "$caption" 2 "$ui_wait_ms" || die "\"$caption\" did not close on Cancel"
}

check_box "$MAIN_CLASS" 1001 "Mount floppy image as A:" 1
check_box "$MAIN_CLASS" 1002 "Mount HDD image as C:" 1
check_box "$MAIN_CLASS" 1011 "Mount HDD image as D:" 1
check_box "$MAIN_CLASS" 1012 "Mount CD-ROM ISO image" 0
check_box "$MAIN_CLASS" 1100 "Create blank floppy image" 0
check_box "$MAIN_CLASS" 1150 "Create blank HDD image" 0
check_box "$MAIN_CLASS" 1008 "Load QEL 486 session state" 0

log "the folder browser"
drv post "$MAIN_CLASS" 1003
browser=$(ui_wait 60 "the folder browser among the dialogs" dialog_with_text \
  "Select the host folder to expose as virtual D:") || die "Map Folder opened no folder browser"
browser=$(head -n1 <<<"$browser" | cut -d'|' -f1)
[ "$(drv dialog-shown "$browser" 1040 | tr -d '\r')" = 0 ] || fail "the folder browser shows a read-only box"
drv press "$browser" 2 "$ui_wait_ms" || die "the folder browser did not close on Cancel"

# Saving needs a session.
boot_guest
check_box "$MAIN_CLASS" 1007 "Save QEL 486 session state" 0

log "the debugger's state and trainer dialogs"
open_debugger
check_box "$DBG" 2104 "Save QEL 486 session state" 0
check_box "$DBG" 2105 "Load QEL 486 session state" 0
check_box "$DBG" 2311 "Load QEL 486 trainer scan" 0

drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
ui_end
