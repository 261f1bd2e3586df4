; A boot sector that shows every word INT 16h function 00h returns, one key
; a line from row 1 on: the word in hexadecimal, and beside it, from column
; 6, its 16 bits as coloured blank cells (green for 1, red for 0, the high
; bit first), which a window test reads back from a screenshot. Row 0 holds
; a blue title, "INT 16h", once the program waits for keys.
bits 16
org 0x7C00

start:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7C00
  sti
  cld
  mov ax, 0x0003
  int 0x10
  mov ax, 0xB800
  mov es, ax
  xor di, di
  mov si, title
  mov ah, 0x1F
.title:
  lodsb
  test al, al
  jz .titled
  stosw
  jmp .title
.titled:
  mov bx, 1

.next:
  xor ah, ah
  int 0x16
  mov dx, ax
  imul di, bx, 160
  mov cx, 4
.hex:
  rol dx, 4
  mov al, dl
  and al, 0x0F
  add al, '0'
  cmp al, '9'
  jbe .digit
  add al, 'A' - '9' - 1
.digit:
  mov ah, 0x07
  stosw
  loop .hex
  ; Four rotations by 4 left the word as it was.
  add di, 4
  mov cx, 16
.bit:
  mov ax, 0x4020
  shl dx, 1
  jnc .zero
  mov ax, 0x2020
.zero:
  stosw
  loop .bit
  inc bx
  cmp bx, 25
  jb .next
  mov bx, 1
  jmp .next

title: db "INT 16h", 0

  times 510 - ($ - $$) db 0
  dw 0xAA55
