/*
 * Checks the memory image the BIOS power-on self test leaves for different RAM sizes, display
 * adapters and mounted disks. Each test builds a machine whose POST has already run, then reads
 * physical memory back through the machine's bus reads, so ROM images, RAM and the unbacked area
 * above RAM all appear as the guest would see them. Some tests then rerun the POST through
 * RunBiosPost or Boot, to show that the table follows the current mounts and overwrites what the
 * guest changed.
 */
#include <numeric>

#include "tests/machine/bios/bios_test_support.h"
#include "video/fonts.h"

namespace qel::test_support {
namespace {

// One expected value in the POST table; size picks the read width and what names the row when it
// fails.
struct MemoryWord {
  uint32_t address;
  uint32_t size;  // 1, 2 or 4 bytes
  uint32_t expected;
  const char* what;
};

// Any size other than 1 or 2 is read as four bytes.
uint32_t ReadSized(Machine& m, uint32_t address, uint32_t size) {
  if (size == 1) return m.ReadPhysical8(address);
  if (size == 2) return m.ReadPhysical16(address);
  return m.ReadPhysical32(address);
}

// Vector dwords hold the segment in the high word, so 0xF0000120 is F000:0120. Trap entries sit 4
// bytes apart from 0100h, so INT 77h lands at 0100h + 4 × 77h = 02DCh. With 2 MiB the pattern
// above 1 MiB exists.
TEST(BiosPostTest, LaysTheMemoryTable) {
  auto m = MakeBiosMachine(2, AdapterType::kVga);
  const MemoryWord table[] = {
      // Interrupt vectors: offset word then segment word.
      {0x08 * 4, 4, 0xF0000120, "INT 08h -> trap"},
      {0x09 * 4, 4, 0xF0000124, "INT 09h -> trap"},
      {0x10 * 4, 4, 0xF0000140, "INT 10h -> trap"},
      {0x13 * 4, 4, 0xF000014C, "INT 13h -> trap"},
      {0x16 * 4, 4, 0xF0000158, "INT 16h -> trap"},
      {0x1A * 4, 4, 0xF0000168, "INT 1Ah -> trap"},
      {0x1C * 4, 4, 0xF0000170, "INT 1Ch -> trap"},
      {0x33 * 4, 4, 0xF00001CC, "INT 33h -> trap"},
      {0x77 * 4, 4, 0xF00002DC, "INT 77h -> trap"},
      {0x0A * 4, 4, 0xF0000900, "IRQ 2 -> master EOI stub"},
      {0x0F * 4, 4, 0xF0000900, "IRQ 7 -> master EOI stub"},
      {0x70 * 4, 4, 0xF0000910, "IRQ 8 -> slave EOI stub"},
      {0x75 * 4, 4, 0xF0000910, "IRQ 13 -> slave EOI stub"},
      {0x1E * 4, 4, 0xF000EFC7, "diskette parameter table"},
      {0x00 * 4, 4, 0xF0000920u, "divide error at the dummy IRET"},
      {0x1B * 4, 4, 0xF0000920u, "INT 1Bh at the dummy IRET"},
      {0x21 * 4, 4, 0xF0000920u, "INT 21h at the dummy IRET"},
      {0x5D * 4, 4, 0xF0000920u, "INT 5Dh at the dummy IRET"},
      {0xF0920, 1, 0xCF, "the dummy IRET"},
      {0x1F * 4, 4, 0, "INT 1Fh font pointer unset"},
      {0x41 * 4, 4, 0, "INT 41h disk table pointer unset"},
      {0x60 * 4, 4, 0, "INT 60h free for programs"},
      {0x67 * 4, 4, 0, "INT 67h free for programs"},
      {0x78 * 4, 4, 0, "INT 78h unset"},
      {0xFF * 4, 4, 0, "INT FFh unset"},
      // BIOS data area.
      {0x400, 2, 0x03F8, "COM1 base"},
      {0x402, 2, 0, "COM2 base"},
      {0x410, 2, 0x0200, "equipment"},
      {0x413, 2, 640, "memory size"},
      {0x41A, 2, 0x001E, "key head"},
      {0x41C, 2, 0x001E, "key tail"},
      {0x449, 1, 0x03, "video mode"},
      {0x44A, 2, 80, "columns"},
      {0x44C, 2, 4000, "page size"},
      {0x44E, 2, 0, "page start"},
      {0x462, 1, 0, "active page"},
      {0x463, 2, 0x03D4, "CRTC port"},
      {0x475, 1, 0, "hard disks"},
      {0x480, 2, 0x001E, "key buffer start"},
      {0x482, 2, 0x003E, "key buffer end"},
      {0x484, 1, 24, "rows - 1"},
      {0x485, 1, 16, "char height"},
      {0x487, 1, 0x60, "video control"},
      {0x488, 1, 0xF9, "switches"},
      {0x489, 1, 0x51, "VGA control"},
      {0x496, 1, 0x10, "keyboard flags 3: a 101/102-key keyboard, no prefix"},
      {0x497, 1, 0x00, "keyboard flags 4"},
      // Trap entries (NOP, IRET) and the EOI stubs.
      {0xF0120, 2, 0xCF90, "INT 08h entry"},
      {0xF0158, 2, 0xCF90, "INT 16h entry"},
      {0xF01CC, 2, 0xCF90, "INT 33h entry"},
      {0xF02DC, 2, 0xCF90, "INT 77h entry"},
      {0xF0900, 4, 0xE620B050, "master EOI: push ax, mov al,20h, out.."},
      {0xF0904, 2, 0x5820, "master EOI: ..20h, pop ax"},
      {0xF0906, 1, 0xCF, "master EOI: iret"},
      {0xF0910, 4, 0xE620B050, "slave EOI: push ax, mov al,20h, out.."},
      {0xF0914, 4, 0x5820E6A0, "slave EOI: ..A0h, out 20h, pop ax"},
      {0xF0918, 1, 0xCF, "slave EOI: iret"},
      // Diskette table without a floppy image.
      {0xFEFC7, 4, 0x022503DF, "diskette table 0-3"},
      {0xFEFCB, 4, 0x50FF2A09, "diskette table 4-7 (9 sectors, gap 2Ah, format gap 50h)"},
      {0xFEFCF, 2, 0x0FF6, "diskette table 8-9"},
      {0xFEFD1, 1, 0x08, "diskette table 10"},
      // Reset jump: JMP FAR F000:0100.
      {0xFFFF0, 4, 0x000100EA, "reset jump"},
      {0xFFFF4, 1, 0xF0, "reset jump segment high"},
      // The BIOS date "07/14/95" and the AT model byte.
      {0xFFFF5, 4, 0x312F3730, "BIOS date 07/1"},
      {0xFFFF9, 4, 0x35392F34, "BIOS date 4/95"},
      {0xFFFFE, 1, 0xFC, "model byte"},
      // Above 1 MiB the pattern that tells it from wrapped low memory.
      {0x100000, 1, 0xA5, "pattern first byte"},
      {0x100001, 1, 0xA4, "pattern second byte"},
      {0x1001FF, 1, 0x5A, "pattern last byte"},
      {0x100200, 1, 0x00, "after the pattern"},
      // No option ROM without the S3 adapter: nothing answers there.
      {0xC0000, 2, 0xFFFF, "no option ROM"},
  };
  // Each row is checked even after a failure, and its description names the row that differed.
  for (const MemoryWord& row : table) {
    EXPECT_EQ(ReadSized(*m, row.address, row.size), row.expected) << row.what;
  }
}

// The equipment word at 0x410 and the AX from INT 11h must agree. A floppy adds 0x0001 and CGA
// adds 0x0020, while 0x0200 is present in every case, so CGA with a floppy gives 0x0221.
TEST(BiosPostTest, EquipmentWordFollowsAdapterAndFloppy) {
  struct Case {
    AdapterType adapter;
    bool floppy;
    uint16_t equipment;
  };
  const Case cases[] = {{AdapterType::kCga, false, 0x0220},
                        {AdapterType::kVga, false, 0x0200},
                        {AdapterType::kCga, true, 0x0221},
                        {AdapterType::kS3, true, 0x0201}};
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(1, c.adapter, c.floppy ? MakeFloppy(2880, {}, true) : nullptr);
    EXPECT_EQ(m->ReadPhysical16(0x410), c.equipment);
    EXPECT_EQ(m->ReadPhysical8(0x475), 0);
    m->ServiceBiosInterrupt(0x11);
    EXPECT_EQ(Ax(*m), c.equipment);
  }
}

TEST(BiosPostTest, DisketteTableFollowsTheImageGeometry) {
  struct Case {
    uint32_t sectors;
    uint8_t perTrack, gap, formatGap;
  };
  // The sector count picks the values at table offsets 4, 5 and 7. For example, 2880 sectors give
  // 12h = 18 sectors per track. The 1440 row matches what POST writes with no image at all.
  const Case cases[] = {{2880, 0x12, 0x1B, 0x6C}, {1440, 0x09, 0x2A, 0x50}, {2400, 0x0F, 0x1B, 0x54}};
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(c.sectors, {}, true));
    EXPECT_EQ(m->ReadPhysical8(0xFEFC7 + 4), c.perTrack) << c.sectors;
    EXPECT_EQ(m->ReadPhysical8(0xFEFC7 + 5), c.gap) << c.sectors;
    EXPECT_EQ(m->ReadPhysical8(0xFEFC7 + 7), c.formatGap) << c.sectors;
  }
}

TEST(BiosPostTest, HardDiskCountFollowsTheMountedDisks) {
  // The machine is built by hand so that both fixed disks are set before Initialize runs the POST.
  auto m = std::make_unique<Machine>(1);
  m->diskC = MakeFloppy(64, {}, true);
  m->diskD = MakeFloppy(64, {}, true);
  std::wstring error;
  ASSERT_TRUE(m->Initialize(error));
  EXPECT_EQ(m->ReadPhysical8(0x475), 2);
  // Dropping drive D and rerunning the POST recounts the disks instead of keeping the earlier 2.
  m->diskD.reset();
  m->RunBiosPost();
  EXPECT_EQ(m->ReadPhysical8(0x475), 1);
}

// With exactly 1 MiB the POST writes no pattern above RAM. A read at 0x100000 answers 0xFF, where
// the 2 MiB table expects 0xA5.
TEST(BiosPostTest, OneMegabyteGetsNoPatternAndNoFault) {
  auto m = MakeBiosMachine(1);
  EXPECT_EQ(m->ram.size(), 1u * kMegabyte);
  EXPECT_EQ(m->ReadPhysical16(0x08 * 4), 0x0120);
  EXPECT_EQ(m->ReadPhysical8(0x100000), 0xFF);  // beyond RAM
}

TEST(BiosPostTest, FontsAreTheEightByEightGlyphsStretched) {
  auto m = MakeBiosMachine(1);
  for (uint32_t i = 0; i < 256 * 8; ++i) ASSERT_EQ(m->ReadPhysical8(0xF4000 + i), Glyph8x8(static_cast<uint8_t>(i / 8))[i % 8]) << i;
  // Stretches 8 rows to 14. Rows 3 and 7 appear once and the other six twice, so 6 × 2 + 2 = 14.
  // The 16-row set at F5800h simply doubles each row.
  const int rows14[14] = {0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7};
  for (uint32_t c : {0x41u, 0xB3u, 0xDBu}) {
    for (uint32_t row = 0; row < 14; ++row) {
      EXPECT_EQ(m->ReadPhysical8(0xF4800 + c * 14 + row), Glyph8x8(static_cast<uint8_t>(c))[rows14[row]]) << c << " row " << row;
    }
    for (uint32_t row = 0; row < 16; ++row) {
      EXPECT_EQ(m->ReadPhysical8(0xF5800 + c * 16 + row), Glyph8x8(static_cast<uint8_t>(c))[row / 2]) << c << " row " << row;
    }
  }
}

TEST(BiosPostTest, S3GetsVbeDataAndAChecksummedOptionRom) {
  auto m = MakeBiosMachine(1, AdapterType::kS3);
  // The ROM answers on the bus from its own image, not from RAM.
  const auto rom = [&](uint32_t a) { return m->ReadPhysical8(a); };
  uint32_t sum = 0;
  // The size byte at C0002h announces 40h × 512 = 8000h bytes. The byte sum over them must be a
  // multiple of 256.
  for (uint32_t a = 0xC0000; a < 0xC8000; ++a) sum += rom(a);
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(rom(0xC0000), 0x55);
  EXPECT_EQ(rom(0xC0001), 0xAA);
  EXPECT_EQ(rom(0xC0002), 0x40);
  EXPECT_EQ(rom(0xC0003), 0xCB);
  EXPECT_EQ(std::string({char(rom(0xC0040)), char(rom(0xC0041)), char(rom(0xC0042)), char(rom(0xC0043))}), "PCIR");
  // This vendor word is the one the PCI BIOS find-device case searches for on the S3 board.
  EXPECT_EQ(rom(0xC0044) | (rom(0xC0045) << 8), 0x5333);
  EXPECT_EQ(rom(0xC0200), 0x80);  // the window function starts with CMP BL,0
  EXPECT_EQ(rom(0xC0238), 0xCB);  // and ends with RETF
  EXPECT_EQ(m->ram[0xC0000], 0x00) << "the RAM beneath holds none of it";
  EXPECT_STREQ(reinterpret_cast<const char*>(&m->ram[0xF7000]), "QEL S3 Trio64 86C764 VBE 2.0");
  // The mode list starts with 0x0100, and its 14th word is the 0xFFFF terminator.
  EXPECT_EQ(m->ReadPhysical16(0xF7100), 0x0100);
  EXPECT_EQ(m->ReadPhysical16(0xF7100 + 13 * 2), 0xFFFF);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m->ram[0xF7200]), "QEL Tavrenlok");
  EXPECT_EQ(m->ReadPhysical16(0xF7306), 0x0070);
  EXPECT_EQ(m->ReadPhysical16(0xF7370), 0x5658);
  EXPECT_EQ(m->ReadPhysical16(0xF737A), 0xFFFF);
  EXPECT_EQ(m->ram[0xF7310], 0x89);
  EXPECT_EQ(m->ram[0xF7340 + 38], 0xC3);
}

// The tick count starts at the CMOS clock's time of day; 1573040 ticks make
// a day. The midnight flag starts clear.
TEST(BiosPostTest, TickCountStartsAtTheTimeOfDay) {
  struct Case {
    int hour, minute, second, milliseconds;
    uint32_t ticks;
  };
  // Ticks are the day's milliseconds × 1573040 / 86400000, rounded down. For example, 01:00:00
  // gives 65543.3, so 65543.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {1, 0, 0, 0, 65543},
      {12, 0, 0, 0, 786520},
      {13, 45, 30, 500, 901776},
      {23, 59, 59, 999, 1573039},
      {99, -5, 75, 5000, 1508589},  // out-of-range fields are clamped: 23:00:59.999
  };
  for (const Case& c : cases) {
    Machine m(2);
    m.SetLocalTimeSource([c] {
      platform::LocalTime t;
      t.hour = c.hour;
      t.minute = c.minute;
      t.second = c.second;
      t.milliseconds = c.milliseconds;
      return t;
    });
    // The flag is set before Initialize, so the check below shows the POST clearing it.
    m.WritePhysical8(0x470, 1);
    std::wstring error;
    ASSERT_TRUE(m.Initialize(error));
    EXPECT_EQ(m.ReadPhysical32(0x46C), c.ticks) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(m.ReadPhysical8(0x470), 0);
  }
}

// Boot reruns the POST, which restores both vectors the guest changed. The floppy's EB FE then
// reads as the word 0xFEEB at 7C00h.
TEST(BiosPostTest, BootClearsGuestChangesAndLaysTheTableAgain) {
  auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(2880, {0xEB, 0xFE}, true));
  m->WritePhysical32(0x10 * 4, 0x12345678);
  m->WritePhysical32(0x33 * 4, 0);
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error));
  EXPECT_EQ(m->ReadPhysical32(0x10 * 4), 0xF0000140u);
  EXPECT_EQ(m->ReadPhysical32(0x33 * 4), 0xF00001CCu);
  EXPECT_EQ(m->ReadPhysical16(0x7C00), 0xFEEB);
  EXPECT_EQ(m->ReadPhysical16(0x410), 0x0201);
}

}  // namespace
}  // namespace qel::test_support
