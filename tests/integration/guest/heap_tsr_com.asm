; HEAPTSR.COM for DOS: lays out a heap of its own in DOS's memory-block
; format inside its own memory block, forty blocks ending on 'Z', as an
; early 16-bit Windows does, then stays resident. The heap's chain is longer
; than DOS's, yet the DOS list must stay DOS's: COMMAND and HEAPTSR, and
; none of the heap's blocks (named "HEAPBLK").
        org 0x100
        bits 16

kHeapParagraph equ 0x100        ; the heap starts 4 KiB into the program segment
kBlocks equ 40

        mov ax, cs
        add ax, kHeapParagraph
        mov es, ax
        mov cx, kBlocks
        mov bx, 0x0020          ; the blocks' owners: handles, not PSPs
.block:
        mov byte [es:0], 'M'
        cmp cx, 1
        jne .owner
        mov byte [es:0], 'Z'
.owner:
        mov [es:1], bx
        mov word [es:3], 1      ; one paragraph of data
        mov dword [es:8], 'HEAP'
        mov dword [es:12], 'BLK'
        inc bx
        mov ax, es
        add ax, 2
        mov es, ax
        loop .block

        mov dx, resident
        mov ah, 0x09
        int 0x21
        mov dx, kHeapParagraph + 2 * kBlocks + 1
        mov ax, 0x3100
        int 0x21

resident: db 'HEAPTSR resident', 13, 10, '$'
