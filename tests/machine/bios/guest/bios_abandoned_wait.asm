; Waits for a key through INT 16h and abandons the wait from its own timer
; handler, which never returns to the read: it enables A20, copies a counting
; loop into the HMA (FFFF:0110) and runs it there with interrupts off. The
; loop counts at 0000:0500; 0000:0504 holds 600Dh once it runs.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cli
        mov word [8 * 4], timer
        mov word [8 * 4 + 2], 0
        sti
        mov ah, 0x00
        int 0x16
        mov word [0x506], 0xBAD         ; a key was read: not expected
.stuck:
        hlt
        jmp .stuck

timer:
        mov al, 0x20
        out 0x20, al
        mov sp, 0x7C00                  ; the read's frames are dropped
        in al, 0x92
        or al, 2
        out 0x92, al
        mov ax, 0xFFFF
        mov es, ax
        mov si, loop_start
        mov di, 0x0110
        mov cx, loop_end - loop_start
        cld
        rep movsb
        mov word [0x504], 0x600D
        jmp 0xFFFF:0x0110

loop_start:
        inc word [0x500]
        jmp short loop_start
loop_end:

        times 510-($-$$) db 0
        dw 0xAA55
