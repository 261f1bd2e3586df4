; The FPU detection sequence of DOS-era software and the environment forms
; of the x87 control stub.
%include "checks.inc"
        PROLOGUE
        mov word [0x900], 0x5A5A
        fninit
        fnstsw [0x900]
        CHECK word [0x900], 0
        fnstcw [0x902]
        CHECK word [0x902], 0x037F
        mov ax, 0xFFFF
        fnstsw ax
        CHECK ax, 0
; FLDCW 0 then FNSTENV stores 0 and leaves the control word at 003Fh.
        mov word [0x904], 0
        fldcw [0x904]
        fnstenv [0xA00]
        CHECK word [0xA00], 0
        fnstcw [0x906]
        CHECK word [0x906], 0x003F
; FNSAVE with 16-bit operands writes 94 bytes and reinitialises.
        mov di, 0xB00
        mov cx, 100
        mov al, 0xEE
        rep stosb
        fnsave [0xB00]
        CHECK byte [0xB00 + 93], 0
        CHECK byte [0xB00 + 94], 0xEE
        CHECK word [0xB00], 0x003F
        fnstcw [0x908]
        CHECK word [0x908], 0x037F
; Arithmetic escapes change nothing.
        fadd st0, st1
        fnstsw ax
        CHECK ax, 0
        EPILOGUE
