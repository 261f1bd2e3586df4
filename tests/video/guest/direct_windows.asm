; Stores through the display windows in VBE mode 112h (640x480, true
; colour) while the windows move under them: the processor keeps host
; addresses of display memory, so every store must still land where the
; window shows at that moment, and the frame must show it. The test reads
; display memory and the frame afterwards; the guest only writes.
        org 0x7c00
        bits 16
%define INFO 0x600
%macro crtc 2                   ; CRTC register %1 = %2
        mov dx, 0x3d4
        mov al, %1
        out dx, al
        inc dx
        mov al, %2
        out dx, al
%endmacro
%macro crtc_and_or 3            ; CRTC register %1 = (%1 AND %2) OR %3
        mov dx, 0x3d4
        mov al, %1
        out dx, al
        inc dx
        in al, dx
        and al, %2
        or al, %3
        out dx, al
%endmacro
start:  cli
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
        in al, 0x92
        or al, 2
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
        mov esp, 0x7000
        cld
        mov ebx, [INFO + 0x28]  ; the linear window

        ; Linear window, paging off: single stores, a fill, a copy from RAM.
        mov dword [ebx], 0x111111
        mov dword [ebx + 4], 0x111112
        mov edi, ebx
        add edi, 0x1000
        mov ecx, 1024
        mov eax, 0x222222
        rep stosd
        mov edi, 0x20000
        mov ecx, 1024
        mov eax, 0x333333
        rep stosd
        mov esi, 0x20000
        lea edi, [ebx + 0x2000]
        mov ecx, 1024
        rep movsd
        mov eax, [ebx + 4]      ; read back through the window
        mov [0x500], eax

        ; Bank window: each store goes to the bank set just before it.
        crtc 0x6a, 1
        mov dword [0xa0000], 0x444444
        crtc 0x6a, 2
        mov dword [0xa0000], 0x555555
        ; The bank register reached through the memory-mapped registers.
        crtc_and_or 0x53, 0xff, 0x08
        mov dword [0xa0004], 0x565656
        mov byte [ebx + 0x1000000 + 0x83d4], 0x6a
        mov byte [ebx + 0x1000000 + 0x83d5], 3
        mov dword [0xa0000], 0x666666
        crtc_and_or 0x53, 0xf7, 0

        ; A copy whose source and destination overlap in display memory,
        ; seen through the two windows: element by element, it repeats the
        ; first element.
        mov dword [ebx + 0x10100], 1
        mov dword [ebx + 0x10104], 2
        mov dword [ebx + 0x10108], 3
        mov dword [ebx + 0x1010c], 4
        crtc 0x6a, 1
        lea esi, [ebx + 0x10100]
        mov edi, 0xa0104
        mov ecx, 3
        rep movsd

        ; The linear window switched off and on again under a cached page.
        mov dword [ebx + 0x3000], 0x999999
        crtc_and_or 0x58, 0xef, 0
        mov dword [ebx + 0x3000], 0x777777
        mov edi, ebx
        add edi, 0x3100
        mov ecx, 4
        mov eax, 0x777777
        rep stosd
        crtc_and_or 0x58, 0xff, 0x10
        mov dword [ebx + 0x3004], 0x888888

        ; Paging on: linear 400000h maps window page 4, 401000h the bank
        ; window; the low 4 MiB are identity-mapped.
        mov edi, 0x10000
        xor eax, eax
        mov ecx, 3072
        rep stosd               ; clears the directory and both tables
        mov edi, 0x11000
        mov eax, 3
        mov ecx, 1024
.pt:    stosd
        add eax, 0x1000
        loop .pt
        mov dword [0x10000], 0x11003
        mov dword [0x10004], 0x12003
        lea eax, [ebx + 0x4003]
        mov [0x12000], eax
        mov dword [0x12004], 0xa0003
        mov eax, 0x10000
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000000
        mov cr0, eax
        jmp .paged
.paged: mov dword [0x400000], 0xaaaaaa
        mov edi, 0x400010
        mov ecx, 4
        mov eax, 0xbbbbbb
        rep stosd
        lea eax, [ebx + 0x5003]
        mov [0x12000], eax
        invlpg [0x400000]
        mov dword [0x400000], 0xcccccc
        crtc 0x6a, 4
        mov dword [0x401000], 0xdddddd
        crtc 0x6a, 5
        mov dword [0x401000], 0xeeeeee
        mov edi, 0x401100
        mov ecx, 4
        mov eax, 0xf0f0f0
        rep stosd
.halt:  cli
        hlt
        jmp .halt

        align 8
gdt:    dq 0
        dq 0x00cf9a000000ffff
        dq 0x00cf92000000ffff
gdtr:   dw gdtr - gdt - 1
        dd gdt
