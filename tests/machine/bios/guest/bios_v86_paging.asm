; A paging virtual-8086 monitor in the manner of EMM386: ring 0 maps the first
; 4 MiB one to one except a few pages that it moves elsewhere, runs the boot
; code in virtual-8086 mode with IOPL 0 and reflects every software INT
; (which faults as #GP) through the real-mode vector table, so the BIOS is
; reached at its trap entries. The virtual-8086 code hands the BIOS buffers
; on moved pages, and one on a page that is not present until the monitor's
; page-fault handler maps it. Results go to 600h.
bits 16
org 0x7C00
%include "../../../x86/guest/pm_common.inc"

%define RES 0x600
%define R_READ_AX    RES+0x00   ; INT 13h 02h into a moved page
%define R_READ_FL    RES+0x04
%define R_FAULT_AX   RES+0x08   ; INT 13h 02h into a page not present at first
%define R_FAULT_FL   RES+0x0C
%define R_WRITE_AX   RES+0x10   ; INT 13h 03h from a moved page
%define R_WRITE_FL   RES+0x14
%define R_EXT_AX     RES+0x18   ; INT 13h 42h, packet and buffer on moved pages
%define R_EXT_FL     RES+0x1C
%define R_PF_COUNT   RES+0x20
%define R_PF_CR2     RES+0x24
%define R_PF_CODE    RES+0x28
%define R_PF_EIP     RES+0x2C
%define R_PF_CS      RES+0x30
%define R_GP_COUNT   RES+0x34
%define R_DONE       RES+0x38
%define R_STRAY      RES+0x3C
%define R_VBE_AX     RES+0x40   ; VBE 4F00h into a moved page

%define PAGE_DIR   0x10000
%define PAGE_TABLE 0x11000

start:
    cli
    xor ax, ax
    mov ds, ax
    ; What the buffers hold: the linear pages the guest names get a marker
    ; that must never be used, the physical pages they map to the real data.
    mov ax, 0x2400
    mov es, ax
    mov word [es:0], 'NO'
    mov ax, 0x3400
    mov es, ax
    mov word [es:0], 'OK'
    mov ax, 0x2500
    mov es, ax
    mov cx, 512
    xor di, di
    mov al, 0xEE
    rep stosb
    mov ax, 0x3500
    mov es, ax
    mov cx, 512
    xor di, di
    mov al, 0x5A
    rep stosb
    ; Disk address packets: the one on the linear page would read LBA 7
    ; into 2600:0000, the one the page maps to reads LBA 5 into 2300:0000.
    mov ax, 0x2200
    mov es, ax
    mov word [es:0], 16
    mov word [es:2], 1
    mov word [es:4], 0
    mov word [es:6], 0x2600
    mov dword [es:8], 7
    mov dword [es:12], 0
    mov ax, 0x3200
    mov es, ax
    mov word [es:0], 16
    mov word [es:2], 1
    mov word [es:4], 0
    mov word [es:6], 0x2300
    mov dword [es:8], 5
    mov dword [es:12], 0
    xor ax, ax
    mov es, ax
    ENTER_PM 0x28

    ; One page table of 4 MiB, user and writable, one to one ...
    mov edi, PAGE_TABLE
    mov eax, 7
    mov ecx, 1024
.fill:
    mov [edi], eax
    add eax, 0x1000
    add edi, 4
    loop .fill
    ; ... except the moved pages and one left out.
    mov dword [PAGE_TABLE + 0x20 * 4], 0x30007
    mov dword [PAGE_TABLE + 0x21 * 4], 0
    mov dword [PAGE_TABLE + 0x22 * 4], 0x32007
    mov dword [PAGE_TABLE + 0x23 * 4], 0x33007
    mov dword [PAGE_TABLE + 0x24 * 4], 0x34007
    mov dword [PAGE_TABLE + 0x25 * 4], 0x35007
    mov dword [PAGE_TABLE + 0x26 * 4], 0x36007
    mov edi, PAGE_DIR
    xor eax, eax
    mov ecx, 1024
    rep stosd
    mov dword [PAGE_DIR], PAGE_TABLE + 7
    mov eax, PAGE_DIR
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax

    push dword 0x0000          ; GS
    push dword 0x0000          ; FS
    push dword 0x0000          ; DS
    push dword 0x0000          ; ES
    push dword 0x0000          ; SS
    push dword 0x6000          ; ESP
    push dword 0x00020202      ; EFLAGS: VM, IF, IOPL 0
    push dword 0x0000          ; CS
    push dword v86code         ; EIP
    iretd

bits 16
v86code:
    ; Floppy sector 1 into 2000:0000, which the monitor maps to 30000h.
    mov ax, 0x2000
    mov es, ax
    xor bx, bx
    mov ax, 0x0201
    mov cx, 0x0001
    xor dx, dx
    int 0x13
    mov [R_READ_AX], ax
    lahf                       ; PUSHF would fault with IOPL 0
    mov [R_READ_FL], ah
    ; Floppy sector 2 into 2100:0000, not present until the fault maps it
    ; to 31000h.
    mov ax, 0x2100
    mov es, ax
    mov ax, 0x0201
    mov cx, 0x0002
    int 0x13
    mov [R_FAULT_AX], ax
    lahf                       ; PUSHF would fault with IOPL 0
    mov [R_FAULT_FL], ah
    ; Floppy sector 3 written from 2500:0000 (35000h).
    mov ax, 0x2500
    mov es, ax
    mov ax, 0x0301
    mov cx, 0x0003
    int 0x13
    mov [R_WRITE_AX], ax
    lahf                       ; PUSHF would fault with IOPL 0
    mov [R_WRITE_FL], ah
    ; Hard disk, packet at 2200:0000 (32000h).
    mov ax, 0x2200
    mov ds, ax
    xor si, si
    mov ah, 0x42
    mov dl, 0x80
    int 0x13
    xor bx, bx
    mov ds, bx
    mov [R_EXT_AX], ax
    lahf                       ; PUSHF would fault with IOPL 0
    mov [R_EXT_FL], ah
    ; Two characters from 2400:0000 (34000h) at the top left.
    mov ax, 0x2400
    mov es, ax
    xor bp, bp
    mov ax, 0x1300
    mov bx, 0x0007
    mov cx, 2
    xor dx, dx
    int 0x10
    ; VBE controller information into 2600:0000 (36000h).
    mov ax, 0x2600
    mov es, ax
    xor di, di
    mov ax, 0x4F00
    int 0x10
    mov [R_VBE_AX], ax
    hlt                        ; #GP: the monitor ends the run

bits 32
; #GP from virtual-8086 mode: INT n is reflected through the vector table,
; HLT ends the run, anything else is recorded and ends it too.
gp_handler:
    push eax
    push ebx
    push ecx
    push edx
    mov ax, 0x10
    mov ds, ax
    inc dword [R_GP_COUNT]
    ; The frame: [esp+16] error code, +20 EIP, +24 CS, +28 EFLAGS, +32 ESP, +36 SS.
    movzx ebx, word [esp + 24]
    shl ebx, 4
    movzx eax, word [esp + 20]
    add ebx, eax
    mov al, [ebx]
    cmp al, 0xCD
    je .reflect
    cmp al, 0xF4
    je .done
    mov [R_STRAY], ebx
.done:
    mov dword [R_DONE], 1
    hlt
.reflect:
    movzx ecx, byte [ebx + 1]          ; the vector
    movzx ebx, word [esp + 36]         ; V86 SS:SP less the IRET frame
    shl ebx, 4
    movzx edx, word [esp + 32]
    sub edx, 6
    mov [esp + 32], dx
    add ebx, edx
    mov eax, [esp + 20]
    add eax, 2
    mov [ebx], ax                      ; IP after the INT
    mov ax, [esp + 24]
    mov [ebx + 2], ax                  ; CS
    mov ax, [esp + 28]
    mov [ebx + 4], ax                  ; FLAGS
    and dword [esp + 28], ~0x300       ; IF and TF clear in the handler
    movzx eax, word [ecx * 4]
    mov [esp + 20], eax
    movzx eax, word [ecx * 4 + 2]
    mov [esp + 24], eax
    pop edx
    pop ecx
    pop ebx
    pop eax
    add esp, 4
    iretd

; #PF: the page left out is mapped to 31000h and the access restarted.
pf_handler:
    push eax
    push ebx
    mov ax, 0x10
    mov ds, ax
    inc dword [R_PF_COUNT]
    mov eax, cr2
    mov [R_PF_CR2], eax
    mov eax, [esp + 8]
    mov [R_PF_CODE], eax
    mov eax, [esp + 12]
    mov [R_PF_EIP], eax
    mov eax, [esp + 16]
    mov [R_PF_CS], eax
    mov eax, cr2
    cmp eax, 0x21000
    jb .stray
    cmp eax, 0x22000
    jae .stray
    mov dword [PAGE_TABLE + 0x21 * 4], 0x31007
    mov eax, cr3
    mov cr3, eax
    pop ebx
    pop eax
    add esp, 4
    iretd
.stray:
    mov [R_STRAY], eax
    mov dword [R_DONE], 2
    hlt

align 8
gdt:
    FLAT_DESCRIPTORS             ; 00 null, 08 ring-0 code, 10 ring-0 data
    dq 0
    dq 0
    TSSDESC tss, 103, 0x89       ; 28 32-bit TSS
gdt_end:

align 8
idt:
    GATE_AT 13, gp_handler, 0x8E
    GATE_AT 14, pf_handler, 0x8E
idt_end:

    TABLE_POINTERS

    RING0_TSS
