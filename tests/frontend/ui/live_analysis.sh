#!/usr/bin/env bash
# The Live Analysis page as a user meets it: FreeDOS boots to its prompt,
# DEBUG opens the debugger, a click on the "Live Analysis" tab shows the
# page, and while the guest runs the page fills itself with the processes
# it finds (the shell, COMMAND, among them) and the process chooser with
# their names. Paused, the shell's row stays selected through the page's
# own refreshes, Go To on it shows its memory in the HEX editor (turning
# to the first page, as the list stands in the editor's place), and the
# strings view finds the shell's COMSPEC.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

TABS=2170
LIVE_VIEW=2320
LIVE_REFRESH=2321
LIVE_LIST=2324
LIVE_GOTO=2325
PROCESS_COMBO=2326
LIVE_STATUS=2335
BREAKPOINT_LIST=2134
MEMORY_ADDRESS=2140

# The "visible" flag of control ID in the debugger's child list.
visible() {
  drv children "$DBG" | tr -d '\r' | awk -F'|' -v id="$1" '$2 == id { print $4; exit }'
}

# Prints the first row of the live list that matches the extended regular
# expression, with its number before a colon, and succeeds; with no such
# row it prints all of them and fails.
live_row() {
  local rows
  rows=$(drv rows "$DBG" "$LIVE_LIST" | tr -d '\r')
  grep -nEm1 -- "$1" <<<"$rows" || { echo "$rows"; return 1; }
}

# Waits until a row of the live list matches the extended regular
# expression, or the time-out (seconds) passes; prints that row, or on a
# failure all the rows last read.
wait_live_row() {
  local row
  row=$(ui_wait "$2" "a live row matching '$1'" live_row "$1") || { echo "$row"; return 1; }
  echo "${row#*:}"
}

# Prints the "visible" flag of control ID and succeeds when it is set.
is_shown() {
  local flag
  flag=$(visible "$1")
  echo "$flag"
  [ "$flag" = 1 ]
}

boot_guest
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"

log "DEBUG, then a click on the Live Analysis tab"
open_debugger
wait_dbg_text 2100 '^RUNNING' 10 >/dev/null || fail "the status line does not show the running text"
[ "$(visible "$LIVE_LIST")" = 0 ] || fail "the live list shows before its tab is chosen"
[ "$(visible "$BREAKPOINT_LIST")" = 1 ] || fail "the CPU page's breakpoint list is not shown at first"
views=$(drv list "$DBG" "$LIVE_VIEW" | tr -d '\r')
[ "$(head -n1 <<<"$views")" = "Processes / tasks" ] || fail "the first view is '$(head -n1 <<<"$views")'"
read -r x y w h <<<"$(drv tab-rect "$DBG" "$TABS" 3 | tr -d '\r')"
[ -n "${h:-}" ] || die "the debugger has no fourth tab"
focus_debugger
click_at $((x + w / 2)) $((y + h / 2))
ui_wait 60 "the live list shown" is_shown "$LIVE_LIST" >/dev/null ||
  die "the click on the Live Analysis tab did not show the page"
[ "$(visible "$BREAKPOINT_LIST")" = 0 ] || fail "the CPU page's breakpoint list stays shown on the Live Analysis page"

log "the page refreshes itself while the guest runs"
row=$(wait_live_row '^. DOS     COMMAND' 20) || die "the running guest's shell was not listed"
echo "$row"
wait_control_text "$DBG" "$LIVE_STATUS" 'process/task identities: .*[1-9][0-9]* DOS PSP' 10 >/dev/null ||
  fail "the status does not count the DOS processes"
chooser=$(drv list "$DBG" "$PROCESS_COMBO" | tr -d '\r')
grep -q 'COMMAND' <<<"$chooser" || fail "the process chooser does not offer COMMAND: $chooser"

log "Pause, then Go To on the shell's row"
drv post "$DBG" 2101
wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"
drv post "$DBG" "$LIVE_REFRESH"
# The rows read are to be Refresh's own, not those listed while the guest
# ran; nothing on the page shows that Refresh has run, so it has a moment.
sleep 1
row=$(ui_wait 60 "the shell's row after Refresh" live_row '^. DOS     COMMAND') ||
  die "after Refresh the shell's row is gone"
index=${row%%:*}
start=$(sed -E 's/.* PHYS=([0-9A-F]{8})-.*/\1/' <<<"${row#*:}")
[[ "$start" =~ ^[0-9A-F]{8}$ ]] || die "the shell's row names no memory block"
drv pick-row "$DBG" "$LIVE_LIST" $((index - 1)) || die "the shell's row could not be selected"
# The page refreshes itself every 1.5 s while it is shown, paused or not;
# the user's row stays selected through it.
sleep 3.5
drv post "$DBG" "$LIVE_GOTO"
expected=$(printf '%08X' $((0x$start & ~0xF)))
wait_dbg_text "$MEMORY_ADDRESS" "^$expected\$" 10 >/dev/null ||
  fail "Go To did not open the shell's block at $expected in the HEX editor"
# The result list stood in the HEX editor's place; Go To turns to the
# first page, where the HEX editor shows the block.
[ "$(visible 2148)" = 1 ] || fail "after Go To the HEX editor is not shown"
[ "$(visible "$LIVE_LIST")" = 0 ] || fail "after Go To the live list still covers the HEX editor"

log "the strings view finds the shell's COMSPEC"
drv select "$DBG" "$LIVE_VIEW" 5 >/dev/null
wait_live_row 'COMSPEC=' 20 >/dev/null || fail "the strings view does not find COMSPEC"

ui_end
