; Calls the INT 33h functions one after another and stores what they return
; as words from 0000:0500 on, in the order the test lists them. At three
; points it writes the phase number to 0000:04F0 and waits until the host
; has moved the pointer and echoed the number at 0000:04F2. The driver's
; state is saved at 0000:0600 by function 16h. Done marker at 0000:04FE.
        org 0x7C00
        bits 16

%macro mouse 1
        mov ax, %1
        int 0x33
%endmacro
%macro put 1
        mov ax, %1
        stosw
%endmacro
%macro phase 1
        mov word [0x4F0], %1
%%wait: cmp word [0x4F2], %1
        jne %%wait
%endmacro

start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        mov di, 0x500
        cld
        sti
        mouse 0x00                      ; reset
        stosw
        put bx
        mouse 0x24                      ; version and type
        put bx
        put cx
        mouse 0x15                      ; state size
        put bx
        mouse 0x01                      ; show counter -1 +1 +1 -1 = 0
        mouse 0x01
        mouse 0x02
        mov dx, 0x600
        mouse 0x16                      ; save the state at 0000:0600
        mov cx, 600
        mov dx, 100
        mouse 0x07                      ; X range 100..600
        mouse 0x03
        put cx
        mov cx, 50
        mov dx, 300
        mouse 0x04                      ; clamped to 100, 199
        mouse 0x03
        put cx
        put dx
        mov cx, 199
        mov dx, 0
        mouse 0x08                      ; Y range 0..199, given reversed
        phase 1                         ; host: right edge, half down, left pressed
        mouse 0x03
        put bx
        put cx
        put dx
        xor bx, bx
        mouse 0x05                      ; left press count and position
        stosw
        put bx
        put cx
        put dx
        xor bx, bx
        mouse 0x05                      ; the count was cleared
        put bx
        mouse 0x0B                      ; mickeys
        put cx
        put dx
        mouse 0x0B                      ; cleared
        put cx
        phase 2                         ; host: top left, left released
        mov bx, 5
        mouse 0x06                      ; button 5 counts as the middle one
        put bx
        xor bx, bx
        mouse 0x06
        stosw
        put bx
        put cx
        put dx
        xor cx, cx
        mov dx, 32
        mouse 0x0F                      ; ratios 1 (from 0) and 32
        xor bx, bx
        mov cx, 500
        mov dx, 7
        mouse 0x1A                      ; speeds 1 and 100, threshold 7
        mouse 0x1B
        put bx
        put cx
        put dx
        phase 3                         ; host: half down
        mouse 0x0B
        put cx
        put dx
        mov dx, 0x600
        mouse 0x17                      ; restore the saved state
        mouse 0x03
        put cx
        put dx
        xor dx, dx
        mouse 0x13                      ; threshold 0 means 64
        mouse 0x1B
        put dx
        mov bl, 3
        mouse 0x1D                      ; display page
        mouse 0x1E
        put bx
        mov bx, 0x1234
        mouse 0x25                      ; not a function: nothing changes
        stosw
        put bx
        mov word [0x4FE], 0x600D
.done:
        hlt
        jmp .done

        times 510-($-$$) db 0
        dw 0xAA55
