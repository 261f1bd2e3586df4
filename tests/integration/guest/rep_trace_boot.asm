; A boot sector that traces a REP MOVSB the way a debugger's trace command
; does: its INT 1 handler counts the single-step traps, and those that
; return to the REP itself (the instruction not yet done). With TF and IF
; set it copies 6 bytes, then 1 byte, each time followed by PUSH and the
; POPF that clears TF, and checks both copies. It prints
;   "TRAPS a b MORE d AT REP e f COPY OK"
; (traps with CX=6 and CX=1, their difference, the traps at the REP in each
; run; "COPY BAD" when a copy is wrong) through the BIOS and halts with
; interrupts off.
bits 16
org 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    mov word [1 * 4], trap
    mov word [1 * 4 + 2], 0

    mov cx, 6
    call traced_copy
    mov [traps6], ax
    mov [at_rep6], dx
    and [copy_ok], bl
    mov cx, 1
    call traced_copy
    mov [traps1], ax
    mov [at_rep1], dx
    and [copy_ok], bl

    mov si, msg_traps
    call print
    mov ax, [traps6]
    call print_number
    mov ax, [traps1]
    call print_number
    mov si, msg_more
    call print
    mov ax, [traps6]
    sub ax, [traps1]
    call print_number
    mov si, msg_at_rep
    call print
    mov ax, [at_rep6]
    call print_number
    mov ax, [at_rep1]
    call print_number
    mov si, msg_copy_ok
    cmp byte [copy_ok], 1
    je .verdict
    mov si, msg_copy_bad
.verdict:
    call print
    cli
    hlt
    jmp $

; Copies CX bytes of `pattern` to a cleared `target` under TF and IF.
; Returns the traps in AX, those at the REP in DX, and BL = 1 when the
; target holds the CX bytes and nothing after them.
traced_copy:
    push cx
    mov di, target
    mov cx, 8
    xor al, al
    rep stosb
    pop cx
    mov word [traps], 0
    mov word [at_rep], 0
    mov si, pattern
    mov di, target
    push cx
    pushf
    pop ax
    mov bx, ax
    or ax, 0x0300                       ; TF and IF
    push ax
    popf                                ; sets TF: not traced itself
.copy:
    rep movsb
    push bx
    popf                                ; clears TF: traced
    pop cx
    mov bl, 0
    mov si, pattern
    mov di, target
    mov dx, cx
    repe cmpsb
    jne .done
    mov di, target
    add di, dx
    cmp byte [di], 0
    jne .done
    mov bl, 1
.done:
    mov ax, [traps]
    mov dx, [at_rep]
    ret

trap:
    push bp
    mov bp, sp
    inc word [cs:traps]
    cmp word [bp + 2], traced_copy.copy
    jne .counted
    inc word [cs:at_rep]
.counted:
    pop bp
    iret

; AX (below 1000) in decimal, after a space.
print_number:
    push ax
    mov al, ' '
    call putc
    pop ax
    mov bx, 10
    xor cx, cx
.split:
    xor dx, dx
    div bx
    push dx
    inc cx
    test ax, ax
    jnz .split
.digit:
    pop ax
    add al, '0'
    call putc
    loop .digit
    ret

%include "boot_console.inc"

pattern:      db 'QEL486'
copy_ok:      db 1
traps:        dw 0
at_rep:       dw 0
traps6:       dw 0
traps1:       dw 0
at_rep6:      dw 0
at_rep1:      dw 0
msg_traps:    db 'TRAPS', 0
msg_more:     db ' MORE', 0
msg_at_rep:   db ' AT REP', 0
msg_copy_ok:  db ' COPY OK', 0
msg_copy_bad: db ' COPY BAD', 0
target:       times 8 db 0

times 510 - ($ - $$) db 0
dw 0xAA55
