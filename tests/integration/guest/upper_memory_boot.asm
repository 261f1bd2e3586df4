; A boot sector that writes into the upper memory area and reads it back:
; a byte at C800:0000, a word at D000:0000, a dword at E000:0000, a REP
; STOSB at D000:0100 and a REP MOVSW from conventional memory to E000:0200
; leave nothing there, and a REP MOVSW out of C800:0000 brings FFh. Memory
; below A0000h keeps what is written (a dword at 9000:0000), and the option ROM at C000:0000 is
; read through its signature and the sum of its length (byte 2, in 512-byte
; blocks). It prints
;   "UMA b w d STOSB s MOVSW m BACK k RAM r BIOS f"
;   "ROM x SUM y CALL a"
; in hexadecimal: the byte, word and dword read back, the AND of the bytes
; the two string writes left, the AND of those copied out, the dword read
; back from conventional memory, the byte at F000:FFF0, the ROM's first
; word and its sum (00 when there is no ROM), and what the ROM's VBE window
; function returns in AX ("----" without a ROM), and halts.
bits 16
org 0x7C00

zeros  equ 0x8000
copied equ 0x8010

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    cld
    mov es, ax
    mov di, zeros
    mov cx, 16
    rep stosb

    mov si, msg_uma
    call print
    mov ax, 0xC800
    mov es, ax
    mov byte [es:0], 0x12
    mov al, [es:0]
    call print_byte
    mov ax, 0xD000
    mov es, ax
    mov word [es:0], 0x1234
    mov ax, [es:0]
    call print_word
    mov ax, 0xE000
    mov es, ax
    mov dword [es:0], 0x12345678
    mov eax, [es:0]
    call print_dword

    ; REP STOSB of zeros, then the AND of the 16 bytes.
    mov si, msg_stosb
    call print
    mov ax, 0xD000
    mov es, ax
    mov di, 0x100
    mov cx, 16
    xor al, al
    rep stosb
    mov si, 0x100
    call and_of_16
    call print_byte

    ; REP MOVSW of 8 zero words from conventional memory.
    mov si, msg_movsw
    call print
    mov ax, 0xE000
    mov es, ax
    mov si, zeros
    mov di, 0x200
    mov cx, 8
    rep movsw
    mov si, 0x200
    call and_of_16
    call print_byte

    ; REP MOVSW out of the area into conventional memory.
    mov si, msg_back
    call print
    push ds
    xor ax, ax
    mov es, ax
    mov ax, 0xC800
    mov ds, ax
    xor si, si
    mov di, copied
    mov cx, 8
    rep movsw
    pop ds
    mov ax, ds
    mov es, ax
    mov si, copied
    call and_of_16
    call print_byte

    ; Conventional memory at 9000:0000 keeps a dword.
    mov si, msg_ram
    call print
    mov ax, 0x9000
    mov es, ax
    mov dword [es:0], 0x89ABCDEF
    mov eax, [es:0]
    call print_dword

    mov si, msg_bios
    call print
    mov ax, 0xF000
    mov es, ax
    mov al, [es:0xFFF0]
    call print_byte_bare

    ; The option ROM: its first word and the sum of its bytes.
    mov si, msg_rom
    call print
    mov ax, 0xC000
    mov es, ax
    mov ax, [es:0]
    xchg al, ah
    call print_word_bare
    mov si, msg_sum
    call print
    xor bl, bl
    cmp word [es:0], 0xAA55
    jne .sum_done
    movzx cx, byte [es:2]
    shl cx, 9
    xor si, si
.sum:
    add bl, [es:si]
    inc si
    loop .sum
.sum_done:
    mov al, bl
    call print_byte_bare

    ; Code runs from the ROM: its VBE window function, asked for window A's
    ; position, returns AX = 004Fh.
    mov si, msg_call
    call print
    mov si, msg_none
    cmp word [es:0], 0xAA55
    jne .no_rom
    mov bx, 0x0100
    call far [window_function]
    call print_word_bare
    jmp .called
.no_rom:
    call print
.called:
    cli
    hlt
    jmp $

; AL = the AND of the 16 bytes at ES:SI.
and_of_16:
    mov al, 0xFF
    mov cx, 16
.next:
    and al, [es:si]
    inc si
    loop .next
    ret

%include "boot_hex.inc"
%include "boot_console.inc"

msg_uma:   db 'UMA', 0
msg_stosb: db ' STOSB', 0
msg_movsw: db ' MOVSW', 0
msg_back:  db ' BACK', 0
msg_ram:   db ' RAM', 0
msg_bios:  db ' BIOS ', 0
msg_rom:   db 13, 10, 'ROM ', 0
msg_sum:   db ' SUM ', 0
msg_call:  db ' CALL ', 0
msg_none:  db '----', 0
window_function: dw 0x0200, 0xC000

times 510 - ($ - $$) db 0
dw 0xAA55
