; Guest workload for the string instructions in real mode: each pass runs
; the short repeated strings that DOS programs are full of, both those the
; block copy and fill take whole (REP MOVSB, REP STOSW with DF clear) and
; those that go element by element (REPE CMPSB, REP LODSW, REP MOVSB with DF
; set), plus two unrepeated MOVSW and one longer REP STOSD. Then it halts
; with IF=0, as the guests of ../shared/bench do.
; Build: nasm -f bin bench-strings.asm -o bench-strings.bin (the boot
; sector); -DPASSES=N sets the number of passes.
%ifndef PASSES
%define PASSES 1000000
%endif
%define SOURCE 0x1000
%define TARGET 0x2000
%define FILL   0x3000
        org 0x7c00
        bits 16
start:  cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
        mov ebx, PASSES
.pass:  cld
        mov si, SOURCE
        mov di, TARGET
        mov cx, 16
        rep movsb
        mov di, TARGET + 16
        mov ax, 0x1234
        mov cx, 8
        rep stosw
        mov si, SOURCE
        mov di, SOURCE
        mov cx, 16
        repe cmpsb
        mov si, TARGET
        mov cx, 8
        rep lodsw
        movsw
        movsw
        std
        mov si, SOURCE + 15
        mov di, TARGET + 15
        mov cx, 16
        rep movsb
        cld
        mov di, FILL
        xor eax, eax
        mov cx, 256
        rep stosd
        dec ebx
        jnz .pass
        mov al, 0x01
        out 0xf4, al
        cli
        hlt
        times 510 - ($ - $$) db 0
        dw 0xaa55
