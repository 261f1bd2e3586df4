; Guest workload for display-memory speed: sets VBE mode 112h (640x480,
; true colour) with its linear window, switches to flat 32-bit
; protected mode (paging off) and writes 64 MiB in each phase the phase mask
; selects, marking the end of each on port E9h with its digit:
;   1  REP STOSD into the linear window       5  REP STOSD into RAM
;   2  MOV loop into the linear window        6  MOV loop into RAM
;   3  REP MOVSD from RAM to the linear window 7  REP MOVSD from RAM to RAM
;   4  REP STOSD through the bank window at A0000h, one 64 KiB bank at a time
; Then it asks to power off (ports F4h and 8900h) and halts with IF=0, as the
; guests of ../shared/bench do. A runner may patch the phase mask (bit n-1
; for phase n) at offset 1F8h of the sector; by default all phases run.
; Build: nasm -f bin bench-vbe.asm -o bench-vbe.bin (the boot sector).
%ifndef PASSES
%define PASSES 64               ; of 1 MiB each
%endif
%define WINDOW_BYTES 0x100000   ; the part of display memory each pass covers
%define RAM_TARGET 0x400000     ; 1 MiB of RAM the RAM phases write
%define RAM_SOURCE 0x200000     ; 1 MiB the copies read
%define INFO 0x600              ; VBE mode information block
        org 0x7c00
        bits 16
start:  jmp short real
        nop
phases: dd 0x7f
real:   cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
        mov ax, 0x4f01
        mov cx, 0x112
        mov di, INFO
        int 0x10
        mov ax, 0x4f02
        mov bx, 0x4112
        int 0x10
        mov dx, 0xe9
        mov al, 'S'
        out dx, al
        in al, 0x92
        or al, 2
        and al, 0xfe
        out 0x92, al
        lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp 0x08:pm
        bits 32
pm:     mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, 0x90000
        cld
        mov ebx, [INFO + 0x28]  ; the linear window's physical base

        test byte [phases], 1
        jz .p2
        mov ebp, PASSES
.s1:    mov edi, ebx
        mov ecx, WINDOW_BYTES / 4
        mov eax, 0x00336699
        rep stosd
        dec ebp
        jnz .s1
        mov al, '1'
        call mark
.p2:    test byte [phases], 2
        jz .p3
        mov edi, ebx
        call movloop
        mov al, '2'
        call mark
.p3:    test byte [phases], 4
        jz .p4
        mov ebp, PASSES
.s3:    mov esi, RAM_SOURCE
        mov edi, ebx
        mov ecx, WINDOW_BYTES / 4
        rep movsd
        dec ebp
        jnz .s3
        mov al, '3'
        call mark
.p4:    test byte [phases], 8
        jz .p5
        mov ebp, PASSES * 16    ; 64 KiB per bank switch
        xor esi, esi
.s4:    mov dx, 0x3d4           ; CR6A: the bank at A0000h
        mov al, 0x6a
        out dx, al
        inc dx
        mov eax, esi
        and al, 0x0f
        out dx, al
        inc esi
        mov edi, 0xa0000
        mov ecx, 0x10000 / 4
        mov eax, 0x00996633
        rep stosd
        dec ebp
        jnz .s4
        mov al, '4'
        call mark
.p5:    test byte [phases], 16
        jz .p6
        mov ebp, PASSES
.s5:    mov edi, RAM_TARGET
        mov ecx, WINDOW_BYTES / 4
        mov eax, 0x00336699
        rep stosd
        dec ebp
        jnz .s5
        mov al, '5'
        call mark
.p6:    test byte [phases], 32
        jz .p7
        mov edi, RAM_TARGET
        call movloop
        mov al, '6'
        call mark
.p7:    test byte [phases], 64
        jz .done
        mov ebp, PASSES
.s7:    mov esi, RAM_SOURCE
        mov edi, RAM_TARGET
        mov ecx, WINDOW_BYTES / 4
        rep movsd
        dec ebp
        jnz .s7
        mov al, '7'
        call mark
.done:  mov al, 'E'
        call mark
        xor eax, eax
        out 0xf4, al
        mov dx, 0x8900
        mov esi, shut
        mov ecx, 8
.sd:    lodsb
        out dx, al
        loop .sd
.halt:  cli
        hlt
        jmp .halt

; PASSES x 1 MiB of dword stores from EDI on, four instructions a store.
movloop:
        mov ebp, PASSES
.pass:  mov esi, edi
        mov ecx, WINDOW_BYTES / 4
        mov eax, 0x00669933
.store: mov [esi], eax
        add esi, 4
        dec ecx
        jnz .store
        dec ebp
        jnz .pass
        ret

mark:   mov dx, 0xe9
        out dx, al
        ret

shut:   db "Shutdown"
        align 8
gdt:    dq 0
        dq 0x00cf9a000000ffff
        dq 0x00cf92000000ffff
gdtr:   dw gdtr - gdt - 1
        dd gdt
        times 510-($-$$) db 0
        dw 0xaa55
