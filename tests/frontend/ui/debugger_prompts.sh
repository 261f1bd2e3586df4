#!/usr/bin/env bash
# The debugger's prompts and messages as a user meets them, FreeDOS paused:
# on the Live Analysis page "Current" selects the process the chooser marks
# "[CURRENT]"; a status message ("Patch contains no byte changes.") is still
# there a second later, over the window's own refresh, and goes with the
# next click;
# Force JMP and Retarget with no listing row selected say what to select;
# "Enter new destination..." on a short JMP puts the JMP's destination into
# the target field with its text selected and the keyboard there, and a
# typed destination and Enter retarget the JMP.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

STATUS=2100
LISTING_ADDRESS=2110
LISTING=2113
TARGET=2117
MEMORY_ADDRESS=2140
WRITE_ADDRESS=2144
WRITE_BYTES=2145
PATCH_LIST=2334
TABS=2170
PROCESS_COMBO=2326
LIVE_STATUS=2335

listing() {
  drv list "$DBG" "$LISTING" | tr -d '\r'
}

# Prints the listing's first row and succeeds when it holds TEXT.
first_row_holds() {
  local row
  row=$(listing | head -n1)
  echo "$row"
  [[ "$row" == *"$1"* ]]
}

# Prints the process chooser's first row that matches the pattern (further
# arguments are grep's options: -n gives its number) and succeeds; with no
# such row it prints all of them and fails.
chooser_row() {
  local rows
  rows=$(drv list "$DBG" "$PROCESS_COMBO" | tr -d '\r')
  grep "${@:2}" -m1 -- "$1" <<<"$rows" || { echo "$rows"; return 1; }
}

# Prints the chooser's text and succeeds when it is TEXT.
chooser_text_is() {
  local text
  text=$(drv text "$DBG" "$PROCESS_COMBO" | tr -d '\r')
  echo "$text"
  [ "$text" = "$1" ]
}

boot_guest
# The shell is to run before the pause, for the chooser to offer COMMAND.
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"
open_debugger
drv post "$DBG" 2101
wait_dbg_text "$STATUS" '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"

log "Current selects the process the chooser marks [CURRENT]"
read -r x y w h <<<"$(drv tab-rect "$DBG" "$TABS" 3 | tr -d '\r')"
[ -n "${h:-}" ] || die "the debugger has no fourth tab"
click_at $((x + w / 2)) $((y + h / 2))
drv post "$DBG" 2321  # Refresh
command=$(ui_wait 60 "the chooser's COMMAND" chooser_row 'COMMAND  \| PSP=[0-9A-F]{4}' -E) ||
  die "the chooser does not offer COMMAND: $command"
# Where the idle guest stops is the BIOS's affair; the program counter is
# put into the shell's block, so the shell owns the processor.
psp=${command##*PSP=}
psp=${psp:0:4}
drv select "$DBG" 2120 8 >/dev/null  # EIP
drv set-text "$DBG" 2121 "00000100"
drv post "$DBG" 2122
drv select "$DBG" 2120 10 >/dev/null  # CS
drv set-text "$DBG" 2121 "$psp"
drv post "$DBG" 2122
wait_dbg_text "$STATUS" "^PAUSED  PC $psp:00000100" 10 >/dev/null || die "Set register did not move the PC into COMMAND"
drv post "$DBG" 2321
current=$(ui_wait 60 "the chooser's [CURRENT] row" chooser_row '^\[CURRENT\] ' -n) ||
  die "no process was marked [CURRENT]: $current"
index=$(( ${current%%:*} - 1 ))
count=$(drv list "$DBG" "$PROCESS_COMBO" | tr -d '\r' | wc -l)
other=0
[ "$index" -eq 0 ] && other=$((count > 1 ? 1 : 0))
drv select "$DBG" "$PROCESS_COMBO" "$other" >/dev/null
sleep 1
drv post "$DBG" 2327
chosen=$(ui_wait 60 "the chooser after Current" chooser_text_is "${current#*:}") ||
  fail "Current selected '$chosen', not '${current#*:}'"
[[ "$(drv text "$DBG" "$LIVE_STATUS" | tr -d '\r')" == "No discovered process/task"* ]] &&
  fail "Current said no process owns the processor"
log "a status message stays over the refresh"
drv set-text "$DBG" "$MEMORY_ADDRESS" "00090000"
drv post "$DBG" 2142
wait_dbg_text 2150 '^00090000' 10 >/dev/null || fail "Refresh did not load the page at 00090000"
drv post "$DBG" 2148  # Apply HEX on the page as it is
wait_dbg_text "$STATUS" '^Patch contains no byte changes\.$' 10 >/dev/null || fail "an unchanged page did not say so"
sleep 1.5
status=$(drv text "$DBG" "$STATUS" | tr -d '\r')
[ "$status" = "Patch contains no byte changes." ] || fail "the message did not stay: '$status'"
drv post "$DBG" 2112  # PC: the user's next action
wait_dbg_text "$STATUS" '^PAUSED ' 10 >/dev/null || fail "the message stayed after the next click"

log "a short JMP to edit: EB 00 at 9000:0200"
# 16-bit destinations wrap inside the code segment, so the JMP is put into
# the code segment: CS := 9000h (the guest is not resumed after this).
drv select "$DBG" 2120 10 >/dev/null  # CS
drv set-text "$DBG" 2121 "9000"
drv post "$DBG" 2122
wait_dbg_text "$STATUS" '^PAUSED  PC 9000:' 10 >/dev/null || die "Set register did not load CS"
drv set-text "$DBG" "$WRITE_ADDRESS" "00090200"
drv set-text "$DBG" "$WRITE_BYTES" "EB 00 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90"
drv post "$DBG" 2146
drv set-text "$DBG" "$LISTING_ADDRESS" "00090200"
drv post "$DBG" 2111
row=$(ui_wait 60 "the listing's first row" first_row_holds "JMP 00090202h") ||
  die "the listing does not show the JMP: '$row'"

log "Force JMP and Retarget with no row selected"
drv select "$DBG" "$LISTING" -1 >/dev/null
sleep 0.3
drv post "$DBG" 2116
box=$(drv dismiss "QEL 486 Debugger" "$ui_wait_ms") || fail "Force JMP with no row showed no box"
[[ "$box" == *"Select the instruction to replace first."* ]] || fail "Force JMP's box reads '$box'"
drv post "$DBG" 2115
box=$(drv dismiss "QEL 486 Debugger" "$ui_wait_ms") || fail "Retarget with no row showed no box"
[[ "$box" == *"Select a branch, jump or call instruction first."* ]] || fail "Retarget's box reads '$box'"

log "Enter new destination..., a typed destination and Enter"
focus_debugger
read -r x y w h <<<"$(drv control-rect "$DBG" "$LISTING" | tr -d '\r')"
height=$(drv item-height "$DBG" "$LISTING" | tr -d '\r')
[ -n "$height" ] && [ "$height" -gt 0 ] || die "the listing gives no row height"
xdotool mousemove $((x + w / 3)) $((y + 2 + height / 2)) sleep 0.2 click 3
drv wait-shown "#32768" 1 "$ui_wait_ms" || die "no menu opened on the JMP's row"
# Copy, HEX, comment, breakpoint, incoming xref, follow, NOP, pick, enter.
xdotool key --delay 80 Down Down Down Down Down Down Down Down Down Return
drv wait-shown "#32768" 0 "$ui_wait_ms" || fail "the listing menu stayed open"
wait_dbg_text "$STATUS" '^Enter a new HEX destination in the target field and press ENTER\.$' 10 >/dev/null ||
  fail "Enter new destination did not prompt"
target=$(drv text "$DBG" "$TARGET" | tr -d '\r')
[ "$target" = "00090202" ] || fail "the target field holds '$target', not the JMP's destination"
sleep 1
[[ "$(drv text "$DBG" "$STATUS" | tr -d '\r')" == "Enter a new HEX destination"* ]] ||
  fail "the prompt did not stay on the status line"
# The field has the keyboard with its text selected: typing replaces it.
xdotool type --delay 60 "00090210"
xdotool key Return
row=$(ui_wait 60 "the listing's first row" first_row_holds "JMP 00090210h") ||
  fail "Enter did not retarget the JMP: '$row'"
patch=$(drv list "$DBG" "$PATCH_LIST" | tr -d '\r' | tail -n1)
[[ "$patch" == *"Retarget 00090200 -> 00090210"* ]] || fail "the patch list does not hold the retarget: '$patch'"

shot "$QEL_UI_OUT/debugger_prompts.png"

ui_end
