; Drives the NE2000 through its ports the way a packet driver does, by
; polling: reads the station address from the PROM, sets up the receive
; ring at pages 46h-60h, sends a DHCP DISCOVER and reads the OFFER out of
; the ring, asks ARP for the gateway and pings it, then sends a ping whose
; reply needs more pages than lie before BNRY.
; Results: 0500h the PROM's first 12 bytes; 0510h the offered address;
; 0514h the DHCP message type; 0520h the gateway's MAC; 0530h the echo
; reply's ICMP type; 0534h its source address; 0540h ISR after the large
; ping; 0541h CURR before it, 0542h CURR after it. Done marker 04F0h.
        org 0x7C00
        bits 16
NE      equ 0x300
BUF     equ 0x1000                      ; received frames land here
BIG     equ 0x3000                      ; the large ping is built here
start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        mov dx, NE + 0x1F               ; reset
        in al, dx
        mov dx, NE
        mov al, 0x21                    ; stop, abort remote DMA
        out dx, al
        mov dx, NE + 0x0E
        mov al, 0x48                    ; byte transfers
        out dx, al
        ; PROM: 12 bytes from card address 0
        xor bx, bx
        mov cx, 12
        mov di, 0x500
        call dma_read
        mov dx, NE + 0x01
        mov al, 0x46                    ; PSTART
        out dx, al
        inc dx
        mov al, 0x60                    ; PSTOP
        out dx, al
        inc dx
        mov al, 0x46                    ; BNRY
        out dx, al
        mov dx, NE + 0x0C
        mov al, 0x04                    ; accept broadcasts
        out dx, al
        mov dx, NE + 0x07
        mov al, 0xFF
        out dx, al
        mov dx, NE
        mov al, 0x61                    ; page 1
        out dx, al
        mov dx, NE + 0x07
        mov al, 0x47                    ; CURR
        out dx, al
        mov dx, NE
        mov al, 0x22                    ; page 0, start
        out dx, al

        mov si, dhcp_discover
        mov cx, dhcp_discover_end - dhcp_discover
        call send_frame
        call receive_frame
        mov eax, [BUF + 42 + 16]        ; yiaddr
        mov [0x510], eax
        mov al, [BUF + 42 + 242]        ; first option: 53, 1, type
        mov [0x514], al

        mov si, arp_request
        mov cx, arp_request_end - arp_request
        call send_frame
        call receive_frame
        mov si, BUF + 22                ; sender hardware address
        mov di, 0x520
        mov cx, 6
        rep movsb

        mov si, 0x520                   ; the ping goes to the gateway's MAC
        mov di, ping
        mov cx, 6
        rep movsb
        mov si, ping
        mov cx, ping_end - ping
        call send_frame
        call receive_frame
        mov al, [BUF + 34]
        mov [0x530], al
        mov eax, [BUF + 26]
        mov [0x534], eax

        ; BNRY two pages ahead of CURR: the 1042-byte reply needs five.
        call read_curr
        mov [0x541], al
        add al, 2
        mov dx, NE + 0x03
        out dx, al
        mov dx, NE + 0x07
        mov al, 0xFF
        out dx, al
        mov si, ping
        mov di, BIG
        mov cx, ping_end - ping
        rep movsb
        mov word [BIG + 16], 0x0404     ; IP total length 1028, big-endian
        mov si, BIG
        mov cx, 1042
        call send_frame_keep_isr
        mov dx, NE + 0x07
        in al, dx
        mov [0x540], al
        call read_curr
        mov [0x542], al
        mov word [0x4F0], 1
.idle:
        hlt
        jmp .idle

; Remote DMA read of CX bytes from card address BX into ES:DI.
dma_read:
        mov dx, NE + 0x08
        mov al, bl
        out dx, al
        inc dx
        mov al, bh
        out dx, al
        inc dx
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        mov dx, NE
        mov al, 0x0A                    ; remote read
        out dx, al
        mov dx, NE + 0x10
        rep insb
        ret

; Sends the CX bytes at DS:SI: remote write to 4000h, then transmit.
send_frame:
        call send_frame_keep_isr
        mov dx, NE + 0x07
        mov al, 0x02                    ; acknowledge PTX
        out dx, al
        ret
send_frame_keep_isr:
        push cx
        mov dx, NE + 0x08
        xor al, al
        out dx, al
        inc dx
        mov al, 0x40
        out dx, al
        inc dx
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        mov dx, NE
        mov al, 0x12                    ; remote write
        out dx, al
        mov dx, NE + 0x10
        rep outsb
        pop cx
        mov dx, NE + 0x04
        mov al, 0x40                    ; TPSR
        out dx, al
        inc dx
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        mov dx, NE
        mov al, 0x26                    ; transmit
        out dx, al
        mov dx, NE + 0x07
.wait:
        in al, dx
        test al, 0x02
        jz .wait
        ret

; Reads the frame at the ring's next page into BUF and moves BNRY past it.
receive_frame:
        mov dx, NE + 0x07
.wait:
        in al, dx
        test al, 0x01
        jz .wait
        mov al, 0x01
        out dx, al
        mov bh, [next_page]
        xor bl, bl
        mov cx, 4
        mov di, header
        call dma_read
        mov bh, [next_page]
        mov bl, 4
        mov cx, [header + 2]
        sub cx, 4
        mov di, BUF
        call dma_read
        mov al, [header + 1]
        mov [next_page], al
        dec al
        cmp al, 0x46
        jae .bnry
        mov al, 0x5F
.bnry:
        mov dx, NE + 0x03
        out dx, al
        ret

read_curr:
        mov dx, NE
        mov al, 0x62
        out dx, al
        mov dx, NE + 0x07
        in al, dx
        push ax
        mov dx, NE
        mov al, 0x22
        out dx, al
        pop ax
        ret

next_page:
        db 0x47
header:
        times 4 db 0

dhcp_discover:
        db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x08, 0x00
        db 0x45, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 64, 17, 0x79, 0xDE
        db 0, 0, 0, 0, 255, 255, 255, 255
        db 0, 68, 0, 67, 0x00, 0xFC, 0, 0
        db 1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x80, 0
        times 16 db 0                   ; ciaddr, yiaddr, siaddr, giaddr
        db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56
        times 10 db 0
        times 192 db 0                  ; sname and file
        db 0x63, 0x82, 0x53, 0x63
        db 53, 1, 1, 255
dhcp_discover_end:

arp_request:
        db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x08, 0x06
        db 0, 1, 0x08, 0x00, 6, 4, 0, 1
        db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 10, 0, 2, 15
        db 0, 0, 0, 0, 0, 0, 10, 0, 2, 2
arp_request_end:

ping:
        db 0, 0, 0, 0, 0, 0, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x08, 0x00
        db 0x45, 0x00, 0x00, 60, 0x00, 0x01, 0x00, 0x00, 64, 1, 0, 0
        db 10, 0, 2, 15, 10, 0, 2, 2
        db 8, 0, 0, 0, 0x12, 0x34, 0, 1
        times 32 db 0x61
ping_end:
