#!/usr/bin/env bash
# Keys typed into a program that reads none do not outlive Reset: FreeDOS
# runs BUSY.COM, which spins with interrupts on and never takes a key, but
# shows on its last row the first key that waits in the BIOS's keyboard
# buffer. A command typed meanwhile reaches the guest and waits there,
# unread, and nothing runs it. After Reset the new prompt takes BUSY.COM
# again, which finds no key waiting and the screen as the headless runner
# shows a fresh boot: a key kept from before Reset would come before the
# new command.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
for tool in nasm mcopy; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done

# Row 24 reads "waiting: " and the character of the first key that waits
# for a reader (Enter as '/'), from INT 16h's look that leaves the key
# where it is.
cat >"$ui_work/busy.asm" <<'ASM'
        org 0x100
        mov dx, banner
        mov ah, 0x09
        int 0x21
        mov ax, 0xB800
        mov es, ax                      ; the text screen
        cld
        sti
spin:   hlt
        mov di, 24 * 160
        mov si, label
.label: lodsb
        test al, al
        jz .key
        mov ah, 0x07
        stosw
        jmp .label
.key:   mov ah, 0x01                    ; the first waiting key, left waiting
        int 0x16
        jz .rest
        cmp al, 13
        jne .show
        mov al, '/'
.show:  mov ah, 0x07
        stosw
.rest:  mov cx, 25 * 160                ; the rest of the row blank
        sub cx, di
        shr cx, 1
        mov ax, 0x0720
        rep stosw
        jmp spin
banner: db "busy: reads no keys", 13, 10, "$"
label:  db "waiting: ", 0
ASM
nasm -f bin -o "$ui_work/BUSY.COM" "$ui_work/busy.asm" || die "nasm failed"
cp "$QEL_GUEST_IMAGE" "$ui_work/guest.img" || die "cannot copy the guest image"
mcopy -i "$ui_work/guest.img" "$ui_work/BUSY.COM" ::BUSY.COM || die "mcopy failed"
QEL_GUEST_IMAGE="$ui_work/guest.img"
write_settings

reference_prompt
log "reference frame of BUSY.COM from the headless runner"
reference_frame "$QEL_UI_OUT/reference-busy.png" --seconds 300 --after 'A:\>' --keys 'busy\n' --settle 1000 \
  >"$QEL_UI_OUT/reference-busy.txt" || die "the reference run of BUSY.COM drew no frame"
tr -d '\r' <"$QEL_UI_OUT/reference-busy.txt" >"$ui_work/busy-empty.txt"
grep -q 'busy: reads no keys' "$ui_work/busy-empty.txt" || die "the reference run did not start BUSY.COM"
grep -qx 'waiting:' "$ui_work/busy-empty.txt" || die "the reference run's BUSY.COM shows a key waiting"
sed 's|^waiting:$|waiting: c|' "$ui_work/busy-empty.txt" >"$ui_work/busy-typed.txt"

# Reads the guest's screen (guest_screen, as NAME-TRY) and succeeds when it
# reads as the text in file WANT; prints how it differs.
guest_screen_is() {
  local screen="$QEL_UI_OUT/$1-$ui_wait_try.txt"
  guest_screen "$1-$ui_wait_try" >/dev/null || { echo "no screen from $1-$ui_wait_try"; return 1; }
  diff "$2" "$screen" || { echo "(the screen read: $screen)"; return 1; }
}

# Waits until the guest's screen (guest_screen, as NAME-1, NAME-2, ...)
# reads as the text in file WANT, or the time-out (seconds) passes.
wait_guest_screen() {
  ui_wait_pause=1 ui_wait "$3" "the guest's screen as $(basename "$2")" guest_screen_is "$1" "$2"
}

ui_start
boot_guest
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 prompt || die "the screen child does not show FreeDOS's prompt"

focus_screen
press_keys 0.1 b u s y Return
log "waiting for BUSY.COM"
wait_screen_matches "$QEL_UI_OUT/reference-busy.png" 60 busy || die "BUSY.COM did not start"

# A command typed into the busy program reaches the guest and waits there
# unread: BUSY.COM shows its first key waiting, and the rest of the screen
# is as before.
press_keys 0.1 c l s Return v e r Return
log "waiting for the keys in the guest"
wait_guest_screen typed "$ui_work/busy-typed.txt" 60 ||
  die "the keys typed into BUSY.COM did not wait unread in the guest"

drv post "$MAIN_CLASS" 1009
log "waiting for the prompt after Reset"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 90 reset || die "Reset did not boot the guest again to its prompt"
focus_screen
press_keys 0.1 b u s y Return
wait_screen_matches "$QEL_UI_OUT/reference-busy.png" 60 busy-after-reset ||
  fail "keys typed before Reset reached the new boot before BUSY.COM"
wait_guest_screen after-reset "$ui_work/busy-empty.txt" 30 ||
  fail "keys typed before Reset wait in the new boot"

ui_end
