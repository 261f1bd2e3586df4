; A boot sector that drives the board without the BIOS: it programs timer
; channel 0 to about 1000 Hz, takes IRQ 0 and IRQ 1 through its own
; handlers, waits for ten ticks, then waits for one key from port 60h.
; The test reads the results at 0000:7D00.
bits 16
org 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [8 * 4], irq0
    mov word [8 * 4 + 2], 0
    mov word [9 * 4], irq1
    mov word [9 * 4 + 2], 0
    mov al, 0x36            ; channel 0, low then high, mode 3
    out 0x43, al
    mov al, 0xA9            ; 1193: about 1000 Hz
    out 0x40, al
    mov al, 0x04
    out 0x40, al
    mov al, 0xFC            ; unmask IRQ 0 and IRQ 1
    out 0x21, al
    sti
wait_ticks:
    hlt
    cmp word [ticks], 10
    jb wait_ticks
    mov byte [phase], 1
wait_key:
    hlt
    cmp byte [keycount], 0
    je wait_key
    mov byte [phase], 2
done:
    cli
    hlt
    jmp done

irq0:
    inc word [cs:ticks]
    push ax
    mov al, 0x20
    out 0x20, al
    pop ax
    iret

irq1:
    push ax
    in al, 0x60
    mov [cs:key], al
    inc byte [cs:keycount]
    mov al, 0x20
    out 0x20, al
    pop ax
    iret

    times 0x100 - ($ - $$) db 0
ticks:    dw 0                  ; 7D00h
phase:    db 0                  ; 7D02h
key:      db 0                  ; 7D03h
keycount: db 0                  ; 7D04h
    times 510 - ($ - $$) db 0
    dw 0xAA55
