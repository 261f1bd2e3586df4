; Hardware task switches: CALL to a 32-bit TSS and IRET back through the
; back link, a #GP delivered through a task gate to a 16-bit TSS (error code
; pushed as a word), and a JMP to a TSS. Results go to 600h.
bits 16
org 0x7C00
%include "pm_common.inc"

%define RES 0x600
%define R_B_FLAGS   RES+0x00
%define R_B_LINK    RES+0x04
%define R_B_TYPEA   RES+0x08
%define R_B_TYPEB   RES+0x0C
%define R_B_TR      RES+0x10
%define R_A_TYPEA   RES+0x14
%define R_A_TYPEB   RES+0x18
%define R_C_ESP     RES+0x1C
%define R_C_CODE    RES+0x20
%define R_C_FS      RES+0x24
%define R_C_CR0     RES+0x28
%define R_J_FLAGS   RES+0x2C
%define R_J_TYPEA   RES+0x30
%define R_J_TYPEB   RES+0x34
%define R_A_EAX     RES+0x38
%define R_DONE      RES+0x3C

start:
    cli
    xor ax, ax
    mov ds, ax
    ENTER_PM 0x28
    mov eax, 0xA0A0A0A0
    call 0x30:0
    mov [R_A_EAX], eax
    movzx eax, byte [gdt + 0x28 + 5]
    mov [R_A_TYPEA], eax
    movzx eax, byte [gdt + 0x30 + 5]
    mov [R_A_TYPEB], eax
    mov ax, 0x1F8
    mov ds, ax                    ; #GP through the task gate to task C
resume_a:
    jmp 0x30:0
    jmp $

task_b:
    pushfd
    pop eax
    mov [R_B_FLAGS], eax
    movzx eax, word [tss_b]
    mov [R_B_LINK], eax
    movzx eax, byte [gdt + 0x28 + 5]
    mov [R_B_TYPEA], eax
    movzx eax, byte [gdt + 0x30 + 5]
    mov [R_B_TYPEB], eax
    str ax
    movzx eax, ax
    mov [R_B_TR], eax
    mov eax, 0xB0B0B0B0
    iretd
    ; entered again by the JMP
    pushfd
    pop eax
    mov [R_J_FLAGS], eax
    movzx eax, byte [gdt + 0x28 + 5]
    mov [R_J_TYPEA], eax
    movzx eax, byte [gdt + 0x30 + 5]
    mov [R_J_TYPEB], eax
    mov dword [R_DONE], 1
    hlt

task_c:
    mov [R_C_ESP], esp
    movzx eax, word [esp]
    mov [R_C_CODE], eax
    mov ax, fs
    movzx eax, ax
    mov [R_C_FS], eax
    mov eax, cr0
    mov [R_C_CR0], eax
    mov dword [tss_a + 32], resume_a
    iretd

align 8
gdt:
    FLAT_DESCRIPTORS             ; 00 null, 08 code, 10 data
    dq 0
    dq 0
    TSSDESC tss_a, 103, 0x89     ; 28
    TSSDESC tss_b, 103, 0x89     ; 30
    TSSDESC tss_c, 43, 0x81      ; 38 16-bit TSS
gdt_end:

align 8
idt:
    GATE_AT 13, 0, 0x85, 0x38     ; task gate to TSS C
idt_end:

    TABLE_POINTERS

align 4
tss_a:
    times 104 db 0

align 4
tss_b:
    dd 0                          ; back link
    dd 0, 0, 0, 0, 0, 0           ; ESP0..SS2
    dd 0                          ; CR3
    dd task_b                     ; EIP
    dd 2                          ; EFLAGS
    dd 0, 0, 0, 0                 ; EAX ECX EDX EBX
    dd 0x6000                     ; ESP
    dd 0, 0, 0                    ; EBP ESI EDI
    dd 0x10, 0x08, 0x10, 0x10, 0, 0   ; ES CS SS DS FS GS
    dd 0                          ; LDT
    dd 0                          ; T, I/O map

align 4
tss_c:
    dw 0                          ; back link
    dw 0, 0, 0, 0, 0, 0           ; SP0..SS2
    dw task_c                     ; IP
    dw 2                          ; FLAGS
    dw 0, 0, 0, 0                 ; AX CX DX BX
    dw 0x5000                     ; SP
    dw 0, 0, 0                    ; BP SI DI
    dw 0x10, 0x08, 0x10, 0x10     ; ES CS SS DS
    dw 0                          ; LDT
