; String instructions: plain and repeated forms, both directions, REP
; across the end of a segment and the compare forms' early exits.
%include "checks.inc"
        PROLOGUE
        cld
; REP STOSB across the end of ES: DI wraps from FFFFh to 0.
        mov ax, 0x1000
        mov es, ax
        mov di, 0xFFFE
        mov cx, 4
        mov al, 0xAB
        rep stosb
        CHECK di, 2
        CHECK cx, 0
        mov ax, 0x1000
        mov fs, ax
        CHECK byte [fs:0xFFFE], 0xAB
        CHECK byte [fs:0xFFFF], 0xAB
        CHECK byte [fs:0x0000], 0xAB
        CHECK byte [fs:0x0001], 0xAB
        CHECK byte [fs:0x0002], 0x00
; REP MOVSW forward.
        xor ax, ax
        mov es, ax
        mov word [0x800], 0x1111
        mov word [0x802], 0x2222
        mov word [0x804], 0x3333
        mov si, 0x800
        mov di, 0x900
        mov cx, 3
        rep movsw
        CHECK word [0x904], 0x3333
        CHECK si, 0x806
        CHECK di, 0x906
; MOVSB backwards with DF set.
        std
        mov si, 0x805
        mov di, 0xA05
        mov cx, 6
        rep movsb
        cld
        CHECK word [0xA00], 0x1111
        CHECK si, 0x7FF
        CHECK di, 0x9FF
; REPE CMPSB stops at the first difference, pointers past it.
        mov dword [0xB00], 0x44434241
        mov dword [0xB10], 0x44994241
        mov si, 0xB00
        mov di, 0xB10
        mov cx, 4
        repe cmpsb
        CHECKF 0x040, 0x000
        CHECK cx, 1
        CHECK si, 0xB03
; REPNE SCASB finds a byte.
        mov di, 0xB00
        mov cx, 10
        mov al, 0x43
        repne scasb
        CHECKF 0x040, 0x040
        CHECK di, 0xB03
        CHECK cx, 7
; LODSD with an address-size prefix uses ESI.
        mov esi, 0xB00
        lodsd
        CHECK eax, 0x44434241
        CHECK esi, 0xB04
; REP with CX = 0 does nothing.
        mov cx, 0
        mov di, 0xC00
        mov byte [0xC00], 0x55
        mov al, 0
        rep stosb
        CHECK byte [0xC00], 0x55
        CHECK di, 0xC00
; A segment override on the source.
        mov byte [0xD00], 0x77
        mov ax, 0x0080
        mov gs, ax
        mov si, 0x0500                       ; GS:0500h is linear D00h
        mov di, 0xD10
        db 0x65                              ; GS prefix
        movsb
        CHECK byte [0xD10], 0x77
; REP STOSD of 20000 dwords crosses the slice bound and finishes.
        mov ax, 0x2000
        mov es, ax
        xor edi, edi
        mov ecx, 20000
        mov eax, 0x5A5A5A5A
        a32 rep stosd
        CHECK ecx, 0
        CHECK edi, 80000
        xor ax, ax
        mov es, ax
        EPILOGUE
