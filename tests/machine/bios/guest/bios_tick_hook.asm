; Installs its own INT 1Ch handler, waits with HLT until it has run three
; times, then reports the BIOS tick count and a done marker at 0000:0500.
        org 0x7C00
        bits 16
start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov word [0x1C*4], hook
        mov word [0x1C*4+2], 0
        sti
.wait:
        hlt
        cmp word [count], 3
        jb .wait
        cli
        mov ax, [0x46C]
        mov [0x502], ax
        mov ax, [count]
        mov [0x504], ax
        mov word [0x500], 0x600D
.done:
        hlt
        jmp .done

hook:
        inc word [cs:count]
        iret

count:  dw 0

        times 510-($-$$) db 0
        dw 0xAA55
