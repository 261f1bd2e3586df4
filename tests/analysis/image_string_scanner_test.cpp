// The executable image scanner and the string and pointer scanners over
// fixture RAM.
#include <gtest/gtest.h>

#include "analysis/image_scanner.h"
#include "analysis/string_scanner.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::GuestRamBuilder;

// The six images sit at 1000h through 6000h, and the scan returns them in address order. Each MZ
// stub's last argument, 80h, is the offset of the newer header, so that header lands at base+80h.
TEST(ImageScanner, MzPeNeLeHeaders) {
  GuestRamBuilder b(1 << 20);
  // The MZ header's IP and CS words sit at offsets 14h and 16h, which is why they are written at
  // 1014h and 1016h.
  b.Mz(0x1000, 3, 100, 2);
  b.Put16(0x1014, 0x0010);  // IP
  b.Put16(0x1016, 0x0001);  // CS
  b.Mz(0x2000, 4, 0, 4, 0x80);
  // Magic 10Bh gives a 32-bit image and 20Bh a 64-bit one. The entry point is the image base plus
  // 1234h.
  b.Pe(0x2080, 3, 0x10B, 0x1234, 0x8000);
  b.Mz(0x3000, 4, 0, 4, 0x80);
  b.Pe(0x3080, 1, 0x20B, 0x10, 0x1000);
  b.Mz(0x4000, 4, 0, 4, 0x80);
  // The entry table offset and length sit at NE header offsets 4 and 6. Offset 26h holds the
  // resident name table offset, so 4080h+40h puts the length-prefixed name at 40C0h.
  b.PutText(0x4080, "NE");
  b.Put16(0x4084, 0x0123);
  b.Put16(0x4086, 44);
  b.Put16(0x40A6, 0x40);
  b.Put8(0x40C0, 5);
  b.PutText(0x40C1, "CLOCK");
  b.Mz(0x5000, 4, 0, 4, 0x80);
  b.PutText(0x5080, "LX");
  b.Mz(0x6000, 4, 0, 4, 0x80);
  b.PutText(0x6080, "NE");
  // With a zero name length the NE title falls back to the module's address. The unnamed LX image
  // gets the same kind of fallback title.
  b.Put16(0x60A6, 0x40);  // an empty resident name
  // 1024 caps how many images are returned.
  const auto images = ScanExecutableImages(b.Snapshot(), 1024);
  ASSERT_EQ(images.size(), 6u);
  EXPECT_EQ(images[0].kind, L"MZ");
  // The size is (pages-1)*512 plus the last-page bytes: 2*512+100 = 1124.
  EXPECT_EQ(images[0].imageSize, 1124u);
  // The header is 2 paragraphs (32 bytes) and CS=1 adds one more paragraph, then IP adds 10h,
  // giving 1000h+30h+10h = 1040h.
  EXPECT_EQ(images[0].entry, 0x1000u + (2 + 1) * 16 + 0x10);
  EXPECT_EQ(images[0].detail, L"DOS MZ, header=32 bytes");
  EXPECT_EQ(images[1].kind, L"PE");
  EXPECT_EQ(images[1].bits, 32u);
  EXPECT_EQ(images[1].entry, 0x2000u + 0x1234);
  EXPECT_EQ(images[1].imageSize, 0x8000u);
  EXPECT_EQ(images[1].detail, L"machine=014Ch, sections=3");
  EXPECT_EQ(images[2].bits, 64u);
  EXPECT_EQ(images[3].kind, L"NE");
  EXPECT_EQ(images[3].title, L"CLOCK");
  EXPECT_EQ(images[3].detail, L"16-bit Windows/OS2 NE, entry table +0123h/44 bytes");
  // With last-page bytes 0 every page counts in full: 4*512 = 2048.
  EXPECT_EQ(images[3].imageSize, 2048u);
  EXPECT_EQ(images[4].kind, L"LX");
  EXPECT_EQ(images[4].title, L"LX image @ 00005000");
  EXPECT_EQ(images[5].title, L"NE module @ 00006000");
}

// A PE header that fails validation drops the whole candidate, not just the PE part. Here 0 and 97
// sections are rejected, while 1 and 3 sections pass in the test above.
TEST(ImageScanner, RejectedCandidates) {
  struct Case {
    const char* name;
    void (*build)(GuestRamBuilder&);
  };
  const Case cases[] = {
      {"zero pages", [](GuestRamBuilder& b) { b.Mz(0x1000, 0, 0, 2); }},
      {"one header paragraph", [](GuestRamBuilder& b) { b.Mz(0x1000, 1, 0, 1); }},
      {"PE with 0 sections", [](GuestRamBuilder& b) { b.Mz(0x1000, 1, 0, 4, 0x80); b.Pe(0x1080, 0, 0x10B, 0, 0); }},
      {"PE with 97 sections", [](GuestRamBuilder& b) { b.Mz(0x1000, 1, 0, 4, 0x80); b.Pe(0x1080, 97, 0x10B, 0, 0); }},
      {"PE optional header past the end",
       [](GuestRamBuilder& b) { b.Mz(0xFF00, 1, 0, 4, 0x80); b.Pe(0xFF80, 1, 0x10B, 0, 0, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    // A fresh 64 KiB RAM per case keeps one case's bytes out of the next.
    GuestRamBuilder b(0x10000);
    c.build(b);
    EXPECT_TRUE(ScanExecutableImages(b.Snapshot(), 1024).empty()) << c.name;
  }
}

TEST(ImageScanner, HeadersAtTheEndAndHostileOffsets) {
  GuestRamBuilder b(0x1000);
  b.Mz(0x1000 - 64, 1, 0, 2);  // the last boundary where 64 bytes fit
  EXPECT_EQ(ScanExecutableImages(b.Snapshot(), 1024).size(), 1u);
  // The RAM is FF8h bytes. The header at FB0h ends at FF0h and fits, but the signature at FC0h
  // would need bytes up to 1000h.
  GuestRamBuilder c(0x1000 - 8);
  c.Mz(0x1000 - 80, 1, 0, 2);
  c.PutText(0x1000 - 64, "MZ");  // needs bytes past the end
  EXPECT_EQ(ScanExecutableImages(c.Snapshot(), 1024).size(), 1u);
  // e_lfanew near 4 GiB, pointing past the end: the MZ record alone.
  for (uint32_t lfanew : {0xFFFFFFFFu, 0xFFFFFFF0u, 8193u, 0x0F00u}) {
    GuestRamBuilder d(0x1000);
    // MZ at F80h: every offset here either overflows 32 bits when added or lands past 1000h, so
    // only the MZ record is reported.
    d.Mz(0x0F80, 1, 0, 2, lfanew);
    const auto images = ScanExecutableImages(d.Snapshot(), 1024);
    ASSERT_EQ(images.size(), 1u) << lfanew;
    EXPECT_EQ(images[0].kind, L"MZ") << lfanew;
  }
  // Below 64 bytes no header fits. At 64 bytes, a bare signature with zeroed fields is still not
  // an image.
  for (size_t size : {size_t{0}, size_t{15}, size_t{63}, size_t{64}}) {
    GuestRamBuilder e(size);
    if (size >= 2) e.PutText(0, "MZ");
    EXPECT_TRUE(ScanExecutableImages(e.Snapshot(), 1024).empty()) << size;
  }
  GuestRamBuilder many(0x10000);
  // Headers at each 40h step below FFC0h make 1023 candidates, well over the cap of 10.
  for (uint32_t at = 0; at < 0x10000 - 64; at += 0x40) many.Mz(at, 1, 0, 2);
  bool truncated = false;
  EXPECT_EQ(ScanExecutableImages(many.Snapshot(), 10, &truncated).size(), 10u);
  EXPECT_TRUE(truncated);
}

TEST(ImageScanner, PeSectionsForTheSweep) {
  GuestRamBuilder b(0x1000);
  b.Mz(0, 1, 0, 4, 0x80);
  b.Pe(0x80, 2, 0x10B, 0, 0);
  EXPECT_TRUE(ReadPeSections(b.Snapshot()).valid);
  // 18h covers the 4-byte signature and the 20-byte file header. E0h is the optional-header size
  // in this fixture.
  EXPECT_EQ(ReadPeSections(b.Snapshot()).sectionTable, 0x80u + 0x18 + 0xE0);
  // An e_lfanew near 4 GiB must make the read invalid rather than wrap onto low memory.
  b.Put32(0x3C, 0xFFFFFFF0u);
  EXPECT_FALSE(ReadPeSections(b.Snapshot()).valid);
}

TEST(StringScanner, RunsPreviewsAndOrder) {
  GuestRamBuilder b(0x4000);
  b.PutText(0x100, "abc");
  b.PutText(0x200, std::string(300, 'x'));
  b.PutText(0x400, "Hello  ");
  b.PutUtf16(0x801, "Wide text");  // odd address: the second pass
  b.PutText(0xA00, "AB");  // too short at any minimum
  // Both scans use a cap of 5000, far above the few strings present.
  const auto three = ScanStrings(b.Snapshot(), 1, 5000);
  const auto four = ScanStrings(b.Snapshot(), 4, 5000);
  ASSERT_FALSE(three.empty());
  EXPECT_EQ(three[0].offset, 0x100u);  // 3 bytes: a string when the minimum is 3 or less
  EXPECT_NE(four[0].offset, 0x100u);
  // Results come back sorted by offset, so the 300-byte run follows once "abc" drops out.
  EXPECT_EQ(four[0].offset, 0x200u);
  EXPECT_EQ(four[0].length, 300u);
  // Length keeps the full 300 bytes, while the preview is cut to 240 characters.
  EXPECT_EQ(four[0].preview.size(), 240u);
  EXPECT_EQ(four[1].preview, L"Hello");
  bool foundWide = false;
  for (const GuestStringInfo& s : four) {
    if (s.kind == 1 && s.offset == 0x801) {
      foundWide = true;
      // Length is in bytes: nine UTF-16 characters take 18.
      EXPECT_EQ(s.length, 18u);
      EXPECT_EQ(s.preview, L"Wide text");
    }
  }
  EXPECT_TRUE(foundWide);
}

// The ASCII and UTF-16 passes have their own caps, so a RAM full of ASCII
// text does not crowd out the UTF-16 strings.
TEST(StringScanner, EachPassHasItsOwnCap) {
  GuestRamBuilder b(0x20000);
  // 2000 ASCII strings at 16-byte steps overflow the cap of 100. The single wide string still gets
  // through on its own pass, giving 101 in total.
  for (uint32_t i = 0; i < 2000; ++i) b.PutText(i * 16, "ascii text");
  b.PutUtf16(0x1F000, "wide string");
  StringScanStats stats;
  const auto strings = ScanStrings(b.Snapshot(), 4, 100, &stats);
  EXPECT_TRUE(stats.asciiTruncated);
  EXPECT_FALSE(stats.utf16Truncated);
  size_t wide = 0;
  for (const GuestStringInfo& s : strings) wide += s.kind == 1;
  EXPECT_EQ(wide, 1u);
  EXPECT_EQ(strings.size(), 101u);
  EXPECT_TRUE(ScanStrings(b.Snapshot(), 4, 0).empty());
}

TEST(StringScanner, PointerReferences) {
  GuestRamBuilder b(0x30000);
  b.PutText(0x1234, "target string");
  b.PutText(0x21000, "far string");
  b.Put32(0x100, 0x00001234);  // PTR32; its low word is also DS:OFF/CS:OFF with base 0
  b.Put16(0x200, 0x0000);      // FAR16 2100:0000 -> 21000h
  b.Put16(0x202, 0x2100);
  const auto strings = ScanStrings(b.Snapshot(), 4, 5000);
  // The bases passed are DS=0 and CS=10000h, followed by the result cap.
  const auto xrefs = ScanPointerXrefs(b.Snapshot(), strings, 0, 0x10000, 12000);
  auto has = [&](uint32_t from, uint32_t to, uint32_t kind) {
    for (const PointerXref& x : xrefs) {
      if (x.from == from && x.to == to && x.kind == kind) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(0x100, 0x1234, 0));
  EXPECT_TRUE(has(0x100, 0x1234, 2));
  EXPECT_FALSE(has(0x100, 0x1234, 3));  // CS base 10000h: 11234h is no string
  EXPECT_TRUE(has(0x200, 0x21000, 1));
  // Read as a dword, 200h holds 21000000h, which is no string address, so only the FAR16 form
  // matches: 2100h*16+0 = 21000h.
  EXPECT_FALSE(has(0x200, 0x21000, 0));
  bool truncated = false;
  EXPECT_EQ(ScanPointerXrefs(b.Snapshot(), strings, 0, 0, 1, &truncated).size(), 1u);
  EXPECT_TRUE(truncated);
  // Segment bases near 4 GiB never wrap onto low strings.
  const auto high = ScanPointerXrefs(b.Snapshot(), strings, 0xFFFFF000u, 0xFFFFFFFFu, 12000);
  for (const PointerXref& x : high) EXPECT_LT(x.kind, 2u);
  // A kind with no name of its own, such as 7, falls back to "PTR".
  EXPECT_EQ(std::wstring(PointerKindName(7)), L"PTR");
  EXPECT_EQ(std::wstring(PointerKindName(1)), L"FAR16");
}

}  // namespace
}  // namespace qel
