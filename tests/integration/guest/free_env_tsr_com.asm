; ENVTSR.COM for DOS: frees its environment, as resident programs often
; do, then stays resident. With no environment left to hold its path, the
; DOS list names it from its memory block's name, which DOS wrote when it
; loaded the program: "ENVTSR".
        org 0x100
        bits 16

        mov es, [0x2C]          ; the environment's segment, from the PSP
        mov ah, 0x49
        int 0x21
        mov word [0x2C], 0      ; the PSP no longer names one

        mov dx, resident
        mov ah, 0x09
        int 0x21
        mov dx, 0x20            ; the PSP and this code
        mov ax, 0x3100
        int 0x21

resident: db 'ENVTSR resident', 13, 10, '$'
