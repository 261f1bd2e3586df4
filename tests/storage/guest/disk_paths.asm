; Reads the same three sectors four ways and compares them: from the floppy
; through INT 13h and through the floppy controller with DMA channel 2 and
; IRQ 6, and from the hard disk through INT 13h and through the IDE ports
; with IRQ 14. The test places one pattern at floppy C1 H1 S5 and at hard
; disk LBA 100. Results at 0000:0500:
;   +0  word 600Dh once every path ran
;   +2  byte INT 13h status (AH) of the floppy read, +3 of the hard disk read
;   +4  byte ST0 of the controller's READ DATA, +5 ST1, +6 the sector it
;       names next
;   +7  byte IDE status after the last block
;   +8  byte 0 when the two floppy reads agree, +9 the two disk reads, +10
;       the floppy and the disk
;   +12 word IRQ 6 interrupts taken, +14 word IRQ 14 interrupts taken
;   +16 byte cylinder that SENSE INTERRUPT STATUS reported after the seek
bits 16

%define RESULTS 0x0500
%define BYTES (3 * 512)
%define SEG_FLOPPY_BIOS 0x3000
%define SEG_FLOPPY_FDC 0x2000          ; physical 20000h: DMA page 2, address 0
%define SEG_DISK_BIOS 0x4000
%define SEG_DISK_IDE 0x5000

section boot start=0 vstart=0x7C00
boot:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ax, 0x0204                      ; four sectors of the program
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
    mov word [irq6_vector], irq6_handler
    mov word [irq6_vector + 2], 0
    mov word [irq14_vector], irq14_handler
    mov word [irq14_vector + 2], 0
    in al, 0x21
    and al, 0xBB                        ; IRQ 6 and the cascade
    out 0x21, al
    in al, 0xA1
    and al, 0xBF                        ; IRQ 14
    out 0xA1, al
    sti

    ; --- floppy through INT 13h: C1 H1 S5, three sectors
    mov ax, SEG_FLOPPY_BIOS
    mov es, ax
    xor bx, bx
    mov ax, 0x0203
    mov cx, 0x0105
    mov dx, 0x0100
    int 0x13
    mov [RESULTS + 2], ah

    ; --- floppy through the controller: seek to cylinder 1, then READ DATA
    mov al, 0x1C                        ; drive 0, motor on, DMA and IRQ, not reset
    mov dx, 0x3F2
    out dx, al
    mov byte [irq6_seen], 0
    mov al, 0x0F
    call fdc_out
    mov al, 0x04                        ; drive 0, head 1
    call fdc_out
    mov al, 1
    call fdc_out
    call wait_irq6
    mov al, 0x08
    call fdc_out
    call fdc_in                         ; ST0
    call fdc_in
    mov [RESULTS + 16], al

    mov al, 0x06                        ; mask channel 2
    out 0x0A, al
    out 0x0C, al                        ; clear the flip-flop
    mov al, 0x46                        ; single, increment, device to memory
    out 0x0B, al
    xor al, al
    out 0x04, al
    out 0x04, al
    mov al, 0x02
    out 0x81, al
    mov ax, BYTES - 1
    out 0x05, al
    mov al, ah
    out 0x05, al
    mov al, 0x02                        ; unmask channel 2
    out 0x0A, al

    mov byte [irq6_seen], 0
    mov si, read_data
    mov cx, 9
.send:
    lodsb
    call fdc_out
    loop .send
    call wait_irq6
    call fdc_in
    mov [RESULTS + 4], al               ; ST0
    call fdc_in
    mov [RESULTS + 5], al               ; ST1
    call fdc_in                         ; ST2
    call fdc_in                         ; C
    call fdc_in                         ; H
    call fdc_in                         ; R
    mov [RESULTS + 6], al
    call fdc_in                         ; N

    ; --- hard disk through INT 13h: LBA 100 = C0 H1 S38 on 16 x 63
    mov ax, SEG_DISK_BIOS
    mov es, ax
    xor bx, bx
    mov ax, 0x0203
    mov cx, 0x0026
    mov dx, 0x0180
    int 0x13
    mov [RESULTS + 3], ah

    ; --- hard disk through the IDE ports: READ SECTORS, LBA 100, three sectors
    mov byte [irq14_seen], 0
    mov dx, 0x1F6
    mov al, 0xE0
    out dx, al
    mov dx, 0x1F2
    mov al, 3
    out dx, al
    inc dx
    mov al, 100
    out dx, al
    inc dx
    xor al, al
    out dx, al
    inc dx
    out dx, al
    mov dx, 0x1F7
    mov al, 0x20
    out dx, al
    mov ax, SEG_DISK_IDE
    mov es, ax
    xor di, di
    mov bp, 3
.block:
    call wait_irq14
    mov byte [irq14_seen], 0
    mov dx, 0x1F0
    mov cx, 256
    cld
    rep insw
    dec bp
    jnz .block
    mov dx, 0x1F7
    in al, dx
    mov [RESULTS + 7], al

    ; --- compare
    mov ax, SEG_FLOPPY_BIOS
    mov bx, SEG_FLOPPY_FDC
    call compare
    mov [RESULTS + 8], al
    mov ax, SEG_DISK_BIOS
    mov bx, SEG_DISK_IDE
    call compare
    mov [RESULTS + 9], al
    mov ax, SEG_FLOPPY_BIOS
    mov bx, SEG_DISK_IDE
    call compare
    mov [RESULTS + 10], al
    mov word [RESULTS], 0x600D
    cli
.stop:
    hlt
    jmp .stop

; Compares BYTES bytes at AX:0 and BX:0; AL 0 when equal, 1 otherwise.
compare:
    push ds
    push es
    mov ds, ax
    mov es, bx
    xor si, si
    xor di, di
    mov cx, BYTES
    cld
    repe cmpsb
    pop es
    pop ds
    mov al, 0
    je .same
    mov al, 1
.same:
    ret

; Writes AL to the controller's FIFO once it asks for a byte.
fdc_out:
    push dx
    push ax
    mov dx, 0x3F4
.wait:
    in al, dx
    and al, 0xC0
    cmp al, 0x80
    jne .wait
    pop ax
    inc dx
    out dx, al
    pop dx
    ret

; Reads a result byte into AL once the controller offers one.
fdc_in:
    push dx
    mov dx, 0x3F4
.wait:
    in al, dx
    and al, 0xC0
    cmp al, 0xC0
    jne .wait
    inc dx
    in al, dx
    pop dx
    ret

wait_irq6:
    cmp byte [irq6_seen], 0
    jne .done
    hlt
    jmp wait_irq6
.done:
    ret

wait_irq14:
    cmp byte [irq14_seen], 0
    jne .done
    hlt
    jmp wait_irq14
.done:
    ret

irq6_handler:
    push ax
    mov byte [cs:irq6_seen], 1
    inc word [cs:RESULTS + 12]
    mov al, 0x20
    out 0x20, al
    pop ax
    iret

irq14_handler:
    push ax
    push dx
    mov dx, 0x1F7                       ; reading the status acknowledges
    in al, dx
    mov byte [cs:irq14_seen], 1
    inc word [cs:RESULTS + 14]
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop dx
    pop ax
    iret

irq6_seen: db 0
irq14_seen: db 0
; READ DATA with MT, MFM and SK: drive 0 head 1, C1 H1 S5, 512-byte
; sectors, EOT 18, gap 1Bh, data length FFh.
read_data: db 0xE6, 0x04, 0x01, 0x01, 0x05, 0x02, 0x12, 0x1B, 0xFF

irq6_vector equ 0x0E * 4
irq14_vector equ 0x76 * 4

    times 2048 - ($ - $$) db 0
