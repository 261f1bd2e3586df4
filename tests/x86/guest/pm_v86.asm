; Virtual-8086 mode: ring 0 enters V86 with IRETD, a software INT with
; IOPL 0 faults into the ring-0 #GP handler, which reads the V86 frame,
; raises IOPL to 3 and returns; the next INT then goes through the IDT to a
; ring-0 handler that halts. Results go to 600h.
bits 16
org 0x7C00
%include "pm_common.inc"

%define RES 0x600
%define R_GP_CODE   RES+0x00
%define R_GP_EIP    RES+0x04
%define R_GP_CS     RES+0x08
%define R_GP_FLAGS  RES+0x0C
%define R_GP_ESP    RES+0x10
%define R_GP_SS     RES+0x14
%define R_GP_ES     RES+0x18
%define R_GP_DS     RES+0x1C
%define R_GP_FS     RES+0x20
%define R_GP_GS     RES+0x24
%define R_GP_NOWDS  RES+0x28
%define R_GP_STACK  RES+0x2C
%define R_V86_ES    RES+0x30
%define R_V86_BACK  RES+0x34
%define R_I31_FLAGS RES+0x38
%define R_I31_CS    RES+0x3C
%define R_DONE      RES+0x40
%define R_V86_WORD  RES+0x44

start:
    cli
    xor ax, ax
    mov ds, ax
    ENTER_PM 0x28
    push dword 0x0090          ; GS
    push dword 0x0070          ; FS
    push dword 0x0000          ; DS
    push dword 0x0080          ; ES
    push dword 0x0000          ; SS
    push dword 0x6000          ; ESP
    push dword 0x00020002      ; EFLAGS: VM, IOPL 0
    push dword 0x0000          ; CS
    push dword v86code         ; EIP
    iretd

bits 16
v86code:
    mov ax, es
    mov [R_V86_ES], ax
    mov word [es:0x10], 0xBEEF     ; linear 810h through the V86 ES
    mov ax, [0x810]
    mov [R_V86_WORD], ax
    int 0x30
    mov word [R_V86_BACK], 1
    int 0x31
    jmp $

bits 32
gp_handler:
    ; DS arrives null; the handler's own data accesses need a selector
    mov bx, ds
    mov ax, 0x10
    mov ds, ax
    movzx ebx, bx
    mov [R_GP_NOWDS], ebx
    mov eax, [esp]
    mov [R_GP_CODE], eax
    mov eax, [esp + 4]
    mov [R_GP_EIP], eax
    mov eax, [esp + 8]
    mov [R_GP_CS], eax
    mov eax, [esp + 12]
    mov [R_GP_FLAGS], eax
    mov eax, [esp + 16]
    mov [R_GP_ESP], eax
    mov eax, [esp + 20]
    mov [R_GP_SS], eax
    mov eax, [esp + 24]
    mov [R_GP_ES], eax
    mov eax, [esp + 28]
    mov [R_GP_DS], eax
    mov eax, [esp + 32]
    mov [R_GP_FS], eax
    mov eax, [esp + 36]
    mov [R_GP_GS], eax
    mov [R_GP_STACK], esp
    add esp, 4
    add dword [esp], 2             ; skip INT 30h
    or dword [esp + 8], 0x3000     ; IOPL 3
    iretd

int31_handler:
    mov ax, 0x10
    mov ds, ax
    mov eax, [esp + 8]
    mov [R_I31_FLAGS], eax
    mov eax, [esp + 4]
    mov [R_I31_CS], eax
    mov dword [R_DONE], 1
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
    GATE_AT 0x31, int31_handler, 0xEE
idt_end:

    TABLE_POINTERS

    RING0_TSS
