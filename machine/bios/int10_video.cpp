// INT 10h, the video BIOS, served in host code: mode set, cursor, scrolling,
// character and pixel output, palette and font queries act on the display
// adapter's BIOS-level operations and keep the video fields of the BIOS
// data area in step. The VBE half (AH = 4Fh) lives in int10_vbe.cpp.
#include <algorithm>

#include "machine/bios/bios_internal.h"
#include "machine/machine.h"

namespace qel {

namespace {

// Byte accessors for the AL/AH-style halves of a 32-bit register. The setters replace only their
// own byte, leaving bits 16-31 as they were.
uint8_t Low(uint32_t r) { return static_cast<uint8_t>(r); }
uint8_t High(uint32_t r) { return static_cast<uint8_t>(r >> 8); }
void SetLow(uint32_t& r, uint8_t v) { r = (r & ~0xFFu) | v; }
void SetHigh(uint32_t& r, uint8_t v) { r = (r & ~0xFF00u) | (uint32_t{v} << 8); }
using bios::SetWord;

}  // namespace

// The BDA helpers take physical addresses straight into RAM. A read past RAM gives 0 and a write
// past it is dropped, and words are stored low byte first.
uint8_t Machine::BdaRead8(uint32_t address) const { return address < ram.size() ? ram[address] : 0; }

void Machine::BdaWrite8(uint32_t address, uint8_t value) {
  if (address < ram.size()) ram[address] = value;
}

void Machine::BdaWrite16(uint32_t address, uint16_t value) {
  BdaWrite8(address, static_cast<uint8_t>(value));
  BdaWrite8(address + 1, static_cast<uint8_t>(value >> 8));
}

uint8_t Machine::VgaWriteMode() const { return video.GraphicsWriteMode(); }

void Machine::RefreshBdaVideo() {
  // Needs RAM through 4FFh so that every BDA field written below exists.
  if (ram.size() < 0x500) return;
  const uint8_t mode = video.biosMode;
  const bool text = mode <= 3;
  uint32_t columns;
  if (text) {
    columns = video.columns;
  } else {
    // Graphics modes 04h, 05h, 0Dh and 13h count 40 columns and all other graphics modes 80. Page
    // size is columns × rows × 2 in text modes (80x25 gives 4000), 16384 for modes 4-6, 64000 for
    // 13h and 32768 otherwise.
    columns = (mode == 0x04 || mode == 0x05 || mode == 0x0D || mode == 0x13) ? 40 : 80;
  }
  uint32_t pageBytes;
  if (text) {
    pageBytes = video.columns * video.rows * 2;
  } else if (mode >= 4 && mode <= 6) {
    pageBytes = 16384;
  } else if (mode == 0x13) {
    pageBytes = 64000;
  } else {
    pageBytes = 32768;
  }
  BdaWrite8(0x449, mode);
  BdaWrite16(0x44A, static_cast<uint16_t>(columns));
  BdaWrite16(0x44C, static_cast<uint16_t>(std::min<uint32_t>(pageBytes, 65535)));
  BdaWrite16(0x44E, 0);
  // Splits the linear cursor cell into the page-0 column and row, so cell 170 at 80 columns gives
  // column 10, row 2. The divisor is at least 1 so that zero columns cannot divide by zero.
  const uint32_t divisor = std::max<uint32_t>(columns, 1);
  BdaWrite8(0x450, static_cast<uint8_t>(video.cursorCell % divisor));
  BdaWrite8(0x451, static_cast<uint8_t>(video.cursorCell / divisor));
  BdaWrite8(0x462, 0);
  BdaWrite16(0x463, 0x03D4);
  BdaWrite8(0x484, static_cast<uint8_t>(video.rows - 1));
  // The character height is a word, the cursor shape the end line then the
  // start line, as programs that read the data area expect them.
  BdaWrite16(0x485, static_cast<uint16_t>(video.charHeight));
  BdaWrite8(0x460, cursorEndLine);
  BdaWrite8(0x461, cursorStartLine);
}

// The cursor shape of function 01h goes to the CRTC. Shapes drawn for an
// 8-line cell (both lines below 8) are scaled to the taller text cell as a
// VGA BIOS's cursor emulation does, so the usual 06h-07h underline stays at
// the bottom of the cell; bit 5 of the start line hides the cursor.
void Machine::ProgramCursorShape() {
  // The cell height comes from CRTC register 09h plus one. With a 16-line cell, 06h-07h becomes
  // 13-14, and a line of 4 scales to 4 × 16 / 8 = 8. The upper bits of registers 0Ah and 0Bh are
  // kept.
  uint8_t start = cursorStartLine & 0x1F;
  uint8_t end = cursorEndLine & 0x1F;
  const uint32_t cell = (video.cr[0x09] & 0x1Fu) + 1;
  if (video.biosMode <= 3 && cell > 8 && start < 8 && end < 8 && start <= end) {
    const auto scale = [cell](uint8_t line) {
      if (line == 7) return static_cast<uint8_t>(cell - 2);
      if (line == 6) return static_cast<uint8_t>(cell - 3);
      return static_cast<uint8_t>(line * cell / 8);
    };
    start = scale(start);
    end = scale(end);
  }
  video.cr[0x0A] = static_cast<uint8_t>((video.cr[0x0A] & 0xC0) | (cursorStartLine & 0x20) | start);
  video.cr[0x0B] = static_cast<uint8_t>((video.cr[0x0B] & 0xE0) | end);
}

// The caller's buffers (ES:DI, ES:DX, ES:BP) go through the processor's
// segment and page checks; a fault ends the service as the caller's fault.
uint8_t Machine::ReadGuestBuffer8(x86::Cpu& processor, uint32_t offset) {
  return bios::ReadGuest8(processor, x86::kEs, offset);
}

bool Machine::ServiceVideoInt10(x86::Cpu& processor) {
  uint32_t& eax = processor.regs[x86::kEax];
  uint32_t& ebx = processor.regs[x86::kEbx];
  uint32_t& ecx = processor.regs[x86::kEcx];
  uint32_t& edx = processor.regs[x86::kEdx];
  // A guest that wrote the BDA mode byte directly overrides the adapter's record, and every case
  // below goes by that byte.
  if (ram.size() > 0x449 && ram[0x449] != video.biosMode) video.biosMode = ram[0x449];
  const uint8_t ah = High(eax), al = Low(eax);
  const uint8_t bh = High(ebx), bl = Low(ebx);
  const uint8_t ch = High(ecx), cl = Low(ecx);
  const uint8_t dh = High(edx), dl = Low(edx);
  const uint16_t cx = static_cast<uint16_t>(ecx), dx = static_cast<uint16_t>(edx);
  const uint8_t mode = video.biosMode;
  const bool textMode = mode <= 3;
  const bool cgaGraphics = mode >= 4 && mode <= 6;
  const bool cga = video.adapterType == 0;
  const bool vgaClass = video.adapterType >= 2;
  // Columns and rows are at least 1, so the cursor arithmetic in 02h, 03h and 13h never divides by
  // zero.
  const uint32_t columns = std::max<uint32_t>(video.columns, 1);
  const uint32_t rows = std::max<uint32_t>(video.rows, 1);

  if (ah == 0x4F) {
    ServiceVbe(processor);
    return true;
  }
  switch (ah) {
    case 0x00:
      if (video.SetBiosMode(al)) {
        if ((al & 0x7F) <= 3) {
          cursorStartLine = 0x06;
          cursorEndLine = 0x07;
          ProgramCursorShape();
        }
        RefreshBdaVideo();
      }
      break;
    case 0x01:
      // The raw CH/CL values, bit 5 included, are stored, and the BDA keeps them unscaled.
      cursorStartLine = ch;
      cursorEndLine = cl;
      ProgramCursorShape();
      RefreshBdaVideo();
      break;
    case 0x02:
      // BH (the page) is ignored. The row is clamped to both the last row and 24, and the column
      // to the last column, so DH = 30, DL = 90 on 80x25 gives cell 1999.
      video.cursorCell = static_cast<uint16_t>(std::min<uint32_t>(rows - 1, std::min<uint32_t>(dh, 24)) * columns +
                                               std::min<uint32_t>(dl, columns - 1));
      RefreshBdaVideo();
      break;
    case 0x03:
      // Returns the stored shape in CH/CL and page 0's row and column in DH/DL, whatever page BH
      // names.
      SetHigh(ecx, cursorStartLine);
      SetLow(ecx, cursorEndLine);
      SetHigh(edx, static_cast<uint8_t>(video.cursorCell / columns));
      SetLow(edx, static_cast<uint8_t>(video.cursorCell % columns));
      break;
    case 0x06: case 0x07:
      // Text modes fill with the attribute BH, graphics modes with BH as
      // the colour.
      video.ScrollWindow(al, bh, ch, cl, dh, dl, ah == 0x07);
      break;
    case 0x08:
      // AH returns the attribute and AL the character. Graphics modes return 0.
      SetWord(eax, textMode ? video.ReadCharAttr() : 0);
      break;
    case 0x09: case 0x0A:
      if (textMode) {
        // 09h also writes the attribute in BL and 0Ah leaves attributes alone. CX is the repeat
        // count.
        video.WriteTextCells(al, bl, cx, ah == 0x09);
      } else {
        video.WriteCharGraphics(al, bl, cx);
      }
      break;
    case 0x0B:
      if (cgaGraphics) video.SetCgaColor(bh, bl);
      break;
    case 0x0C:
      // Bit 7 asks for XOR in the modes of up to 16 colours; in mode 13h
      // colours 80h-FFh are colours like any other.
      video.WritePixel(cx, dx, al, mode != 0x13 && (al & 0x80) != 0);
      break;
    case 0x0D:
      SetLow(eax, video.ReadPixel(cx, dx));
      break;
    case 0x0E:
      if (textMode) {
        video.TeletypeText(al, 0, false);
      } else {
        // In graphics modes BL is the foreground colour, and 0 falls back to 07h. The BDA refresh
        // records the moved cursor.
        video.TeletypeGraphics(al, bl != 0 ? bl : 0x07);
      }
      RefreshBdaVideo();
      break;
    case 0x0F: {
      const uint8_t bdaMode = BdaRead8(0x449);
      SetLow(eax, bdaMode);
      uint8_t width;
      // AH is 40 for modes 04h, 05h, 0Dh and 13h while a graphics mode is current. Otherwise it is
      // the text column count, or 80, and BH (the page) is always 0.
      if (mode > 3 && (bdaMode == 0x04 || bdaMode == 0x05 || bdaMode == 0x0D || bdaMode == 0x13)) {
        width = 40;
      } else {
        width = textMode ? static_cast<uint8_t>(video.columns) : 80;
      }
      SetHigh(eax, width);
      SetHigh(ebx, 0);
      break;
    }
    case 0x10:
      ServicePalette(processor, al, bl, bh, ch, cl, dh, cx, dx, cga, vgaClass);
      break;
    case 0x11:
      // BH = 0 and BH = 1 return the far pointers held in interrupt vectors 1Fh and 43h, read
      // offset first from the vector table. Other BH values return fixed offsets in segment F000h.
      // CX returns the character height and DL the rows minus one, both from the BDA.
      if (al == 0x30 && !cga) {
        uint16_t segment = 0xF000, offset;
        if (bh == 0x00 || bh == 0x01) {
          const uint32_t vector = bh == 0x00 ? 0x1F : 0x43;
          offset = static_cast<uint16_t>(BdaRead8(vector * 4) | BdaRead8(vector * 4 + 1) << 8);
          segment = static_cast<uint16_t>(BdaRead8(vector * 4 + 2) | BdaRead8(vector * 4 + 3) << 8);
        } else if (bh == 0x02 || bh == 0x05) {
          offset = 0x4800;
        } else if (bh == 0x03 || bh == 0x04) {
          offset = 0x4000;
        } else {
          offset = 0x5800;
        }
        processor.LoadRealModeSegment(x86::kEs, segment);
        SetWord(processor.regs[x86::kEbp], offset);
        SetWord(ecx, static_cast<uint16_t>(BdaRead8(0x485) | BdaRead8(0x486) << 8));
        SetLow(edx, BdaRead8(0x484));
      }
      break;
    case 0x12:
      // BL = 10h returns configuration data with AL = 12h. BL = 30h on VGA-class adapters with AL
      // 0-2 rewrites the low nibble of 488h and bits 7 and 4 of 489h. Any other request returns AL
      // = 0.
      if (bl == 0x10 && !cga) {
        SetHigh(ebx, 0x00);
        SetLow(ebx, 0x03);
        SetHigh(ecx, 0x00);
        SetLow(ecx, 0x09);
        SetLow(eax, 0x12);
      } else if (bl == 0x30 && vgaClass && al < 3) {
        BdaWrite8(0x488, static_cast<uint8_t>((BdaRead8(0x488) & 0xF0) | (al == 0 ? 0x08 : 0x09)));
        const uint8_t old = BdaRead8(0x489);
        BdaWrite8(0x489, al == 0   ? static_cast<uint8_t>((old & 0xEF) | 0x80)
                         : al == 1 ? static_cast<uint8_t>(old & 0x6F)
                                   : static_cast<uint8_t>((old & 0x6F) | 0x10));
        SetLow(eax, 0x12);
      } else {
        SetLow(eax, 0x00);
      }
      break;
    case 0x13: {
      // AL bit 1 means the string alternates character and attribute, so the position advances by
      // 2 per character. Unless bit 0 is set, the cursor is put back where it was.
      const uint16_t saved = video.cursorCell;
      video.cursorCell = static_cast<uint16_t>(std::min<uint32_t>(dh, rows - 1) * columns +
                                               std::min<uint32_t>(dl, columns - 1));
      const uint32_t bp = processor.regs[x86::kEbp];
      uint32_t position = 0;
      for (uint32_t i = 0; i < cx; ++i) {
        const uint8_t character = ReadGuestBuffer8(processor, bp + position++);
        uint8_t attribute = bl;
        if (al & 0x02) attribute = ReadGuestBuffer8(processor, bp + position++);
        if (textMode) {
          video.TeletypeText(character, attribute, true);
        } else {
          video.TeletypeGraphics(character, attribute);
        }
      }
      if (!(al & 0x01)) video.cursorCell = saved;
      RefreshBdaVideo();
      break;
    }
    case 0x1A:
      // Reports the display combination with AL = 1Ah, BL = 08h and BH = 00h on VGA-class
      // adapters, and AL = 0 otherwise.
      if (vgaClass) {
        SetLow(eax, 0x1A);
        SetLow(ebx, 0x08);
        SetHigh(ebx, 0x00);
      } else {
        SetLow(eax, 0x00);
      }
      break;
    default:
      break;
  }
  return true;
}

void Machine::ServicePalette(x86::Cpu& processor, uint8_t al, uint8_t bl, uint8_t bh, uint8_t ch, uint8_t cl,
                             uint8_t dh, uint16_t cx, uint16_t dx, bool cga, bool vgaClass) {
  // On CGA every AH = 10h function is ignored.
  if (cga) return;
  switch (al) {
    case 0x00: video.SetPaletteRegister(bl, bh); break;
    case 0x01: video.SetOverscanColor(bh); break;
    case 0x02:
      // Function 02h reads a 17-byte table at ES:DX: the 16 palette registers and then the
      // overscan colour.
      for (uint32_t i = 0; i < 16; ++i) {
        video.SetPaletteRegister(static_cast<uint8_t>(i), ReadGuestBuffer8(processor, dx + i));
      }
      video.SetOverscanColor(ReadGuestBuffer8(processor, dx + 16u));
      break;
    case 0x07:
      // Returns palette register BL (masked to 0-1Fh) in BH. Function 08h returns the overscan
      // register in BH.
      if (vgaClass) SetHigh(processor.regs[x86::kEbx], video.ar[bl & 0x1F]);
      break;
    case 0x08:
      if (vgaClass) SetHigh(processor.regs[x86::kEbx], video.ar[0x11]);
      break;
    case 0x10:
      if (vgaClass) video.SetDacRegister(bl, dh, ch, cl);
      break;
    case 0x15:
      if (vgaClass) {
        const auto& entry = video.dac[bl];
        // The stored 8-bit components are returned as 6-bit values by shifting right 2, so FCh
        // reads as 3Fh.
        SetHigh(processor.regs[x86::kEdx], entry[0] >> 2);
        SetHigh(processor.regs[x86::kEcx], entry[1] >> 2);
        SetLow(processor.regs[x86::kEcx], entry[2] >> 2);
      }
      break;
    case 0x17: {
      if (!vgaClass) break;
      // BX is the first entry and CX the count, with 3 bytes per entry written to ES:DX. The loop
      // stops after entry 255, so BX = 250 with CX = 10 writes 6 entries.
      const uint32_t first = processor.regs[x86::kEbx] & 0xFFFF;
      for (uint32_t i = 0; i < cx && first + i < 256; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
          WriteGuestBuffer8(processor, dx + 3 * i + c, static_cast<uint8_t>(video.dac[first + i][c] >> 2));
        }
      }
      break;
    }
    case 0x1A:
      // BL = paging mode (attribute mode control bit 7), BH = the colour
      // page: AR14 bits 2-3, with bits 0-1 too in 16-page mode.
      if (vgaClass) {
        const bool sixteenPages = (video.ar[0x10] & 0x80) != 0;
        SetLow(processor.regs[x86::kEbx], sixteenPages ? 1 : 0);
        SetHigh(processor.regs[x86::kEbx], static_cast<uint8_t>(sixteenPages ? (video.ar[0x14] & 0x0F)
                                                                              : ((video.ar[0x14] >> 2) & 3)));
      }
      break;
    case 0x12: {
      if (!vgaClass) break;
      const uint32_t first = processor.regs[x86::kEbx] & 0xFFFF;
      for (uint32_t i = 0; i < cx && first + i < 256; ++i) {
        const uint32_t at = dx + 3 * i;
        // Reads red, green and blue from ES:DX for each entry, with the same bounds as 17h.
        video.SetDacRegister(static_cast<uint8_t>(first + i), ReadGuestBuffer8(processor, at),
                             ReadGuestBuffer8(processor, at + 1),
                             ReadGuestBuffer8(processor, at + 2));
      }
      break;
    }
    default: break;
  }
}

// A mode set from virtual-8086 mode is replayed as guest code that writes
// the registers through OUT instructions, so a virtual-8086 monitor that
// traps port I/O sees the mode change the host already made.
bool Machine::FastSetVideoModeV86(uint8_t mode) {
  const uint8_t m = mode & 0x7F;
  // Works only with EFLAGS.VM set and a non-CGA adapter, and only for modes 03h, 10h, 12h and 13h.
  // A false result leaves the caller to finish the service normally.
  if (!(cpu.eflags & 0x20000u) || video.adapterType == 0) return false;
  if (m != 0x03 && m != 0x10 && m != 0x12 && m != 0x13) return false;
  // Holds the miscellaneous output value, then the sequencer, CRTC, graphics and attribute
  // registers in index order. Modes 10h and 12h leave the attribute controller as it is.
  struct Table {
    uint8_t misc;
    uint8_t sequencer[5];
    uint8_t crtc[25];
    uint8_t graphics[9];
    uint8_t attribute[21];
    bool withAttribute;
  };
  static constexpr Table k03 = {
      0x67, {0x03, 0x00, 0x03, 0x00, 0x02},
      {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x50, 0x9C, 0x0E,
       0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
      {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00,
       0x0F, 0x08, 0x00},
      true};
  static constexpr Table k10 = {
      0xA3, {0x03, 0x01, 0x0F, 0x00, 0x06},
      {0x5B, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
       0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xE3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
      {},
      false};
  static constexpr Table k12 = {
      0xE3, {0x03, 0x01, 0x0F, 0x00, 0x06},
      {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x8C,
       0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
      {},
      false};
  static constexpr Table k13 = {
      0x63, {0x03, 0x01, 0x0F, 0x00, 0x0E},
      {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x0E,
       0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
      {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00,
       0x0F, 0x00, 0x00},
      true};
  const Table& t = m == 0x03 ? k03 : m == 0x10 ? k10 : m == 0x12 ? k12 : k13;

  // The stub is x86 code: PUSH AX and PUSH DX first, then each out appends MOV DX,port; MOV
  // AL,value; OUT DX,AL.
  std::vector<uint8_t> stub = {0x50, 0x52};
  const auto out = [&stub](uint16_t port, uint8_t value) {
    stub.insert(stub.end(), {0xBA, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0xB0, value, 0xEE});
  };
  out(0x3C2, t.misc);
  for (uint8_t i = 0; i < 5; ++i) { out(0x3C4, i); out(0x3C5, t.sequencer[i]); }
  for (uint8_t i = 0; i < 25; ++i) { out(0x3D4, i); out(0x3D5, t.crtc[i]); }
  for (uint8_t i = 0; i < 9; ++i) { out(0x3CE, i); out(0x3CF, t.graphics[i]); }
  if (t.withAttribute) {
    // IN AL,DX from 3DAh resets the attribute controller's flip-flop, so each pair lands as index
    // then data. The final 20h write sets the palette address source bit, which turns the display
    // back on.
    stub.insert(stub.end(), {0xBA, 0xDA, 0x03, 0xEC});
    for (uint8_t i = 0; i < 21; ++i) { out(0x3C0, i); out(0x3C0, t.attribute[i]); }
    out(0x3C0, 0x20);
  }
  // POP DX, POP AX and IRET, so the stub returns through the caller's interrupt frame itself. That
  // is why ServiceBiosTrap skips its own IRET after a true result.
  stub.insert(stub.end(), {0x5A, 0x58, 0xCF});
  constexpr uint32_t kStubAddress = 0xF0A00;
  // The stub is copied to physical F0A00h and entered as F000:0A00, replacing whatever an earlier
  // call left there. The call fails if RAM does not reach that far.
  if (ram.size() < kStubAddress + stub.size()) return false;
  std::copy(stub.begin(), stub.end(), ram.begin() + kStubAddress);
  cpu.LoadRealModeSegment(x86::kCs, 0xF000);
  cpu.eip = 0x0A00;
  cpu.halted = 0;
  cpu.keyboardWait = 0;
  return true;
}

}  // namespace qel
