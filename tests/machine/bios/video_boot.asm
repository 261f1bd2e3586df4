; A boot sector that uses the video BIOS the way a small program does: it
; prints through the teletype, draws in mode 13h, then in VBE mode 101h
; through the bank window, halting after each step so the test can look at
; the screen.
bits 16
org 0x7C00

start:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7C00
  mov ax, 0x0003
  int 0x10
  mov si, message
.print:
  lodsb
  test al, al
  jz .printed
  mov ah, 0x0E
  mov bx, 0x0007
  int 0x10
  jmp .print
.printed:
  hlt

  mov ax, 0x0013
  int 0x10
  mov ax, 0x0C2A          ; pixel 2Ah at (10, 20)
  mov cx, 10
  mov dx, 20
  int 0x10
  push 0xA000
  pop es
  mov di, 320 * 100 + 160
  mov al, 0x0F
  mov cx, 32
  rep stosb
  hlt

  mov ax, 0x4F02
  mov bx, 0x0101          ; 640 x 480, 256 colours
  int 0x10
  mov ax, 0x4F05
  xor bx, bx
  mov dx, 1               ; window at 64 KiB
  int 0x10
  push 0xA000
  pop es
  xor di, di
  mov al, 0x0C
  mov cx, 640
  rep stosb
  hlt
  jmp $

message db "QEL says hi", 0

times 510 - ($ - $$) db 0
dw 0xAA55
