#!/usr/bin/env bash
# The live debugger as a user drives it: FreeDOS boots, DEBUG opens the
# debugger, Pause stops the guest with "Manual break" and a 96-row listing at
# the program counter, Step moves the counter, a breakpoint on the idle loop
# is hit after Continue, a byte edited in the HEX page is undone and redone
# in the Patches list, a trainer scan narrows on a byte and freezes it, a
# listing line is copied to the clipboard, a state saved in the debugger
# is named on its status line and loads back, and a damaged one is refused
# with its reason.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

listing() {
  drv list "$DBG" 2113 | tr -d '\r'
}

boot_guest
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"

log "DEBUG"
open_debugger
wait_dbg_text 2100 '^RUNNING - breakpoints remain active' 10 >/dev/null || fail "the status line does not show the running text"

log "Pause"
drv post "$DBG" 2101
status=$(wait_dbg_text 2100 '^PAUSED  PC .*\|  Manual break  \[REAL\]  \[FOLLOW PC\]$' 20) ||
  die "Pause did not show the paused text with Manual break"
echo "$status"
rows=$(listing)
[ "$(echo "$rows" | wc -l)" -eq 96 ] || fail "the listing has $(echo "$rows" | wc -l) rows, not 96"
first=$(echo "$rows" | head -n1)
pc=$(echo "$status" | sed -E 's/.* linear ([0-9A-F]{8}) .*/\1/')
[[ "$first" == "> $pc  "* ]] || fail "the listing does not start at the program counter $pc: '$first'"
regs=$(drv text "$DBG" 2119 | tr -d '\r')
[[ "$regs" == EAX=* ]] || fail "the register panel is empty: '$regs'"

log "Step"
insns=$(echo "$status" | sed -E 's/.* insns ([0-9]+).*/\1/')
drv post "$DBG" 2103
status2=$(wait_dbg_text 2100 "insns $((insns + 1))" 10) || fail "Step did not execute one instruction"
pc2=$(echo "$status2" | sed -E 's/.* linear ([0-9A-F]{8}) .*/\1/')
[ "$(listing | head -n1 | cut -c3-10)" = "$pc2" ] || fail "after Step the listing does not start at $pc2"

log "the register panel keeps what the user types"
drv set-text "$DBG" 2121 "00001234"
sleep 1
[ "$(drv text "$DBG" 2121 | tr -d '\r')" = "00001234" ] || fail "the status refresh overwrote the register value being typed"

log "breakpoint at $pc2 (the idle loop), then Continue"
drv set-text "$DBG" 2130 "$pc2"
drv post "$DBG" 2131
[ "$(drv list "$DBG" 2134 | tr -d '\r')" = "$pc2" ] || fail "the breakpoint list does not show $pc2"
drv post "$DBG" 2102
wait_dbg_text 2100 "Breakpoint hit at linear $pc2" 30 >/dev/null || fail "the breakpoint at $pc2 was not reported"
drv post "$DBG" 2132  # Remove the selected breakpoint
[ -z "$(drv list "$DBG" 2134 | tr -d '\r')" ] || fail "Remove left the breakpoint in the list"

log "HEX editor: edit, undo, redo"
write_first_hex_byte
old=$hex_old
new=$hex_new
patch=$(drv list "$DBG" 2334 | tr -d '\r')
[[ "$patch" == "[ON ] LIN 00090000  HEX editor page  [$old "* ]] || fail "the patch list shows '$patch'"
drv post "$DBG" 2330
wait_dbg_text 2143 "^$old " 10 >/dev/null || fail "Undo did not restore $old"
[[ "$(drv list "$DBG" 2334 | tr -d '\r')" == "[OFF] "* ]] || fail "Undo did not mark the patch OFF"
drv post "$DBG" 2331
wait_dbg_text 2143 "^$new " 10 >/dev/null || fail "Redo did not write $new again"

log "RAM search"
drv set-text "$DBG" 2144 "00090100"
drv set-text "$DBG" 2145 "51 45 4C 34 38 36 5A 5A"
drv post "$DBG" 2146
drv set-text "$DBG" 2181 "'QEL486ZZ'"
drv post "$DBG" 2182
wait_dbg_text 2185 '^ASCII "QEL486ZZ"  \|  1 match$' 30 >/dev/null || fail "the search did not find the written text once"
[ "$(drv list "$DBG" 2183 | tr -d '\r')" = "P:00090100" ] || fail "the search result row is wrong"
drv post "$DBG" 2184
wait_dbg_text 2140 '^00090100$' 10 >/dev/null || fail "Go to result did not open the HEX editor at 00090100"

log "trainer: new scan, next value, freeze"
drv set-text "$DBG" 2144 "00090010"
drv set-text "$DBG" 2145 "A7"
drv post "$DBG" 2146
drv set-text "$DBG" 2300 "167"
drv post "$DBG" 2301
wait_dbg_text 2312 '^Sequence: 167   \|   candidates: [0-9]+' 30 || fail "New scan did not report its candidates"
drv set-text "$DBG" 2145 "3C"
drv post "$DBG" 2146
drv set-text "$DBG" 2300 "0x3C"
drv post "$DBG" 2302
wait_dbg_text 2312 '^Sequence: 167 -> 60   \|   candidates: 1   \|   freezes: 0$' 30 || fail "Next value did not narrow to one candidate"
[[ "$(drv list "$DBG" 2303 | tr -d '\r')" == "P:00090010   = 60 / 0x3C" ]] || fail "the candidate row is wrong"
drv post "$DBG" 2307
wait_dbg_text 2312 'freezes: 1$' 10 >/dev/null || fail "Freeze did not add a freeze"
[[ "$(drv list "$DBG" 2303 | tr -d '\r')" == *"[FROZEN=99 / 0x63]" ]] || fail "the candidate row does not show the freeze"
drv post "$DBG" 2309
wait_dbg_text 2312 'freezes: 0$' 10 >/dev/null || fail "Clear freezes left a freeze"

log "copy an assembly line"
drv post "$DBG" 2112  # PC
sleep 0.5
drv select "$DBG" 2113 0
sleep 0.3
drv post "$DBG" 2210
clip=$(drv clipboard | tr -d '\r')
[ "$clip" = "$(listing | head -n1)" ] || fail "the clipboard holds '$clip'"

log "hold Step down"
# The instruction count on the status line.
insns() {
  drv text "$DBG" 2100 | tr -d '\r' | sed -nE 's/.* insns ([0-9]+).*/\1/p'
}
# Prints how many instructions ran since BEFORE and succeeds from three on.
stepped_thrice() {
  local now
  now=$(insns)
  echo "$((${now:-$1} - $1))"
  [ "${now:-$1}" -ge $(($1 + 3)) ]
}
focus_debugger
before=$(insns)
[ -n "$before" ] || die "the status line counts no instructions"
read -r x y w h <<<"$(drv control-rect "$DBG" 2103 | tr -d '\r')"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) sleep 0.2
# A click alone steps once; the repeat adds a step every 30 ms after the
# first 250 ms, as fast as the window can redraw under Wine. The button is
# held until the third step shows (a busy host redraws slowly).
xdotool mousedown 1
ran=0
ran=$(ui_wait 60 "instructions stepped with Step held" stepped_thrice "$before") ||
  fail "holding Step down stepped only $ran times"
xdotool mouseup 1
log "holding Step ran $ran instructions"

log "save and load a state"
state="$ui_work/debug.q486state"
drv post "$DBG" 2104
drv file-dialog "Save QEL 486 session state" "$(windows_path "$ui_work")\\debug.q486state" "$ui_wait_ms" || fail "the save dialog did not take the path"
wait_file_complete "$state" || fail "Save State wrote no file"
# The status line says where the state went, by the file's name alone.
wait_dbg_text 2100 '^State saved to debug\.q486state$' 10 >/dev/null ||
  fail "Save State did not say so on the status line"
rm -f "$settings_file"
drv post "$DBG" 2105
drv file-dialog "Load QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" || fail "the open dialog did not take the path"
wait_dbg_text 2185 '^State restored' 20 >/dev/null || fail "Load State did not clear the search results"
wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || fail "the loaded state is not paused"
# The scan stays, as after the main window's Load State.
[[ "$(drv list "$DBG" 2303 | tr -d '\r')" == "P:00090010   = 60 / 0x3C"* ]] ||
  fail "Load State did not keep the trainer's candidate: '$(drv list "$DBG" 2303 | tr -d '\r')'"
drv dialogs | grep -q "Load state" && fail "Load State reported a failure"
[ -s "$settings_file" ] || fail "the main window did not adopt the loaded state (no settings written)"

log "a failed load says why"
printf 'not a state' >"$ui_work/broken.q486state"
drv post "$DBG" 2105
drv file-dialog "Load QEL 486 session state" "$(windows_path "$ui_work/broken.q486state")" "$ui_wait_ms" || fail "the open dialog did not take the path"
box=$(drv dismiss "Load state" "$ui_wait_ms") || fail "a failed load showed no box"
[[ "$box" == *"Not a QEL 486 save-state file."* ]] || fail "the failed load's box reads '$box'"
shot "$QEL_UI_OUT/debugger.png"

ui_end
