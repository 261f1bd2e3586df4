; The keyboard hook program (key_hooks.inc) in real mode, from the boot
; sector.
        org 0x7C00
        bits 16
        jmp key_hooks

%include "key_hooks.inc"

        times 510-($-$$) db 0
        dw 0xAA55
