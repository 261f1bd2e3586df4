; Protected mode with rings: enters ring 0, takes a #GP with an error code,
; drops to ring 3 by IRETD, calls ring 0 through a call gate with two
; parameters and returns with RETF 8, raises INT through a DPL 3 gate and a
; DPL 0 gate, takes a page fault on a supervisor page, and stops through a
; final software interrupt whose handler halts. Results go to 600h.
bits 16
org 0x7C00
%include "pm_common.inc"

%define RES 0x600
; result slots (dword each)
; the #GP error codes in order from RES+80h
%define R_GP_COUNT     RES+0x04
%define R_GATE_CS      RES+0x08
%define R_GATE_P0      RES+0x0C
%define R_GATE_P1      RES+0x10
%define R_GATE_OLDESP  RES+0x14
%define R_GATE_OLDSS   RES+0x18
%define R_GATE_RETCS   RES+0x1C
%define R_GATE_SS      RES+0x20
%define R_INT_CS       RES+0x24
%define R_INT_FLAGS    RES+0x28
%define R_INT_SS       RES+0x2C
%define R_INT_RETCS    RES+0x30
%define R_PF_CR2       RES+0x34
%define R_PF_CODE      RES+0x38
%define R_BACK_CPL     RES+0x3C
%define R_DONE         RES+0x40
%define R_DS_AFTER     RES+0x44
%define R_AFTER_RETF   RES+0x48
%define RESUME         RES+0x7C

start:
    cli
    xor ax, ax
    mov ds, ax
    ENTER_PM 0x28
    ; identity map 4 MiB, all user + writable, except page 200000h (supervisor)
    mov edi, 0x11000
    mov eax, 7
    mov ecx, 1024
.pt:
    stosd
    add eax, 0x1000
    loop .pt
    mov dword [0x11000 + 0x200 * 4], 0x200003
    mov dword [0x10000], 0x11007
    mov edi, 0x10004
    xor eax, eax
    mov ecx, 1023
    rep stosd
    mov eax, 0x10000
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    jmp .paged
.paged:
    ; 1. #GP from a selector beyond the GDT limit
    mov dword [RESUME], after_gp
    mov ax, 0x1F8
    mov ds, ax
after_gp:
    mov ax, 0x10
    mov ds, ax
    ; 2. to ring 3 with IRETD
    TO_RING3 ring3

ring3:
    mov ax, 0x23
    mov ds, ax
    mov es, ax
    ; 3. call gate with two dword parameters
    push dword 0x1111
    push dword 0x2222
    call 0x33:0
    mov bx, ds
    mov ax, 0x23
    mov ds, ax
    movzx ebx, bx
    mov [R_DS_AFTER], ebx
    mov [R_AFTER_RETF], esp
    ; 4. INT through a DPL 3 gate
    int 0x80
    ; 5. INT through a DPL 0 gate: #GP(0x81*8+2)
    mov dword [RESUME], after_int81
    int 0x81
after_int81:
    ; 6. read a supervisor page from ring 3
    mov dword [RESUME], after_pf
    mov eax, [0x200010]
after_pf:
    ; 7. HLT at ring 3 is a #GP(0)
    mov dword [RESUME], after_hlt
    hlt
after_hlt:
    int 0x82

; ring-0 handlers ----------------------------------------------------------
gate_entry:
    mov eax, [esp + 4]
    mov [R_GATE_RETCS], eax
    mov eax, [esp + 8]
    mov [R_GATE_P0], eax
    mov eax, [esp + 12]
    mov [R_GATE_P1], eax
    mov eax, [esp + 16]
    mov [R_GATE_OLDESP], eax
    mov eax, [esp + 20]
    mov [R_GATE_OLDSS], eax
    mov ax, cs
    movzx eax, ax
    mov [R_GATE_CS], eax
    mov ax, ss
    movzx eax, ax
    mov [R_GATE_SS], eax
    ; a ring-0 data selector in DS must be unusable after the return
    mov ax, 0x10
    mov ds, ax
    retf 8

int80_handler:
    mov ax, cs
    movzx eax, ax
    mov [R_INT_CS], eax
    mov eax, [esp + 4]
    mov [R_INT_RETCS], eax
    mov eax, [esp + 8]
    mov [R_INT_FLAGS], eax
    mov eax, [esp + 16]
    mov [R_INT_SS], eax
    iretd

gp_handler:
    pop eax
    mov ecx, [R_GP_COUNT]
    mov [RES + 0x80 + ecx * 4], eax
    inc dword [R_GP_COUNT]
    mov eax, [RESUME]
    mov [esp], eax
    iretd

pf_handler:
    pop eax
    mov [R_PF_CODE], eax
    mov eax, cr2
    mov [R_PF_CR2], eax
    mov eax, [RESUME]
    mov [esp], eax
    iretd

done_handler:
    mov eax, [esp + 4]
    and eax, 3
    mov [R_BACK_CPL], eax
    mov dword [R_DONE], 1
    hlt

; tables -------------------------------------------------------------------
align 8
gdt:
    FLAT_DESCRIPTORS             ; 00 null, 08 ring-0 code, 10 ring-0 data
    RING3_DESCRIPTORS            ; 18 ring-3 code, 20 ring-3 data
    TSSDESC tss, 103, 0x89       ; 28 32-bit TSS
    ; 30 32-bit call gate, DPL 3, two parameters, to 08:gate_entry
    dw gate_entry
    dw 0x08
    db 2
    db 0xEC
    dw 0
gdt_end:

align 8
idt:
    GATE_AT 13, gp_handler, 0x8E
    GATE_AT 14, pf_handler, 0x8E
    GATE_AT 0x80, int80_handler, 0xEE
    GATE_AT 0x81, int80_handler, 0x8E
    GATE_AT 0x82, done_handler, 0xEE
idt_end:

    TABLE_POINTERS

    RING0_TSS
