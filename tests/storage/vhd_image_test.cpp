/*
 * Checks how FileBlockDevice opens, reads and writes VHD images built in memory by the builder and
 * written to a temporary directory. A table of single-field damages must each give one exact
 * refusal message and leave the file byte for byte unchanged. Further tests cover sound but
 * unusual layouts, a file length off the 512-byte grid opening read-only, a block appended on
 * first write, read-only and fixed images, and a seeded random damage loop. Each test compares
 * what the device returns, and the bytes left on disk, with values worked out from the builder's
 * fixed layout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"
#include "tests/storage/vhd_builder.h"

namespace qel {
namespace {

using test_support::DynamicVhd;
using test_support::OpenError;
using test_support::TempDir;

// One refusal row: damage edits a complete image built from layout, and the open must fail with
// exactly message; name only labels failures.
struct MalformedCase {
  const char* name;
  const char* fileName;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* message;
  test_support::DynamicVhdLayout layout = {};
};

// One row per refusal the open can give; each image differs from a good
// dynamic disk in one field (or is that disk cut or retyped).
TEST(VhdImage, MalformedImagesAreRefusedAndNeverWritten) {
  using V = DynamicVhd;
  // Offset of the end footer in an undamaged image, 7168 - 512 = 6656; the rows that capture it
  // aim a field at that footer.
  const uint64_t end = V::kFileSize - 512;
  // Worked rows: "entry runs into end footer" puts block 0 at sector 5, so it spans 2560..7168 and
  // overlaps the footer at 6656. "table too small" gives 3 entries of 4 KiB, which covers only 12
  // KiB of the 16 KiB disk. "two entries share a block" points entry 2 at sector 4, the same
  // offset as block 0. In "block only on footer copy" block 0 at 0 spans 0..4608, while the header
  // at 5120 and the table at 6144 stay clear of it.
  const std::vector<MalformedCase> cases = {
      {"tiny", "tiny.vhd", [](auto& b) { b.resize(511); }, "Disk image is smaller than one sector."},
      {"no cookie", "NOCOOKIE.VHD", [](auto& b) { b[0] = 'x'; b[b.size() - 512] = 'x'; },
       "Invalid VHD: the VHD footer was not found."},
      {"zero size", "d.vhd", [](auto& b) { V::SetFooter64(b, 48, 0); }, "Invalid VHD: unusable virtual disk size."},
      {"odd size", "d.vhd", [](auto& b) { V::SetFooter64(b, 48, 1000); }, "Invalid VHD: unusable virtual disk size."},
      {"fixed short", "d.vhd", [](auto& b) { V::SetFooter32(b, 60, 2); V::SetFooter64(b, 48, 1 << 20); },
       "Invalid fixed VHD: disk payload is incomplete."},
      {"fixed size wraps", "d.vhd",
       [](auto& b) { V::SetFooter32(b, 60, 2); V::SetFooter64(b, 48, ~uint64_t{0} - 511); },
       "Invalid fixed VHD: disk payload is incomplete."},
      {"fixed front copy only", "d.vhd", [](auto& b) { V::SetFooter32(b, 60, 2); b[b.size() - 512] = 'x'; },
       "Invalid fixed VHD: disk payload is incomplete."},
      {"dynamic front copy only", "d.vhd", [](auto& b) { b[b.size() - 512] = 'x'; },
       "Invalid dynamic VHD: the required end footer is missing."},
      {"differencing", "d.vhd", [](auto& b) { V::SetFooter32(b, 60, 4); },
       "Differencing VHD images require their parent disk and are not supported."},
      {"unknown type", "d.vhd", [](auto& b) { V::SetFooter32(b, 60, 7); },
       "Unsupported VHD disk type. QEL 486 Emulator supports raw HDD images, fixed VHD and dynamic VHD."},
      {"header past end", "d.vhd", [](auto& b) { V::SetFooter64(b, 16, 1 << 20); },
       "Invalid dynamic VHD header offset."},
      {"header offset wraps", "d.vhd", [](auto& b) { V::SetFooter64(b, 16, ~uint64_t{0} - 511); },
       "Invalid dynamic VHD header offset."},
      {"header in end footer", "d.vhd", [end](auto& b) { V::SetFooter64(b, 16, end - 512); },
       "Invalid dynamic VHD header offset."},
      {"header cookie", "d.vhd", [](auto& b) { b[V::kHeaderOffset] = 'X'; }, "Invalid dynamic VHD header."},
      {"empty table", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 28, 0); },
       "Invalid dynamic VHD: empty block allocation table."},
      {"block size small", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 32, 256); },
       "Unsupported dynamic VHD block size."},
      {"block size odd", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 32, 4000); },
       "Unsupported dynamic VHD block size."},
      {"block size 512 MiB", "d.vhd",
       [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 32, 512u << 20); },
       "Unsupported dynamic VHD block size: blocks above 256 MiB are refused."},
      {"block size near 4 GiB", "d.vhd",
       [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 32, 0xFFFFFE00u); },
       "Unsupported dynamic VHD block size: blocks above 256 MiB are refused."},
      // At the limit the size itself is accepted; this image's block 0 then
      // no longer fits in the file.
      {"block size at the limit", "d.vhd",
       [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 32, 256u << 20); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      {"table too large", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 28, 0x40000000); },
       "Dynamic VHD BAT is too large for this build."},
      {"table past end", "d.vhd", [](auto& b) { test_support::PutBigEndian64(b, V::kHeaderOffset + 16, 1 << 20); },
       "Invalid dynamic VHD block allocation table."},
      {"table runs past end", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 28, 4000); },
       "Invalid dynamic VHD block allocation table."},
      {"table over header", "d.vhd", [](auto& b) { test_support::PutBigEndian64(b, V::kHeaderOffset + 16, 1024); },
       "Invalid dynamic VHD block allocation table."},
      {"table over footer copy", "d.vhd", [](auto& b) { test_support::PutBigEndian64(b, V::kHeaderOffset + 16, 0); },
       "Invalid dynamic VHD block allocation table."},
      {"table in end footer", "d.vhd", [end](auto& b) { test_support::PutBigEndian64(b, V::kHeaderOffset + 16, end); },
       "Invalid dynamic VHD block allocation table."},
      {"table too small", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kHeaderOffset + 28, 3); },
       "Invalid dynamic VHD: block allocation table is too small."},
      {"entry past end", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset + 4, 0x100000); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      {"entry runs into end footer", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset, 5); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      {"entry on footer copy", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset + 4, 0); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      {"entry on header", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset, 1); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      {"entry on table", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset, 3); },
       "Invalid dynamic VHD: BAT entry points outside the data area."},
      // Layouts where a block reaches exactly one piece of metadata.
      {"block only on footer copy", "d.vhd", [](auto&) {},
       "Invalid dynamic VHD: BAT entry points outside the data area.", {5120, 6144, 0, 7168}},
      {"block only on header", "d.vhd", [](auto&) {}, "Invalid dynamic VHD: BAT entry points outside the data area.",
       {512, 5120, 512, 6144}},
      {"block only on table", "d.vhd", [](auto&) {}, "Invalid dynamic VHD: BAT entry points outside the data area.",
       {512, 2048, 2048, 7168}},
      {"two entries share a block", "d.vhd", [](auto& b) { test_support::PutBigEndian32(b, V::kTableOffset + 8, 4); },
       "Invalid dynamic VHD: two BAT entries overlap."},
  };
  // Rows reuse file names, so WriteBytes replaces the previous row's file before each open.
  TempDir dir;
  for (const MalformedCase& c : cases) {
    // SetFooter32/64 keep both footer copies in step, while a raw PutBigEndian or byte store
    // changes only the one spot it names.
    std::vector<uint8_t> bytes = DynamicVhd::Build(c.layout);
    c.damage(bytes);
    const auto path = dir.File(c.fileName);
    test_support::WriteBytes(path, bytes);
    // Each row must fail with this exact text, not just with some error.
    EXPECT_EQ(OpenError(path.wstring()), c.message) << c.name;
    // A refused image must also be left untouched on disk, so the open may not repair or write
    // anything before it refuses.
    EXPECT_EQ(test_support::ReadBytes(path), bytes) << c.name;
  }
}

TEST(VhdImage, UnusualButSoundLayoutsOpen) {
  // Header and table behind the block, and the table before the header.
  const test_support::DynamicVhdLayout layouts[] = {{5120, 6144, 512, 7168}, {2048, 1024, 3584, 8704}};
  // First layout: block 0 spans 512..5120, ending exactly where the header starts, with the table
  // at 6144 and the footer at 6656. Second layout: the table at 1024..1040 lies before the header
  // at 2048, block 0 spans 3584..8192, and the footer is at 8192.
  TempDir dir;
  for (const auto& layout : layouts) {
    test_support::WriteBytes(dir.File("u.vhd"), DynamicVhd::Build(layout));
    FileBlockDevice device(dir.WideFile("u.vhd"), false);
    uint8_t sector[512];
    // Sector 2 is a stored sector of block 0, filled with 0x10 + 2.
    ASSERT_TRUE(device.Read(2, 1, sector));
    EXPECT_EQ(sector[0], 0x12);
    // Sector 20 lies in unallocated block 2 (20 / 8), so this write must append a block even with
    // metadata placed after block 0.
    EXPECT_TRUE(device.Write(20, 1, sector));
  }
}

TEST(VhdImage, DynamicImageOffTheSectorGridOpensReadOnly) {
  // 100 stray bytes before the end footer: the footer and every block are
  // still where the file says, but a new block would start off the grid.
  std::vector<uint8_t> bytes = DynamicVhd::Build();
  // File length becomes 7268, which is not a multiple of 512, while the table and block 0 still
  // point where they did.
  bytes.insert(bytes.end() - 512, 100, 0);
  TempDir dir;
  const auto path = dir.File("odd.vhd");
  test_support::WriteBytes(path, bytes);
  // Asked for read-write; the device itself falls back to read-only.
  FileBlockDevice device(path.wstring(), false);
  EXPECT_TRUE(device.IsReadOnly());
  EXPECT_EQ(device.OpenNotice(),
            "The dynamic VHD's file length is not a multiple of 512 bytes (the file is damaged), "
            "so it was opened read-only.");
  uint8_t sector[512];
  ASSERT_TRUE(device.Read(2, 1, sector));
  EXPECT_EQ(sector[0], 0x12);
  // Refused even though block 0 is allocated, because the whole device is read-only, not only
  // appends.
  EXPECT_FALSE(device.Write(2, 1, sector));
  EXPECT_FALSE(device.Write(20, 1, sector));
  // The off-grid file must not be padded or otherwise changed.
  EXPECT_EQ(test_support::ReadBytes(path), bytes);

  // A sound image says nothing.
  test_support::WriteBytes(dir.File("good.vhd"), DynamicVhd::Build());
  // Control case: the same image on the grid opens writable with no notice.
  FileBlockDevice good(dir.WideFile("good.vhd"), false);
  EXPECT_FALSE(good.IsReadOnly());
  EXPECT_EQ(good.OpenNotice(), "");
}

TEST(VhdImage, PartlyOverlappingBlocksAreRefused) {
  // Block 0 at sector 4 and block 1 one sector later share 4 KiB; the file
  // is long enough for both, so only the overlap test can catch it.
  std::vector<uint8_t> bytes = DynamicVhd::Build();
  const std::vector<uint8_t> footer(bytes.end() - 512, bytes.end());
  // The extra sector lets block 1 at 2560 end exactly at 7168, the new end footer, so it fits the
  // file; its 4096 bytes from 2560 to 6656 coincide with block 0.
  bytes.insert(bytes.end() - 512, 512, 0);
  std::copy(footer.begin(), footer.end(), bytes.end() - 512);
  test_support::PutBigEndian32(bytes, DynamicVhd::kTableOffset + 4, 5);
  TempDir dir;
  test_support::WriteBytes(dir.File("p.vhd"), bytes);
  EXPECT_EQ(OpenError(dir.WideFile("p.vhd")), "Invalid dynamic VHD: two BAT entries overlap.");
}

TEST(VhdImage, DynamicReadsStoredSectorsAndZerosElsewhere) {
  TempDir dir;
  test_support::WriteBytes(dir.File("d.vhd"), DynamicVhd::Build());
  FileBlockDevice device(dir.WideFile("d.vhd"), false);
  EXPECT_TRUE(device.IsDynamic());
  // 16 KiB / 512 gives 32 sectors; the heads and sectors per track come from footer bytes 58 and
  // 59.
  EXPECT_EQ(device.SectorCount(), 32u);
  EXPECT_EQ(device.Heads(), 4u);
  EXPECT_EQ(device.SectorsPerTrack(), 17u);
  // Prefilled with 0xEE so that absent sectors prove the device writes zeros rather than leaving
  // the buffer alone.
  std::vector<uint8_t> all(32 * 512, 0xEE);
  ASSERT_TRUE(device.Read(0, 32, all.data()));
  for (size_t i = 0; i < all.size(); ++i) {
    // Only sectors 0-3 of block 0 hold data; its absent sectors 4-7 and unallocated blocks 1-3
    // read as zeros.
    const uint8_t expected = i < 4 * 512 ? static_cast<uint8_t>(0x10 + i / 512) : 0;
    ASSERT_EQ(all[i], expected) << i;
  }
  // A run that starts in a stored sector and ends in absent ones.
  std::vector<uint8_t> part(3 * 512, 0xEE);
  // Sectors 3..5: sector 3 is stored (0x13), while sectors 4 and 5 are absent in the same block.
  ASSERT_TRUE(device.Read(3, 3, part.data()));
  EXPECT_EQ(part[0], 0x13);
  EXPECT_EQ(part[512], 0);
  // A zero-sector read is refused.
  EXPECT_FALSE(device.Read(0, 0, part.data()));
  // 31 + 2 = 33 runs past the 32-sector disk, so the whole read is refused.
  EXPECT_FALSE(device.Read(31, 2, part.data()));
  // Reads never grow the file.
  EXPECT_EQ(device.FileSize(), DynamicVhd::kFileSize);
  EXPECT_EQ(test_support::ReadBytes(dir.File("d.vhd")).size(), DynamicVhd::kFileSize);
}

TEST(VhdImage, FirstWriteIntoAbsentBlockAppendsIt) {
  TempDir dir;
  const std::vector<uint8_t> original = DynamicVhd::Build();
  test_support::WriteBytes(dir.File("d.vhd"), original);
  const std::vector<uint8_t> data = test_support::PatternBytes(2 * 512, 7);
  {
    FileBlockDevice device(dir.WideFile("d.vhd"), false);
    // Sectors 10 and 11 are sectors 2 and 3 of block 1.
    ASSERT_TRUE(device.Write(10, 2, data.data()));
    // The new block adds a bitmap sector plus 4096 data bytes: 7168 + 4608 = 11776.
    EXPECT_EQ(device.FileSize(), DynamicVhd::kFileSize + 512 + 4096);
    std::vector<uint8_t> back(8 * 512, 0xEE);
    ASSERT_TRUE(device.Read(8, 8, back.data()));
    for (size_t i = 0; i < back.size(); ++i) {
      const bool written = i >= 2 * 512 && i < 4 * 512;
      ASSERT_EQ(back[i], written ? data[i - 2 * 512] : 0) << i;
    }
    // A second write into the same block adds nothing.
    ASSERT_TRUE(device.Write(15, 1, data.data()));
    // Sector 15 is sector 7 of block 1, which is now allocated, so only its bitmap bit and data
    // change.
    EXPECT_EQ(device.FileSize(), DynamicVhd::kFileSize + 512 + 4096);
    EXPECT_TRUE(device.Flush());
  }
  const std::vector<uint8_t> file = test_support::ReadBytes(dir.File("d.vhd"));
  ASSERT_EQ(file.size(), DynamicVhd::kFileSize + 512 + 4096);
  // The new block takes the old end footer's offset, 6656, and the footer is written again after
  // it.
  const uint64_t block1 = DynamicVhd::kFileSize - 512;
  EXPECT_EQ(test_support::GetBigEndian32(file, DynamicVhd::kTableOffset + 4), block1 / 512);
  EXPECT_EQ(file[block1], 0x31);  // bits of sectors 2, 3 and 7
  EXPECT_EQ(file[block1 + 1], 0);
  // The rewritten end footer is byte-identical to the original.
  EXPECT_TRUE(std::equal(file.end() - 512, file.end(), original.end() - 512));
  // Everything before the old footer but the one table entry is unchanged.
  std::vector<uint8_t> head(file.begin(), file.begin() + block1);
  // Put entry 1 back to unallocated so the first 6656 bytes can be compared whole with the
  // original.
  test_support::PutBigEndian32(head, DynamicVhd::kTableOffset + 4, 0xFFFFFFFFu);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), original.begin()));

  // Reopening read-only proves that the table entry and bitmap reached the file.
  FileBlockDevice reopened(dir.WideFile("d.vhd"), true);
  std::vector<uint8_t> back(2 * 512);
  ASSERT_TRUE(reopened.Read(10, 2, back.data()));
  EXPECT_EQ(back, data);
}

TEST(VhdImage, ReadOnlyDynamicImageRefusesWrites) {
  TempDir dir;
  const std::vector<uint8_t> original = DynamicVhd::Build();
  test_support::WriteBytes(dir.File("d.vhd"), original);
  FileBlockDevice device(dir.WideFile("d.vhd"), true);
  EXPECT_TRUE(device.IsReadOnly());
  const std::vector<uint8_t> data(512, 0x77);
  // Sector 0 is already allocated, yet the write is still refused.
  EXPECT_FALSE(device.Write(0, 1, data.data()));
  EXPECT_FALSE(device.Write(20, 1, data.data()));
  // Flush with nothing pending still reports success.
  EXPECT_TRUE(device.Flush());
  EXPECT_EQ(test_support::ReadBytes(dir.File("d.vhd")), original);
}

TEST(VhdImage, FixedImageUsesFooterGeometryUnlessPartitioned) {
  TempDir dir;
  std::vector<uint8_t> payload = test_support::PatternBytes(128 * 512, 3);
  // Breaks the 0x55AA boot signature, so geometry comes from the footer (4 heads, 17 sectors per
  // track).
  payload[510] = 0x12;  // no boot signature
  test_support::WriteBytes(dir.File("f.vhd"), test_support::FixedVhd(payload, 4, 17));
  FileBlockDevice device(dir.WideFile("f.vhd"), false);
  EXPECT_FALSE(device.IsDynamic());
  // 128 * 512 payload bytes; the footer sector is not counted.
  EXPECT_EQ(device.SectorCount(), 128u);
  EXPECT_EQ(device.Heads(), 4u);
  EXPECT_EQ(device.SectorsPerTrack(), 17u);
  std::vector<uint8_t> back(128 * 512);
  ASSERT_TRUE(device.Read(0, 128, back.data()));
  EXPECT_EQ(back, payload);
  // The footer is out of the guest's reach.
  EXPECT_FALSE(device.Write(128, 1, back.data()));
  ASSERT_TRUE(device.Write(127, 1, back.data()));
  const std::vector<uint8_t> file = test_support::ReadBytes(dir.File("f.vhd"));
  // Writing the last payload sector leaves the footer cookie in place.
  EXPECT_EQ(std::string(file.end() - 512, file.end() - 504), "conectix");
}

// Damaged metadata in many random ways: the open either refuses the image
// or yields a device that the guest can fill completely without touching
// the footer copy, the header, any table entry other than those of blocks
// it allocates, or the footer, which must end the file afterwards.
TEST(VhdImage, RandomlyDamagedMetadataIsRefusedOrKeptIntact) {
  TempDir dir;
  const auto path = dir.File("fuzz.vhd");
  // Fixed seed, so every run damages the same 400 images.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int opened = 0;
  int openedDynamic = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = DynamicVhd::Build();
    // One to three bytes are damaged per round.
    const int damage = 1 + static_cast<int>(next() % 3);
    for (int d = 0; d < damage; ++d) {
      // Fields that matter: footer size, offset, type; header table offset,
      // entries, block size; the table; and the same in the end footer.
      static constexpr uint64_t kHot[] = {16, 23, 48, 53, 54, 60, 63, 512 + 16, 512 + 22, 512 + 23,
                                          512 + 28, 512 + 31, 512 + 32, 512 + 34, 1536, 1539, 1543, 1547};
      // Hot offsets: footer header offset 16..23, size 48..55 and disk type 60..63; header table
      // offset, entry count and block size; the first table entries.
      uint64_t at = kHot[next() % std::size(kHot)];
      // Half the time a footer hit goes to the end copy (offset + 6656) instead, so the two copies
      // can disagree.
      if (next() % 2 == 0 && at < 512) at += bytes.size() - 512;
      bytes[at] = static_cast<uint8_t>(next());
    }
    test_support::WriteBytes(path, bytes);
    std::unique_ptr<FileBlockDevice> device;
    // Any refusal must arrive as runtime_error and leave the file unchanged.
    try {
      device = std::make_unique<FileBlockDevice>(path.wstring(), false);
    } catch (const std::runtime_error&) {
      EXPECT_EQ(test_support::ReadBytes(path), bytes) << round;
      continue;
    }
    ++opened;
    // Writes at a spread of sectors, most of them past small disks' ends.
    const uint64_t sectors = device->SectorCount();
    const std::vector<uint8_t> data = test_support::PatternBytes(4 * 512, round);
    // Writes land in block 0's stored and absent sectors and in blocks 1-3 of the usual 16 KiB
    // size; their results are ignored, because only the file's integrity is checked.
    for (uint64_t lba : {uint64_t{0}, uint64_t{5}, uint64_t{9}, uint64_t{17}, uint64_t{30}, sectors - 1}) {
      device->Write(lba, 1, data.data());
      device->Write(lba, 4, data.data());
    }
    const bool dynamic = device->IsDynamic();
    openedDynamic += dynamic ? 1 : 0;
    // The device is destroyed first, so the file read below sees everything the device wrote.
    device.reset();
    const std::vector<uint8_t> after = test_support::ReadBytes(path);
    // The integrity checks below assume the dynamic layout, so fixed opens are skipped.
    if (!dynamic) continue;
    ASSERT_GE(after.size(), bytes.size()) << round;
    // Bytes 0..1536 hold the footer copy and the header.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1536, after.begin())) << round;
    for (uint64_t k = 0; k < DynamicVhd::kEntries; ++k) {
      const uint32_t before = test_support::GetBigEndian32(bytes, DynamicVhd::kTableOffset + 4 * k);
      // An entry that was unallocated may since have been filled by an allocation; an allocated
      // entry must keep its value.
      if (before == 0xFFFFFFFFu) continue;
      EXPECT_EQ(test_support::GetBigEndian32(after, DynamicVhd::kTableOffset + 4 * k), before) << round;
    }
    // The damaged end footer, as written, must still end the grown file.
    EXPECT_TRUE(std::equal(bytes.end() - 512, bytes.end(), after.end() - 512)) << round;
  }
  // Ensures some rounds opened at all, and some as dynamic, so the checks above actually ran.
  EXPECT_GT(opened, 0);
  EXPECT_GT(openedDynamic, 0);
}

}  // namespace
}  // namespace qel
