; Leaves a done marker at 0000:0500 and halts.
        org 0x7C00
        bits 16
        xor ax, ax
        mov ds, ax
        mov word [0x500], 0x600D
.done:
        cli
        hlt
        jmp .done

        times 510-($-$$) db 0
        dw 0xAA55
