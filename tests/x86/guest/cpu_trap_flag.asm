; The trap flag in real mode: every instruction that begins with TF set ends
; with INT 1, whose handler logs the address it returns to. The instruction
; that sets TF is not trapped, the one that clears it is; a load of SS holds
; the trap back over the next instruction; INT and the trap itself enter
; their handlers with TF clear; a repeated string instruction traps after
; every element.
%include "checks.inc"
%define log_count 0x600
%define log       0x602
%define handler_tf 0x680
%define cx_log    0x682
        PROLOGUE
        mov word [1*4], trap_handler
        mov word [1*4+2], 0
        mov word [0x60*4], int60_handler
        mov word [0x60*4+2], 0
        mov word [handler_tf], 0

; POPF sets TF without a trap; three traced instructions; POPF clears it
; and is trapped itself.
        mov word [log_count], 0
        pushf
        pop ax
        or ah, 1
        push ax
        popf
t1_a:   mov bx, 1
t1_b:   mov cx, 2
t1_c:   and ah, 0xFE
t1_d:   push ax
t1_e:   popf
t1_f:   nop
        CHECK word [log_count], 5
        CHECK word [log+0], t1_b
        CHECK word [log+2], t1_c
        CHECK word [log+4], t1_d
        CHECK word [log+6], t1_e
        CHECK word [log+8], t1_f
        CHECK bx, 1
        CHECK cx, 2

; MOV SS and POP SS: no trap at the boundary right after them.
        mov word [log_count], 0
        mov bx, sp
        pushf
        pop ax
        or ah, 1
        push ax
        popf
t2_a:   mov dx, ss
t2_b:   mov ss, dx
t2_c:   mov sp, bx
t2_d:   push ss
t2_e:   pop ss
t2_f:   nop
t2_g:   and ah, 0xFE
t2_h:   push ax
t2_i:   popf
t2_j:   nop
        CHECK word [log_count], 7
        CHECK word [log+0], t2_b
        CHECK word [log+2], t2_d
        CHECK word [log+4], t2_e
        CHECK word [log+6], t2_g
        CHECK word [log+8], t2_h
        CHECK word [log+10], t2_i
        CHECK word [log+12], t2_j

; INT with TF set: the trap follows the INT, at the handler's first
; instruction, which then runs untraced; its IRET brings TF back, and the
; instruction after the INT is traced again.
        mov word [log_count], 0
        mov dx, 0
        pushf
        pop ax
        or ah, 1
        push ax
        popf
t3_a:   int 0x60
t3_b:   nop
t3_c:   and ah, 0xFE
t3_d:   push ax
t3_e:   popf
t3_f:   nop
        CHECK dx, 0x1234
        CHECK word [log_count], 5
        CHECK word [log+0], int60_handler
        CHECK word [log+2], t3_c
        CHECK word [log+4], t3_d
        CHECK word [log+6], t3_e
        CHECK word [log+8], t3_f

; IRET that sets TF: the first instruction it returns to is traced.
        mov word [log_count], 0
        pushf
        pop ax
        mov si, ax
        or ah, 1
        push ax
        push cs
        push t4_a
        iret
t4_a:   nop
t4_b:   push si
t4_c:   popf
t4_d:   nop
        CHECK word [log_count], 3
        CHECK word [log+0], t4_b
        CHECK word [log+2], t4_c
        CHECK word [log+4], t4_d

; A repeated string instruction is traced element by element: the trap
; returns to its first prefix while elements remain, with CX counting down,
; and after it once the count ends it. An unrepeated one traps once.
        mov word [log_count], 0
        mov si, t5_source
        mov di, 0x700
        mov cx, 3
        pushf
        pop ax
        mov bx, ax
        or ah, 1
        push ax
        popf
t5_a:   es rep movsb
t5_b:   movsb
t5_c:   push bx
t5_d:   popf
t5_e:   nop
        CHECK word [log_count], 6
        CHECK word [log+0], t5_a
        CHECK word [log+2], t5_a
        CHECK word [log+4], t5_b
        CHECK word [log+6], t5_c
        CHECK word [log+8], t5_d
        CHECK word [log+10], t5_e
        CHECK word [cx_log+0], 2
        CHECK word [cx_log+2], 1
        CHECK word [cx_log+4], 0
        CHECK cx, 0
        CHECK si, t5_source + 4
        CHECK di, 0x704
        CHECK word [0x700], 0x4241
        CHECK word [0x702], 0x4443

; Every handler ran with TF clear.
        CHECK word [handler_tf], 0
        EPILOGUE

trap_handler:
        push bp
        mov bp, sp
        push ax
        push bx
        pushf
        pop ax
        test ah, 1
        jz .clear
        inc word [handler_tf]
.clear: mov bx, [log_count]
        cmp bx, 32
        jae .full
        shl bx, 1
        mov ax, [bp+2]
        mov [log+bx], ax
        mov [cx_log+bx], cx
        inc word [log_count]
.full:  pop bx
        pop ax
        pop bp
        iret

int60_handler:
        mov dx, 0x1234
        pushf
        pop bx
        test bh, 1
        jz .clear
        inc word [handler_tf]
.clear: iret

t5_source: db "ABCD"
