; A boot sector that uses the video BIOS in the graphics modes, halting
; after each step so the test can look at the frame and memory: characters
; and scrolling in modes 12h and 13h, the split screen in mode 13h, palette
; reads, the two-colour modes 11h and 0Fh and the CGA colours of mode 04h.
bits 16
org 0x7C00

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7C00
  mov ax, 0x0003
  int 0x10

  ; Step 1: characters in mode 12h: teletype, function 09h and a string.
  mov ax, 0x0012
  int 0x10
  mov ah, 0x02
  xor bh, bh
  mov dx, 0x0100
  int 0x10
  mov ax, 0x0E41
  mov bx, 0x000E
  int 0x10
  mov ah, 0x02
  mov dx, 0x0200
  int 0x10
  mov ax, 0x0942
  mov bx, 0x000C
  mov cx, 3
  int 0x10
  push ds
  pop es
  mov ax, 0x1301
  mov bx, 0x000A
  mov cx, 2
  mov dx, 0x0300
  mov bp, hi
  int 0x10
  hlt

  ; Step 2: scroll mode 12h up one row, filling with colour 4.
  mov ax, 0x0601
  mov bh, 0x04
  xor cx, cx
  mov dx, 0x1D4F
  int 0x10
  hlt

  ; Step 3: mode 13h: a white 'A' on row 1 and pixel 9Ah at (5, 190).
  mov ax, 0x0013
  int 0x10
  mov ah, 0x02
  xor bh, bh
  mov dx, 0x0100
  int 0x10
  mov ax, 0x0E41
  mov bx, 0x000F
  int 0x10
  mov ax, 0x0C9A
  xor bh, bh
  mov cx, 5
  mov dx, 190
  int 0x10
  hlt

  ; Step 4: scroll mode 13h up one row, filling with colour 28h.
  mov ax, 0x0601
  mov bh, 0x28
  xor cx, cx
  mov dx, 0x1827
  int 0x10
  hlt

  ; Step 5: every row in its own colour, the line compare at scan line 99.
  push 0xA000
  pop es
  xor di, di
  xor ax, ax
.fill:
  mov cx, 320
  rep stosb
  inc al
  cmp al, 200
  jb .fill
  mov dx, 0x3D4
  mov ax, 0x6318
  out dx, ax
  mov ax, 0x0F07
  out dx, ax
  mov ax, 0x0109
  out dx, ax
  hlt

  ; Step 6: palette reads, results at 0000:0600.
  push ds
  pop es
  mov ax, 0x1000
  mov bx, 0x2A01
  int 0x10
  mov ax, 0x1007
  mov bx, 0x0001
  int 0x10
  mov [0x600], bh
  mov ax, 0x1001
  mov bh, 0x15
  int 0x10
  mov ax, 0x1008
  xor bh, bh
  int 0x10
  mov [0x601], bh
  mov ax, 0x1010
  mov bx, 0x0020
  mov dh, 0x11
  mov cx, 0x2233
  int 0x10
  mov ax, 0x1015
  mov bx, 0x0020
  xor cx, cx
  xor dx, dx
  int 0x10
  mov [0x602], dh
  mov [0x603], ch
  mov [0x604], cl
  mov ax, 0x1017
  mov bx, 0x000F
  mov cx, 2
  mov dx, 0x0610
  int 0x10
  mov ax, 0x101A
  mov bx, 0xFFFF
  int 0x10
  mov [0x606], bx
  hlt

  ; Step 7: mode 11h, plane 0 at offset 0 and plane 1 at offset 1.
  mov ax, 0x0011
  int 0x10
  push 0xA000
  pop es
  mov byte [es:0], 0xFF
  mov dx, 0x3C4
  mov ax, 0x0202
  out dx, ax
  mov byte [es:1], 0xFF
  hlt

  ; Step 8: mode 0Fh, plane 0 at offset 0, planes 0 and 2 at 1, plane 2 at 2.
  mov ax, 0x000F
  int 0x10
  mov dx, 0x3C4
  mov ax, 0x0102
  out dx, ax
  mov byte [es:0], 0xFF
  mov ax, 0x0502
  out dx, ax
  mov byte [es:1], 0xFF
  mov ax, 0x0402
  out dx, ax
  mov byte [es:2], 0xFF
  hlt

  ; Step 9: mode 04h, pixel colour 3 at (0, 0).
  mov ax, 0x0004
  int 0x10
  mov ax, 0x0C03
  xor cx, cx
  xor dx, dx
  int 0x10
  hlt

hi: db "Hi"

times 510 - ($ - $$) db 0
dw 0xAA55
