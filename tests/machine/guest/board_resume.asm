; Asks the BIOS to resume it after a reset: 0040:0067h points at "resumed",
; CMOS register 0Fh holds the shutdown byte the test patched into 7C03h,
; a keyboard echo command leaves a reply waiting in the controller, and
; 600h holds a word the boot would clear. Then the keyboard controller
; pulses the reset line. Every boot adds one to CMOS register 41h.
; Resumed, it stores at 602h the word it finds at 600h, at 604h the
; controller's status and at 605h what CMOS register 0Fh reads now.
        org 0x7C00
        bits 16
        jmp short start
        nop
shutdown: db 0x0A

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov al, 0x41
        out 0x70, al
        in al, 0x71
        inc al
        mov bl, al
        mov al, 0x41
        out 0x70, al
        mov al, bl
        out 0x71, al
        cmp bl, 1
        jne stop                ; booted again instead of resuming

        mov word [0x600], 0x1234
        mov word [0x467], resumed
        mov word [0x469], 0
        mov al, 0x0F
        out 0x70, al
        mov al, [shutdown]
        out 0x71, al
        mov al, 0xEE            ; echo: the controller's answer waits
        out 0x60, al
        mov al, 0xFE
        out 0x64, al
        jmp $

resumed:
        xor ax, ax
        mov ds, ax
        mov ax, [0x600]
        mov [0x602], ax
        in al, 0x64
        mov [0x604], al
        mov al, 0x0F
        out 0x70, al
        in al, 0x71
        mov [0x605], al
stop:
        hlt
        jmp stop

        times 510-($-$$) db 0
        dw 0xAA55
