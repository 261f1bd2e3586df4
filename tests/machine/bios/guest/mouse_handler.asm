; Installs an event handler for every event (function 0Ch) and then spins
; with known values in every register and a marker word on the stack,
; checking them after every instruction pair. The handler records AX, BX, CX,
; DX, SI and DI of each call at 0000:0540 + 16 x call number, counts its calls
; at 0000:0520, and wrecks registers, flags and DS before its RETF: none of
; that may reach the interrupted loop. Ready marker 0000:04F0; after two calls
; 600Dh at 0000:04FE, or BADh when the loop saw a changed register.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        int 0x33                        ; reset
        mov ax, 0x0C
        mov cx, 0x7F
        mov dx, handler
        push cs
        pop es
        int 0x33
        mov ax, 0x2222
        mov bx, 0x3333
        mov cx, 0x4444
        mov dx, 0x5555
        mov si, 0x6666
        mov di, 0x7777
        mov bp, 0x8888
        push word 0x1234
        mov word [0x4F0], 1
.loop:
        cmp ax, 0x2222
        jne bad
        cmp bx, 0x3333
        jne bad
        cmp cx, 0x4444
        jne bad
        cmp dx, 0x5555
        jne bad
        cmp si, 0x6666
        jne bad
        cmp di, 0x7777
        jne bad
        cmp bp, 0x8888
        jne bad
        cmp sp, 0x7BFE
        jne bad
        mov bp, sp
        cmp word [bp], 0x1234
        mov bp, 0x8888
        jne bad
        cmp word [0x520], 2
        jb .loop
        mov word [0x4FE], 0x600D
.done:
        hlt
        jmp start.done
bad:
        mov word [0x4FE], 0x0BAD
        jmp start.done

handler:
        mov bp, [0x520]
        shl bp, 4
        mov [bp+0x540], ax
        mov [bp+0x542], bx
        mov [bp+0x544], cx
        mov [bp+0x546], dx
        mov [bp+0x548], si
        mov [bp+0x54A], di
        inc word [0x520]
        mov ax, 0xDEAD
        mov bx, ax
        mov cx, ax
        mov dx, ax
        mov si, ax
        mov di, ax
        mov bp, ax
        mov ds, ax
        xor ax, ax                      ; flags: ZF set, CF clear
        std
        retf

        times 510-($-$$) db 0
        dw 0xAA55
