; A floppy boot sector that loads a two-sector second stage through INT 13h
; and runs it. The second stage proves both of its sectors arrived (its
; entry jumps into the second one), asks INT 13h for the drive geometry and
; leaves its results at 0000:0500:
;   +0 word 600Dh when the second stage ran (DEADh when the load failed)
;   +2 word CX of function 08h (4F12h on a 1.44 MB floppy)
;   +4 word DX of function 08h (0101h: two heads, one drive)
;   +6 word the first word of the image's fourth sector, read by stage two
bits 16

section boot start=0 vstart=0x7C00
boot:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov [boot_drive], dl
    mov ah, 0x00                ; reset the drive
    int 0x13
    mov ax, 0x0202              ; read two sectors
    mov bx, 0x8000              ; to 0000:8000
    mov cx, 0x0002              ; cylinder 0, sector 2
    mov dh, 0                   ; head 0
    mov dl, [boot_drive]
    int 0x13
    jc load_failed
    cmp al, 2
    jne load_failed
    mov dl, [boot_drive]
    jmp 0x0000:0x8000
load_failed:
    mov word [0x0500], 0xDEAD
.stop:
    hlt
    jmp .stop
boot_drive: db 0
    times 510 - ($ - $$) db 0
    dw 0xAA55

section stage2 start=512 vstart=0x8000
stage2_entry:
    jmp stage2_main             ; lives in the second sector of the stage
    times 512 - ($ - $$) db 0x90

stage2_main:
    push dx
    mov ah, 0x08
    int 0x13
    mov [0x0502], cx
    mov [0x0504], dx
    pop dx
    mov ax, 0x0201              ; the image's fourth sector, C0 H0 S4
    mov bx, 0x9000
    mov cx, 0x0004
    mov dh, 0
    int 0x13
    mov ax, [0x9000]
    mov [0x0506], ax
    mov word [0x0500], 0x600D
.stop:
    hlt
    jmp .stop
    times 1024 - ($ - $$) db 0

section data start=1536
    dw 0x4321
    times 512 - ($ - $$) db 0
