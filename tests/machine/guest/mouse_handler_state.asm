; Installs a mouse handler for every event through INT 33h function 0Ch,
; marks 0000:04F0 and then loops, counting passes at 0000:0520 and checking
; on every pass that SI, DI, BP and BX still hold what it put there (a
; changed register is marked at 0000:0522 and halts). The handler counts its
; calls at 0000:0500, stores the event mask at 0000:0502, changes those four
; registers and waits for a non-zero byte at 0000:0510 (which it clears)
; before it returns.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        xor ax, ax
        int 0x33
        push cs
        pop es
        mov ax, 0x000C
        mov cx, 0x007F
        mov dx, handler
        int 0x33
        mov si, 0x5A5A
        mov di, 0xA5A5
        mov bp, 0x1234
        mov bx, 0x4321
        mov word [0x4F0], 1
        sti
.loop:
        cmp si, 0x5A5A
        jne .bad
        cmp di, 0xA5A5
        jne .bad
        cmp bp, 0x1234
        jne .bad
        cmp bx, 0x4321
        jne .bad
        inc word [0x520]
        jmp .loop
.bad:
        mov word [0x522], 1
        cli
        hlt

handler:
        inc word [cs:0x500]
        mov [cs:0x502], ax
        xor si, si
        xor di, di
        xor bp, bp
        xor bx, bx
.wait:
        cmp byte [cs:0x510], 0
        je .wait
        mov byte [cs:0x510], 0
        retf

        times 510-($-$$) db 0
        dw 0xAA55
