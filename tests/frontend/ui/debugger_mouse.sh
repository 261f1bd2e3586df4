#!/usr/bin/env bash
# The debugger under the mouse: with FreeDOS paused, a click in the middle
# of the memory map opens the middle of RAM in the HEX editor and a click at
# its left end opens address 0; a right click on a listing row opens the
# row's menu, whose "Add breakpoint here" sets a breakpoint on that row
# (the menu then offers to remove it, and does), and whose "Copy assembly
# line" puts the row on the clipboard.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

LISTING=2113
BREAKPOINT_LIST=2134
MEMORY_ADDRESS=2140
MAP_STRIP=2161

listing() {
  drv list "$DBG" "$LISTING" | tr -d '\r'
}

# Right-clicks row ROW of the listing (counted from its top) and picks the
# menu's item INDEX (1 for the first) with the keyboard, as a user may.
listing_menu() {
  local row=$1 index=$2 x y w h keys=()
  read -r x y w h <<<"$(drv control-rect "$DBG" "$LISTING" | tr -d '\r')"
  local height
  height=$(drv item-height "$DBG" "$LISTING" | tr -d '\r')
  [ -n "$height" ] && [ "$height" -gt 0 ] || die "the listing gives no row height"
  # (--sync would wait for a move that never comes when the pointer is
  # already on the row.)
  xdotool mousemove $((x + w / 3)) $((y + 2 + row * height + height / 2)) sleep 0.2 click 3
  drv wait-shown "#32768" 1 "$ui_wait_ms" || { fail "no menu opened on listing row $row"; return 1; }
  for ((i = 0; i < index; ++i)); do keys+=(Down); done
  xdotool key --delay 80 "${keys[@]}" Return
  drv wait-shown "#32768" 0 "$ui_wait_ms" || fail "the listing menu stayed open"
}

boot_guest
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"
open_debugger
drv post "$DBG" 2101
wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"
focus_debugger

log "memory map: the middle, then the left end"
read -r x y w h <<<"$(drv control-rect "$DBG" "$MAP_STRIP" | tr -d '\r')"
[ -n "${h:-}" ] || die "the debugger has no memory map"
click_at $((x + w / 2)) $((y + h / 2))
# 16 MB of RAM: the middle lies about 8 MB in, give or take the border.
middle=$(wait_dbg_text "$MEMORY_ADDRESS" '^00[78][0-9A-F]{5}$' 10) ||
  fail "a click in the middle of the map opened $middle"
log "the middle of the map is $middle"
click_at "$x" $((y + h / 2))
left=$(wait_dbg_text "$MEMORY_ADDRESS" '^00000000$' 10) ||
  fail "a click at the left end of the map opened $left"

log "listing menu: add a breakpoint on the third row, then remove it"
drv post "$DBG" 2112  # back to the program counter
sleep 0.5
address=$(listing | sed -n 3p | cut -c3-10)
[[ "$address" =~ ^[0-9A-F]{8}$ ]] || die "the third listing row has no address: '$(listing | sed -n 3p)'"
listing_menu 2 4
breakpoints=$(drv list "$DBG" "$BREAKPOINT_LIST" | tr -d '\r')
[ "$breakpoints" = "$address" ] || fail "Add breakpoint here left the list at '$breakpoints', not $address"
listing_menu 2 4
[ -z "$(drv list "$DBG" "$BREAKPOINT_LIST" | tr -d '\r')" ] || fail "Remove breakpoint here left the breakpoint"

log "listing menu: copy the first row"
listing_menu 0 1
clip=$(drv clipboard | tr -d '\r')
[ "$clip" = "$(listing | head -n1)" ] || fail "the clipboard holds '$clip', not the first row"

ui_end
