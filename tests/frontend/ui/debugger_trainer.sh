#!/usr/bin/env bash
# The trainer on a real guest counter: a small program on a copy of the
# FreeDOS floppy counts "lives" down from 200 at every key. Scans for 200,
# 199 and 198, each after a key typed into the running guest, narrow the
# candidates to the counter; a freeze holds it at 99 through the next key;
# the scan file saves the scan and the freeze (the status line names the
# file) and loads them back; and the main window's Reset leaves the freeze
# acting and the list showing it, as does the debugger's Load State.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin

for tool in nasm mcopy; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done
cat >"$ui_work/lives.asm" <<'ASM'
  org 100h
  mov byte [lives], 200
wait_key:
  mov ah, 0
  int 16h
  cmp al, 'q'
  je done
  dec byte [lives]
  jmp wait_key
done:
  ret
lives: db 0
ASM
nasm -f bin -o "$ui_work/LIVES.COM" "$ui_work/lives.asm" || die "nasm failed"
cp "$QEL_GUEST_IMAGE" "$ui_work/guest.img"
mcopy -i "$ui_work/guest.img" "$ui_work/LIVES.COM" ::LIVES.COM || die "mcopy failed"
QEL_GUEST_IMAGE="$ui_work/guest.img" write_settings
ui_start

# Keys go to the guest as key messages to the screen child of the main
# window, which passes them on while the guest runs.
type_keys() {
  drv keys "$SCREEN_CLASS" "$MAIN_CLASS" "$@" || fail "the keys $* were not posted"
  sleep 0.5
}

pause_guest() {
  drv post "$DBG" 2101
  wait_dbg_text 2100 '^PAUSED ' 20 >/dev/null || die "Pause did not stop the guest"
}

boot_guest
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"
type_keys l i v e s Return
open_debugger

pause_guest
drv set-text "$DBG" 2300 "200"
drv post "$DBG" 2301
wait_dbg_text 2312 '^Sequence: 200   \|' 30 || die "New scan did not finish"
for value in 199 198; do
  drv post "$DBG" 2102
  type_keys space
  pause_guest
  drv set-text "$DBG" 2300 "$value"
  drv post "$DBG" 2302
  wait_dbg_text 2312 "-> $value   \\|" 30 || die "Next value $value did not finish"
done
status=$(drv text "$DBG" 2312 | tr -d '\r')
count=$(echo "$status" | sed -E 's/.*candidates: ([0-9]+).*/\1/')
[ "$count" -ge 1 ] && [ "$count" -le 3 ] || fail "the scan did not narrow to the counter: '$status'"
first=$(drv list "$DBG" 2303 | tr -d '\r' | head -n1)
address=${first:2:8}
log "counter candidate $address"

drv post "$DBG" 2307  # Freeze at the patch value field's 99
wait_dbg_text 2312 'freezes: 1$' 10 >/dev/null || fail "Freeze did not add a freeze"
drv post "$DBG" 2102
type_keys space
pause_guest
drv set-text "$DBG" 2140 "$address"
drv post "$DBG" 2142
wait_dbg_text 2150 "^$address" 10 >/dev/null || fail "Refresh did not load the page at $address"
hex=$(drv text "$DBG" 2143 | tr -d '\r')
[ "${hex:0:2}" = 63 ] || fail "the frozen counter reads ${hex:0:2}, not 63"

log "save and load the scan file"
scan="$ui_work/lives.q486trainer"
drv post "$DBG" 2310
drv file-dialog "Save QEL 486 trainer scan" "$(windows_path "$ui_work")\\lives.q486trainer" "$ui_wait_ms" || fail "the save dialog did not take the path"
wait_file_complete "$scan" || fail "the scan file was not written"
status=$(wait_dbg_text 2100 '^Scan saved to lives\.q486trainer$' 10) ||
  fail "Save scan did not name its file on the status line: '$status'"
head -n 3 "$scan" | tr '\n' ' '
echo
grep -qx "ADDR=$address" "$scan" || fail "the scan file has no ADDR=$address line"
grep -qx "FREEZE=$address,63" "$scan" || fail "the scan file has no freeze line"
drv post "$DBG" 2309
wait_dbg_text 2312 'freezes: 0$' 10 >/dev/null || fail "Clear freezes left a freeze"
drv post "$DBG" 2311
drv file-dialog "Load QEL 486 trainer scan" "$(windows_path "$scan")" "$ui_wait_ms" || fail "the open dialog did not take the path"
wait_dbg_text 2312 "candidates: $count   .*freezes: 1$" 10 >/dev/null || fail "Load scan did not restore the scan and the freeze"
drv dialogs | grep -q "^Trainer" && fail "the trainer reported a failure: $(drv dialogs)"

# What the list shows is what acts: the machine built anew by Reset keeps
# the freeze, which holds the counter's byte from the start.
log "Reset keeps the freeze acting"
frozen_row() { drv list "$DBG" 2303 | tr -d '\r' | grep "^P:$address"; }
[[ "$(frozen_row)" == *"[FROZEN=99 / 0x63]" ]] || fail "before Reset the counter's row reads '$(frozen_row)'"
drv post "$MAIN_CLASS" 1009
wait_dbg_text 2100 '^RUNNING' 20 >/dev/null || die "the guest did not run again after Reset"
pause_guest
status=$(wait_dbg_text 2312 'freezes: 1$' 10) || fail "after Reset the trainer says '$status'"
[[ "$(frozen_row)" == *"[FROZEN=99 / 0x63]" ]] || fail "after Reset the counter's row reads '$(frozen_row)'"
drv set-text "$DBG" 2140 "$address"
drv post "$DBG" 2142
wait_dbg_text 2150 "^$address" 10 >/dev/null || fail "Refresh did not load the page at $address"
hex=$(drv text "$DBG" 2143 | tr -d '\r')
[ "${hex:0:2}" = 63 ] || fail "after Reset the frozen counter reads ${hex:0:2}, not 63"

# The debugger's Load State keeps the scan and the freeze's row, as the
# main window's does.
log "the debugger's Load State keeps the frozen row"
state="$ui_work/lives.q486state"
drv post "$DBG" 2104
drv file-dialog "Save QEL 486 session state" "$(windows_path "$ui_work")\\lives.q486state" "$ui_wait_ms" || fail "the save dialog did not take the path"
wait_file_complete "$state" || fail "the state was not written"
drv post "$DBG" 2105
drv file-dialog "Load QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" || fail "the open dialog did not take the path"
status=$(wait_dbg_text 2312 'freezes: 1$' 20) || fail "after Load State the trainer says '$status'"
[[ "$(frozen_row)" == *"[FROZEN=99 / 0x63]" ]] || fail "after the debugger's Load State the counter's row reads '$(frozen_row)'"
drv dialogs | grep -q "^Load state" && fail "Load State reported a failure: $(drv dialogs)"

ui_end
