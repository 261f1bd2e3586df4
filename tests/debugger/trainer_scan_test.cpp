// The trainer's scans on a guest that keeps a counter in RAM, freezes that
// the guest's writes lose against, the typed byte values, and the scan
// file: a round trip and a table of malformed files.
#include "debugger/trainer_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "machine/machine.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/machine/state_file_support.h"
#include "tests/x86/guest_runner.h"

namespace qel::test {
namespace {

using test_support::Narrow;

// Each accepted case gives the same byte in a different notation: 0x1F, $1f and 1Fh are all 31,
// and spaces around a decimal number are trimmed. Values above 255, a sign, two numbers, a bare
// prefix or suffix, and non-hex letters are all rejected with one fixed message.
TEST(ParseByteValue, TypedValues) {
  struct Case {
    const wchar_t* text;
    bool ok;
    uint8_t value;
  } cases[] = {{L"0x1F", true, 31}, {L"$1f", true, 31},  {L"1Fh", true, 31}, {L" 31 ", true, 31},
               {L"255", true, 255}, {L"0x", false, 0},   {L"256", false, 0}, {L"-1", false, 0},
               {L"1 2", false, 0},  {L"abc", false, 0},  {L"h", false, 0}};
  for (const Case& c : cases) {
    uint8_t value = 0;
    std::wstring error;
    // The second argument is the field's label, and it appears inside the error text: "trainer
    // byte value" here and "freeze value" in the blank case below.
    EXPECT_EQ(ParseByteValue(c.text, L"trainer byte value", value, error), c.ok) << Narrow(c.text);
    if (c.ok) {
      EXPECT_EQ(value, c.value) << Narrow(c.text);
    } else {
      EXPECT_EQ(error, L"Invalid trainer byte value. Use 0-255 decimal or 0xNN/$NN/NNh hexadecimal.");
    }
  }
  uint8_t value = 0;
  std::wstring error;
  // Input of spaces only counts as empty, so it gets the "Enter a ..." prompt rather than the
  // invalid-value message.
  EXPECT_FALSE(ParseByteValue(L"  ", L"freeze value", value, error));
  EXPECT_EQ(error, L"Enter a freeze value (0-255 decimal or 0xNN/$NN/NNh hexadecimal).");
}

// The guest: the counter at 9000h starts at 5; every "key" (a resume after
// HLT) takes one life.
constexpr uint32_t kCounter = 0x9000;
const std::vector<uint8_t> kLivesGuest = {
    0xC6, 0x06, 0x00, 0x90, 0x05,  // mov byte [9000h], 5
    0xF4,                          // again: hlt
    0xFE, 0x0E, 0x00, 0x90,        // dec byte [9000h]
    0xEB, 0xF9,                    // jmp again
};

// Clearing halted lets Run go past the HLT. The counter sequence 5, 4, 3 expected below shows that
// each call runs one dec and stops at the next hlt.
void PressKey(GuestRunner& runner) {
  runner.Cpu().halted = 0;
  ASSERT_TRUE(runner.Run());
}

// The decoys set the pace of the scan: after the first Run both 0x20000 and 0x20001 hold 5 beside
// the counter, so the first scan finds at least three candidates. 0x20000 keeps 5 and falls at the
// scan for 4. 0x20001 is set to 4 and survives that scan, then falls at the scan for 3, which
// leaves only the counter.
TEST(TrainerScan, NarrowsToTheCounterAndTheFreezeHolds) {
  GuestRunner runner(2);
  ASSERT_TRUE(runner.Load(kLivesGuest));
  Machine& m = runner.GetMachine();
  // Decoys: bytes that follow part of the sequence.
  m.ram[0x20000] = 5;
  m.ram[0x20001] = 5;
  // The first Run executes the mov and stops at the hlt, so the counter holds 5 before the first
  // scan.
  ASSERT_TRUE(runner.Run());
  TrainerScan scan;
  std::wstring error;
  ASSERT_TRUE(scan.NewScan(m, 5, error)) << Narrow(error);
  EXPECT_GE(scan.candidateCount, 3u);
  PressKey(runner);
  m.ram[0x20001] = 4;
  ASSERT_TRUE(scan.NextScan(m, 4, error));
  PressKey(runner);
  ASSERT_TRUE(scan.NextScan(m, 3, error));
  ASSERT_EQ(scan.candidateCount, 1u);
  EXPECT_EQ(scan.CandidateAddresses(), std::vector<uint32_t>{kCounter});
  // The status line lists every scanned value in order, so two NextScan calls after NewScan give
  // three values.
  EXPECT_EQ(scan.StatusText(m.GetFreezes()), L"Sequence: 5 -> 4 -> 3   |   candidates: 1   |   freezes: 0");

  // The guest's dec still runs on each press, but the frozen byte reads 9 after two presses.
  ASSERT_TRUE(m.SetFreeze(kCounter, 9, error));
  PressKey(runner);
  PressKey(runner);
  EXPECT_EQ(m.ram[kCounter], 9);
  // No CurrentByte is passed, so the row shows the scanned value 3 and the FROZEN mark, with no
  // "now" part.
  const std::vector<std::wstring> rows = scan.CandidateRowTexts(m.GetFreezes());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], L"P:00009000   = 3 / 0x03   [FROZEN=9 / 0x09]");
}

// NextScan refuses without a prior NewScan, and it refuses a buffer whose size differs from the
// one the scan began on. With all 4096 bytes equal to 7, every address is a candidate.
TEST(TrainerScan, NextValueNeedsANewScanAndTheSameRam) {
  TrainerScan scan;
  std::vector<uint8_t> ram(4096, 7);
  std::wstring error;
  EXPECT_FALSE(scan.NextScan(ram, 7, error));
  EXPECT_EQ(error, L"Start with New scan first.");
  scan.NewScan(ram, 7);
  EXPECT_EQ(scan.candidateCount, 4096u);
  EXPECT_EQ(scan.CandidateAddresses().size(), 4096u);
  ram.resize(8192);
  EXPECT_FALSE(scan.NextScan(ram, 7, error));
  EXPECT_EQ(error, L"Installed RAM size changed since the trainer scan began. Start a new scan.");
  // The word-at-a-time pass agrees with a byte-by-byte count.
  std::vector<uint8_t> mixed(100003);
  // Each step of this linear congruential sequence keeps only the top 4 bits (>> 28), so every
  // byte is 0 to 15. The length 100003 leaves a tail of 3 bytes after any multiple of 4 or 8.
  uint32_t seed = 12345;
  for (auto& byte : mixed) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 28);
  // 0x80 never occurs in the buffer, so that case checks a scan with zero candidates. 0, 5 and 15
  // check values that occur.
  for (uint8_t v : {0, 5, 15, 0x80}) {
    scan.NewScan(mixed, v);
    uint64_t expected = 0;
    for (size_t n = 0; n < mixed.size(); ++n) {
      expected += mixed[n] == v;
      if (scan.IsCandidate(n) != (mixed[n] == v)) ADD_FAILURE() << "byte " << n << " value " << int{v};
    }
    EXPECT_EQ(scan.candidateCount, expected);
  }
  // With 50000 candidates the row list is cut at kMaxRows, and the status line adds a note that
  // only the first 10,000 are shown.
  std::vector<uint8_t> large(50000, 1);
  scan.NewScan(large, 1);
  EXPECT_EQ(scan.CandidateRowTexts({}).size(), TrainerScan::kMaxRows);
  EXPECT_NE(scan.StatusText({}).find(L"   |   first 10,000 shown"), std::wstring::npos);
}

// A candidate's row names the value the scan matched and, where the byte
// can be read and now holds another value, that value too; a frozen byte
// that holds its frozen value needs no more than its FROZEN mark.
TEST(TrainerRows, NameTheByteWhereItChanged) {
  // Only 0x100 and 0x200 hold 5, so the scan has exactly two candidates. Only 0x200 is frozen, at
  // 9.
  std::vector<uint8_t> ram(4096, 0);
  ram[0x100] = 5;
  ram[0x200] = 5;
  TrainerScan scan;
  scan.NewScan(ram, 5);
  const std::vector<FreezeEntry> frozen = {{0x200, 9}};
  // Builds a reader that returns at100 for physical 0x100 and at200 for any other address, and
  // never fails.
  auto reads = [](uint8_t at100, uint8_t at200) {
    return CurrentByte([=](uint32_t physical, uint8_t& value) {
      value = physical == 0x100 ? at100 : at200;
      return true;
    });
  };
  const struct {
    const char* name;
    std::vector<FreezeEntry> freezes;
    CurrentByte current;
    std::vector<std::wstring> rows;
  } cases[] = {
      {"not read (the guest runs)", frozen, {},
       {L"P:00000100   = 5 / 0x05", L"P:00000200   = 5 / 0x05   [FROZEN=9 / 0x09]"}},
      {"unreadable", frozen, [](uint32_t, uint8_t&) { return false; },
       {L"P:00000100   = 5 / 0x05", L"P:00000200   = 5 / 0x05   [FROZEN=9 / 0x09]"}},
      {"as scanned and as frozen", frozen, reads(5, 9),
       {L"P:00000100   = 5 / 0x05", L"P:00000200   = 5 / 0x05   [FROZEN=9 / 0x09]"}},
      {"changed since the scan", {}, reads(0, 200),
       {L"P:00000100   = 5 / 0x05   now 0 / 0x00", L"P:00000200   = 5 / 0x05   now 200 / 0xC8"}},
      {"a frozen byte that does not hold its value", frozen, reads(5, 0),
       {L"P:00000100   = 5 / 0x05", L"P:00000200   = 5 / 0x05   [FROZEN=9 / 0x09]   now 0 / 0x00"}},
  };
  // An empty CurrentByte and one that fails both give rows with no "now" part. A "now" part
  // appears only for a readable byte that differs from the scanned value, or from the frozen value
  // when the byte is frozen.
  for (const auto& c : cases) EXPECT_EQ(scan.CandidateRowTexts(c.freezes, c.current), c.rows) << c.name;
}

// FreezesDroppedText compares the lists by address. A freeze kept with a new value is not a drop.
// One drop names its address, two or more are counted, and none gives an empty string.
TEST(TrainerTexts, DroppedFreezesAndTheScanFileOnTheStatusLine) {
  const std::vector<FreezeEntry> two = {{0x1A2C4, 9}, {0x180000, 3}};
  const std::vector<FreezeEntry> three = {{0x1A2C4, 9}, {0x180000, 3}, {0x1C0000, 1}};
  const struct {
    const char* name;
    std::vector<FreezeEntry> before, after;
    const wchar_t* text;
  } cases[] = {
      {"all kept", two, two, L""},
      {"none before", {}, {}, L""},
      {"a new value is no drop", two, {{0x1A2C4, 1}, {0x180000, 3}}, L""},
      {"one dropped", two, {{0x1A2C4, 9}},
       L"The freeze at P:00180000 was dropped: the machine has no memory there any more."},
      {"two dropped", three, {{0x1A2C4, 9}},
       L"2 freezes were dropped: the machine has no memory at their addresses any more."},
  };
  for (const auto& c : cases) EXPECT_EQ(FreezesDroppedText(c.before, c.after), c.text) << c.name;

  const struct {
    const wchar_t* path;
    const wchar_t* saved;
    const wchar_t* loaded;
  } files[] = {
      {L"C:\\games\\lives.q486trainer", L"Scan saved to lives.q486trainer", L"Scan loaded from lives.q486trainer"},
      {L"/tmp/run 1/x.q486trainer", L"Scan saved to x.q486trainer", L"Scan loaded from x.q486trainer"},
      {L"plain.q486trainer", L"Scan saved to plain.q486trainer", L"Scan loaded from plain.q486trainer"},
  };
  // Both messages keep only the file name, whether the path uses backslashes, slashes or no
  // directory at all.
  for (const auto& f : files) {
    EXPECT_EQ(ScanSavedMessage(f.path), f.saved);
    EXPECT_EQ(ScanLoadedMessage(f.path), f.loaded);
  }
  TrainerScan none;
  // An empty scan shows "(none)" as its sequence, and the extra text is appended as the last field
  // of the status line.
  EXPECT_EQ(none.StatusText({}, L"note"), L"Sequence: (none)   |   candidates: 0   |   freezes: 0   |   note");
}

// The Trainer page on a real machine built anew: a reset, new RAM and a
// loaded state. The list shows the freezes that act, each byte as it now
// reads, and the status says which freezes went with the memory.
struct RebuiltView {
  const char* name;
  // Rebuilds the machine in place and returns false with the error text on failure.
  std::function<bool(Machine&, std::wstring&)> rebuild;
  std::vector<std::wstring> rows;
  std::wstring status;
};

class TrainerAfterRebuild : public ::testing::TestWithParam<RebuiltView> {};

// Scans a zeroed copy of the machine's RAM that holds 5 only at the three addresses, so there are
// exactly three candidates. Two of them are frozen before the rebuild. The rows and status are
// then built from the freezes left afterwards and bytes read back from the machine.
TEST_P(TrainerAfterRebuild, ShowsWhatActs) {
  const RebuiltView& c = GetParam();
  Machine m(2);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error)) << Narrow(error);
  m.ram[0x1A2C4] = 5;
  m.ram[0x180000] = 5;
  m.ram[0x1C0000] = 5;
  std::vector<uint8_t> ram(m.ram.begin(), m.ram.end());
  std::fill(ram.begin(), ram.end(), 0);
  ram[0x1A2C4] = ram[0x180000] = ram[0x1C0000] = 5;
  TrainerScan scan;
  scan.NewScan(ram, 5);
  ASSERT_TRUE(m.SetFreeze(0x1A2C4, 9, error));
  ASSERT_TRUE(m.SetFreeze(0x180000, 3, error));
  // The freeze list from before the rebuild is kept so that FreezesDroppedText can report which
  // freezes went away with it.
  const std::vector<FreezeEntry> shown = m.GetFreezes();

  ASSERT_TRUE(c.rebuild(m, error)) << Narrow(error);
  m.StopThread();

  // Reads one physical byte through the debugger; a failed read leaves that row without a "now"
  // part.
  const CurrentByte current = [&m](uint32_t physical, uint8_t& value) {
    std::wstring ignored;
    return m.DebugReadMemory(physical, false, &value, 1, ignored);
  };
  const std::vector<FreezeEntry> freezes = m.GetFreezes();
  EXPECT_EQ(scan.CandidateRowTexts(freezes, current), c.rows);
  EXPECT_EQ(scan.StatusText(freezes, FreezesDroppedText(shown, freezes)), c.status);
}

// A state of a machine with `megabytes` of RAM whose bytes are all zero.
bool LoadBlankState(Machine& m, unsigned megabytes, std::wstring& error) {
  // Saves a freshly initialized machine of the given size to a temporary file, loads that file
  // into m, then removes the file. If Initialize or SaveState fails it returns false before
  // loading.
  const std::filesystem::path path = test_support::StateTempPath("trainer", std::to_string(megabytes) + ".qst");
  Machine saved(megabytes);
  if (!saved.Initialize(error) || !saved.SaveState(path.wstring(), error)) return false;
  const bool loaded = m.LoadState(path.wstring(), error);
  std::filesystem::remove(path);
  return loaded;
}

// Reset and a loaded blank 2 MB state keep both freezes, and only the unfrozen 0x1C0000 reads 0.
// After Reconfigure the bytes at 0x180000 and above read 255 and the freeze there is dropped,
// while 0x1A2C4 keeps its freeze. Each instance is named after its param's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrainerAfterRebuild,
    ::testing::Values(
        RebuiltView{"Reset", [](Machine& m, std::wstring& e) { return m.Initialize(e); },
                    {L"P:0001A2C4   = 5 / 0x05   [FROZEN=9 / 0x09]", L"P:00180000   = 5 / 0x05   [FROZEN=3 / 0x03]",
                     L"P:001C0000   = 5 / 0x05   now 0 / 0x00"},
                    L"Sequence: 5   |   candidates: 3   |   freezes: 2"},
        RebuiltView{"LessRam", [](Machine& m, std::wstring& e) { return m.Reconfigure(1, 2, e); },
                    {L"P:0001A2C4   = 5 / 0x05   [FROZEN=9 / 0x09]", L"P:00180000   = 5 / 0x05   now 255 / 0xFF",
                     L"P:001C0000   = 5 / 0x05   now 255 / 0xFF"},
                    L"Sequence: 5   |   candidates: 3   |   freezes: 1   |   The freeze at P:00180000 was dropped: "
                    L"the machine has no memory there any more."},
        RebuiltView{"LoadedState", [](Machine& m, std::wstring& e) { return LoadBlankState(m, 2, e); },
                    {L"P:0001A2C4   = 5 / 0x05   [FROZEN=9 / 0x09]", L"P:00180000   = 5 / 0x05   [FROZEN=3 / 0x03]",
                     L"P:001C0000   = 5 / 0x05   now 0 / 0x00"},
                    L"Sequence: 5   |   candidates: 3   |   freezes: 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every freeze that acts has its row, also where the scan has no candidate
// for it (a later scan over another value, a freeze-only scan file), and a
// loaded state keeps the scan's rows: the debugger's Load State and the
// main window's take the same route, so the page shows the same rows
// after either.
TEST(TrainerRows, EveryFreezeHasItsRowBeforeAndAfterALoadedState) {
  // Only 0x1A2C4 and 0x1C0000 are candidates, while 0x30000 is frozen without being one. The
  // expected rows therefore merge freezes and candidates in address order. The freeze-only row has
  // no "= value" part, and the unfrozen candidate has no FROZEN mark.
  Machine m(2);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error)) << Narrow(error);
  std::vector<uint8_t> ram(2u << 20, 0);
  ram[0x1A2C4] = ram[0x1C0000] = 5;
  TrainerScan scan;
  scan.NewScan(ram, 5);
  ASSERT_TRUE(m.SetFreeze(0x1A2C4, 9, error));
  ASSERT_TRUE(m.SetFreeze(0x30000, 7, error));
  const std::vector<std::wstring> rows = {L"P:0001A2C4   = 5 / 0x05   [FROZEN=9 / 0x09]",
                                          L"P:00030000   [FROZEN=7 / 0x07]", L"P:001C0000   = 5 / 0x05"};
  EXPECT_EQ(scan.RowAddresses(m.GetFreezes()), (std::vector<uint32_t>{0x1A2C4, 0x30000, 0x1C0000}));
  EXPECT_EQ(scan.CandidateRowTexts(m.GetFreezes()), rows);

  ASSERT_TRUE(LoadBlankState(m, 2, error)) << Narrow(error);
  m.StopThread();
  const CurrentByte current = [&m](uint32_t physical, uint8_t& value) {
    std::wstring ignored;
    return m.DebugReadMemory(physical, false, &value, 1, ignored);
  };
  // After the load, 0x1A2C4 shows no "now" part because it holds its frozen 9. 0x1C0000 now reads
  // 0. The status still counts two scan candidates and does not count the freeze-only row.
  EXPECT_EQ(scan.CandidateRowTexts(m.GetFreezes(), current),
            (std::vector<std::wstring>{rows[0], rows[1], L"P:001C0000   = 5 / 0x05   now 0 / 0x00"}));
  EXPECT_EQ(scan.StatusText(m.GetFreezes()), L"Sequence: 5   |   candidates: 2   |   freezes: 2");

  // Without a scan the freezes alone are listed.
  EXPECT_EQ(TrainerScan().CandidateRowTexts(m.GetFreezes()),
            (std::vector<std::wstring>{L"P:0001A2C4   [FROZEN=9 / 0x09]", rows[1]}));
}

class ScanFileTest : public ::testing::Test {
 protected:
  // The directory name joins gtest's random seed and the test name, so each test gets its own
  // directory. The destructor removes it and ignores any error.
  ScanFileTest() : runner(1) {
    directory = std::filesystem::temp_directory_path() / ("qel_trainer_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory);
    path = directory / "scan.q486trainer";
  }
  ~ScanFileTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  void WriteRaw(const std::string& text) {
    // Binary mode writes the text unchanged, so cases such as "\r\n" reach the parser as given.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  Machine& M() { return runner.GetMachine(); }
  GuestRunner runner;
  std::filesystem::path directory;
  std::filesystem::path path;
};

// A trainer file can hold any bytes: mutations of a good file either fail
// with a reason or give a scan and freezes that stay inside the installed
// RAM; the sanitizer builds catch any read or write outside the buffers.
TEST(TrainerScanFile, MutatedFilesFailOrStayInsideRam) {
  // kRam matches the RAM= line of the good file, so the unmutated file parses. Its last ADDR,
  // 000FFFFF, is the final byte of that RAM.
  constexpr uint64_t kRam = 1048576;
  const std::string good =
      "QEL486TRAINER1\nRAM=1048576\nSEQUENCE=5,4,3\nCANDIDATES=3\nADDR=0001A2C4\nADDR=0003F010\n"
      "ADDR=000FFFFF\nFREEZE=0001A2C4,09\nFREEZE=00000500,FF\n";
  // Inserted pieces: line keywords, separators, numbers at or past the RAM end or past 64 bits, a
  // carriage return and a NUL byte.
  const std::string pieces[] = {"ADDR=", "FREEZE=", "RAM=", "SEQUENCE=", "CANDIDATES=", "\n", ",", "FFFFFFFF",
                                "00100000", "-1", "99999999999999999999", "\r", std::string(1, '\0')};
  {
    TrainerFile file;
    std::wstring error;
    ASSERT_TRUE(TrainerScan::ParseFile(std::vector<uint8_t>(good.begin(), good.end()), kRam, file, error))
        << Narrow(error);
    ASSERT_EQ(file.candidates.size(), 3u);
  }
  // The fixed seed gives every run the same 4000 mutated files.
  std::mt19937 random(1234);
  int parsed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = good;
    // Each round makes 1 to 4 edits. An edit overwrites a byte, erases 1 to 8 bytes, inserts a
    // piece, or truncates at a random position, and edits stop once the text is empty.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text.erase(at, 1 + random() % 8); break;
        case 2: text.insert(at, pieces[random() % std::size(pieces)]); break;
        default: text.resize(at); break;
      }
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    TrainerFile file;
    std::wstring error;
    if (!TrainerScan::ParseFile(bytes, kRam, file, error)) {
      EXPECT_FALSE(error.empty()) << text;
      continue;
    }
    ++parsed;
    // A file that parses must leave every freeze address and every adopted candidate below kRam.
    // The row texts are built only to run that code over the adopted scan.
    for (const FreezeEntry& f : file.freezes) EXPECT_LT(f.address, kRam) << text;
    TrainerScan scan;
    scan.Adopt(file, kRam);
    for (uint32_t address : scan.CandidateAddresses()) EXPECT_LT(address, kRam) << text;
    EXPECT_LE(scan.candidateCount, kRam) << text;
    EXPECT_FALSE(scan.StatusText(file.freezes).empty());
    scan.CandidateRowTexts(file.freezes);
  }
  // Many mutations still leave a file the parser takes.
  EXPECT_GT(parsed, 100);
}

TEST_F(ScanFileTest, RoundTripKeepsScanAndFreezes) {
  TrainerScan scan;
  // The buffer has the machine's RAM size, 1048576 as the expected file text shows, so the scan
  // matches the RAM= line and Load accepts it.
  std::vector<uint8_t> ram(M().ram.size(), 0);
  ram[0x1A2C4] = 5;
  ram[0x3F010] = 5;
  scan.NewScan(ram, 5);
  ram[0x1A2C4] = 4;
  ram[0x3F010] = 4;
  std::wstring narrowed;
  ASSERT_TRUE(scan.NextScan(ram, 4, narrowed));
  std::wstring error;
  ASSERT_TRUE(M().SetFreeze(0x1A2C4, 9, error));
  // The file holds the header, the RAM size, the value sequence, the candidate count, one ADDR
  // line per candidate and FREEZE lines of address and value in hex.
  EXPECT_EQ(scan.FileText(M().GetFreezes()),
            "QEL486TRAINER1\nRAM=1048576\nSEQUENCE=5,4\nCANDIDATES=2\nADDR=0001A2C4\nADDR=0003F010\n"
            "FREEZE=0001A2C4,09\n");
  ASSERT_TRUE(scan.Save(path.wstring(), M().GetFreezes(), error)) << Narrow(error);
  // Save leaves no ".tmp" file behind at the target path.
  EXPECT_FALSE(std::filesystem::exists(path.wstring() + L".tmp"));
  ASSERT_TRUE(M().ClearFreezes(error));
  TrainerScan loaded;
  ASSERT_TRUE(loaded.Load(path.wstring(), M(), error)) << Narrow(error);
  EXPECT_EQ(loaded.candidateCount, 2u);
  EXPECT_EQ(loaded.valueSequence, (std::vector<uint8_t>{5, 4}));
  EXPECT_EQ(loaded.CandidateAddresses(), (std::vector<uint32_t>{0x1A2C4, 0x3F010}));
  ASSERT_EQ(M().GetFreezes().size(), 1u);
  // Load restores the freeze, and the frozen value is already in RAM right after loading.
  EXPECT_EQ(M().ram[0x1A2C4], 9);
}

TEST_F(ScanFileTest, FreezeOnlyFileLoadsItsFreezes) {
  TrainerScan scan;
  std::wstring error;
  // Saving needs a scan or at least one freeze; with neither it fails with a message.
  EXPECT_FALSE(scan.Save(path.wstring(), {}, error));
  EXPECT_EQ(error, L"There is no trainer scan or freeze list to save.");
  ASSERT_TRUE(M().SetFreeze(0x500, 0x42, error));
  ASSERT_TRUE(scan.Save(path.wstring(), M().GetFreezes(), error));
  ASSERT_TRUE(M().ClearFreezes(error));
  TrainerScan loaded;
  ASSERT_TRUE(loaded.Load(path.wstring(), M(), error)) << Narrow(error);
  EXPECT_FALSE(loaded.HasScan());
  ASSERT_EQ(M().GetFreezes().size(), 1u);
  EXPECT_EQ(M().GetFreezes()[0].address, 0x500u);
}

// Each case starts from a scan where every byte is a candidate and from one existing freeze at
// 0x700; a failed load must leave both as they were. Every error carries the "Could not load
// trainer scan: " prefix. A failed number conversion passes on the conversion's own message, as
// the stoul and stoull cases show.
TEST_F(ScanFileTest, MalformedFilesChangeNothing) {
  const std::string header = "QEL486TRAINER1\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"wrong header", "QEL486TRAINER2\nRAM=0\n", "Not a QEL486 trainer file."},
      {"crlf", "QEL486TRAINER1\r\nRAM=1048576\r\n", "Not a QEL486 trainer file."},
      {"empty", "", "Not a QEL486 trainer file."},
      {"ram mismatch", header + "RAM=2097152\nFREEZE=00000010,01\n",
       "Trainer scan RAM size does not match the current VM configuration."},
      {"ram too large", header + "RAM=4294967296\n", "Trainer RAM size is invalid."},
      {"ram not a number", header + "RAM=x\n", "invalid stoull argument"},
      {"address overflow", header + "ADDR=1FFFFFFFFFFFFFFFF\n", "stoull argument out of range"},
      {"sequence overflow", header + "SEQUENCE=99999999999\n", "stoul argument out of range"},
      {"freeze value junk", header + "FREEZE=00000010,zz\n", "invalid stoul argument"},
  };
  std::wstring error;
  ASSERT_TRUE(M().SetFreeze(0x700, 0x11, error));
  for (const Case& c : cases) {
    WriteRaw(c.text);
    TrainerScan scan;
    std::vector<uint8_t> ram(M().ram.size(), 3);
    scan.NewScan(ram, 3);
    EXPECT_FALSE(scan.Load(path.wstring(), M(), error)) << c.name;
    EXPECT_EQ(Narrow(error), std::string("Could not load trainer scan: ") + c.error) << c.name;
    EXPECT_EQ(scan.candidateCount, ram.size()) << c.name;  // the scan stays as it was
    ASSERT_EQ(M().GetFreezes().size(), 1u) << c.name;      // so do the freezes
  }
}

TEST_F(ScanFileTest, SkippedLinesAndTheSequenceRules) {
  // The empty item and 300, which is above 255, are skipped in the sequence, leaving 5,4. Of the
  // three ADDR lines only 00000010 counts once, since the repeat and FFFFFFFF, which lies outside
  // RAM, add nothing.
  std::string text = "QEL486TRAINER1\nSEQUENCE=5,,300,4\nADDR=00000010\nADDR=00000010\nADDR=FFFFFFFF\n";
  // 65 freezes are written at 0x100 to 0x140, but only 64 are kept, as the check below expects.
  for (int i = 0; i < 65; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "FREEZE=%08X,%02X\n", 0x100 + i, i);
    text += line;
  }
  // A FREEZE line without a value, an unknown line and an empty line are skipped and do not fail
  // the load.
  text += "FREEZE=00000010\nsomething else\n\n";
  WriteRaw(text);
  TrainerScan scan;
  std::wstring error;
  ASSERT_TRUE(scan.Load(path.wstring(), M(), error)) << Narrow(error);
  EXPECT_EQ(scan.valueSequence, (std::vector<uint8_t>{5, 4}));
  EXPECT_EQ(scan.candidateCount, 1u);
  EXPECT_EQ(M().GetFreezes().size(), 64u);
  // The file has no RAM= line, and the loaded scan takes the machine's RAM size.
  EXPECT_EQ(scan.scanRamSize, M().ram.size());
}

}  // namespace
}  // namespace qel::test
