; A boot sector that sets VBE mode 101h (640x480, 256 colours) with the
; linear frame buffer, opens the S3's memory-mapped register window at
; A0000h and draws with the 2D engine through it alone: a blue screen, a red
; rectangle and a copy of it, a white diagonal from corner to corner and a
; yellow checkerboard sent from the host as monochrome bits. It halts with
; interrupts off so the runner can take the frame.
bits 16
org 0x7C00

start:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7C00
  mov ax, 0x4F02
  mov bx, 0x4101                  ; mode 101h with the linear frame buffer
  int 0x10
  cmp ax, 0x004F
  jne done

  ; Unlock the S3 registers and open the register window (CR53 bit 4).
  mov dx, 0x3D4
  mov ax, 0x4838
  out dx, ax
  mov ax, 0xA539
  out dx, ax
  mov ax, 0x1053
  out dx, ax
  mov ax, 0xA000
  mov es, ax

  ; The whole screen in colour 1.
  mov dword [es:0x8124], 1          ; foreground colour
  mov dword [es:0x8134], 0x00270007 ; foreground mix: colour; background mix
  mov dword [es:0x8100], 0          ; y 0, x 0
  mov dword [es:0x8148], 0x027F01DF ; width 640, height 480
  mov word [es:0x8118], 0x40B3      ; fill right and down

  ; A red 200x100 rectangle at (100, 80).
  mov dword [es:0x8124], 4
  mov dword [es:0x8100], 0x00640050
  mov dword [es:0x8148], 0x00C70063
  mov word [es:0x8118], 0x40B3

  ; Copied to (360, 300).
  mov dword [es:0x8134], 0x00670007 ; foreground mix: the screen
  mov dword [es:0x8100], 0x00640050
  mov dword [es:0x8108], 0x0168012C ; destination y 300, x 360
  mov word [es:0x8118], 0xC0B3

  ; A white line from (0, 0) to (639, 479).
  mov dword [es:0x8124], 15
  mov dword [es:0x8134], 0x00270007
  mov dword [es:0x8100], 0
  mov dword [es:0x8108], 0x1EC003BE ; axial 2*479, diagonal 2*(479-639)
  mov word [es:0x8110], 319         ; error term 2*479-639
  mov word [es:0x814A], 639         ; pixel count
  mov word [es:0x8118], 0x20B1

  ; A 16x16 checkerboard of 4-pixel squares at (20, 400): yellow on black.
  mov dword [es:0x8124], 14
  mov dword [es:0x8120], 0
  mov word [es:0x8140], 0x0080      ; host bits select the mix
  mov dword [es:0x8100], 0x00140190
  mov dword [es:0x8148], 0x000F000F
  mov word [es:0x8118], 0x45B3      ; image transfer, 32-bit bus
  xor cx, cx
.row:
  mov eax, 0xF0F0
  test cl, 4
  jz .put
  mov eax, 0x0F0F
.put:
  mov [es:0x0000], eax
  inc cx
  cmp cx, 16
  jb .row
  mov word [es:0x8140], 0

  ; Close the window again.
  mov dx, 0x3D4
  mov ax, 0x0053
  out dx, ax
done:
  cli
  hlt
  jmp done

  times 510 - ($ - $$) db 0
  dw 0xAA55
