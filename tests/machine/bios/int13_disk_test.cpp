#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

using x86::kDs;
using x86::kEax;
using x86::kEbx;
using x86::kEcx;
using x86::kEdx;
using x86::kEs;
using x86::kEsi;

// A disk of any size and geometry whose sectors read as zeros.
class FakeDisk final : public BlockDevice {
 public:
  FakeDisk(uint64_t sectors, uint32_t heads, uint32_t sectorsPerTrack)
      : sectors(sectors), heads(heads), sectorsPerTrack(sectorsPerTrack) {}
  uint64_t SectorCount() override { return sectors; }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    if (buffer == nullptr || !SectorRangeInside(lba, count, sectors)) return false;
    std::memset(buffer, 0, size_t{count} * 512);
    return true;
  }
  bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
  bool IsReadOnly() override { return true; }
  bool Flush() override { return true; }
  std::wstring DisplayName() override { return L"fake"; }
  std::wstring Path() override { return {}; }
  uint32_t Heads() override { return heads; }
  uint32_t SectorsPerTrack() override { return sectorsPerTrack; }

 private:
  uint64_t sectors;
  uint32_t heads;
  uint32_t sectorsPerTrack;
};

// Every sector starts with its LBA (little-endian) and is otherwise filled
// with a byte pattern unique to it.
std::vector<uint8_t> NumberedSectors(uint64_t count) {
  std::vector<uint8_t> bytes(count * 512);
  for (uint64_t s = 0; s < count; ++s) {
    for (size_t i = 0; i < 512; ++i) bytes[s * 512 + i] = static_cast<uint8_t>(s * 31 + i * 7 + 3);
    std::memcpy(bytes.data() + s * 512, &s, 4);
  }
  return bytes;
}

std::shared_ptr<MemoryBlockDevice> NumberedDisk(uint64_t sectors, bool readOnly = false) {
  return std::make_shared<MemoryBlockDevice>(NumberedSectors(sectors), L"disk", readOnly);
}

struct Call {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t es = 0;
  uint16_t ds = 0;
};

class Int13Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
  }

  // Runs INT 13h with the given registers; the high halves of the 32-bit
  // registers are filled with a marker that must survive.
  x86::Cpu& Int13(const Call& call) {
    x86::Cpu& cpu = machine.cpu;
    cpu.regs[kEax] = 0xABCD0000u | call.ax;
    cpu.regs[kEbx] = 0xABCD0000u | call.bx;
    cpu.regs[kEcx] = 0xABCD0000u | call.cx;
    cpu.regs[kEdx] = 0xABCD0000u | call.dx;
    cpu.regs[kEsi] = 0xABCD0000u | call.si;
    cpu.LoadRealModeSegment(kEs, call.es);
    cpu.LoadRealModeSegment(kDs, call.ds);
    cpu.eflags = 0x202;
    EXPECT_TRUE(machine.ServiceDiskInt13(cpu));
    for (int r : {kEax, kEbx, kEcx, kEdx, kEsi}) EXPECT_EQ(cpu.regs[r] >> 16, 0xABCDu) << r;
    return cpu;
  }

  uint8_t Ah() const { return static_cast<uint8_t>(machine.cpu.regs[kEax] >> 8); }
  uint8_t Al() const { return static_cast<uint8_t>(machine.cpu.regs[kEax]); }
  bool Carry() const { return (machine.cpu.eflags & 1) != 0; }

  void Poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), machine.ram.begin() + address);
  }

  // A disk address packet at 0000:0600 for count sectors at lba to seg:off.
  void Packet(uint16_t count, uint16_t offset, uint16_t segment, uint64_t lba) {
    std::vector<uint8_t> p(16, 0);
    p[0] = 16;
    std::memcpy(p.data() + 2, &count, 2);
    std::memcpy(p.data() + 4, &offset, 2);
    std::memcpy(p.data() + 6, &segment, 2);
    std::memcpy(p.data() + 8, &lba, 8);
    Poke(0x600, p);
  }

  Machine machine{1};
};

TEST_F(Int13Test, ChsReadWrapsInsideTheSegment) {
  auto floppy = NumberedDisk(2880);
  machine.MountFloppy(floppy);
  // Cylinder 1, head 1, sector 3 of a 2/18/80 floppy: LBA (1 x 2 + 1) x 18 + 2 = 56.
  Int13({.ax = 0x0201, .bx = 0xFF00, .cx = 0x0103, .dx = 0x0100, .es = 0x1000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_FALSE(Carry());
  EXPECT_EQ(Al(), 1);
  const std::vector<uint8_t> expected(floppy->Bytes().begin() + 56 * 512, floppy->Bytes().begin() + 57 * 512);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 256, machine.ram.begin() + 0x1FF00));
  EXPECT_TRUE(std::equal(expected.begin() + 256, expected.end(), machine.ram.begin() + 0x10000));
  EXPECT_EQ(machine.ram[0x20000], 0);
  EXPECT_EQ(machine.int13Status[0], 0);
}

TEST_F(Int13Test, CountZeroMeansTwoHundredFiftySixSectors) {
  auto disk = NumberedDisk(1024);
  machine.MountHddC(disk);
  // 128 KiB into one 64 KiB segment: the second half lands over the first.
  Int13({.ax = 0x0200, .bx = 0x0000, .cx = 0x0001, .dx = 0x0080, .es = 0x2000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_EQ(Al(), 0);
  EXPECT_TRUE(std::equal(disk->Bytes().begin() + 128 * 512, disk->Bytes().begin() + 256 * 512,
                         machine.ram.begin() + 0x20000));
}

TEST_F(Int13Test, ChsWriteAndVerify) {
  auto disk = NumberedDisk(1024);
  machine.MountHddC(disk);
  const std::vector<uint8_t> data = test_support::PatternBytes(1024, 5);
  Poke(0x30000, data);
  // Cylinder 0, head 1, sector 2 on 16/63: LBA 64.
  Int13({.ax = 0x0302, .bx = 0x0000, .cx = 0x0002, .dx = 0x0180, .es = 0x3000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_EQ(Al(), 2);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), disk->Bytes().begin() + 64 * 512));
  const std::vector<uint8_t> before(machine.ram.begin() + 0x40000, machine.ram.begin() + 0x40400);
  Int13({.ax = 0x0402, .bx = 0x0000, .cx = 0x0002, .dx = 0x0180, .es = 0x4000});
  EXPECT_EQ(Ah(), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.ram.begin() + 0x40000));
}

TEST_F(Int13Test, ChsErrors) {
  machine.MountFloppy(NumberedDisk(2880));
  machine.MountHddC(NumberedDisk(1024, true));
  struct Case {
    const char* name;
    Call call;
    uint8_t status;
  };
  const Case cases[] = {
      {"sector 0", {.ax = 0x0201, .cx = 0x0000, .dx = 0x0000, .es = 0x1000}, 0x04},
      {"sector past track", {.ax = 0x0201, .cx = 0x0013, .dx = 0x0000, .es = 0x1000}, 0x04},
      {"head past heads", {.ax = 0x0201, .cx = 0x0001, .dx = 0x0200, .es = 0x1000}, 0x04},
      {"cylinder past disk", {.ax = 0x0201, .cx = 0x5001, .dx = 0x0000, .es = 0x1000}, 0x04},
      {"run past disk", {.ax = 0x0202, .cx = 0x4F12, .dx = 0x0100, .es = 0x1000}, 0x04},
      {"write to read-only", {.ax = 0x0301, .cx = 0x0001, .dx = 0x0080, .es = 0x1000}, 0x03},
      {"high cylinder bits", {.ax = 0x0201, .cx = 0x00C1, .dx = 0x0080, .es = 0x1000}, 0x04},
      {"unknown function", {.ax = 0x0501, .dx = 0x0080}, 0x01},
      {"function 0Ch", {.ax = 0x0C00, .dx = 0x0000}, 0x01},
      {"second floppy", {.ax = 0x0201, .cx = 0x0001, .dx = 0x0001, .es = 0x1000}, 0x01},
      {"third hard disk", {.ax = 0x0201, .cx = 0x0001, .dx = 0x0082, .es = 0x1000}, 0x01},
      {"empty D:", {.ax = 0x0201, .cx = 0x0001, .dx = 0x0081, .es = 0x1000}, 0x01},
      {"change line on hard disk", {.ax = 0x1600, .dx = 0x0080}, 0x01},
      {"change line on B:", {.ax = 0x1600, .dx = 0x0001}, 0x01},
      {"extensions on floppy", {.ax = 0x4100, .bx = 0x55AA, .dx = 0x0000}, 0x01},
      {"extensions without signature", {.ax = 0x4100, .bx = 0x1234, .dx = 0x0080}, 0x01},
      {"packet read on floppy", {.ax = 0x4200, .dx = 0x0000, .si = 0x0600}, 0x01},
      {"set disk type on hard disk", {.ax = 0x1700, .dx = 0x0080}, 0x01},
      {"media type on hard disk", {.ax = 0x1800, .dx = 0x0080}, 0x01},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before(machine.ram.begin() + 0x10000, machine.ram.begin() + 0x10400);
    Int13(c.call);
    EXPECT_EQ(Ah(), c.status) << c.name;
    EXPECT_TRUE(Carry()) << c.name;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.ram.begin() + 0x10000)) << c.name;
  }
}

// With no diskette in A: a read, write or verify times out (80h), as the
// drive of a PC does, so DOS says the drive is not ready; the status stays
// for function 01h. Other functions still name no image (01h).
TEST_F(Int13Test, EmptyFloppyDriveIsNotReady) {
  const std::vector<uint8_t> before(machine.ram.begin() + 0x10000, machine.ram.begin() + 0x10400);
  for (uint16_t ax : {0x0201, 0x0301, 0x0401}) {
    Int13({.ax = ax, .cx = 0x0001, .dx = 0x0000, .es = 0x1000});
    EXPECT_EQ(Ah(), 0x80) << std::hex << ax;
    EXPECT_TRUE(Carry()) << std::hex << ax;
    Int13({.ax = 0x0100, .dx = 0x0000});
    EXPECT_EQ(Ah(), 0x80) << std::hex << ax;
    EXPECT_TRUE(Carry());
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.ram.begin() + 0x10000));
  Int13({.ax = 0x0800, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x01);
  Int13({.ax = 0x0201, .cx = 0x0001, .dx = 0x0081, .es = 0x1000});
  EXPECT_EQ(Ah(), 0x01) << "a hard disk slot without an image is no drive";
}

TEST_F(Int13Test, LastStatusPerDrive) {
  machine.MountFloppy(NumberedDisk(2880));
  machine.MountHddC(NumberedDisk(1024));
  Int13({.ax = 0x0201, .cx = 0x0000, .dx = 0x0080, .es = 0x1000});
  ASSERT_EQ(Ah(), 0x04);
  Int13({.ax = 0x0100, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x04);
  EXPECT_TRUE(Carry());
  Int13({.ax = 0x0100, .dx = 0x0000});  // A: is untouched by C:'s failure
  EXPECT_EQ(Ah(), 0x00);
  EXPECT_FALSE(Carry());
  Int13({.ax = 0x0000, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x00);
  Int13({.ax = 0x0100, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x00);
  EXPECT_FALSE(Carry());
  Int13({.ax = 0x0100, .dx = 0x0005});
  EXPECT_EQ(Ah(), 0x01);
  EXPECT_TRUE(Carry());
  // Reset works on a drive without an image, and on DL values naming none.
  Int13({.ax = 0x0000, .dx = 0x0081});
  EXPECT_EQ(Ah(), 0x00);
  EXPECT_FALSE(Carry());
}

TEST_F(Int13Test, PacketReadAndWrite) {
  auto disk = NumberedDisk(4096);
  machine.MountHddC(disk);
  Packet(3, 0xFF00, 0x5000, 4000);
  Int13({.ax = 0x4200, .dx = 0x0080, .si = 0x0600});
  ASSERT_EQ(Ah(), 0);
  EXPECT_FALSE(Carry());
  EXPECT_EQ(Al(), 3);
  const auto sectors = disk->Bytes().begin() + 4000 * 512;
  EXPECT_TRUE(std::equal(sectors, sectors + 256, machine.ram.begin() + 0x5FF00));
  EXPECT_TRUE(std::equal(sectors + 256, sectors + 1536, machine.ram.begin() + 0x50000));

  const std::vector<uint8_t> data = test_support::PatternBytes(2 * 512, 8);
  Poke(0x60000, data);
  Packet(2, 0x0000, 0x6000, 4094);
  Int13({.ax = 0x4300, .dx = 0x0080, .si = 0x0600});
  ASSERT_EQ(Ah(), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), disk->Bytes().begin() + 4094 * 512));

  struct Case {
    const char* name;
    uint16_t count;
    uint64_t lba;
  };
  for (const Case& c : {Case{"zero count", 0, 0}, Case{"past end", 3, 4094}, Case{"upper LBA", 1, uint64_t{1} << 32},
                        Case{"wrapping LBA", 2, 0xFFFFFFFFull}}) {
    Packet(c.count, 0x0000, 0x7000, c.lba);
    const std::vector<uint8_t> before(machine.ram.begin() + 0x70000, machine.ram.begin() + 0x70600);
    Int13({.ax = 0x4200, .dx = 0x0080, .si = 0x0600});
    EXPECT_EQ(Ah(), 0x04) << c.name;
    EXPECT_TRUE(Carry()) << c.name;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.ram.begin() + 0x70000)) << c.name;
  }
}

TEST_F(Int13Test, DriveParameters) {
  machine.MountFloppy(NumberedDisk(2880));
  Int13({.ax = 0x0800, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0);
  EXPECT_FALSE(Carry());
  EXPECT_EQ(machine.cpu.regs[kEdx] & 0xFFFF, 0x0101u);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0x4F12u);
  EXPECT_EQ(machine.cpu.regs[kEbx] & 0xFF, 0x04u);

  machine.MountHddC(std::make_shared<FakeDisk>(2000000, 16, 63));
  Int13({.ax = 0x0800, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(machine.cpu.regs[kEdx] & 0xFFFF, 0x0F01u);
  EXPECT_EQ(machine.cpu.regs[kEbx] & 0xFF, 0x00u);

  // Geometry outside the CHS limits is clamped: 300 heads become 255.
  machine.MountHddD(std::make_shared<FakeDisk>(255 * 63 * 10, 300, 99));
  Int13({.ax = 0x0800, .dx = 0x0081});
  EXPECT_EQ(machine.cpu.regs[kEdx] & 0xFFFF, 0xFE02u);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0x093Fu);

  Int13({.ax = 0x1500, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x03);
  EXPECT_FALSE(Carry());
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 2000000u >> 16);
  EXPECT_EQ(machine.cpu.regs[kEdx] & 0xFFFF, 2000000u & 0xFFFF);
  EXPECT_EQ(machine.int13Status[1], 0);
  Int13({.ax = 0x1500, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x01);
  EXPECT_FALSE(Carry());

  // Function 41h answers the version of the extensions in AH (21h, 1.1),
  // with carry clear and the drive's last status a success.
  machine.int13Status[1] = 0x04;
  Int13({.ax = 0x4100, .bx = 0x55AA, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x21);
  EXPECT_FALSE(Carry());
  EXPECT_EQ(machine.cpu.regs[kEbx] & 0xFFFF, 0xAA55u);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0x0001u) << "the packet functions are served";
  Int13({.ax = 0x0100, .dx = 0x0080});
  EXPECT_EQ(Ah(), 0x00);
  EXPECT_FALSE(Carry());

  Int13({.ax = 0x1800, .cx = 0x0000, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0x4F12u);
}

TEST_F(Int13Test, ExtendedDriveParameters) {
  machine.MountHddC(std::make_shared<FakeDisk>(2000000, 16, 63));
  Poke(0x800, {0x1E, 0x00});
  Int13({.ax = 0x4800, .dx = 0x0080, .si = 0x0800});
  ASSERT_EQ(Ah(), 0);
  auto word = [&](uint32_t at) { return machine.ReadPhysical16(0x800 + at); };
  auto dword = [&](uint32_t at) { return machine.ReadPhysical32(0x800 + at); };
  EXPECT_EQ(word(0), 0x1Au);
  EXPECT_EQ(word(2), 0x0001u);
  EXPECT_EQ(dword(4), 1024u);
  EXPECT_EQ(dword(8), 16u);
  EXPECT_EQ(dword(12), 63u);
  EXPECT_EQ(dword(16), 2000000u);
  EXPECT_EQ(dword(20), 0u);
  EXPECT_EQ(word(24), 512u);
  EXPECT_EQ(machine.ram[0x800 + 26], 0);

  machine.MountHddD(std::make_shared<FakeDisk>((uint64_t{5} << 32) + 7, 255, 63));
  Poke(0xA00, {0x1A, 0x00});
  Int13({.ax = 0x4800, .dx = 0x0081, .si = 0x0A00});
  ASSERT_EQ(Ah(), 0);
  EXPECT_EQ(machine.ReadPhysical32(0xA00 + 4), 1024u);
  EXPECT_EQ(machine.ReadPhysical32(0xA00 + 16), 7u);
  EXPECT_EQ(machine.ReadPhysical32(0xA00 + 20), 5u);

  Int13({.ax = 0x1500, .dx = 0x0081});
  EXPECT_EQ(Ah(), 0x03);
  EXPECT_EQ(machine.cpu.regs[kEcx] & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(machine.cpu.regs[kEdx] & 0xFFFF, 0xFFFFu);

  Poke(0x900, {0x19, 0x00});
  Int13({.ax = 0x4800, .dx = 0x0080, .si = 0x0900});
  EXPECT_EQ(Ah(), 0x01);
  EXPECT_TRUE(Carry());
  EXPECT_EQ(machine.ram[0x902], 0);
}

// The geometry functions 08h and 48h report counts whole cylinders only,
// so a partitioning tool that trusts it never lays a partition past the
// disk's end; the sectors of a last partial cylinder stay reachable
// through function 42h.
struct GeometryCase {
  const char* name;
  uint64_t sectors;
  uint32_t diskHeads, diskSectorsPerTrack;    // as the image names them
  uint32_t cylinders, heads, sectorsPerTrack;  // as the BIOS reports them
};

const GeometryCase kGeometryCases[] = {
    {"ExactCylinders", 130 * 16 * 63, 16, 63, 130, 16, 63},
    {"OneSectorOver", 130 * 16 * 63 + 1, 16, 63, 130, 16, 63},
    {"OneSectorShort", 130 * 16 * 63 - 1, 16, 63, 129, 16, 63},
    {"SixtyFourMiB", 131072, 16, 63, 130, 16, 63},
    {"HundredTwentyEightMiB", 262144, 16, 63, 260, 16, 63},
    {"TwoHundredFiftyFiveHeads", 255 * 63 * 100 + 62, 255, 63, 100, 255, 63},
    {"ThirtyTwoSectorsPerTrack", 64 * 32 * 97 + 2047, 64, 32, 97, 64, 32},
    {"AboveTheCylinderLimit", 2000000, 16, 63, 1024, 16, 63},
    {"AboveTheLimitWith255Heads", 20000000, 255, 63, 1024, 255, 63},
    {"LastWholeCylinderAtTheLimit", 1024 * 16 * 63 + 5, 16, 63, 1024, 16, 63},
    {"TinyDiskKeepsWholeTracks", 1000, 16, 63, 1, 15, 63},
    {"SmallerThanOneTrack", 40, 16, 63, 1, 1, 40},
    {"OneSector", 1, 16, 63, 1, 1, 1},
};

class Int13Geometry : public Int13Test, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Int13Geometry, FitsTheDiskAndLeavesTheRestToLba) {
  const GeometryCase& c = GetParam();
  machine.MountHddC(std::make_shared<FakeDisk>(c.sectors, c.diskHeads, c.diskSectorsPerTrack));

  Int13({.ax = 0x0800, .dx = 0x0080});
  ASSERT_EQ(Ah(), 0);
  const uint32_t cx = machine.cpu.regs[kEcx] & 0xFFFF;
  const uint32_t lastCylinder = (cx >> 8) | ((cx & 0xC0) << 2);
  const uint32_t heads = ((machine.cpu.regs[kEdx] >> 8) & 0xFF) + 1;
  const uint32_t sectorsPerTrack = cx & 0x3F;
  EXPECT_EQ(lastCylinder + 1, c.cylinders);
  EXPECT_EQ(heads, c.heads);
  EXPECT_EQ(sectorsPerTrack, c.sectorsPerTrack);
  EXPECT_LE(uint64_t{lastCylinder + 1} * heads * sectorsPerTrack, c.sectors);

  Poke(0x800, {0x1A, 0x00});
  Int13({.ax = 0x4800, .dx = 0x0080, .si = 0x0800});
  ASSERT_EQ(Ah(), 0);
  EXPECT_EQ(machine.ReadPhysical32(0x804), c.cylinders);
  EXPECT_EQ(machine.ReadPhysical32(0x808), c.heads);
  EXPECT_EQ(machine.ReadPhysical32(0x80C), c.sectorsPerTrack);
  EXPECT_EQ(machine.ReadPhysical32(0x810), c.sectors) << "the total stays the true sector count";

  // The last sector that CHS names, and the disk's own last sector by LBA.
  const uint16_t lastChs = static_cast<uint16_t>((lastCylinder & 0xFF) << 8 | (lastCylinder >> 2 & 0xC0) | sectorsPerTrack);
  Int13({.ax = 0x0201, .cx = lastChs, .dx = static_cast<uint16_t>((heads - 1) << 8 | 0x80), .es = 0x1000});
  EXPECT_EQ(Ah(), 0) << "last CHS sector";
  Packet(1, 0x0000, 0x1000, c.sectors - 1);
  Int13({.ax = 0x4200, .dx = 0x0080, .si = 0x0600});
  EXPECT_EQ(Ah(), 0) << "last LBA sector";
  Packet(1, 0x0000, 0x1000, c.sectors);
  Int13({.ax = 0x4200, .dx = 0x0080, .si = 0x0600});
  EXPECT_EQ(Ah(), 0x04) << "one past the end";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Int13Geometry, ::testing::ValuesIn(kGeometryCases),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// A disk partitioned under the old rounded-up geometry keeps its sectors
// in the partial cylinder readable through CHS, as long as they exist.
TEST_F(Int13Test, ChsReachesAPartialLastCylinder) {
  auto disk = NumberedDisk(2 * 16 * 63 + 100);
  machine.MountHddC(disk);
  Int13({.ax = 0x0800, .dx = 0x0080});
  EXPECT_EQ((machine.cpu.regs[kEcx] >> 8) & 0xFF, 1u) << "two whole cylinders: last index 1";
  // Cylinder 2, head 1, sector 37: LBA 2 x 1008 + 63 + 36 = 2115, the last one.
  Int13({.ax = 0x0201, .bx = 0x0000, .cx = 0x0225, .dx = 0x0180, .es = 0x2000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_TRUE(std::equal(disk->Bytes().end() - 512, disk->Bytes().end(), machine.ram.begin() + 0x20000));
  Int13({.ax = 0x0201, .bx = 0x0000, .cx = 0x0226, .dx = 0x0180, .es = 0x2000});
  EXPECT_EQ(Ah(), 0x04) << "past the disk's end";
}

// Functions 44h (extended verify) and 47h (extended seek), which CX bit 0
// of function 41h promises, take the same packet as 42h.
TEST_F(Int13Test, ExtendedVerifyAndSeek) {
  machine.MountHddC(NumberedDisk(4096));
  struct Case {
    const char* name;
    uint16_t ax;
    uint16_t count;
    uint64_t lba;
    uint8_t status;
  };
  const Case cases[] = {
      {"verify", 0x4400, 4, 4092, 0x00},
      {"verify past the end", 0x4400, 5, 4092, 0x04},
      {"verify with upper LBA", 0x4400, 1, uint64_t{1} << 32, 0x04},
      {"seek to the last sector", 0x4700, 0, 4095, 0x00},
      {"seek past the end", 0x4700, 0, 4096, 0x04},
      {"seek with upper LBA", 0x4700, 0, uint64_t{1} << 32, 0x04},
  };
  for (const Case& c : cases) {
    Packet(c.count, 0x0000, 0x7000, c.lba);
    const std::vector<uint8_t> before(machine.ram.begin() + 0x70000, machine.ram.begin() + 0x71000);
    Int13({.ax = c.ax, .dx = 0x0080, .si = 0x0600});
    EXPECT_EQ(Ah(), c.status) << c.name;
    EXPECT_EQ(Carry(), c.status != 0) << c.name;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.ram.begin() + 0x70000)) << c.name;
  }
  Int13({.ax = 0x4700, .dx = 0x0000, .si = 0x0600});
  EXPECT_EQ(Ah(), 0x01) << "no extended seek on a floppy";
}

// A disk that takes no writes answers 03h (write protected), so DOS says
// "Write protect error"; the image is left as it was. Any other failed
// write is still 04h.
class FailingWritesDisk final : public BlockDevice {
 public:
  uint64_t SectorCount() override { return 2880; }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    if (!SectorRangeInside(lba, count, 2880)) return false;
    std::memset(buffer, 0, size_t{count} * 512);
    return true;
  }
  bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
  bool IsReadOnly() override { return false; }
  bool Flush() override { return true; }
  std::wstring DisplayName() override { return L"failing"; }
  std::wstring Path() override { return {}; }
  uint32_t Heads() override { return 16; }
  uint32_t SectorsPerTrack() override { return 63; }
};

TEST_F(Int13Test, WriteProtectionIsReportedAsSuch) {
  const std::vector<uint8_t> data = test_support::PatternBytes(512, 21);
  Poke(0x30000, data);
  struct Case {
    const char* name;
    uint8_t drive;
    bool packet;
    bool readOnly;
    uint8_t status;
  };
  const Case cases[] = {
      {"read-only floppy, CHS", 0x00, false, true, 0x03},
      {"read-only hard disk, CHS", 0x80, false, true, 0x03},
      {"read-only hard disk, packet", 0x80, true, true, 0x03},
      {"writable floppy", 0x00, false, false, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = NumberedDisk(2880, c.readOnly);
    const std::vector<uint8_t> original = disk->Bytes();
    machine.MountFloppy(c.drive == 0x00 ? disk : nullptr);
    machine.MountHddC(c.drive == 0x80 ? disk : nullptr);
    if (c.packet) {
      Packet(1, 0x0000, 0x3000, 5);
      Int13({.ax = 0x4300, .dx = c.drive, .si = 0x0600});
    } else {
      Int13({.ax = 0x0301, .bx = 0x0000, .cx = 0x0006, .dx = c.drive, .es = 0x3000});
    }
    EXPECT_EQ(Ah(), c.status);
    EXPECT_EQ(Carry(), c.status != 0);
    EXPECT_EQ(disk->Bytes() == original, c.readOnly) << "image changed only when writable";
    Int13({.ax = 0x0100, .dx = c.drive});
    EXPECT_EQ(Ah(), c.status) << "last status";
  }

  // A read-only disk still reports a bad address as a missing sector.
  machine.MountHddC(NumberedDisk(2880, true));
  Int13({.ax = 0x0301, .bx = 0x0000, .cx = 0x0000, .dx = 0x0080, .es = 0x3000});
  EXPECT_EQ(Ah(), 0x04) << "sector 0";
  // A writable disk whose write fails: the write was not refused as such.
  machine.MountHddC(std::make_shared<FailingWritesDisk>());
  Int13({.ax = 0x0301, .bx = 0x0000, .cx = 0x0001, .dx = 0x0080, .es = 0x3000});
  EXPECT_EQ(Ah(), 0x04) << "failed write";
  EXPECT_TRUE(Carry());
}

// The floppy write policy opens the image read-only; a guest's write then
// fails as write-protected and the file keeps its bytes.
TEST_F(Int13Test, FloppyImageOpenedReadOnlyRefusesWrites) {
  test_support::TempDir dir;
  const std::vector<uint8_t> bytes = NumberedSectors(2880);
  test_support::WriteBytes(dir.File("a.img"), bytes);
  machine.MountFloppy(std::make_shared<FileBlockDevice>(dir.WideFile("a.img"), true));
  Poke(0x8000, test_support::PatternBytes(512, 78));
  Int13({.ax = 0x0301, .bx = 0x8000, .cx = 0x0001, .dx = 0x0000, .es = 0x0000});
  EXPECT_EQ(Ah(), 0x03);
  EXPECT_TRUE(Carry());
  machine.MountFloppy(nullptr);
  EXPECT_EQ(test_support::ReadBytes(dir.File("a.img")), bytes);
}

TEST_F(Int13Test, ChangeLineFollowsFloppySwaps) {
  Int13({.ax = 0x1600, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x06);  // no disk in the drive
  EXPECT_TRUE(Carry());
  machine.MountFloppy(NumberedDisk(2880));
  Int13({.ax = 0x1600, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x06);
  EXPECT_TRUE(Carry());
  Int13({.ax = 0x1600, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x00);
  EXPECT_FALSE(Carry());
  // Swapping disks raises the line again; a successful read clears it.
  machine.MountFloppy(NumberedDisk(1440));
  Int13({.ax = 0x0201, .cx = 0x0001, .dx = 0x0000, .es = 0x1000});
  EXPECT_EQ(Ah(), 0x00);
  Int13({.ax = 0x1600, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x00);
  // A failed read leaves the line set.
  machine.MountFloppy(NumberedDisk(1440));
  Int13({.ax = 0x0201, .cx = 0x0000, .dx = 0x0000, .es = 0x1000});
  EXPECT_EQ(Ah(), 0x04);
  Int13({.ax = 0x1600, .dx = 0x0000});
  EXPECT_EQ(Ah(), 0x06);
  EXPECT_EQ(machine.int13Status[0], 0x06);
  // Ejected, the drive is not ready.
  machine.MountFloppy(nullptr);
  Int13({.ax = 0x0201, .cx = 0x0001, .dx = 0x0000, .es = 0x1000});
  EXPECT_EQ(Ah(), 0x80);
}

TEST_F(Int13Test, FileImageReadsAndWrites) {
  test_support::TempDir dir;
  const std::vector<uint8_t> bytes = NumberedSectors(1440);
  test_support::WriteBytes(dir.File("a.img"), bytes);
  machine.MountFloppy(std::make_shared<FileBlockDevice>(dir.WideFile("a.img"), false));
  // A 720 KB floppy is 2/9/80: cylinder 79, head 1, sector 9 is the last one.
  Int13({.ax = 0x0201, .bx = 0x0100, .cx = 0x4F09, .dx = 0x0100, .es = 0x0000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_TRUE(std::equal(bytes.end() - 512, bytes.end(), machine.ram.begin() + 0x100));
  const std::vector<uint8_t> data = test_support::PatternBytes(512, 77);
  Poke(0x8000, data);
  Int13({.ax = 0x0301, .bx = 0x8000, .cx = 0x0001, .dx = 0x0000, .es = 0x0000});
  ASSERT_EQ(Ah(), 0);
  machine.MountFloppy(nullptr);
  const std::vector<uint8_t> file = test_support::ReadBytes(dir.File("a.img"));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));
  EXPECT_TRUE(std::equal(bytes.begin() + 512, bytes.end(), file.begin() + 512));
}

#ifndef _WIN32
// The guest's packet writes reach a dynamic VHD made by qemu-img, which
// then still reads the image as the expected raw disk.
TEST_F(Int13Test, PacketWritesIntoQemuMadeDynamicVhd) {
  if (!test_support::ToolAvailable("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  test_support::TempDir dir;
  const auto image = dir.File("c.vhd");
  ASSERT_TRUE(test_support::RunQuiet("qemu-img create -f vpc -o subformat=dynamic,force_size=on " + test_support::Quoted(image) +
                                " 6M"));
  std::vector<uint8_t> raw(6 * 1024 * 1024, 0);
  machine.MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
  struct Write {
    uint32_t lba;
    uint16_t count;
  };
  // Into the first block, across the boundary of the first two 2 MiB
  // blocks, and into the last block.
  for (const Write& w : {Write{1, 2}, Write{4095, 3}, Write{12287, 1}}) {
    const std::vector<uint8_t> data = test_support::PatternBytes(size_t{w.count} * 512, w.lba);
    Poke(0x20000, data);
    Packet(w.count, 0x0000, 0x2000, w.lba);
    Int13({.ax = 0x4300, .dx = 0x0080, .si = 0x0600});
    ASSERT_EQ(Ah(), 0) << w.lba;
    std::copy(data.begin(), data.end(), raw.begin() + size_t{w.lba} * 512);
  }
  // Read one sector back through CHS, addressed with the geometry that
  // function 08h reports (the footer's, as qemu-img recorded it).
  Int13({.ax = 0x0800, .dx = 0x0080});
  const uint32_t heads = ((machine.cpu.regs[kEdx] >> 8) & 0xFF) + 1;
  const uint32_t sectors = machine.cpu.regs[kEcx] & 0x3F;
  const uint32_t lba = 4095;
  const uint32_t cylinder = lba / (heads * sectors);
  const uint32_t head = lba / sectors % heads;
  const uint32_t sector = lba % sectors + 1;
  const auto cx = static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | sector);
  Int13({.ax = 0x0201, .bx = 0x0000, .cx = cx, .dx = static_cast<uint16_t>(head << 8 | 0x80), .es = 0x3000});
  ASSERT_EQ(Ah(), 0);
  EXPECT_TRUE(std::equal(raw.begin() + lba * 512, raw.begin() + (lba + 1) * 512, machine.ram.begin() + 0x30000));
  machine.MountHddC(nullptr);
  test_support::WriteBytes(dir.File("expected.raw"), raw);
  EXPECT_EQ(test_support::RunStatus("qemu-img compare -f vpc -F raw " + test_support::Quoted(image) + " " +
                               test_support::Quoted(dir.File("expected.raw"))),
            0);
}
#endif

TEST_F(Int13Test, TransfersLightTheActivityDisplay) {
  platform::ManualClock clock;
  machine.SetClock(&clock);
  machine.MountFloppy(NumberedDisk(2880));
  machine.MountHddC(NumberedDisk(64));
  clock.Advance(10'000'000'000);
  MediaActivityState state = machine.MediaActivity();
  EXPECT_TRUE(state.floppyPresent);
  EXPECT_TRUE(state.diskPresent);
  EXPECT_FALSE(state.floppyActive);
  EXPECT_FALSE(state.diskActive);
  Int13({.ax = 0x0201, .cx = 0x0001, .dx = 0x0000, .es = 0x1000});
  clock.Advance(450'000'000);
  state = machine.MediaActivity();
  EXPECT_TRUE(state.floppyActive);
  EXPECT_FALSE(state.diskActive);
  clock.Advance(1'000'000);
  EXPECT_FALSE(machine.MediaActivity().floppyActive);
  Packet(1, 0, 0x1000, 0);
  Int13({.ax = 0x4200, .dx = 0x0080, .si = 0x0600});
  EXPECT_TRUE(machine.MediaActivity().diskActive);
  machine.SetClock(nullptr);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A disk of the given size whose sector 0 carries the boot signature and
// starts with a marker byte.
std::shared_ptr<MemoryBlockDevice> BootableDisk(uint64_t sectors, uint8_t marker) {
  std::vector<uint8_t> bytes(sectors * 512, 0);
  bytes[0] = marker;
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  return std::make_shared<MemoryBlockDevice>(std::move(bytes), L"disk", false);
}

// The BIOS numbers only the hard disks that hold an image: D: is 80h while
// C: is empty and 81h behind a C:, in INT 13h, the disk count at 0475h, the
// CMOS disk types and the boot. The IDE channel keeps C: as master and D:
// as slave whatever the numbering.
TEST(BiosDiskNumbering, FollowsTheMountedDisks) {
  struct Case {
    const char* name;
    bool c, d;
    uint64_t sectorsAt80, sectorsAt81;  // 0: no drive there
    uint8_t count, cmosTypes;
    uint8_t bootMarker;  // 0: nothing to boot from a hard disk
  };
  const Case cases[] = {
      {"C: and D:", true, true, 100, 200, 2, 0xFF, 0xC0},
      {"only D:", false, true, 200, 0, 1, 0xF0, 0xD0},
      {"only C:", true, false, 100, 0, 1, 0xF0, 0xC0},
      {"neither", false, false, 0, 0, 0, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(1);
    auto diskC = BootableDisk(100, 0xC0);
    auto diskD = BootableDisk(200, 0xD0);
    if (c.c) machine.MountHddC(diskC);
    if (c.d) machine.MountHddD(diskD);
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
    EXPECT_EQ(machine.ReadPhysical8(0x475), c.count);
    EXPECT_EQ(machine.ReadCmosRegister(0x12), c.cmosTypes);
    EXPECT_EQ(machine.ide.drives[0].device, c.c ? diskC : nullptr) << "IDE master";
    EXPECT_EQ(machine.ide.drives[1].device, c.d ? diskD : nullptr) << "IDE slave";

    x86::Cpu& cpu = machine.cpu;
    for (const auto& [drive, sectors] : {std::pair<uint8_t, uint64_t>{0x80, c.sectorsAt80}, {0x81, c.sectorsAt81}}) {
      cpu.regs[kEax] = 0x1500;
      cpu.regs[kEdx] = drive;
      machine.ServiceDiskInt13(cpu);
      if (sectors == 0) {
        EXPECT_EQ(cpu.regs[kEax] >> 8 & 0xFF, 0x01u) << std::hex << int{drive};
        EXPECT_TRUE(cpu.eflags & 1) << std::hex << int{drive};
        continue;
      }
      EXPECT_EQ(cpu.regs[kEax] >> 8 & 0xFF, 0x03u) << std::hex << int{drive};
      EXPECT_EQ((cpu.regs[kEcx] & 0xFFFF) << 16 | (cpu.regs[kEdx] & 0xFFFF), sectors) << std::hex << int{drive};
      cpu.regs[kEax] = 0x0800;
      cpu.regs[kEdx] = drive;
      machine.ServiceDiskInt13(cpu);
      EXPECT_EQ(cpu.regs[kEdx] & 0xFF, c.count) << "disks counted by function 08h";
    }

    const bool booted = machine.Boot(false, error);
    EXPECT_EQ(booted, c.bootMarker != 0) << WideToUtf8(error);
    if (!booted) continue;
    EXPECT_EQ(machine.ram[0x7C00], c.bootMarker);
    EXPECT_EQ(cpu.regs[kEdx] & 0xFF, 0x80u);
  }
}

// Each status byte belongs to its drive, so D:'s last status is D:'s under
// whichever number the BIOS gives it.
TEST(BiosDiskNumbering, LastStatusFollowsDriveD) {
  Machine machine(1);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  machine.MountHddD(BootableDisk(200, 0xD0));
  x86::Cpu& cpu = machine.cpu;
  cpu.regs[kEax] = 0x0201;
  cpu.regs[kEcx] = 0x0000;  // sector 0 does not exist: a failed read
  cpu.regs[kEdx] = 0x0080;
  machine.ServiceDiskInt13(cpu);
  EXPECT_EQ(machine.int13Status[2], 0x04);
  EXPECT_EQ(machine.int13Status[1], 0x00);
  machine.MountHddC(BootableDisk(100, 0xC0));
  cpu.regs[kEax] = 0x0100;
  cpu.regs[kEdx] = 0x0081;
  machine.ServiceDiskInt13(cpu);
  EXPECT_EQ(cpu.regs[kEax] >> 8 & 0xFF, 0x04u) << "D:, now 81h, keeps its status";
}

}  // namespace
}  // namespace qel
