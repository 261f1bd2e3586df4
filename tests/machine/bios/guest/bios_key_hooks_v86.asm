; The keyboard hook program (key_hooks.inc) as a virtual-8086 task under a
; small monitor in the style of EMM386: the boot sector loads the rest of
; the guest, enters protected mode and starts the program in virtual-8086
; mode with IOPL 3 and an I/O bitmap that allows every port. Every interrupt
; and exception below 20h goes through the monitor, which reflects it into
; the program's interrupt vector table as real mode would deliver it; the
; program's final HLT faults into the monitor, which stops. A fault marker
; goes to 0520h (1 when the monitor stopped) with the faulting CS:IP at
; 0522h.
        org 0x7C00
        bits 16
boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, 0x0200 + (guest_end - $$ - 512 + 511) / 512
        mov cx, 0x0002
        xor dx, dx
        mov bx, 0x7E00
        int 0x13
        jmp monitor

        times 510-($-$$) db 0
        dw 0xAA55

%define TSS_BASE 0x3000
%define IO_BITMAP 104

monitor:
        ; The TSS: the ring-0 stack and an I/O bitmap of zeroes (memory
        ; is clear) for all 65536 ports.
        mov dword [TSS_BASE + 4], 0x9000
        mov dword [TSS_BASE + 8], 0x10
        mov word [TSS_BASE + 102], IO_BITMAP
        ; One gate per vector 00h-1Fh, each to its reflection stub; #GP has
        ; its own handler.
        mov di, idt
        mov bx, stubs
        mov cx, 32
.gate:
        mov [di], bx
        mov word [di + 2], 0x08
        mov word [di + 4], 0xEE00
        mov word [di + 6], 0
        add bx, STUB_SIZE
        add di, 8
        loop .gate
        mov word [idt + 13 * 8], gp_handler
        lgdt [gdtr]
        lidt [idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp 0x08:pm32

        bits 32
pm32:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, 0x9000
        mov ax, 0x18
        ltr ax
        push dword 0               ; GS
        push dword 0               ; FS
        push dword 0               ; DS
        push dword 0               ; ES
        push dword 0               ; SS
        push dword 0x7C00          ; ESP
        push dword 0x00023202      ; EFLAGS: VM, IOPL 3, IF
        push dword 0               ; CS
        push dword key_hooks       ; EIP
        iretd

; Reflection: a frame of IP, CS and FLAGS on the virtual-8086 stack, IF and
; TF cleared, CS:IP from the vector table.
reflect:
        push eax
        push ebx
        push ecx
        push ds
        mov ax, 0x10
        mov ds, ax
        movzx ebx, word [esp + 16 + 20]  ; SS
        shl ebx, 4
        movzx ecx, word [esp + 16 + 16]  ; SP
        sub cx, 6
        mov [esp + 16 + 16], ecx
        add ebx, ecx
        mov ax, [esp + 16 + 4]           ; IP
        mov [ebx], ax
        mov ax, [esp + 16 + 8]           ; CS
        mov [ebx + 2], ax
        mov ax, [esp + 16 + 12]          ; FLAGS
        mov [ebx + 4], ax
        and dword [esp + 16 + 12], ~0x300
        movzx ebx, byte [esp + 16]       ; vector
        movzx eax, word [ebx * 4]
        mov [esp + 16 + 4], eax
        movzx eax, word [ebx * 4 + 2]
        mov [esp + 16 + 8], eax
        pop ds
        pop ecx
        pop ebx
        pop eax
        add esp, 4
        iretd

gp_handler:
        mov ax, 0x10
        mov ds, ax
        mov eax, [esp + 4]
        mov [0x522], ax
        mov eax, [esp + 8]
        mov [0x524], ax
        mov word [0x520], 1
        cli
        hlt

stubs:
%assign vector 0
%rep 32
        push byte vector
        jmp near reflect
%assign vector vector + 1
%endrep
STUB_SIZE equ (($ - stubs) / 32)

        bits 16
%include "key_hooks.inc"

align 8
gdt:
        dq 0
        dq 0x00CF9A000000FFFF      ; 08h flat ring-0 code
        dq 0x00CF92000000FFFF      ; 10h flat ring-0 data
        dw 104 + 8192 - 1          ; 18h TSS with its I/O bitmap
        dw TSS_BASE
        db 0, 0x89, 0, 0
gdt_end:

gdtr:
        dw gdt_end - gdt - 1
        dd gdt
idtr:
        dw 32 * 8 - 1
        dd idt

align 8
idt:
        times 32 * 8 db 0
guest_end:
        times (512 - ($ - $$) % 512) % 512 db 0
