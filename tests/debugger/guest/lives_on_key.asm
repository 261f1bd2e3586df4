; A game's life counter: the byte at 0000:9000 starts at 71 and loses one
; for every key read through INT 16h. Ready marker 0000:04F0.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov byte [0x9000], 71
        mov word [0x4F0], 1
        sti
.again:
        xor ah, ah
        int 0x16
        dec byte [0x9000]
        jmp .again

        times 510-($-$$) db 0
        dw 0xAA55
