// The VBE 2.0 half of INT 10h (AX = 4F00h-4F09h): controller and mode
// information records, mode set, bank window, logical line length, display
// start and palette. Only the S3 adapter has these functions. Any answer
// that would divide by the line length or the pixel width of a mode that
// has none is refused instead.
#include <algorithm>

#include "machine/bios/bios_internal.h"
#include "machine/machine.h"

namespace qel {

namespace {

using bios::SetWord;

// Status words returned in AX as VBE defines them: AL = 4Fh means the function exists, AH is 00h
// for success, 01h for failure, 02h for not supported by the current hardware setup and 03h for
// invalid in the current mode.
constexpr uint16_t kVbeOk = 0x004F;
constexpr uint16_t kVbeFailed = 0x014F;
constexpr uint16_t kVbeNotSupported = 0x024F;
constexpr uint16_t kVbeInvalidInMode = 0x034F;

// Rounds a bit depth up to whole bytes: 1 to 8 bits give 1, 15 and 16 give 2, 24 gives 3, and
// anything above 24 gives 4.
uint32_t BytesPerPixelOf(uint32_t bits) {
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits <= 24) return 3;
  return 4;
}

}  // namespace

// The 16- and 32-bit writers below build on this one byte by byte, low byte at the lower offset,
// so 0200h written at DI+4 stores 00h and then 02h.
void Machine::WriteGuestBuffer8(x86::Cpu& processor, uint32_t offset, uint8_t value) {
  bios::WriteGuest8(processor, x86::kEs, offset, value);
}

void Machine::WriteGuestBuffer16(x86::Cpu& processor, uint32_t offset, uint16_t value) {
  WriteGuestBuffer8(processor, offset, static_cast<uint8_t>(value));
  WriteGuestBuffer8(processor, offset + 1, static_cast<uint8_t>(value >> 8));
}

void Machine::WriteGuestBuffer32(x86::Cpu& processor, uint32_t offset, uint32_t value) {
  WriteGuestBuffer16(processor, offset, static_cast<uint16_t>(value));
  WriteGuestBuffer16(processor, offset + 2, static_cast<uint16_t>(value >> 16));
}

// AL selects the function and the status always goes to AX through answer. EBX, ECX and EDX are
// bound by reference so that a function's results go straight back to the caller's registers.
void Machine::ServiceVbe(x86::Cpu& processor) {
  uint32_t& eax = processor.regs[x86::kEax];
  uint32_t& ebx = processor.regs[x86::kEbx];
  uint32_t& ecx = processor.regs[x86::kEcx];
  uint32_t& edx = processor.regs[x86::kEdx];
  const uint32_t di = processor.regs[x86::kEdi] & 0xFFFF;
  const uint8_t al = static_cast<uint8_t>(eax);
  const uint8_t bl = static_cast<uint8_t>(ebx), bh = static_cast<uint8_t>(ebx >> 8);
  const uint16_t bx = static_cast<uint16_t>(ebx), cx = static_cast<uint16_t>(ecx), dx = static_cast<uint16_t>(edx);
  const auto answer = [&eax](uint16_t status) { SetWord(eax, status); };
  // Every function answers 014Fh unless the adapter type is 3.
  if (video.adapterType != 3) {
    answer(kVbeFailed);
    return;
  }
  // These are read once, before the switch. Function 06h changes the line length and so reads
  // LineBytes again rather than using lineBytes.
  const uint32_t memory = kVramSize;
  const uint32_t bytesPerPixel = video.BytesPerPixel();
  const uint32_t lineBytes = video.LineBytes();
  switch (al) {
    case 0x00: {
      // A caller that puts "VBE2" in the buffer asks for the 512-byte VBE 2.0 block. Otherwise
      // only 256 bytes are cleared and filled, and the rest of the buffer is left as it was.
      const bool vbe2 = ReadGuestBuffer8(processor, di) == 'V' &&
                        ReadGuestBuffer8(processor, di + 1) == 'B' &&
                        ReadGuestBuffer8(processor, di + 2) == 'E' &&
                        ReadGuestBuffer8(processor, di + 3) == '2';
      for (uint32_t i = 0; i < (vbe2 ? 512u : 256u); ++i) WriteGuestBuffer8(processor, di + i, 0);
      const char signature[4] = {'V', 'E', 'S', 'A'};
      for (uint32_t i = 0; i < 4; ++i) WriteGuestBuffer8(processor, di + i, static_cast<uint8_t>(signature[i]));
      // Version 0200h (VBE 2.0), capabilities 0, and total memory in 64 KB units, so 2 MB of video
      // memory would report 32. The pointer fields are far pointers in segment F000h.
      WriteGuestBuffer16(processor, di + 4, 0x0200);
      WriteGuestBuffer32(processor, di + 6, 0xF0007000u);
      WriteGuestBuffer32(processor, di + 10, 0);
      WriteGuestBuffer32(processor, di + 14, 0xF0007100u);
      WriteGuestBuffer16(processor, di + 18, static_cast<uint16_t>(memory / 65536));
      if (vbe2) {
        // The OEM software revision and the three further pointers exist only in the VBE 2.0
        // layout, so the 256-byte block leaves them out.
        WriteGuestBuffer16(processor, di + 20, 0x0100);
        WriteGuestBuffer32(processor, di + 22, 0xF0007200u);
        WriteGuestBuffer32(processor, di + 26, 0xF0007240u);
        WriteGuestBuffer32(processor, di + 30, 0xF0007280u);
      }
      answer(kVbeOk);
      break;
    }
    case 0x01: {
      const VbeModeInfo info = VideoAdapter::VbeGetModeInfo(cx);
      if (!info.valid) {
        answer(kVbeFailed);
        break;
      }
      // Pitch is width times whole bytes per pixel, so 640 pixels at 16 bits give 1280 bytes per
      // line.
      const uint32_t pixelBytes = BytesPerPixelOf(info.bitsPerPixel);
      const uint32_t line = info.width * pixelBytes;
      for (uint32_t i = 0; i < 256; ++i) WriteGuestBuffer8(processor, di + i, 0);
      // Window A is reported as present, readable and writable (07h) and window B as absent. Both
      // granularity and size are 64 KB, window A sits at segment A000h, and the window function is
      // the far pointer C000:0200 (offset stored first).
      WriteGuestBuffer16(processor, di + 0, 0x009B);
      WriteGuestBuffer8(processor, di + 2, 0x07);
      WriteGuestBuffer8(processor, di + 3, 0x00);
      WriteGuestBuffer16(processor, di + 4, 64);
      WriteGuestBuffer16(processor, di + 6, 64);
      WriteGuestBuffer16(processor, di + 8, 0xA000);
      WriteGuestBuffer16(processor, di + 10, 0x0000);
      WriteGuestBuffer16(processor, di + 12, 0x0200);
      WriteGuestBuffer16(processor, di + 14, 0xC000);
      WriteGuestBuffer16(processor, di + 16, static_cast<uint16_t>(line));
      WriteGuestBuffer16(processor, di + 18, static_cast<uint16_t>(info.width));
      WriteGuestBuffer16(processor, di + 20, static_cast<uint16_t>(info.height));
      // The cell is 8 by 16 with one plane and one bank. Memory model 04h (packed pixel) is used
      // for 8-bit modes and 06h (direct colour) for every other depth.
      WriteGuestBuffer8(processor, di + 22, 8);
      WriteGuestBuffer8(processor, di + 23, 16);
      WriteGuestBuffer8(processor, di + 24, 1);
      WriteGuestBuffer8(processor, di + 25, info.bitsPerPixel);
      WriteGuestBuffer8(processor, di + 26, 1);
      WriteGuestBuffer8(processor, di + 27, info.bitsPerPixel == 8 ? 0x04 : 0x06);
      WriteGuestBuffer8(processor, di + 28, 0);
      // Each image is rounded up to 64 KB, and the count of extra pages that fit is clamped to
      // 0-255. For 640x480 at 8 bits, 307200 bytes round to 327680, and 4 MB holds 12 such pages,
      // which reports 11.
      const uint64_t pageBytes = ((uint64_t{line} * info.height + 65535) / 65536) * 65536;
      const int64_t pages = pageBytes == 0 ? 0 : static_cast<int64_t>(memory / pageBytes) - 1;
      WriteGuestBuffer8(processor, di + 29, static_cast<uint8_t>(std::clamp<int64_t>(pages, 0, 255)));
      WriteGuestBuffer8(processor, di + 30, 1);
      // Each table gives mask size then field position for red, green, blue and reserved: 1:5:5:5,
      // 5:6:5 and 8:8:8. Other depths keep the zeros from the clear above.
      static constexpr uint8_t k15[8] = {5, 10, 5, 5, 5, 0, 1, 15};
      static constexpr uint8_t k16[8] = {5, 11, 6, 5, 5, 0, 0, 0};
      static constexpr uint8_t k24[8] = {8, 16, 8, 8, 8, 0, 0, 0};
      const uint8_t* fields = info.bitsPerPixel == 15   ? k15
                              : info.bitsPerPixel == 16 ? k16
                              : info.bitsPerPixel == 24 ? k24
                                                        : nullptr;
      if (fields) {
        for (uint32_t i = 0; i < 8; ++i) WriteGuestBuffer8(processor, di + 31 + i, fields[i]);
      }
      // The physical base of the linear frame buffer, falling back to E0000000h when the adapter
      // has none set.
      WriteGuestBuffer32(processor, di + 40, video.linearBase != 0 ? video.linearBase : 0xE0000000u);
      answer(kVbeOk);
      break;
    }
    case 0x02: {
      // Bits 0-13 carry the mode number, bit 14 asks for the linear frame buffer and bit 15 asks
      // that video memory be kept. Both flags go to VbeSetMode.
      const uint16_t number = bx & 0x3FFF;
      const VbeModeInfo info = VideoAdapter::VbeGetModeInfo(number);
      if (!info.valid || !video.VbeSetMode(info.width, info.height, info.biosMode, number, info.bitsPerPixel,
                                           (bx & 0x8000) != 0, (bx & 0x4000) != 0)) {
        answer(kVbeFailed);
        break;
      }
      dacWidthBits = 6;
      // The BDA mode byte keeps numbers below 100h as they are and maps VBE numbers to low byte
      // plus 68h, so 101h becomes 69h. Later INT 10h calls read this byte back as the current
      // mode.
      const uint8_t modeByte = number < 0x100 ? static_cast<uint8_t>(number) : static_cast<uint8_t>((number & 0xFF) + 0x68);
      video.biosMode = modeByte;
      BdaWrite8(0x449, modeByte);
      // Columns are width / 8 but at least 40, so 640 gives 80. The page size saturates at 65535:
      // 640x480 at 8 bits (307200 bytes) stores FFFFh.
      BdaWrite16(0x44A, static_cast<uint16_t>(std::max<uint32_t>(info.width / 8, 40)));
      BdaWrite16(0x44C, static_cast<uint16_t>(std::min<uint64_t>(uint64_t{video.LineBytes()} * info.height, 65535)));
      BdaWrite16(0x44E, 0);
      answer(kVbeOk);
      break;
    }
    case 0x03: {
      // In SVGA modes BX returns the VBE number with the linear flag in bit 14 and the keep flag
      // in bit 15. Otherwise it returns the standard BIOS mode byte.
      uint16_t current = video.biosMode;
      if (video.svgaActive) {
        current = static_cast<uint16_t>((video.vbeModeNumber & 0x3FFF) | (video.linearFlag ? 0x4000 : 0) |
                                        (video.keepFlag ? 0x8000 : 0));
      }
      SetWord(ebx, current);
      answer(kVbeOk);
      break;
    }
    case 0x04:
      // Only the size query (DL = 0) is answered, with BX = 0024h; saving and restoring state
      // fail.
      if ((edx & 0xFF) == 0x00) {
        SetWord(ebx, 0x0024);
        answer(kVbeOk);
      } else {
        answer(kVbeFailed);
      }
      break;
    case 0x05:
      // Only window A (BL = 0) is served, and not while a linear mode is active. BH = 0 sets the
      // bank from DX and BH = 1 returns the current bank in DX.
      if (bl != 0) {
        answer(kVbeFailed);
      } else if (video.svgaActive && video.linearFlag) {
        answer(kVbeInvalidInMode);
      } else if (bh == 0x00) {
        answer(video.VbeSetBank(dx) ? kVbeOk : kVbeFailed);
      } else if (bh == 0x01) {
        SetWord(edx, video.vbeWindow);
        answer(kVbeOk);
      } else {
        answer(kVbeFailed);
      }
      break;
    case 0x06: {
      const uint64_t visible = uint64_t{video.width} * bytesPerPixel;
      // The largest pitch is memory per visible line, capped at 8184 and rounded down to a
      // multiple of 8. With 4 MB and 480 lines, 8738 is capped to 8184.
      const uint32_t limit = std::min<uint32_t>(memory / std::max<uint32_t>(video.height, 1), 8184) & ~7u;
      if (bl > 3) {
        answer(kVbeFailed);
        break;
      }
      if (limit < visible) {
        answer(kVbeNotSupported);
        break;
      }
      uint32_t result;
      if (bl == 0x00 || bl == 0x02) {
        // BL = 0 gives the request in pixels and BL = 2 in bytes. It is raised to at least the
        // visible width and rounded up to 8: 700 pixels at 2 bytes give 1400.
        const uint64_t request = bl == 0x00 ? uint64_t{cx} * bytesPerPixel : cx;
        const uint64_t bytes = (std::max(visible, request) + 7) & ~uint64_t{7};
        if (bytes > limit || !video.VbeSetScanLineLength(static_cast<uint32_t>(bytes))) {
          answer(kVbeNotSupported);
          break;
        }
        result = video.LineBytes();
      } else if (bl == 0x01) {
        result = lineBytes;
      } else {
        result = limit;
      }
      if (result == 0) {
        answer(kVbeInvalidInMode);  // no line in this mode: nothing to divide by
        break;
      }
      // BX returns bytes per line, CX pixels per line and DX the number of lines the memory holds.
      // For 1400 bytes, 2 bytes per pixel and 4 MB that is 1400, 700 and 2995.
      SetWord(ebx, static_cast<uint16_t>(result));
      SetWord(ecx, static_cast<uint16_t>((result & 0xFFFF) / bytesPerPixel));
      SetWord(edx, static_cast<uint16_t>(memory / std::max<uint32_t>(result & 0xFFFF, 1)));
      answer(kVbeOk);
      break;
    }
    case 0x07:
      if ((bl & 0x7F) == 0x00) {
        // Bit 7 of BL (wait for retrace) is masked off. CX is the first pixel and DX the first
        // line. The start fits only if the shown width plus the pixel offset stays within a line
        // and the last shown row ends inside memory. With 1280-byte lines, 480 rows, CX = 0, DX =
        // 480 and 4 MB, the last row ends at byte 1228800, which fits.
        const uint64_t offset = uint64_t{dx} * lineBytes + uint64_t{cx} * bytesPerPixel;
        const uint64_t visible = uint64_t{video.width} * bytesPerPixel;
        const uint64_t rowsShown = video.height != 0 ? video.height : 1;
        const bool fits = uint64_t{cx} * bytesPerPixel + visible <= lineBytes &&
                          (rowsShown - 1) * lineBytes + offset + visible <= memory;
        answer(fits && video.VbeSetDisplayStart(static_cast<uint32_t>(offset)) ? kVbeOk : kVbeNotSupported);
      } else if (bl == 0x01) {
        if (lineBytes == 0) {
          answer(kVbeInvalidInMode);
          break;
        }
        // Clears BH and keeps BL, then splits displayStart back into line (DX) and pixel (CX).
        SetWord(ebx, static_cast<uint16_t>(ebx & 0xFF));
        SetWord(edx, static_cast<uint16_t>(video.displayStart / lineBytes));
        SetWord(ecx, static_cast<uint16_t>((video.displayStart % lineBytes) / bytesPerPixel));
        answer(kVbeOk);
      } else {
        answer(kVbeFailed);
      }
      break;
    case 0x08:
      // Refused in SVGA modes deeper than 8 bits. Setting the width always gives 6 bits, whatever
      // BH asked for, and BH reports the width in both the set and get forms.
      if (video.svgaActive && video.bitsPerPixel > 8) {
        answer(kVbeInvalidInMode);
      } else if (bl == 0x00) {
        dacWidthBits = 6;
        ebx = (ebx & ~0xFF00u) | 0x0600u;
        answer(kVbeOk);
      } else if (bl == 0x01) {
        ebx = (ebx & ~0xFF00u) | (uint32_t{dacWidthBits} << 8);
        answer(kVbeOk);
      } else {
        answer(kVbeFailed);
      }
      break;
    case 0x09: {
      // DX is the first entry and CX the count, clamped to end at entry 256, so DX = 250 with CX =
      // 10 touches 6 entries. Buffer entries are blue, green, red, padding. BL = 80h (set during
      // retrace) is treated as 00h.
      const uint32_t first = std::min<uint32_t>(dx, 256);
      const uint32_t count = std::min<uint32_t>(256 - first, cx);
      if (bl == 0x00 || bl == 0x80) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t at = di + 4 * i;
          uint8_t blue = ReadGuestBuffer8(processor, at);
          uint8_t green = ReadGuestBuffer8(processor, at + 1);
          uint8_t red = ReadGuestBuffer8(processor, at + 2);
          // With a 6-bit DAC, guest values are widened by ExpandDac6 when stored and shifted right
          // by 2 when read back.
          if (dacWidthBits < 8) {
            red = VideoAdapter::ExpandDac6(red);
            green = VideoAdapter::ExpandDac6(green);
            blue = VideoAdapter::ExpandDac6(blue);
          }
          video.dac[first + i] = {red, green, blue};
        }
        answer(kVbeOk);
      } else if (bl == 0x01) {
        const int shift = dacWidthBits < 8 ? 2 : 0;
        for (uint32_t i = 0; i < count; ++i) {
          const auto& entry = video.dac[first + i];
          WriteGuestBuffer8(processor, di + 4 * i, static_cast<uint8_t>(entry[2] >> shift));
          WriteGuestBuffer8(processor, di + 4 * i + 1, static_cast<uint8_t>(entry[1] >> shift));
          WriteGuestBuffer8(processor, di + 4 * i + 2, static_cast<uint8_t>(entry[0] >> shift));
          WriteGuestBuffer8(processor, di + 4 * i + 3, 0);
        }
        answer(kVbeOk);
      } else if (bl == 0x02 || bl == 0x03) {
        answer(kVbeNotSupported);
      } else {
        answer(kVbeFailed);
      }
      break;
    }
    default:
      answer(kVbeFailed);
      break;
  }
}

}  // namespace qel
