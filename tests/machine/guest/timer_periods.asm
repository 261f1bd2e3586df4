; Counts the interrupts of timer channel 0 or of the clock chip's periodic
; interrupt over three seconds of the clock chip, with its own handlers and
; no BIOS. Between interrupts it either spins reading the clock chip's
; seconds or halts. It also keeps the longest run of interrupts taken back
; to back, with no pass of its main loop between them. The test sets the
; parameters at 0000:7E00 and reads the results there.
bits 16
org 0x7C00

SOURCE  equ 0x7E00      ; byte: 0 timer channel 0, 1 clock chip
WAITING equ 0x7E01      ; byte: 0 busy loop, 1 HLT
RATE    equ 0x7E02      ; word: timer divisor, or register A rate bits
COUNT   equ 0x7E04      ; dword: interrupts so far
RESULT  equ 0x7E08      ; dword: interrupts in the three seconds
DONE    equ 0x7E0C      ; byte: 1 once RESULT holds the count
LOOPS   equ 0x7E0E      ; word: main loop passes since the last interrupt
RUN     equ 0x7E10      ; word: interrupts in the current back-to-back run
LONGEST equ 0x7E12      ; word: the longest such run

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    mov word [8 * 4], irq0
    mov word [8 * 4 + 2], 0
    mov word [0x70 * 4], irq8
    mov word [0x70 * 4 + 2], 0
    cmp byte [SOURCE], 0
    jne .clock_chip
    mov al, 0x34            ; channel 0, low then high, rate generator
    out 0x43, al
    mov ax, [RATE]
    out 0x40, al
    mov al, ah
    out 0x40, al
    mov al, 0xFE            ; IRQ 0 only
    out 0x21, al
    mov al, 0xFF
    out 0xA1, al
    jmp .measure
.clock_chip:
    mov al, 0x0A
    out 0x70, al
    mov al, [RATE]
    or al, 0x20
    out 0x71, al
    mov al, 0x0B
    out 0x70, al
    mov al, 0x42            ; periodic interrupt on, 24-hour
    out 0x71, al
    mov al, 0xFB            ; the cascade only
    out 0x21, al
    mov al, 0xFE            ; IRQ 8 only
    out 0xA1, al
.measure:
    sti
    call next_second
    mov dword [COUNT], 0
    mov cx, 3
.seconds:
    call next_second
    loop .seconds
    cli
    mov eax, [COUNT]
    mov [RESULT], eax
    mov byte [DONE], 1
.stop:
    hlt
    jmp .stop

; Returns once the clock chip's seconds register has changed.
next_second:
    call read_seconds
    mov bl, al
.again:
    cmp byte [WAITING], 0
    je .poll
    hlt
.poll:
    inc word [LOOPS]
    call read_seconds
    cmp al, bl
    je .again
    ret

; The index and data accesses must not be split by the clock chip's
; handler, which selects register C.
read_seconds:
    cli
    xor al, al
    out 0x70, al
    in al, 0x71
    sti
    ret

irq0:
    inc dword [cs:COUNT]
    call note_run
    push ax
    mov al, 0x20
    out 0x20, al
    pop ax
    iret

irq8:
    inc dword [cs:COUNT]
    call note_run
    push ax
    mov al, 0x0C
    out 0x70, al
    in al, 0x71
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop ax
    iret

note_run:
    push ax
    mov ax, 1
    cmp word [cs:LOOPS], 0
    jne .fresh
    mov ax, [cs:RUN]
    inc ax
.fresh:
    mov [cs:RUN], ax
    cmp ax, [cs:LONGEST]
    jbe .kept
    mov [cs:LONGEST], ax
.kept:
    mov word [cs:LOOPS], 0
    pop ax
    ret

    times 510 - ($ - $$) db 0
    dw 0xAA55
