; The mouse-wait program (mouse_wait.inc) in real mode, from the boot sector.
        org 0x7C00
        bits 16
        jmp mouse_wait

%include "mouse_wait.inc"

        times 510-($-$$) db 0
        dw 0xAA55
