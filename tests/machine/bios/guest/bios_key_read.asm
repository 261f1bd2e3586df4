; Reads two keys through INT 16h (function 00h, then 10h) and stores them at
; 0000:0500 and 0000:0502, then a done marker at 0000:0504.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov ah, 0x00
        int 0x16
        mov [0x500], ax
        mov ah, 0x10
        int 0x16
        mov [0x502], ax
        mov word [0x504], 0x600D
.done:
        hlt
        jmp .done

        times 510-($-$$) db 0
        dw 0xAA55
