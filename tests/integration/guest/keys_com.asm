; KEYS.COM for DOS: prints "ready>", then reads keys with INT 16h AH=00h
; and echoes each through DOS until Q, then prints "keys done" and exits.
        org 0x100
        bits 16
        mov dx, ready
        mov ah, 0x09
        int 0x21
.next:
        mov ah, 0x00
        int 0x16
        cmp al, 'q'
        je .quit
        mov dl, al
        mov ah, 0x02
        int 0x21
        jmp .next
.quit:
        mov dx, bye
        mov ah, 0x09
        int 0x21
        mov ax, 0x4C00
        int 0x21

ready:  db 'ready>$'
bye:    db 13, 10, 'keys done', 13, 10, '$'
