; A boot sector that finds the Sound Blaster's interrupt line the way set-up
; programs do: handlers on IRQ 5 (INT 0Dh) and IRQ 7 (INT 0Fh), both lines
; unmasked, then DSP command F2h and a look at which handler ran. The
; handlers count and end the interrupt at the controller but leave the DSP
; unacknowledged, so a second F2h must not come through until the guest
; reads 22Eh; a third F2h after that read must. Each step waits two timer
; ticks. It prints the counts through the BIOS and halts with interrupts off:
; "F2 IRQ5=0 IRQ7=1 HELD=1 ACKED=2" on a card whose line is 7.
bits 16
org 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [0x0D * 4], irq5
    mov word [0x0D * 4 + 2], 0
    mov word [0x0F * 4], irq7
    mov word [0x0F * 4 + 2], 0

    call dsp_reset

    in al, 0x21                         ; unmask IRQ 5 and IRQ 7
    and al, 0x5F
    out 0x21, al
    sti

    mov si, msg_f2
    call print

    call force                          ; the first: reaches one handler
    mov si, msg_irq5
    call print
    mov al, [irq5_count]
    call digit
    mov si, msg_irq7
    call print
    mov al, [irq7_count]
    call digit

    call force                          ; not acknowledged: nothing comes
    mov si, msg_held
    call print
    mov al, [irq5_count]
    add al, [irq7_count]
    call digit

    mov dx, 0x22E                       ; the acknowledgement
    in al, dx
    call force                          ; comes again
    mov si, msg_acked
    call print
    mov al, [irq5_count]
    add al, [irq7_count]
    call digit

    cli
    hlt
    jmp $

fail:
    mov si, msg_fail
    call print
    cli
    hlt
    jmp $

; DSP command F2h, then two timer ticks for the interrupt to arrive.
force:
    mov al, 0xF2
    call dsp_write
    mov bx, [0x046C]
.tick:
    hlt
    mov ax, [0x046C]
    sub ax, bx
    cmp ax, 2
    jb .tick
    ret

irq5:
    inc byte [cs:irq5_count]
    jmp eoi
irq7:
    inc byte [cs:irq7_count]
eoi:
    push ax
    mov al, 0x20
    out 0x20, al
    pop ax
    iret

digit:
    add al, '0'
    jmp putc

%include "boot_console.inc"
%include "sound_blaster.inc"

irq5_count: db 0
irq7_count: db 0
msg_f2:    db 'F2', 0
msg_irq5:  db ' IRQ5=', 0
msg_irq7:  db ' IRQ7=', 0
msg_held:  db ' HELD=', 0
msg_acked: db ' ACKED=', 0
msg_fail:  db ' FAILED', 0

times 510 - ($ - $$) db 0
dw 0xAA55
