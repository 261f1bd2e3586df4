; Paging through instructions: accessed and dirty bits as the guest sees
; them, a stale translation until INVLPG, a write to a read-only page with
; CR0.WP set taken as #PF with CR2 and the error code, and MOV CR3 as a
; flush. Results go to 600h.
bits 16
org 0x7C00
%include "pm_common.inc"

%define RES 0x600
%define PT  0x11000
%define R_PTE_AFTER_READ   RES+0x00
%define R_PTE_AFTER_WRITE  RES+0x04
%define R_STALE            RES+0x08
%define R_FRESH            RES+0x0C
%define R_PF_CR2           RES+0x10
%define R_PF_CODE          RES+0x14
%define R_AFTER_CR3        RES+0x18
%define R_DONE             RES+0x1C

start:
    cli
    xor ax, ax
    mov ds, ax
    ENTER_PM
    mov edi, PT
    mov eax, 3
    mov ecx, 1024
.pt:
    stosd
    add eax, 0x1000
    loop .pt
    mov dword [0x10000], PT + 3
    mov edi, 0x10004
    xor eax, eax
    mov ecx, 1023
    rep stosd
    mov dword [0x50000], 0x55555555
    mov dword [0x51000], 0x66666666
    mov dword [0x52000], 0x77777777
    mov eax, 0x10000
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80010000          ; PG and WP
    mov cr0, eax
    jmp .paged
.paged:
    mov eax, [0x50000]
    mov eax, [PT + 0x50 * 4]
    mov [R_PTE_AFTER_READ], eax
    mov dword [0x50004], 1
    mov eax, [PT + 0x50 * 4]
    mov [R_PTE_AFTER_WRITE], eax
    ; remap page 50h to frame 51000h: the old translation stays until INVLPG
    mov dword [PT + 0x50 * 4], 0x51003
    mov eax, [0x50000]
    mov [R_STALE], eax
    invlpg [0x50000]
    mov eax, [0x50000]
    mov [R_FRESH], eax
    ; remap to 52000h and reload CR3
    mov dword [PT + 0x50 * 4], 0x52003
    mov eax, cr3
    mov cr3, eax
    mov eax, [0x50000]
    mov [R_AFTER_CR3], eax
    ; page 53h read-only: a ring-0 write faults with WP set
    mov dword [PT + 0x53 * 4], 0x53001
    invlpg [0x53000]
    mov dword [0x53008], 1
after_pf:
    mov dword [R_DONE], 1
    hlt

pf_handler:
    pop eax
    mov [R_PF_CODE], eax
    mov eax, cr2
    mov [R_PF_CR2], eax
    mov dword [esp], after_pf
    iretd

align 8
gdt:
    FLAT_DESCRIPTORS
gdt_end:

align 8
idt:
    GATE_AT 14, pf_handler, 0x8E
idt_end:

    TABLE_POINTERS
