; Instructions where the 80486 differs from a literal reading of its
; manuals' tables; each must behave as the hardware does.
%include "checks.inc"
        PROLOGUE

; RCL and RCR by one set OF.
        mov al, 0x80
        clc
        rcl al, 1                   ; AL = 00, CF = 1, OF = 0 XOR 1 = 1
        CHECKF 0x801, 0x801
        mov al, 0x01
        clc
        rcr al, 1                   ; AL = 00, CF = 1, OF = top two bits of 00 = 0
        CHECKF 0x801, 0x001
        mov al, 0x00
        stc
        rcr al, 1                   ; AL = 80, OF = 1 XOR 0 = 1
        CHECKF 0x800, 0x800

; AAM with an immediate of 0 raises the divide error.
        mov word [resume_ip], .after_aam
        mov ax, 0x1234
        db 0xD4, 0x00
.after_aam:
        CHECK word [fault_count], 1
        CHECK ax, 0x1234

; DAS keeps the borrow of its first adjustment in CF.
        mov al, 0x05
        clc
        mov ah, 0x10
        sahf                        ; AF = 1, CF = 0
        das
        CHECKF 0x001, 0x001
        CHECK al, 0xFF

; XADD of a register with itself leaves the sum.
        mov ax, 3
        xadd ax, ax
        CHECK ax, 6

; BT with an immediate on memory uses the immediate modulo the width.
        mov word [0x700], 0x0002
        mov word [0x702], 0x0000
        bt word [0x700], 17         ; bit 1 of the word at 700h
        CHECKF 0x001, 0x001
        bts word [0x700], 16        ; sets bit 0 of the same word
        CHECK word [0x700], 0x0003
        CHECK word [0x702], 0

; POPF, POPFD and IRET in real mode never set VM or reserved bits. They set
; TF as well, so the single-step traps go to a lone IRET meanwhile.
        mov word [1*4], trap_return
        mov word [1*4+2], 0
        push dword 0xFFFFFFFF
        popfd
        pushfd
        pop eax
        CHECK eax, 0x00247FD7
        push dword 0
        popfd
        pushf
        pop ax
        CHECK ax, 0x0002
        push word 0xFFFF
        push word 0
        push word .after_iret
        iret
.after_iret:
        pushfd
        pop eax
        CHECK eax, 0x00007FD7
        push dword 0
        popfd

; IDIV of the most negative value by -1 raises the divide error.
        mov word [resume_ip], .after_idiv
        mov edx, 0x80000000
        mov eax, 0
        mov ecx, -1
        mov edx, 0xFFFFFFFF
        mov eax, 0x80000000
        idiv ecx
.after_idiv:
        CHECK word [fault_count], 2
        CHECK eax, 0x80000000
        mov word [resume_ip], .after_idiv16
        mov dx, 0xFFFF
        mov ax, 0x8000
        mov bx, -1
        idiv bx
.after_idiv16:
        CHECK word [fault_count], 3
        mov word [resume_ip], .after_idiv8
        mov ax, 0xFF80
        mov bl, -1
        idiv bl
.after_idiv8:
        CHECK word [fault_count], 4

; AAD uses its immediate as given: AAD 0 leaves AL (AH x 0 + AL).
        mov ax, 0x0203
        db 0xD5, 0x00
        CHECK ax, 0x0003

; AAA and AAS adjust AX as a whole, so the carry of AL + 6 reaches AH.
        mov ax, 0x01FC
        and ax, ax                  ; AF = 0, low nibble C > 9
        aaa
        CHECKF 0x011, 0x011
        CHECK ax, 0x0302
        mov ax, 0x0502
        mov ah, 0x10
        sahf                        ; AF = 1
        mov ah, 0x05
        aas                         ; AX - 106h = 03FCh, AL AND 0Fh
        CHECKF 0x011, 0x011
        CHECK ax, 0x030C

; F6h and F7h with reg field 1 are TEST.
        mov word [fault_count], 0
        mov word [resume_ip], .after_test
        mov al, 0xF0
        db 0xF6, 0xC8, 0x0F         ; TEST AL, 0Fh
        CHECKF 0x040, 0x040
        mov bx, 0x8000
        db 0xF7, 0xCB, 0x00, 0x80   ; TEST BX, 8000h
        CHECKF 0x0C0, 0x080
.after_test:
        CHECK word [fault_count], 0

; C6h and C7h with reg field 1-7 raise the invalid-opcode fault and write
; nothing.
        mov word [0x700], 0x1111
        mov word [resume_ip], .after_mov1
        db 0xC6, 0x0E, 0x00, 0x07, 0x55     ; C6 /1 [0700h], 55h
.after_mov1:
        mov word [resume_ip], .after_mov7
        db 0xC7, 0x3E, 0x00, 0x07, 0x22, 0x22  ; C7 /7 [0700h], 2222h
.after_mov7:
        CHECK word [fault_count], 2
        CHECK word [0x700], 0x1111
        EPILOGUE

trap_return:
        iret
