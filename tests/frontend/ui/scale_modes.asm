; A boot sector that changes the guest's display size at each key: it
; starts in mode 13h (320x200, a band of colour at the top); a key switches
; to text mode 3 (80x25), the next to the VBE mode 105h (1024x768 in 256
; colours), the next back to 13h, and so on. A window test sees the window
; follow the guest both ways, and grow from one mode shown at 1:1 to a
; larger one shown at 1:1 too.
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
graphics:
  mov ax, 0x0013
  int 0x10
  mov ax, 0xA000
  mov es, ax
  xor di, di
  mov al, 0x2A
  mov cx, 320 * 100
  rep stosb
  xor ah, ah
  int 0x16
  mov ax, 0x0003
  int 0x10
  xor ah, ah
  int 0x16
  mov ax, 0x4F02
  mov bx, 0x0105
  int 0x10
  xor ah, ah
  int 0x16
  jmp graphics

  times 510 - ($ - $$) db 0
  dw 0xAA55
