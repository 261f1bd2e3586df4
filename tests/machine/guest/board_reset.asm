; Counts its boots in CMOS register 40h, which no boot clears, and pulses
; the board's reset line after the first and the second; after the third it
; leaves 600h = 3 and stops. The test patches the way it resets into the
; bytes at 7C03h (method) and 7C04h (the keyboard controller command):
;   0 keyboard controller command to port 64h
;   1 bit 0 of port 92h rising
;   2 a triple fault in real mode (IDT limit 0, then INT 3)
;   3 a triple fault in protected mode (IDT limit 0, then INT 3)
        org 0x7C00
        bits 16
        jmp short start
        nop
method: db 0
command: db 0xFE

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov al, 0x40
        out 0x70, al
        in al, 0x71
        inc al
        mov bl, al
        mov al, 0x40
        out 0x70, al
        mov al, bl
        out 0x71, al
        cmp bl, 3
        jae done

        mov al, [method]
        cmp al, 0
        je by_controller
        cmp al, 1
        je by_port92
        cmp al, 2
        je by_real_triple
        jmp by_protected_triple

by_controller:
        mov al, [command]
        out 0x64, al
        jmp $

by_port92:
        in al, 0x92
        and al, 0xFE
        out 0x92, al
        or al, 1
        out 0x92, al
        jmp $

by_real_triple:
        lidt [no_idt]
        int 3
        jmp $

by_protected_triple:
        lgdt [gdt_pointer]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp 0x08:protected
protected:
        mov ax, 0x10
        mov ds, ax
        lidt [no_idt]
        int 3
        jmp $

done:
        mov word [0x600], 3
.stop:
        hlt
        jmp .stop

no_idt: dw 0
        dd 0

        align 8
gdt:    dq 0
        dw 0xFFFF, 0x0000       ; 08h: 16-bit code, base 0, limit 64 KiB
        db 0x00, 0x9A, 0x00, 0x00
        dw 0xFFFF, 0x0000       ; 10h: data, base 0, limit 64 KiB
        db 0x00, 0x92, 0x00, 0x00
gdt_pointer:
        dw gdt_pointer - gdt - 1
        dd gdt

        times 510-($-$$) db 0
        dw 0xAA55
