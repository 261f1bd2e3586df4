; Finds the serial mouse on COM1 the way a mouse driver does (1200 baud,
; 7 data bits, DTR and RTS dropped and raised, the "M" awaited through the
; line status), stores the "M" at 0000:0500, then takes the packets through
; the receive interrupt on IRQ 4, one byte per interrupt, into 0000:0600 on,
; counting them at 0000:0502. Ready marker 0000:04F0.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cli
        mov word [0x0C * 4], irq4
        mov word [0x0C * 4 + 2], 0
        mov dx, 0x3FB
        mov al, 0x80                    ; divisor latch: 96 for 1200 baud
        out dx, al
        mov dx, 0x3F8
        mov al, 0x60
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, 0x3FB
        mov al, 0x02                    ; 7 data bits, 1 stop bit, no parity
        out dx, al
        mov dx, 0x3FC
        xor al, al                      ; DTR and RTS down ...
        out dx, al
        mov al, 0x0B                    ; ... and up again, with OUT2
        out dx, al
        mov dx, 0x3FD
.wait:
        in al, dx
        test al, 1
        jz .wait
        mov dx, 0x3F8
        in al, dx
        mov [0x500], al
        mov dx, 0x3F9
        mov al, 0x01                    ; interrupt on received data
        out dx, al
        in al, 0x21
        and al, 0xEF                    ; unmask IRQ 4
        out 0x21, al
        mov word [0x4F0], 1
        sti
.idle:
        hlt
        jmp .idle

irq4:
        push ax
        push bx
        push dx
        mov dx, 0x3F8
        in al, dx
        mov bx, [0x502]
        cmp bx, 0x100
        jae .full
        mov [bx + 0x600], al
        inc word [0x502]
.full:
        mov al, 0x20
        out 0x20, al
        pop dx
        pop bx
        pop ax
        iret

        times 510-($-$$) db 0
        dw 0xAA55
