; A hardware interrupt taken at ring 3: the PIC is moved to vectors 20h-2Fh,
; ring 3 spins on a flag with IF set, and IRQ 3 enters a ring-0 handler
; through an interrupt gate with the stack switch; the handler records the
; frame, sends EOI and sets the flag; ring 3 then stops through INT 82h.
bits 16
org 0x7C00
%include "pm_common.inc"

%define RES 0x600
%define R_FLAG     RES+0x00
%define R_RET_CS   RES+0x04
%define R_RET_FL   RES+0x08
%define R_RET_SS   RES+0x0C
%define R_HND_IF   RES+0x10
%define R_DONE     RES+0x14
%define R_IN_RING3 RES+0x18

start:
    cli
    xor ax, ax
    mov ds, ax
    ; ICW1-4: edge triggered, cascade, vectors 20h and 28h, 8086 mode
    mov al, 0x11
    out 0x20, al
    out 0xA0, al
    mov al, 0x20
    out 0x21, al
    mov al, 0x28
    out 0xA1, al
    mov al, 4
    out 0x21, al
    mov al, 2
    out 0xA1, al
    mov al, 1
    out 0x21, al
    out 0xA1, al
    mov al, 0xF7            ; only IRQ 3
    out 0x21, al
    mov al, 0xFF
    out 0xA1, al
    ENTER_PM 0x28
    TO_RING3 ring3

ring3:
    mov ax, 0x23
    mov ds, ax
    mov dword [R_IN_RING3], 1
.spin:
    cmp dword [R_FLAG], 0
    je .spin
    int 0x82

irq3_handler:
    push eax
    mov eax, [esp + 8]
    mov [R_RET_CS], eax
    mov eax, [esp + 12]
    mov [R_RET_FL], eax
    mov eax, [esp + 20]
    mov [R_RET_SS], eax
    pushfd
    pop eax
    and eax, 0x200
    mov [R_HND_IF], eax
    mov al, 0x20
    out 0x20, al
    mov dword [R_FLAG], 1
    pop eax
    iretd

done_handler:
    mov dword [R_DONE], 1
    cli
    hlt

align 8
gdt:
    FLAT_DESCRIPTORS
    RING3_DESCRIPTORS
    TSSDESC tss, 103, 0x89
gdt_end:

align 8
idt:
    GATE_AT 0x23, irq3_handler, 0x8E
    GATE_AT 0x82, done_handler, 0xEE
idt_end:

    TABLE_POINTERS

    RING0_TSS
