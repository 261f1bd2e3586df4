; A known workload for the execution recorders, loaded at 0000:7C00 with
; interrupts off. Ten near direct calls of `sub` from one call site, one
; near indirect call of it and one far direct call of `far_sub`; `sub` reads
; the byte at 0000:3000 and writes it to 0000:5000; `far_sub` increments
; the word at 0000:4FFF, which straddles pages 4 and 5. The stack lies in
; page 6. Ends on HLT.
        org 0x7C00
        bits 16
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7000
        mov cx, 10
.again:
        call sub
        loop .again
        mov bx, sub
        call bx
        call 0x0000:far_sub
        hlt

sub:
        mov al, [0x3000]
        mov [0x5000], al
        ret

far_sub:
        inc word [0x4FFF]
        retf
