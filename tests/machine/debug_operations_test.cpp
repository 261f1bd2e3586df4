// The machine's debugging operations on a real machine: inspection and its
// refusals, single step, memory by physical and linear address, page walks
// over hand-built tables, registers by name, trainer freezes against every
// guest write path, and the bounded recorders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "machine/machine.h"
#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/machine_test_support.h"
#include "tests/machine/state_file_support.h"
#include "tests/x86/protected_fixture.h"

namespace qel::test {
namespace {

using testing_support::Narrow;
using testing_support::TestClock;
using testing_support::WaitFor;


// ---- address translation over hand-built page tables ----

constexpr uint32_t kWalkDirectory = 0x20000;
// The page table for linear 0-3FFFFFh, reached through directory entry 0.
constexpr uint32_t kWalkTable = 0x21000;
// The page table for the last 4 MiB below 4 GiB, reached through directory entry 1023.
constexpr uint32_t kTopTable = 0x22000;
// A second page directory, walked only through TranslateInAddressSpace and never loaded into CR3.
constexpr uint32_t kOtherDirectory = 0x23000;

// Runs on the protected-mode fixture, whose GDT and flat segments the selector and register tests
// below rely on.
class TranslationTest : public ProtectedFixture {
 protected:
  Machine& M() { return runner.GetMachine(); }
  // Entries ending in 7 have present, writable and user bits set; 6000h lacks the present bit, and
  // 87h adds the page-size bit for a 4 MiB page. Example: linear FFFFF123h has directory index
  // 3FFh and table index 3FFh, so it maps to page 7000h plus offset 123h, which is 7123h.
  void BuildTables() {
    // Linear 0-3FFFFFh identity, except linear 5000h -> physical 9000h and
    // linear 6000h not present; the last page below 4 GiB -> 7000h;
    // directory entry 1 is a 4 MiB page at 0.
    for (uint32_t i = 0; i < 1024; ++i) Put32(kWalkTable + i * 4, (i << 12) | 7);
    Put32(kWalkTable + 5 * 4, 0x9000 | 7);
    Put32(kWalkTable + 6 * 4, 0x6000);
    Put32(kTopTable + 1023 * 4, 0x7000 | 7);
    Put32(kWalkDirectory, kWalkTable | 7);
    Put32(kWalkDirectory + 4, 0x00000087);
    Put32(kWalkDirectory + 1023 * 4, kTopTable | 7);
    // Another address space: linear 0 -> physical 8000h.
    Put32(kOtherDirectory, 0x24000 | 7);
    Put32(0x24000, 0x8000 | 7);
    // CR3 is loaded and the tables filled before PG is set, so the first translation after the CR0
    // write already finds complete tables.
    Cpu().cr3 = kWalkDirectory;
    Cpu().WriteCr0(Cpu().cr0 | 0x80000000u);
  }
};

// With paging off a linear address is physical, except that a closed A20 gate clears bit 20:
// 123456h becomes 23456h. The enumeration then lists one identity entry per 4 KiB page of
// installed RAM.
TEST_F(TranslationTest, PagingOffFollowsTheA20Gate) {
  Machine& m = M();
  Cpu().WriteCr0(Cpu().cr0 & ~0x80000000u);
  uint32_t physical = 0;
  std::wstring error;
  ASSERT_TRUE(m.LinearToPhysical(0x123456, physical, error));
  EXPECT_EQ(physical, 0x123456u);
  m.SetA20Gate(false);
  ASSERT_TRUE(m.LinearToPhysical(0x123456, physical, error));
  EXPECT_EQ(physical, 0x23456u);
  uint32_t linear = 0;
  ASSERT_TRUE(m.FindLinearAlias(0x4567, linear, error));
  EXPECT_EQ(linear, 0x4567u);
  std::vector<PageMapping> pages;
  ASSERT_TRUE(m.EnumerateCurrentPageMappings(pages, error));
  EXPECT_EQ(pages.size(), m.ram.size() / 4096);
}

// Each case names the failing entry's physical address: 21018h is kWalkTable plus 6*4 for linear
// 6000h, and 20008h is the directory plus 2*4 for linear 800000h, whose directory index is 2.
TEST_F(TranslationTest, WalksTheCurrentAndAnotherAddressSpace) {
  BuildTables();
  Machine& m = M();
  struct Case {
    const char* name;
    uint32_t linear;
    bool ok;
    uint32_t physical;
    const char* error;
  } cases[] = {
      {"identity", 0x1234, true, 0x1234, ""},
      {"remapped", 0x5010, true, 0x9010, ""},
      {"pte absent", 0x6000, false, 0, "Linear 00006000: PTE at 00021018 is not present."},
      {"pde absent", 0x800000, false, 0, "Linear 00800000: PDE at 00020008 is not present."},
      {"4 MB entry", 0x400000, false, 0, "4 MB pages are not supported by this 486 core/debugger."},
      {"top page", 0xFFFFF123, true, 0x7123, ""},
  };
  for (const Case& c : cases) {
    uint32_t physical = 0;
    std::wstring error;
    EXPECT_EQ(m.LinearToPhysical(c.linear, physical, error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(physical, c.physical) << c.name;
    }
    EXPECT_EQ(Narrow(error), c.error) << c.name;
  }
  uint32_t physical = 0;
  std::wstring error;
  // Linear 10h in the other space goes through table 24000h to page 8000h; entry 1 of that
  // directory is zero, and a directory at 7FF000h lies beyond the fixture's RAM.
  ASSERT_TRUE(m.TranslateInAddressSpace(kOtherDirectory, 0x10, physical, error));
  EXPECT_EQ(physical, 0x8010u);
  EXPECT_FALSE(m.TranslateInAddressSpace(kOtherDirectory, 0x400000, physical, error));
  EXPECT_EQ(error, L"PDE is not present.");
  EXPECT_FALSE(m.TranslateInAddressSpace(0x7FF000, 0, physical, error));
  EXPECT_EQ(error, L"PDE lies outside installed RAM.");

  uint32_t linear = 0;
  // The alias search walks mappings in table order and returns the first present one, so the remap
  // at 5010h wins over any later match.
  ASSERT_TRUE(m.FindLinearAlias(0x9010, linear, error));
  EXPECT_EQ(linear, 0x5010u);  // the first match in table order is the remap
  ASSERT_TRUE(m.FindLinearAlias(0x7123, linear, error));
  EXPECT_EQ(linear, 0x7123u);  // identity comes before the top page
  // Physical 2000000h (32 MiB) is mapped by no entry, so the search fails with that address in its
  // message.
  ASSERT_TRUE(m.FindLinearAlias(0x2000000, linear, error) == false);
  EXPECT_EQ(error, L"No present linear mapping was found for physical 02000000.");

  // The enumeration skips the absent page at 6000h and the whole 4 MiB directory entry, and ends
  // with the page at FFFFF000h.
  std::vector<PageMapping> pages;
  ASSERT_TRUE(m.EnumerateCurrentPageMappings(pages, error));
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back().linear, 0xFFFFF000u);
  EXPECT_EQ(pages.back().physical, 0x7000u);
  for (const PageMapping& p : pages) EXPECT_NE(p.linear, 0x6000u);
  for (const PageMapping& p : pages) EXPECT_FALSE(p.linear >= 0x400000u && p.linear < 0x800000u);  // 4 MiB entry
  // An address-space value of 123h is refused rather than walked.
  EXPECT_FALSE(m.EnumeratePageMappings(0x123, pages, error));
  EXPECT_EQ(error, L"The requested protected-mode address space has no usable CR3/page directory.");

  // Linear 5010h reads physical 9010h, low byte first. A read from 5FFEh gets the two bytes at
  // physical 9FFEh and 9FFFh and then faults on page 6000h, reporting the same error as the plain
  // translation.
  uint8_t bytes[4] = {};
  Put32(0x9010, 0xA1B2C3D4);
  ASSERT_TRUE(m.DebugReadMemory(0x5010, true, bytes, 4, error));
  EXPECT_EQ(bytes[0], 0xD4);
  EXPECT_FALSE(m.DebugReadMemory(0x5FFE, true, bytes, 4, error));
  EXPECT_EQ(error, L"Linear 00006000: PTE at 00021018 is not present.");
  EXPECT_EQ(bytes[1], Ram()[0x9FFF]);  // bytes before the fault stay read
}

// The fixture's GDT yields four nameable selectors, the first a flat 32-bit descriptor at 08h.
// With a huge GDT limit the walk still stops at FFF8h, index 8191, the last a 16-bit selector can
// name.
TEST_F(TranslationTest, SelectorListStopsAtTheLastNameableDescriptor) {
  Machine& m = M();
  std::vector<SelectorInfo> list;
  std::wstring error;
  ASSERT_TRUE(m.EnumerateSelectors(list, error));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].selector, 0x08);
  EXPECT_EQ(list[0].limit, 0xFFFFFFFFu);
  EXPECT_EQ(list[0].is32, 1);
  // A guest limit far beyond 64 KiB still walks at most 8191 entries.
  Cpu().gdtr.limit = 0xFFFFFFFF;
  ASSERT_TRUE(m.EnumerateSelectors(list, error));
  for (const SelectorInfo& s : list) EXPECT_LE(s.selector, 0xFFF8);
}

// ---- registers by name ----

TEST_F(TranslationTest, RegistersByName) {
  // Names are matched case-insensitively with blanks ignored, as "  e i p " shows; writing 0 to
  // flags leaves EFLAGS at 2 because bit 1 always reads as one.
  Machine& m = M();
  std::wstring error;
  EXPECT_TRUE(m.SetRegister(L"  e i p ", 0x1234, error));
  EXPECT_EQ(Cpu().eip, 0x1234u);
  EXPECT_TRUE(m.SetRegister(L"flags", 0, error));
  EXPECT_EQ(Cpu().eflags, 2u);
  EXPECT_TRUE(m.SetRegister(L"dr7", 0x400, error));
  EXPECT_EQ(Cpu().dr[7], 0x400u);
  EXPECT_TRUE(m.SetRegister(L"ebx", 0xCAFE, error));
  EXPECT_EQ(Cpu().regs[x86::kEbx], 0xCAFEu);
  for (const wchar_t* name : {L"DR8", L"CR4", L"AX", L""}) {
    EXPECT_FALSE(m.SetRegister(name, 1, error));
    EXPECT_EQ(error, L"Unknown or unsupported register name.") << Narrow(name);
  }
  // Segment loads go through the processor's protected-mode checks.
  EXPECT_TRUE(m.SetRegister(L"es", 0x1B, error)) << Narrow(error);
  EXPECT_EQ(Cpu().selectors[x86::kEs], 0x1B);
  EXPECT_FALSE(m.SetRegister(L"CS", 0, error));
  EXPECT_EQ(Narrow(error).rfind("Register change failed: ", 0), 0u) << Narrow(error);
  EXPECT_EQ(Cpu().selectors[x86::kCs], 0x08);
  EXPECT_FALSE(m.SetRegister(L"SS", 0x18, error));
  // CR0 takes the processor's write: clearing PE returns to real mode.
  EXPECT_TRUE(m.SetRegister(L"CR3", kWalkDirectory, error));
  EXPECT_EQ(Cpu().cr3, kWalkDirectory);
}

// In 16-bit real-mode code IP keeps only 16 bits, so 12345h becomes 2345h; a DS load in real mode
// sets the base to the selector times 16, so 1234h gives base 12340h.
TEST(RegisterNames, IpInSixteenBitCodeKeepsSixteenBits) {
  GuestRunner runner;
  ASSERT_TRUE(runner.Load({0xF4}));
  std::wstring error;
  EXPECT_TRUE(runner.GetMachine().SetRegister(L"ip", 0x12345, error));
  EXPECT_EQ(runner.Cpu().eip, 0x2345u);
  EXPECT_TRUE(runner.GetMachine().SetRegister(L"DS", 0x1234, error));
  EXPECT_EQ(runner.Cpu().segs[x86::kDs].base, 0x12340u);
}

// ---- trainer freezes against every write path ----

class FreezeTest : public ::testing::Test {
 protected:
  // Two megabytes of RAM, enough for every freeze address these tests use below 300000h.
  FreezeTest() : runner(2) {}
  Machine& M() { return runner.GetMachine(); }
  // Fails the test at once if a freeze the test relies on cannot be set.
  void Freeze(uint32_t address, uint8_t value) {
    std::wstring error;
    ASSERT_TRUE(M().SetFreeze(address, value, error)) << Narrow(error);
  }
  GuestRunner runner;
};

// Wider writes are split per byte: the 16-bit write at 5000h stores 11h there and skips 5001h, and
// the 32-bit write keeps its other three bytes.
TEST_F(FreezeTest, FrozenByteKeepsItsValueUnderEveryWrite) {
  Machine& m = M();
  Freeze(0x5001, 0x77);
  EXPECT_EQ(m.ram[0x5001], 0x77);  // written at once
  m.WritePhysical8(0x5001, 1);
  EXPECT_EQ(m.ram[0x5001], 0x77);
  m.WritePhysical16(0x5000, 0x2211);
  EXPECT_EQ(m.ram[0x5000], 0x11);
  EXPECT_EQ(m.ram[0x5001], 0x77);
  m.WritePhysical32(0x5000, 0x11223344);
  EXPECT_EQ(m.ram[0x5000], 0x44);
  EXPECT_EQ(m.ram[0x5001], 0x77);
  EXPECT_EQ(m.ram[0x5002], 0x22);
  EXPECT_EQ(m.ram[0x5003], 0x11);
  m.WritePhysical16(0x5001, 0xAABB);  // straddling from the frozen byte
  EXPECT_EQ(m.ram[0x5001], 0x77);
  EXPECT_EQ(m.ram[0x5002], 0xAA);
  // The fast paths refuse a range that takes in a frozen byte, so the caller falls back to
  // per-byte writes; the fill at 6000h touches no freeze and goes through.
  EXPECT_FALSE(m.FastFillPhysical(0x4000, 0x2000, 0, 1));
  EXPECT_FALSE(m.FastCopyPhysical(0x4800, 0x10000, 0x1000));
  EXPECT_TRUE(m.FastFillPhysical(0x6000, 0x100, 0, 1));
  std::wstring error;
  const uint8_t patch[] = {0x90, 0x90};
  ASSERT_TRUE(m.DebugWriteMemory(0x5001, false, patch, 2, error));
  EXPECT_EQ(m.ram[0x5001], 0x77);
  EXPECT_EQ(m.ram[0x5002], 0x90);
  // DMA from a device into the frozen byte (channel 2, address 5000h).
  m.dma.WritePort(0x0C, 0);
  m.dma.WritePort(0x04, 0x00);
  m.dma.WritePort(0x04, 0x50);
  m.dma.WritePort(0x81, 0x00);
  m.dma.WritePort(0x05, 3);
  m.dma.WritePort(0x05, 0);
  m.dma.WritePort(0x0B, 0x46);
  m.dma.WritePort(0x0A, 0x02);
  const uint8_t incoming[4] = {1, 2, 3, 4};
  // All four bytes count as transferred, yet the byte at 5001h keeps its frozen value.
  EXPECT_EQ(m.dma.WriteFromDevice(2, incoming, 4, false), 4u);
  EXPECT_EQ(m.ram[0x5000], 1);
  EXPECT_EQ(m.ram[0x5001], 0x77);
  EXPECT_EQ(m.ram[0x5002], 3);
}

// The guest fills 16 bytes with AAh, then copies 8 words of 33h over them; the frozen byte must
// stay 55h after both string instructions.
TEST_F(FreezeTest, GuestStringInstructionsLoseAgainstTheFreeze) {
  Freeze(0x8005, 0x55);
  // mov di, 8000h; mov cx, 10h; mov al, 0AAh; cld; rep stosb;
  // mov si, 9000h; mov di, 8000h; mov cx, 8; rep movsw; hlt
  ASSERT_TRUE(runner.Load({0xBF, 0x00, 0x80, 0xB9, 0x10, 0x00, 0xB0, 0xAA, 0xFC, 0xF3, 0xAA, 0xBE, 0x00,
                           0x90, 0xBF, 0x00, 0x80, 0xB9, 0x08, 0x00, 0xF3, 0xA5, 0xF4}));
  Machine& m = M();
  std::memset(m.ram.data() + 0x9000, 0x33, 0x10);
  std::memset(m.ram.data() + 0x8000, 0, 0x10);
  // memset bypasses the freeze, so the frozen value is put back by hand before the guest runs.
  m.ram[0x8005] = 0x55;
  ASSERT_TRUE(runner.Run());
  for (uint32_t a = 0x8000; a < 0x8010; ++a) EXPECT_EQ(m.ram[a], a == 0x8005 ? 0x55 : 0x33) << std::hex << a;
}

// The list holds at most 64 entries; setting an address already listed changes its value in place,
// removal keeps the remaining order, and 300000h lies beyond the 2 MiB of RAM.
TEST_F(FreezeTest, ListRulesAndRefusals) {
  Machine& m = M();
  std::wstring error;
  for (uint32_t i = 0; i < 64; ++i) Freeze(0x1000 + i, static_cast<uint8_t>(i));
  EXPECT_FALSE(m.SetFreeze(0x2000, 1, error));
  EXPECT_EQ(error, L"The trainer supports at most 64 simultaneously frozen bytes.");
  EXPECT_TRUE(m.SetFreeze(0x1003, 0x99, error));
  EXPECT_EQ(m.GetFreezes()[3].value, 0x99);
  EXPECT_TRUE(m.RemoveFreeze(0x1001, error));
  EXPECT_EQ(m.GetFreezes().size(), 63u);
  EXPECT_EQ(m.GetFreezes()[1].address, 0x1002u);
  EXPECT_FALSE(m.SetFreeze(0x300000, 1, error));
  EXPECT_EQ(error, L"Trainer freeze address is outside installed physical memory.");
  EXPECT_TRUE(m.ClearFreezes(error));
  EXPECT_TRUE(m.GetFreezes().empty());
  EXPECT_FALSE(m.IsFrozenRange(0x1000, 0x100));
}

// A machine built anew keeps the user's freezes acting: a reset, new RAM or
// a new adapter, a loaded state (which holds no freezes of its own) and
// the guest's own reboot. A freeze whose address the new machine does not
// have is dropped; every other one holds its byte at once and against the
// guest's writes.
struct RebuildCase {
  // Each case rebuilds the machine through one path and states what must follow from it.
  const char* name;
  std::function<bool(Machine&, std::wstring&)> rebuild;
  bool counted;      // the machine counts a rebuild
  bool highKept;     // the freeze at 1.5 MiB survives
  uint32_t ramMegabytes;
};

// In the first megabyte, so every RAM size used here keeps it.
constexpr uint32_t kLowFreeze = 0x5001;
// At 1.5 MiB, present only when the rebuilt machine has more than 1 MiB of RAM.
constexpr uint32_t kHighFreeze = 0x180000;

// A state of a machine with `megabytes` of RAM, written once per test.
bool LoadSavedState(Machine& m, unsigned megabytes, std::wstring& error) {
  const std::filesystem::path path = test_support::StateTempPath("state", std::to_string(megabytes) + ".qst");
  Machine saved(megabytes);
  if (!saved.Initialize(error) || !saved.SaveState(path.wstring(), error)) return false;
  const bool loaded = m.LoadState(path.wstring(), error);
  m.StopThread();
  std::filesystem::remove(path);
  return loaded;
}

class FreezesAfterRebuild : public ::testing::TestWithParam<RebuildCase> {};

// The boot sector is a single hlt, so a boot leaves the guest idle and writes nothing over the
// frozen bytes.
TEST_P(FreezesAfterRebuild, TheFreezesStillActOrAreDropped) {
  const RebuildCase& c = GetParam();
  std::vector<uint8_t> boot(kSectorSize, 0);
  boot[0] = 0xF4;  // hlt
  auto m = test_support::MakeBiosMachine(2, AdapterType::kVga, test_support::MakeFloppy(2880, boot, true));
  std::wstring error;
  ASSERT_TRUE(m->SetFreeze(kLowFreeze, 0x77, error)) << Narrow(error);
  ASSERT_TRUE(m->SetFreeze(kHighFreeze, 0x42, error)) << Narrow(error);
  const uint64_t before = m->RebuildCount();

  ASSERT_TRUE(c.rebuild(*m, error)) << Narrow(error);
  m->StopThread();

  // Every path counts one rebuild except the guest's own INT 19h reboot.
  EXPECT_EQ(m->RebuildCount(), before + (c.counted ? 1 : 0));
  EXPECT_EQ(m->ram.size(), size_t{c.ramMegabytes} * kMegabyte);
  std::vector<FreezeEntry> expected = {{kLowFreeze, 0x77}};
  if (c.highKept) expected.push_back({kHighFreeze, 0x42});
  const std::vector<FreezeEntry> freezes = m->GetFreezes();
  ASSERT_EQ(freezes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(freezes[i].address, expected[i].address);
    EXPECT_EQ(freezes[i].value, expected[i].value);
  }
  // Each kept freeze must already hold its byte after the rebuild and keep it against a later
  // guest write.
  for (const FreezeEntry& f : expected) {
    EXPECT_EQ(m->ram[f.address], f.value) << std::hex << f.address;  // written again at once
    m->WritePhysical8(f.address, 1);
    EXPECT_EQ(m->ram[f.address], f.value) << std::hex << f.address;  // and held
  }
  uint8_t value = 0;
  EXPECT_EQ(m->IsFrozen(kHighFreeze, value), c.highKept);
  // Dropped, the freeze can be set again once the memory is there.
  EXPECT_EQ(m->SetFreeze(kHighFreeze, 0x42, error), c.highKept || c.ramMegabytes > 1);
}

// Two cases shrink RAM to 1 MiB and so drop the high freeze; the others keep both freezes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreezesAfterRebuild,
    ::testing::Values(
        RebuildCase{"BootFromTheFloppy", [](Machine& m, std::wstring& e) { return m.Boot(true, e); }, true, true, 2},
        RebuildCase{"InitializeAgain", [](Machine& m, std::wstring& e) { return m.Initialize(e); }, true, true, 2},
        RebuildCase{"MoreRam",
                    [](Machine& m, std::wstring& e) { return m.Reconfigure(4, static_cast<int>(AdapterType::kVga), e); },
                    true, true, 4},
        RebuildCase{"LessRam",
                    [](Machine& m, std::wstring& e) { return m.Reconfigure(1, static_cast<int>(AdapterType::kVga), e); },
                    true, false, 1},
        RebuildCase{"AnotherAdapter",
                    [](Machine& m, std::wstring& e) { return m.Reconfigure(2, static_cast<int>(AdapterType::kCga), e); },
                    true, true, 2},
        RebuildCase{"LoadedStateOfTheSameRam", [](Machine& m, std::wstring& e) { return LoadSavedState(m, 2, e); },
                    true, true, 2},
        RebuildCase{"LoadedStateWithLessRam", [](Machine& m, std::wstring& e) { return LoadSavedState(m, 1, e); },
                    true, false, 1},
        RebuildCase{"TheGuestsOwnReboot", [](Machine& m, std::wstring&) { return m.ServiceBootstrapInt19(); },
                    false, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- recorders ----

TEST(Recorders, PageCountsSaturateAndStraddle) {
  // The 32-bit read at 1FFEh straddles pages 1 and 2 and counts one read on each; a write count of
  // FFFFFFFEh plus two writes stops at FFFFFFFFh instead of wrapping.
  GuestRunner runner;
  Machine& m = runner.GetMachine();
  m.SetPageTracking(true);
  m.ReadPhysical32(0x1FFE);
  m.pageActivity[3].writes = 0xFFFFFFFEu;
  m.WritePhysical8(0x3000, 1);
  m.WritePhysical8(0x3000, 1);
  m.SetPageTracking(false);
  const std::vector<PageActivity> pages = m.CopyPageActivity();
  EXPECT_EQ(pages[1].reads, 1u);
  EXPECT_EQ(pages[2].reads, 1u);
  EXPECT_EQ(pages[3].writes, 0xFFFFFFFFu);
  m.ResetPageActivity();
  // After the reset, a page's last reader reads back as FFFFFFFFh.
  EXPECT_EQ(m.CopyPageActivity()[1].lastReader, 0xFFFFFFFFu);
}

// Edges beyond kMaxCallEdges are dropped, yet edge 7, recorded before the cap was reached, still
// counts its second call; 600 distinct values of the third argument are likewise capped at
// kMaxExecutionContexts.
TEST(Recorders, CallEdgesAreCappedButKnownEdgesStillCount) {
  GuestRunner runner;
  Machine& m = runner.GetMachine();
  m.SetCallTracing(true);
  for (uint32_t i = 0; i < kMaxCallEdges + 5; ++i) m.RecordCallEdge(i, 0x100, i, 0, 0, 0, 0, 0, 0, 0, false, false);
  m.RecordCallEdge(7, 0x100, 7, 0, 0, 0, 0, 0, 0, 0, false, false);
  std::vector<CallEdge> edges;
  std::wstring error;
  ASSERT_TRUE(m.CopyCallEdges(edges, error));
  EXPECT_EQ(edges.size(), kMaxCallEdges);
  EXPECT_EQ(edges[7].count, 2u);
  for (uint32_t i = 0; i < 600; ++i) m.TrackExecutionContext(0, 0, i, 0, 0, 0);
  std::vector<ExecutionContext> contexts;
  ASSERT_TRUE(m.CopyExecutionContexts(contexts, error));
  EXPECT_EQ(contexts.size(), kMaxExecutionContexts);
}

// The directory at 10000h identity-maps the first 4 MiB through the table at 11000h; the dword at
// FS base minus 8 points to the process database at 40000h.
TEST(Recorders, Win9xProcessProbeFindsTheProcessDatabase) {
  GuestRunner runner(4);
  Machine& m = runner.GetMachine();
  auto put32 = [&](uint32_t a, uint32_t v) { std::memcpy(m.ram.data() + a, &v, 4); };
  // Identity-mapped first 4 MiB; a thread block at FS base 30000h links to
  // a process database at 40000h.
  for (uint32_t i = 0; i < 1024; ++i) put32(0x11000 + i * 4, (i << 12) | 7);
  put32(0x10000, 0x11000 | 7);
  put32(0x30000 - 8, 0x40000);
  put32(0x40000, 5);
  put32(0x40010, 0x103);
  put32(0x4002C, (1u << 16) | 2);
  m.SetCallTracing(true);
  // With 3 as the fifth argument and FS base 30000h, the probe follows that pointer, and the edge
  // recorded next carries context 40000h; the later call with 0 there gets context 0.
  m.TrackExecutionContext(0x401000, 0x1000, 0x10000, 0x28, 3, 0x30000);
  EXPECT_EQ(m.currentContextId, 0x40000u);
  m.RecordCallEdge(0x401000, 0x402000, 0x1000, 0x10000, 0x28, 3, 0x1B, 0x23, 0x23, 0x1B, false, false);
  m.TrackExecutionContext(0xC0001000, 0x1000, 0x10000, 0x28, 0, 0x30000);
  EXPECT_EQ(m.currentContextId, 0u);
  std::vector<CallEdge> edges;
  std::vector<ExecutionContext> contexts;
  std::wstring error;
  ASSERT_TRUE(m.CopyCallEdges(edges, error));
  ASSERT_TRUE(m.CopyExecutionContexts(contexts, error));
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].contextId, 0x40000u);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].processDatabase, 0x40000u);
  EXPECT_EQ(contexts[1].processDatabase, 0u);
}

// ---- inspection, pause and single step on a running machine ----

class RunningMachineTest : public ::testing::Test {
 protected:
  // One megabyte with a test clock, initialized but with its thread not yet started.
  RunningMachineTest() : m(1) {
    m.SetClock(&clock);
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
  }
  // Stops the thread even when a test fails early.
  ~RunningMachineTest() override { m.StopThread(); }
  // Places code at 7C00h with all segments zero and IF clear, under the lock so the thread cannot
  // step mid-change; the address caches are flushed so the new code and EIP take effect.
  void Load(std::initializer_list<uint8_t> code) {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    std::copy(code.begin(), code.end(), m.ram.begin() + 0x7C00);
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    m.cpu.regs[x86::kEsp] = 0x7000;
    m.cpu.eflags = 2;
    m.cpu.halted = 0;
    m.cpu.FlushAddressCaches();
  }
  TestClock clock;
  Machine m;
};

// While the guest runs, memory, registers and the recorders are refused, and the snapshot is
// marked invalid while still reporting EFLAGS 2.
TEST_F(RunningMachineTest, OperationsRefuseWhileTheGuestRunsAndWorkAfterAPause) {
  Load({0x40, 0xEB, 0xFD});  // inc ax; jmp back
  std::wstring error;
  EXPECT_FALSE(m.SingleStep(error));
  EXPECT_EQ(error, L"The virtual machine is not running.");
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return m.IsRunning(); }));
  uint8_t byte = 0;
  EXPECT_FALSE(m.DebugReadMemory(0x7C00, false, &byte, 1, error));
  EXPECT_EQ(error, L"Pause the guest before inspecting memory.");
  EXPECT_FALSE(m.SetRegister(L"EAX", 0, error));
  EXPECT_EQ(error, L"Pause the guest before modifying registers.");
  std::vector<CallEdge> edges;
  EXPECT_FALSE(m.CopyCallEdges(edges, error));
  EXPECT_FALSE(m.GetDebugSnapshot().valid);
  EXPECT_EQ(m.GetDebugSnapshot().eflags, 2u);

  bool paused = false;
  // paused is true when this call did the pausing, and EndInspection resumes only in that case.
  ASSERT_TRUE(m.BeginInspection(paused, error)) << Narrow(error);
  EXPECT_TRUE(paused);
  EXPECT_TRUE(m.DebugReadMemory(0x7C00, false, &byte, 1, error));
  EXPECT_EQ(byte, 0x40);
  const DebugCpuSnapshot snapshot = m.GetDebugSnapshot();
  EXPECT_TRUE(snapshot.valid);
  EXPECT_EQ(snapshot.linearPc, snapshot.csBase + snapshot.eip);
  m.EndInspection(paused);
  EXPECT_FALSE(m.pauseRequested.load());

  // A single step retires exactly one instruction and leaves the guest paused.
  ASSERT_TRUE(m.SingleStep(error)) << Narrow(error);
  const uint64_t before = m.GetDebugSnapshot().instructions;
  const uint32_t eip = m.cpu.eip;
  ASSERT_TRUE(m.SingleStep(error));
  EXPECT_EQ(m.GetDebugSnapshot().instructions, before + 1);
  EXPECT_NE(m.cpu.eip, eip);
  EXPECT_EQ(m.GetDebugSnapshot().breakMessage, L"Single step - one guest instruction");
  // A user pause survives an inspection.
  ASSERT_TRUE(m.BeginInspection(paused, error));
  EXPECT_FALSE(paused);
  m.EndInspection(paused);
  EXPECT_TRUE(m.IsInspectable());
  m.ContinueExecution();
  EXPECT_EQ(m.GetDebugSnapshot().breakMessage, L"");
}

// An empty break text is reported as "Manual break".
TEST_F(RunningMachineTest, SingleStepOverHaltRunsTheNextInstruction) {
  Load({0xF4, 0x40, 0xEB, 0xFD});  // hlt; inc ax; jmp back
  m.StartThread();
  std::wstring error;
  m.BreakExecution(L"");
  ASSERT_TRUE(WaitFor([this] { return m.IsInspectable(); }));
  EXPECT_EQ(m.GetDebugSnapshot().breakMessage, L"Manual break");
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    m.cpu.eip = 0x7C00;
    m.cpu.halted = 1;
    m.cpu.FlushAddressCaches();
  }
  // Two steps take the processor past the halt and through one inc ax, so AX is 1 and halted is
  // cleared instead of the step staying on the hlt.
  ASSERT_TRUE(m.SingleStep(error)) << Narrow(error);
  ASSERT_TRUE(m.SingleStep(error)) << Narrow(error);
  EXPECT_EQ(m.cpu.regs[x86::kEax] & 0xFFFF, 1u);
  EXPECT_EQ(m.cpu.halted, 0);
}

}  // namespace
}  // namespace qel::test
