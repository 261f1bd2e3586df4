; Hooks INT 11h with its own handler that counts and chains to the BIOS
; entry through a far jump, calls INT 11h, and stores AX, the count and a
; done marker at 0000:0500.
        org 0x7C00
        bits 16
start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, [0x11*4]
        mov [old], ax
        mov ax, [0x11*4+2]
        mov [old+2], ax
        mov word [0x11*4], hook
        mov word [0x11*4+2], 0
        sti
        xor ax, ax
        int 0x11
        mov [0x500], ax
        mov ax, [count]
        mov [0x502], ax
        mov word [0x504], 0x600D
.done:
        hlt
        jmp .done

hook:
        inc word [cs:count]
        jmp far [cs:old]

old:    dd 0
count:  dw 0

        times 510-($-$$) db 0
        dw 0xAA55
