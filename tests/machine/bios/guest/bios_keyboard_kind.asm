; Reads keyboard flags 3 at 0040:0096h and prints it in hex ("0496h=10"),
; leaves the byte at 0000:0500 and the done marker 600Dh at 0000:0502, then
; waits with interrupts on, so that keys (Ctrl+Alt+Del among them) still
; reach the BIOS.
        org 0x7C00
        bits 16
        jmp 0:start
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov si, label
        call print
        mov ax, 0x40
        mov es, ax
        mov al, [es:0x96]
        mov [0x500], al
        call print_hex
        mov word [0x502], 0x600D
.wait:
        sti
        hlt
        jmp .wait

; AL as two hex digits.
print_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
.digit:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:
        jmp putc

%include "../../../integration/guest/boot_console.inc"

label:  db "0496h=", 0

        times 510-($-$$) db 0
        dw 0xAA55
