; Reads the time and date through INT 1Ah, then waits until the tick count
; has advanced by two. Results at 0000:0500: time CX, DX; date CX, DX; the
; starting and final tick counts (low words); done marker at 0000:050C.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov ah, 0x02
        int 0x1A
        mov [0x500], cx
        mov [0x502], dx
        mov ah, 0x04
        int 0x1A
        mov [0x504], cx
        mov [0x506], dx
        mov ah, 0x00
        int 0x1A
        mov [0x508], dx
        mov bx, dx
        add bx, 2
.wait:
        hlt
        mov ah, 0x00
        int 0x1A
        cmp dx, bx
        jb .wait
        mov [0x50A], dx
        mov word [0x50C], 0x600D
.done:
        hlt
        jmp .done

        times 510-($-$$) db 0
        dw 0xAA55
