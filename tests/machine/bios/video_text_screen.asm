; A boot sector that drives the text screen the way programs do, halting
; after each step so the test can look at the snapshot and memory: the
; teletype keeping attributes, text at a moved CRTC start address (and
; wrapping the buffer), the cursor hidden and shaped, a 40-column mode, the
; data area's character height and cursor shape, and INT 18h.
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

  ; The teletype keeps the cell's attribute; a tab is drawn as a glyph.
  mov ax, 0x0978
  mov bx, 0x001E
  mov cx, 1
  int 0x10
  mov ax, 0x0E54          ; 'T'
  mov bx, 0x0007
  int 0x10
  mov ax, 0x0E09          ; tab
  int 0x10

  ; Step 1: text written at cell 2400 and the start address moved there,
  ; the cursor five cells further.
  push 0xB800
  pop es
  mov di, 2400 * 2
  mov si, moved
  call put_string
  mov dx, 0x3D4
  mov ax, 0x090C
  out dx, ax
  mov ax, 0x600D
  out dx, ax
  mov ax, 0x090E
  out dx, ax
  mov ax, 0x650F
  out dx, ax
  hlt

  ; Step 2: the start address four cells before the end of the buffer.
  mov di, 16380 * 2
  mov si, wrap_end
  call put_string
  xor di, di
  mov si, wrap_begin
  call put_string
  mov dx, 0x3D4
  mov ax, 0x3F0C
  out dx, ax
  mov ax, 0xFC0D
  out dx, ax
  hlt

  ; Step 3: start address 0, cursor at row 2 column 3, hidden by INT 10h.
  mov ax, 0x000C
  out dx, ax
  mov ax, 0x000D
  out dx, ax
  mov ah, 0x02
  xor bh, bh
  mov dx, 0x0203
  int 0x10
  mov ah, 0x01
  mov cx, 0x2000
  int 0x10
  hlt

  ; Step 4: a block cursor.
  mov ah, 0x01
  mov cx, 0x0007
  int 0x10
  hlt

  ; Step 5: a start line below the end line hides it.
  mov dx, 0x3D4
  mov ax, 0x0F0A
  out dx, ax
  mov ax, 0x0E0B
  out dx, ax
  hlt

  ; Step 6: 40 columns.
  mov ax, 0x0001
  int 0x10
  mov si, forty
  call teletype
  hlt

  ; Step 7: the data area after mode 13h and after a cursor shape.
  mov ax, 0x0013
  int 0x10
  mov ax, [0x485]
  mov [0x608], ax
  mov ax, 0x0003
  int 0x10
  mov ah, 0x01
  mov cx, 0x0A0B
  int 0x10
  hlt

  ; Step 8: INT 18h from a graphics mode.
  mov ax, 0x0013
  int 0x10
  int 0x18
  hlt


put_string:
  lodsb
  test al, al
  jz .done
  stosb
  mov al, 0x1E
  stosb
  jmp put_string
.done:
  ret

teletype:
  lodsb
  test al, al
  jz .done
  mov ah, 0x0E
  mov bx, 0x0007
  int 0x10
  jmp teletype
.done:
  ret

moved: db "MOVED ", 0
wrap_end: db "END ", 0
wrap_begin: db "BEGIN", 0
forty: db "Forty", 0

times 510 - ($ - $$) db 0
dw 0xAA55
