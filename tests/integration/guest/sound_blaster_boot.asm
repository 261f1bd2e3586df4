; A boot sector that finds the Sound Blaster the way DOS programs do and
; plays one DMA block: it resets the DSP at 226h and waits for AAh, asks
; for the version, detects the OPL through its timer, plays a 256-byte
; ramp (00h to FFh) on DMA channel 1 with command 14h and waits with HLT
; for the block-end interrupt on IRQ 7. It prints what it found through
; the BIOS and halts with interrupts off.
bits 16
org 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [0x0F * 4], irq7           ; IRQ 7 is INT 0Fh
    mov word [0x0F * 4 + 2], 0

    call dsp_reset
    mov si, msg_sb
    call print

    mov al, 0xE1                        ; version
    call dsp_write
    call dsp_read
    add al, '0'
    call putc
    mov al, '.'
    call putc
    call dsp_read
    mov ah, 0
    mov bl, 10
    div bl
    add ax, '00'
    push ax
    call putc
    pop ax
    mov al, ah
    call putc

    ; OPL: reset both timers, start timer 1 at FFh, read C0h.
    mov ah, 0x04
    mov al, 0x60
    call opl_write
    mov al, 0x80
    call opl_write
    mov ah, 0x02
    mov al, 0xFF
    call opl_write
    mov ah, 0x04
    mov al, 0x21
    call opl_write
    mov dx, 0x388
    in al, dx
    and al, 0xE0
    cmp al, 0xC0
    jne fail
    mov ah, 0x04
    mov al, 0x60
    call opl_write
    mov al, 0x80
    call opl_write
    mov si, msg_opl
    call print

    ; The ramp at 0000:8000.
    mov di, 0x8000
    xor al, al
    mov cx, 256
.fill:
    stosb
    inc al
    loop .fill

    ; DMA channel 1: single transfer, memory to device, 256 bytes.
    mov al, 0x05
    out 0x0A, al
    xor al, al
    out 0x0C, al
    mov al, 0x49
    out 0x0B, al
    xor al, al
    out 0x02, al
    mov al, 0x80
    out 0x02, al
    xor al, al
    out 0x83, al
    mov al, 0xFF
    out 0x03, al
    xor al, al
    out 0x03, al
    mov al, 0x01
    out 0x0A, al

    in al, 0x21                         ; unmask IRQ 7
    and al, 0x7F
    out 0x21, al

    mov al, 0xD1                        ; speaker on
    call dsp_write
    mov al, 0x14                        ; 8-bit single-cycle, 256 bytes
    call dsp_write
    mov al, 0xFF
    call dsp_write
    xor al, al
    call dsp_write
    sti
.wait_irq:
    hlt
    cmp byte [irq_count], 0
    je .wait_irq
    cli
    mov si, msg_irq
    call print
    hlt
    jmp $

fail:
    mov si, msg_fail
    call print
    cli
    hlt
    jmp $

irq7:
    push ax
    push dx
    mov dx, 0x22E                       ; acknowledge the DSP
    in al, dx
    inc byte [cs:irq_count]
    mov al, 0x20
    out 0x20, al
    pop dx
    pop ax
    iret

; AL from the DSP once a byte waits.
dsp_read:
    push dx
    mov dx, 0x22E
.empty:
    in al, dx
    test al, 0x80
    jz .empty
    mov dx, 0x22A
    in al, dx
    pop dx
    ret

; OPL register AH = AL.
opl_write:
    push dx
    push ax
    mov dx, 0x388
    xchg al, ah
    out dx, al
    inc dx
    xchg al, ah
    out dx, al
    pop ax
    pop dx
    ret

%include "boot_console.inc"
%include "sound_blaster.inc"

irq_count: db 0
msg_sb:   db 'SB ', 0
msg_opl:  db ' OPL', 0
msg_irq:  db ' IRQ 7 OK', 0
msg_fail: db ' FAILED', 0

times 510 - ($ - $$) db 0
dw 0xAA55
