#!/usr/bin/env bash
# Keys typed into a program that reads none do not outlive Reset: FreeDOS
# runs BUSY.COM, which spins with interrupts on and never asks for a key;
# a command typed meanwhile waits unread, and Reset boots to a prompt that
# stays alone, as the headless runner shows a fresh boot.
source "$(dirname "$0")/lib.sh"
ui_begin
for tool in nasm mcopy; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done

cat >"$ui_work/busy.asm" <<'EOF'
        org 0x100
        mov dx, banner
        mov ah, 0x09
        int 0x21
        sti
spin:   hlt
        jmp spin
banner: db "busy: reads no keys", 13, 10, "$"
EOF
nasm -f bin -o "$ui_work/BUSY.COM" "$ui_work/busy.asm" || die "nasm failed"
cp "$QEL_GUEST_IMAGE" "$ui_work/guest.img" || die "cannot copy the guest image"
mcopy -i "$ui_work/guest.img" "$ui_work/BUSY.COM" ::BUSY.COM || die "mcopy failed"
QEL_GUEST_IMAGE="$ui_work/guest.img"
write_settings

log "reference frames from the headless runner"
reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 4 >"$QEL_UI_OUT/reference-prompt.txt"
reference_frame "$QEL_UI_OUT/reference-busy.png" --seconds 4 --after 'A:\>' --keys 'busy\n' \
  >"$QEL_UI_OUT/reference-busy.txt"
grep -q 'busy: reads no keys' "$QEL_UI_OUT/reference-busy.txt" || die "the reference run did not start BUSY.COM"

ui_start
boot_guest
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 prompt || die "the screen child does not show FreeDOS's prompt"

focus_screen
press_keys 0.1 b u s y Return
log "waiting for BUSY.COM"
wait_screen_matches "$QEL_UI_OUT/reference-busy.png" 60 busy || die "BUSY.COM did not start"

# A command typed into the busy program waits: nothing shows it.
press_keys 0.1 c l s Return v e r Return
sleep 2
wait_screen_matches "$QEL_UI_OUT/reference-busy.png" 5 busy-typed || fail "keys typed into BUSY.COM changed the screen"

drv post "$MAIN_CLASS" 1009
log "waiting for the prompt after Reset"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 reset || die "Reset did not boot the guest again to its prompt"
# The prompt takes any key that waited at once; a few seconds later it
# still stands alone.
sleep 3
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 5 reset-later ||
  fail "keys typed before Reset ran at the new prompt"

ui_end
