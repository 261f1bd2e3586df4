; Guest for the host's processor use while the guest idles: it prints
; "HALT LOOP 00000" through the BIOS, sets timer channel 0 to 1 kHz with an
; IRQ0 handler of its own that counts and acknowledges (nothing is chained
; to the BIOS's), and then waits halted with interrupts on for ever. Once
; every thousand ticks the handler counts the number after the text on in
; display memory, so a screen read after a run shows the guest seconds that
; the timer measured.
; Build: nasm -f bin bench-halt.asm -o bench-halt.bin (the boot sector).
%define TIMER_HZ 1000
%define PIT_HZ 1193182
%define SECONDS_LAST_DIGIT (14 * 2) ; row 0, column 14, in the text page
%define SECONDS_FIRST_DIGIT (10 * 2)
        org 0x7c00
        bits 16
start:  cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
        mov ax, 0x0003          ; 80x25 text, which also clears the screen
        int 0x10
        mov si, banner
        mov ah, 0x0e
        xor bx, bx
.print: lodsb
        test al, al
        jz .timer
        int 0x10
        jmp .print
.timer: mov word [8 * 4], irq0
        mov word [8 * 4 + 2], 0
        mov al, 0x34            ; channel 0, low then high byte, rate generator
        out 0x43, al
        mov ax, (PIT_HZ + TIMER_HZ / 2) / TIMER_HZ
        out 0x40, al
        mov al, ah
        out 0x40, al
        in al, 0x21
        and al, 0xfe
        out 0x21, al
idle:   sti
        hlt
        jmp idle

irq0:   push ax
        push bx
        push es
        inc word [cs:ticks]
        cmp word [cs:ticks], TIMER_HZ
        jb .done
        mov word [cs:ticks], 0
        mov ax, 0xb800
        mov es, ax
        mov bx, SECONDS_LAST_DIGIT
.carry: mov al, [es:bx]
        inc al
        cmp al, '9'
        jbe .store
        mov byte [es:bx], '0'
        sub bx, 2
        cmp bx, SECONDS_FIRST_DIGIT
        jae .carry
        jmp .done
.store: mov [es:bx], al
.done:  mov al, 0x20
        out 0x20, al
        pop es
        pop bx
        pop ax
        iret

ticks:  dw 0
banner: db "HALT LOOP 00000", 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
