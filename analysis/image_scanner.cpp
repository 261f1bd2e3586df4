// Programs and modules keep their executable headers in memory once
// loaded. The scan tests two bytes per 16-byte step before it reads any
// more, and every header field goes through the bounded reader: e_lfanew is
// limited to 8 KiB and every new-header offset is computed in 64 bits.
#include "analysis/image_scanner.h"

#include <algorithm>

#include "analysis/guest_memory.h"

namespace qel {

// Paragraph-aligned candidates with 'MZ' and plausible page and header counts become MZ records. A
// valid e_lfanew may turn the record into PE, NE, LE or LX.
std::vector<ExecutableImageInfo> ScanExecutableImages(const GuestRamSnapshot& snapshot, size_t maxCount,
                                                      bool* truncated) {
  std::vector<ExecutableImageInfo> images;
  const GuestReader ram(snapshot);
  if (ram.Size() < 64 || maxCount == 0) return images;
  const uint8_t* data = ram.Data();
  // Stopping 64 bytes before the end lets the direct `data` reads and the 3Ch field stay inside
  // the copy.
  for (uint64_t o = 0; o + 64 <= ram.Size(); o += 16) {
    if (data[o] != 'M' || data[o + 1] != 'Z') continue;
    const uint32_t pages = ram.U16(o + 4);
    const uint32_t headerParagraphs = ram.U16(o + 8);
    if (pages < 1 || pages > 32768 || headerParagraphs < 2 || headerParagraphs > 4096) continue;

    ExecutableImageInfo image;
    image.address = static_cast<uint32_t>(o);
    image.kind = L"MZ";
    image.bits = 16;
    image.title = L"DOS MZ image @ " + HexText(image.address, 8);
    image.detail = L"DOS MZ, header=" + DecimalText(headerParagraphs * 16) + L" bytes";
    const uint32_t lastPage = ram.U16(o + 2);
    // A last-page count of 0 means the last page is full. With 3 pages and 100 bytes in the last
    // page, the size is 2 x 512 + 100 = 1124.
    image.imageSize = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
    // The entry is the load image's start (header paragraphs x 16) plus CS x 16 plus IP. With 2
    // header paragraphs, CS 0 and IP 10h, it is o + 30h.
    image.entry = static_cast<uint32_t>(o + (uint64_t{headerParagraphs} + ram.U16(o + 0x16)) * 16 + ram.U16(o + 0x14));

    const uint64_t e = ram.U32(o + 0x3C);
    const uint64_t n = o + e;
    if (e >= 64 && e <= 8192 && ram.Has(n, 4)) {
      const uint8_t s0 = ram.U8(n);
      const uint8_t s1 = ram.U8(n + 1);
      if (s0 == 'P' && s1 == 'E' && ram.U8(n + 2) == 0 && ram.U8(n + 3) == 0 && ram.Has(n, 0x60)) {
        const uint32_t sections = ram.U16(n + 6);
        // A PE signature with a section count outside 1-96, or an optional header not in the copy,
        // drops the candidate entirely rather than keeping it as MZ.
        if (sections < 1 || sections > 96 || !ram.Has(n + 0x18, ram.U16(n + 0x14))) continue;
        const uint32_t magic = ram.U16(n + 0x18);
        image.kind = L"PE";
        image.bits = magic == 0x10B ? 32 : magic == 0x20B ? 64 : 0;
        // The entry (address of entry point at +28h) and size of image (+50h) are relative values,
        // added to the MZ start.
        image.entry = static_cast<uint32_t>(o + ram.U32(n + 0x28));
        image.imageSize = ram.U32(n + 0x50);
        image.title = L"PE image @ " + HexText(image.address, 8);
        image.detail = L"machine=" + HexText(ram.U16(n + 4), 4) + L"h, sections=" + DecimalText(sections);
      } else if (s0 == 'N' && s1 == 'E' && ram.Has(n, 0x40)) {
        image.kind = L"NE";
        image.bits = 16;
        // The word at +26h gives the resident-name table's offset from the NE header. Its first
        // entry is the module name, a length byte capped at 63 followed by the text.
        const uint64_t r = n + ram.U16(n + 0x26);
        std::wstring name;
        if (r < ram.Size()) {
          const uint64_t length = std::min<uint32_t>(ram.U8(r), 63);
          if (ram.Has(r + 1, length)) name = PrintableName(ram.Bytes(r + 1, length));
        }
        image.title = !name.empty() ? name : L"NE module @ " + HexText(image.address, 8);
        image.detail = L"16-bit Windows/OS2 NE, entry table +" + HexText(ram.U16(n + 4), 4) + L"h/" +
                       DecimalText(ram.U16(n + 6)) + L" bytes";
      } else if (s0 == 'L' && (s1 == 'E' || s1 == 'X')) {
        image.kind = s1 == 'E' ? L"LE" : L"LX";
        image.bits = 32;
        image.title = image.kind + L" image @ " + HexText(image.address, 8);
        image.detail = L"linear executable image";
      }
    }
    // The limit is checked before storing, so `truncated` is set only when one more image is found
    // after `maxCount` have been kept.
    if (images.size() >= maxCount) {
      if (truncated) *truncated = true;
      break;
    }
    images.push_back(std::move(image));
  }
  return images;
}

// The image copy starts at its MZ header. The section table follows the 18h-byte file header and
// the optional header; with e_lfanew 80h and an optional header of E0h bytes it lies at 178h. All
// `count` 40-byte entries must fit in the copy.
PeSections ReadPeSections(const GuestRamSnapshot& image) {
  PeSections pe;
  const GuestReader ram(image);
  if (!ram.Has(0, 64)) return pe;
  const uint64_t e = ram.U32(0x3C);
  if (e < 0x40 || !ram.Has(e, 0x18)) return pe;
  if (ram.U8(e) != 'P' || ram.U8(e + 1) != 'E' || ram.U8(e + 2) != 0 || ram.U8(e + 3) != 0) return pe;
  const uint32_t count = ram.U16(e + 6);
  if (count < 1 || count > 96) return pe;
  const uint64_t table = e + 0x18 + ram.U16(e + 0x14);
  if (!ram.Has(table, uint64_t{count} * 40)) return pe;
  pe.valid = true;
  pe.headerOffset = e;
  pe.sectionTable = table;
  pe.sectionCount = count;
  return pe;
}

}  // namespace qel
