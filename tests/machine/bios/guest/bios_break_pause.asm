; Ctrl+Break and Pause through the BIOS keyboard interrupt: a boot sector
; that hooks INT 1Bh (counting its calls at 0510h and keeping the byte at
; 0471h it found at 0512h), counts its main loop at 0520h, and, once the
; test sets the byte at 0540h, reads every key with INT 16h AH=10h into a
; list from 0500h, counting them at 0522h. 0530h holds 600Dh once the hook
; is in place.
        org 0x7C00
        bits 16
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        mov word [0x1B * 4], int1b
        mov word [0x1B * 4 + 2], 0
        mov di, 0x500
        sti
        mov word [0x530], 0x600D
main:
        inc word [0x520]
        cmp byte [0x540], 0
        je main
        mov ah, 0x11
        int 0x16
        jz main
        mov ah, 0x10
        int 0x16
        stosw
        inc word [0x522]
        jmp main

int1b:
        inc word [cs:0x510]
        push ax
        mov al, [cs:0x471]
        mov [cs:0x512], al
        pop ax
        iret

        times 510-($-$$) db 0
        dw 0xAA55
