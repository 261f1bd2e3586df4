; A real-mode sweep of the integer instruction set. Each CHECK compares a
; result with the value the 80486 produces; failures are counted in memory.
%include "checks.inc"
        PROLOGUE

; ---- data movement ----
        mov ax, 0x1234
        mov bx, ax
        CHECK bx, 0x1234
        mov cl, 0x56
        mov ch, cl
        CHECK cx, 0x5656
        mov word [0x600], 0xBEEF
        mov dx, [0x600]
        CHECK dx, 0xBEEF
        mov byte [0x602], 0x7F
        mov al, [0x602]
        CHECK al, 0x7F
        mov eax, 0x89ABCDEF
        mov [0x604], eax
        CHECK dword [0x604], 0x89ABCDEF
        xchg ax, bx
        CHECK bx, 0xCDEF
        CHECK ax, 0x1234
        xchg [0x600], ax
        CHECK ax, 0xBEEF
        CHECK word [0x600], 0x1234
        mov si, 0x10
        mov bx, 0x20
        lea ax, [bx+si+5]
        CHECK ax, 0x35
        mov ebx, 0x1000
        mov ecx, 3
        lea eax, [ebx+ecx*8+0x10]
        CHECK eax, 0x1028
        movzx eax, byte [0x602]
        CHECK eax, 0x7F
        mov byte [0x603], 0x80
        movsx eax, byte [0x603]
        CHECK eax, 0xFFFFFF80
        movsx dx, byte [0x603]
        CHECK dx, 0xFF80
        mov ax, 0xFF85
        cbw
        CHECK ax, 0xFF85
        mov al, 0x7F
        cbw
        CHECK ax, 0x007F
        mov ax, 0x8000
        cwd
        CHECK dx, 0xFFFF
        mov ax, 0x8001
        cwde
        CHECK eax, 0xFFFF8001
        cdq
        CHECK edx, 0xFFFFFFFF
        mov eax, 0x11223344
        bswap eax
        CHECK eax, 0x44332211

; ---- stack ----
        mov sp, 0x7000
        push word 0x1111
        push word -2
        pop ax
        CHECK ax, 0xFFFE
        pop ax
        CHECK ax, 0x1111
        CHECK sp, 0x7000
        mov ax, 1
        mov cx, 2
        mov dx, 3
        mov bx, 4
        mov bp, 6
        mov si, 7
        mov di, 8
        pusha
        CHECK sp, 0x7000 - 16
        CHECK word [0x7000-10], 0x7000      ; the stored SP is the value before PUSHA
        mov ax, 0
        mov bx, 0
        mov di, 0
        popa
        CHECK ax, 1
        CHECK bx, 4
        CHECK di, 8
        CHECK sp, 0x7000
        push sp
        pop ax
        CHECK ax, 0x7000                     ; PUSH SP pushes the old value
        mov bp, 0x1234
        enter 8, 0
        CHECK bp, 0x7000 - 2
        CHECK sp, 0x7000 - 10
        leave
        CHECK bp, 0x1234
        CHECK sp, 0x7000
        mov word [0x610], 0xAAAA
        push word 0x5555
        pop word [0x610]
        CHECK word [0x610], 0x5555

; ---- arithmetic and flags ----
        mov al, 0x7F
        add al, 1
        CHECKF 0x8D5, 0x890                 ; OF SF AF set, CF ZF PF clear
        CHECK al, 0x80
        mov al, 0xFF
        stc
        inc al
        CHECKF 0x041, 0x041                 ; INC keeps CF, sets ZF
        mov ax, 5
        stc
        sbb ax, 5
        CHECKF 0x001, 0x001
        CHECK ax, 0xFFFF
        mov al, 0x0F
        add al, 1
        and al, 0xFF
        CHECKF 0x811, 0x000                 ; AND clears AF, CF, OF
        mov ax, 0x1234
        neg ax
        CHECKF 0x001, 0x001
        CHECK ax, 0xEDCC
        mov ax, 0
        neg ax
        CHECKF 0x041, 0x040
        mov bx, 0x00FF
        not bx
        CHECK bx, 0xFF00
        mov ax, 300
        mov bx, 7
        mul bx
        CHECK ax, 2100
        CHECK dx, 0
        mov ax, 1000
        xor dx, dx
        mov bx, 7
        div bx
        CHECK ax, 142
        CHECK dx, 6
        mov ax, -1000
        cwd
        mov bx, 7
        idiv bx
        CHECK ax, -142
        CHECK dx, -6
        imul ax, bx, 3
        CHECK ax, 21
        mov cx, -3
        imul cx, cx, 100
        CHECK cx, -300
        imul eax, ecx
        CHECK ax, 21*-300 & 0xFFFF
        mov al, 0x81
        rol al, 1
        CHECK al, 0x03
        mov al, 0x81
        shr al, 1
        CHECKF 0x001, 0x001
        CHECK al, 0x40
        mov ax, 0x8000
        sar ax, 15
        CHECK ax, 0xFFFF
        mov eax, 0x12345678
        mov edx, 0x9ABCDEF0
        shld eax, edx, 8
        CHECK eax, 0x3456789A
        shrd eax, edx, 4
        CHECK eax, 0x03456789
        mov cl, 4
        shl word [0x600], cl
        CHECK word [0x600], 0x2340

; ---- decimal adjust ----
        mov al, 0x15
        add al, 0x27
        daa
        CHECK al, 0x42
        mov al, 0x42
        sub al, 0x15
        das
        CHECK al, 0x27
        mov ax, 0x0009
        add al, 5
        aaa
        CHECK ax, 0x0104
        mov ax, 0x0103
        sub al, 5
        aas
        CHECK ax, 0x0008
        mov al, 79
        aam
        CHECK ax, 0x0709
        mov ax, 0x0709
        aad
        CHECK ax, 79
        stc
        salc
        CHECK al, 0xFF

; ---- bit operations ----
        mov ax, 0x0010
        bt ax, 4
        CHECKF 0x001, 0x001
        bts ax, 0
        CHECK ax, 0x0011
        btr ax, 4
        CHECK ax, 0x0001
        btc ax, 15
        CHECK ax, 0x8001
        mov bx, 0x0000
        bsf cx, ax
        CHECK cx, 0
        bsr cx, ax
        CHECK cx, 15
        mov word [0x620], 0
        mov word [0x622], 0
        mov ax, 17
        bts [0x620], ax                     ; register offset moves the address
        CHECK word [0x622], 0x0002
        mov al, 1
        cmp al, 2
        setb dl
        setz dh
        CHECK dx, 0x0001

; ---- 80486 additions ----
        mov ax, 5
        mov bx, 5
        mov cx, 9
        cmpxchg bx, cx
        CHECKF 0x040, 0x040
        CHECK bx, 9
        mov ax, 1
        cmpxchg bx, cx
        CHECK ax, 9
        mov word [0x630], 10
        mov dx, 3
        xadd [0x630], dx
        CHECK word [0x630], 13
        CHECK dx, 10

; ---- control transfer ----
        call near_target
        CHECK ax, 0xC0DE
        call 0:far_target
        CHECK ax, 0xFA11
        mov word [0x640], near_target
        call word [0x640]
        CHECK ax, 0xC0DE
        mov cx, 3
        xor ax, ax
.loop:  inc ax
        loop .loop
        CHECK ax, 3
        CHECK cx, 0
        xor cx, cx
        mov dx, 1
        jcxz .zero
        mov dx, 0
.zero:
        CHECK dx, 1
        mov word [0x80*4], int80_handler
        mov word [0x80*4+2], 0
        mov ax, 0
        int 0x80
        CHECK ax, 0x8080
        jmp 0:.farjump
.farjump:
        mov ax, cs
        CHECK ax, 0

; ---- segments ----
        mov ax, 0x1000
        mov es, ax
        mov word [es:0x10], 0x4321
        mov ax, 0x1001
        mov gs, ax
        CHECK word [gs:0], 0x4321
        mov word [0x650], 0x0020
        mov word [0x652], 0x2000
        les bx, [0x650]
        mov ax, es
        CHECK ax, 0x2000
        CHECK bx, 0x20
        push es
        pop fs
        mov ax, fs
        CHECK ax, 0x2000
        xor ax, ax
        mov es, ax
        mov bx, 0x660
        mov byte [0x663], 0x99
        mov al, 3
        xlat
        CHECK al, 0x99

; ---- misc ----
        mov ah, 0xD5
        sahf
        lahf
        CHECK ah, 0xD7
        xor eax, eax
        cpuid
        CHECK eax, 1
        CHECK ebx, 0x756E6547
        mov eax, 1
        cpuid
        CHECK eax, 0x480
        in al, 0xFE
        CHECK al, 0xFF
        mov word [0x670], 0
        mov word [0x672], 10
        mov ax, 5
        bound ax, [0x670]
        CHECK word [fault_count], 0
        EPILOGUE

near_target:
        mov ax, 0xC0DE
        ret
far_target:
        mov ax, 0xFA11
        retf
int80_handler:
        mov ax, 0x8080
        iret
