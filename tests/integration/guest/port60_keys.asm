; A boot sector that takes the keyboard itself, as many games do: its own
; INT 09h handler reads each scan code from port 60h and never passes it
; on, so the BIOS keystroke buffer is never read. It counts key presses and
; shows "keys NN" at the top left of the text screen.
        org 0x7C00
        bits 16
start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov word [9 * 4], keyboard
        mov word [9 * 4 + 2], 0
        mov ax, 0xB800
        mov es, ax
        call show
        sti
.idle:
        hlt
        jmp .idle

keyboard:
        push ax
        in al, 0x60
        test al, 0x80
        jnz .done
        cmp al, 0xE0
        je .done
        inc word [count]
        call show
.done:
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

; "keys " and the count in two decimal digits.
show:
        push ax
        push bx
        push si
        push di
        xor di, di
        mov si, label
        mov ah, 0x07
.label:
        lodsb
        test al, al
        jz .digits
        stosw
        jmp .label
.digits:
        mov ax, [count]
        mov bl, 10
        div bl
        add ax, 0x3030
        mov bh, ah
        mov ah, 0x07
        stosw
        mov al, bh
        stosw
        pop di
        pop si
        pop bx
        pop ax
        ret

label:  db "keys ", 0
count:  dw 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
