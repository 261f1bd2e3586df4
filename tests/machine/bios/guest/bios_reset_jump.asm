; Jumps to the reset vector FFFF:0000 at once: the machine boots again.
        org 0x7C00
        bits 16
        jmp 0xFFFF:0x0000

        times 510-($-$$) db 0
        dw 0xAA55
