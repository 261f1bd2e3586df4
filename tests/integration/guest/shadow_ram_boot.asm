; A boot sector that drives the host bridge's shadow RAM through PCI
; configuration mechanism #1 (ports CF8h and CFCh-CFFh), register 5Ah for
; C0000h-C7FFFh (the S3 option ROM) and 5Ch for D0000h-D7FFFh. Nibbles:
; bit 0 read enable, bit 1 write enable. It prints, in hexadecimal:
;   "RW d OFF d BACK d"      a dword written to D000:0000 with 5Ch's low
;                            segment on for both, read back, read with read
;                            off (FFFFFFFF), and read again with read on
;   "SHADOW w SUM s CALL a"  the ROM copied onto itself with read off and
;                            write on, then read with read on and write off:
;                            its first word, its sum and what its VBE
;                            window function returns in AX, from the copy
;   "OVER w ROM w SUM s CALL a"  DRAM mapped over the ROM's second half
;                            (C4000h) and zeroed, read there; then every
;                            segment off again: the ROM's first word, its
;                            sum and its window function's AX
;   "READY"                  then it waits for a key; a state saved here
;                            and resumed prints, after the key,
;   "RESUMED d 5C r"         the dword at D000:0000 and register 5Ch
; and halts.
bits 16
org 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    cld

    ; D0000h-D3FFFh read and write, D4000h-D7FFFh off.
    mov si, msg_rw
    call print
    mov al, 0x5C
    mov ah, 0x03
    call write_config
    mov ax, 0xD000
    mov es, ax
    mov dword [es:0], 0x12345678
    mov eax, [es:0]
    call print_dword

    ; Read off, write on: the bytes float to FFh.
    mov si, msg_off
    call print
    mov al, 0x5C
    mov ah, 0x02
    call write_config
    mov eax, [es:0]
    call print_dword

    ; Read on again: the DRAM kept them.
    mov si, msg_back
    call print
    mov al, 0x5C
    mov ah, 0x03
    call write_config
    mov eax, [es:0]
    call print_dword

    ; Shadow the option ROM as a BIOS does: copy it onto itself with reads
    ; from the ROM and writes to the DRAM, then read the DRAM, writes off.
    mov si, msg_shadow
    call print
    mov al, 0x5A
    mov ah, 0x22
    call write_config
    push ds
    mov ax, 0xC000
    mov ds, ax
    mov es, ax
    xor si, si
    xor di, di
    mov cx, 0x2000
    rep movsd
    pop ds
    mov al, 0x5A
    mov ah, 0x11
    call write_config
    ; A write now is lost: the copy stays as it was.
    mov word [es:0], 0
    call print_rom

    ; DRAM over the ROM's second half, zeroed and read there.
    mov si, msg_over
    call print
    mov al, 0x5A
    mov ah, 0x30
    call write_config
    mov ax, 0xC400
    mov es, ax
    xor di, di
    xor ax, ax
    mov cx, 0x2000
    rep stosw
    mov ax, [es:0x3FFE]
    call print_word_bare

    ; Every segment of 5Ah off: the ROM reads whole again.
    mov si, msg_rom
    call print
    mov al, 0x5A
    xor ah, ah
    call write_config
    mov ax, 0xC000
    mov es, ax
    call print_rom

    mov si, msg_ready
    call print
    xor ah, ah
    int 0x16

    mov si, msg_resumed
    call print
    mov ax, 0xD000
    mov es, ax
    mov eax, [es:0]
    call print_dword
    mov si, msg_5c
    call print
    mov al, 0x5C
    call read_config
    call print_byte_bare
    cli
    hlt
    jmp $

; The ROM at ES:0: its first word (bytes in address order), the sum of its
; length (byte 2, in 512-byte blocks) and what its window function returns
; in AX when asked for window A's position.
print_rom:
    mov ax, [es:0]
    xchg al, ah
    call print_word_bare
    mov si, msg_sum
    call print
    xor bl, bl
    movzx cx, byte [es:2]
    shl cx, 9
    xor si, si
.sum:
    add bl, [es:si]
    inc si
    loop .sum
    mov al, bl
    call print_byte_bare
    mov si, msg_call
    call print
    mov bx, 0x0100
    call far [window_function]
    jmp print_word_bare

; Host bridge register AL := AH (a byte access through CFCh-CFFh).
write_config:
    push ax
    call select_config
    pop ax
    mov al, ah
    out dx, al
    ret

; AL := host bridge register AL.
read_config:
    call select_config
    in al, dx
    ret

; CF8h := 80000000h | (AL & FCh); DX := CFCh + (AL & 3).
select_config:
    push ax
    movzx eax, al
    and al, 0xFC
    or eax, 0x80000000
    mov dx, 0xCF8
    out dx, eax
    pop ax
    and ax, 3
    mov dx, 0xCFC
    add dx, ax
    ret

%include "boot_hex.inc"
%include "boot_console.inc"

msg_rw:      db 'RW', 0
msg_off:     db ' OFF', 0
msg_back:    db ' BACK', 0
msg_shadow:  db 13, 10, 'SHADOW ', 0
msg_over:    db 13, 10, 'OVER ', 0
msg_rom:     db ' ROM ', 0
msg_sum:     db ' SUM ', 0
msg_call:    db ' CALL ', 0
msg_ready:   db 13, 10, 'READY', 13, 10, 0
msg_resumed: db 'RESUMED', 0
msg_5c:      db ' 5C ', 0
window_function: dw 0x0200, 0xC000

times 510 - ($ - $$) db 0
dw 0xAA55
