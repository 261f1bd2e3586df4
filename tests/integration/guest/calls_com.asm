; CALLS.COM for DOS: prints "calls>", then keeps calling two subroutines
; of its own until a key is pressed. sub_a lies at offset 200h and sub_b at
; 210h of the program segment, where the live analysis test looks for them.
        org 0x100
        bits 16
        mov dx, ready
        mov ah, 0x09
        int 0x21
.loop:
        call sub_a
        mov ah, 0x01
        int 0x16
        jz .loop
        mov ah, 0x00
        int 0x16
        mov ax, 0x4C00
        int 0x21

ready:  db 'calls>$'

        times 0x100-($-$$) db 0x90
sub_a:                          ; offset 200h
        call sub_b
        call sub_b
        ret

        times 0x110-($-$$) db 0x90
sub_b:                          ; offset 210h
        push cx
        mov cx, 100
.wait:  loop .wait
        pop cx
        ret
