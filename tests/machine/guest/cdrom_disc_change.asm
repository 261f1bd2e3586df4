; A driver's view of the CD-ROM drive before and after a disc goes in. The
; guest finds the drive on the secondary channel by its ATAPI signature,
; asks the empty drive TEST UNIT READY and REQUEST SENSE, then polls until
; the test puts a disc in, reads the UNIT ATTENTION that reports the change,
; and reads sector 16 of the disc to 2000:0000. Every packet runs on IRQ 15.
; Results at 0000:0500:
;   +0  word 600Dh when the program finished
;   +2  byte 1 once the program polls for a disc
;   +3  byte status of the selected drive (50h: a drive is there)
;   +4  byte cylinder low, +5 cylinder high: the signature 14h, EBh
;   +6  byte status after TEST UNIT READY on the empty drive, +7 its error
;   +8  byte sense key, +9 ASC of the empty drive
;   +10 byte sense key, +11 ASC of the first failure after the disc came
;   +12 byte status of TEST UNIT READY once the change was read
;   +13 byte status after READ(10)
;   +14 word IRQ 15 interrupts taken
;   +16 word polls that found the drive empty
bits 16

%define RESULTS 0x0500
%define SENSE 0x0600
%define IRQ15_VECTOR (0x77 * 4)

section boot start=0 vstart=0x7C00
boot:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ax, 0x0202                      ; two sectors of the program
    mov bx, 0x8000
    mov cx, 0x0002
    xor dx, dx
    int 0x13
    jc .stop
    jmp 0x0000:main
.stop:
    hlt
    jmp .stop
    times 510 - ($ - $$) db 0
    dw 0xAA55

section program start=512 vstart=0x8000
main:
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov word [IRQ15_VECTOR], irq15_handler
    mov word [IRQ15_VECTOR + 2], 0
    in al, 0x21
    and al, 0xFB                        ; the cascade
    out 0x21, al
    in al, 0xA1
    and al, 0x7F                        ; IRQ 15
    out 0xA1, al
    sti

    mov dx, 0x176                       ; select the master
    mov al, 0xA0
    out dx, al
    mov dx, 0x177
    in al, dx
    mov [RESULTS + 3], al
    mov dx, 0x174
    in al, dx
    mov [RESULTS + 4], al
    inc dx
    in al, dx
    mov [RESULTS + 5], al

    mov si, test_unit_ready
    call packet
    mov [RESULTS + 6], al
    mov dx, 0x171
    in al, dx
    mov [RESULTS + 7], al
    call request_sense
    mov [RESULTS + 8], bx

    mov byte [RESULTS + 2], 1
.poll:
    mov si, test_unit_ready
    call packet
    xor bx, bx
    test al, 0x01
    jz .changed                         ; ready without a report: key 0
    call request_sense
    cmp bx, 0x3A02                      ; still NOT READY, medium not present
    jne .changed
    inc word [RESULTS + 16]
    jmp .poll
.changed:
    mov [RESULTS + 10], bx
    mov si, test_unit_ready
    call packet
    mov [RESULTS + 12], al

    mov ax, 0x2000
    mov es, ax
    xor di, di
    mov si, read_sector_16
    call packet
    mov [RESULTS + 13], al
    mov word [RESULTS], 0x600D
    cli
.stop:
    hlt
    jmp .stop

; REQUEST SENSE into 0000:SENSE; BL = sense key, BH = ASC.
request_sense:
    push es
    xor ax, ax
    mov es, ax
    mov di, SENSE
    mov si, request_sense_packet
    call packet
    mov bl, [SENSE + 2]
    and bl, 0x0F
    mov bh, [SENSE + 12]
    pop es
    ret

; Runs the 12-byte packet at DS:SI; reply bytes go to ES:DI. AL = the final
; status the interrupt handler read.
packet:
    push di
    mov byte [irq15_seen], 0
    mov dx, 0x174                       ; at most FFFEh bytes a block
    mov al, 0xFE
    out dx, al
    inc dx
    mov al, 0xFF
    out dx, al
    mov dx, 0x177
    mov al, 0xA0                        ; PACKET
    out dx, al
    call wait_irq15                     ; the drive asks for the packet
    mov byte [irq15_seen], 0
    mov dx, 0x170
    mov cx, 6
    cld
    rep outsw
    pop di
.next:
    call wait_irq15
    mov byte [irq15_seen], 0
    mov al, [irq15_status]
    test al, 0x08
    jz .done
    mov dx, 0x174
    in al, dx
    mov cl, al
    inc dx
    in al, dx
    mov ch, al
    inc cx
    shr cx, 1
    mov dx, 0x170
    rep insw
    jmp .next
.done:
    ret

wait_irq15:
    cli
    cmp byte [irq15_seen], 0
    jne .done
    sti
    hlt
    jmp wait_irq15
.done:
    sti
    ret

irq15_handler:
    push ax
    push dx
    mov dx, 0x177                       ; reading the status acknowledges
    in al, dx
    mov [cs:irq15_status], al
    mov byte [cs:irq15_seen], 1
    inc word [cs:RESULTS + 14]
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop dx
    pop ax
    iret

irq15_seen: db 0
irq15_status: db 0
test_unit_ready: db 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
request_sense_packet: db 0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0
read_sector_16: db 0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0
    times 1024 - ($ - $$) db 0
