// The save-state stream primitives: what each emits, and that a reader
// refuses every short or oversized field before it copies or allocates.
#include <gtest/gtest.h>

#include <functional>

#include "common/save_state.h"

namespace qel {
namespace {

// Runs the action and returns the text of any std::runtime_error it throws, or "no error" when it
// returns normally. Refusal tables can then compare messages as plain strings; other exception
// types are not caught here.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(SaveStateStream, PrimitivesEmitLittleEndianAndReadBack) {
  SaveStateWriter w;
  w.WriteU8(0xAB);
  w.WriteU16(0x1234);
  w.WriteU32(0xDEADBEEF);
  w.WriteU64(0x0102030405060708ull);
  w.WriteF64(-2.5);
  w.WriteVector({1, 2, 3});
  w.WriteDeque(std::deque<uint16_t>{0x1E61, 0x1C0D});
  w.WriteOptional(std::optional<uint16_t>{});
  w.WriteOptional(std::optional<uint32_t>{7});
  WriteStateWideString(w, std::wstring());
  WriteStateWideString(w, L"A:\\x");
  // Only the first seven bytes are checked: one for the U8, then the U16 as 34 12 and the U32 as
  // EF BE AD DE, low byte first.
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + 7),
            (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}));

  // The reader keeps only a position, so reads must come in the same order as the writes. The
  // counts passed here (3, 2, 0, 4) are the maximums each field may hold; a Remaining of 0 shows
  // every written byte was consumed.
  SaveStateReader r(w.bytes.data(), w.bytes.size());
  EXPECT_EQ(r.ReadU8(), 0xAB);
  EXPECT_EQ(r.ReadU16(), 0x1234);
  EXPECT_EQ(r.ReadU32(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadU64(), 0x0102030405060708ull);
  EXPECT_EQ(r.ReadF64(), -2.5);
  EXPECT_EQ(r.ReadVector(3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.ReadDeque<uint16_t>(2), (std::deque<uint16_t>{0x1E61, 0x1C0D}));
  EXPECT_FALSE(r.ReadOptional<uint16_t>().has_value());
  EXPECT_EQ(r.ReadOptional<uint32_t>(), std::optional<uint32_t>{7});
  EXPECT_EQ(ReadStateWideString(r, 0), L"");
  EXPECT_EQ(ReadStateWideString(r, 4), L"A:\\x");
  EXPECT_EQ(r.Remaining(), 0u);
}

// The eight bytes equal a 64-bit zero with no characters after it.
TEST(SaveStateStream, EmptyWideStringIsEightZeroBytes) {
  SaveStateWriter w;
  WriteStateWideString(w, std::wstring());
  EXPECT_EQ(w.bytes, std::vector<uint8_t>(8, 0));
}

// A flag of 7 still reads as present, and 1234h follows it low byte first. The zero flag then
// reads as empty without consuming a value, so position ends at 1 + 2 + 1 = 4.
TEST(SaveStateStream, OptionalFlagIsAnyNonZeroByte) {
  const uint8_t bytes[] = {7, 0x34, 0x12, 0};
  SaveStateReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.ReadOptional<uint16_t>(), std::optional<uint16_t>{0x1234});
  EXPECT_FALSE(r.ReadOptional<uint16_t>().has_value());
  EXPECT_EQ(r.position, 4u);
}

// Builds a stream whose stated 64-bit count can disagree with the bytes actually present, filled
// with 55h. For example, Count(64, 63) is 8 + 63 = 71 bytes, one byte short of a 64-element
// vector.
std::vector<uint8_t> Count(uint64_t count, size_t payload) {
  SaveStateWriter w;
  w.WriteU64(count);
  w.bytes.resize(w.bytes.size() + payload, 0x55);
  return w.bytes;
}

TEST(SaveStateStream, RefusalsTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(SaveStateReader&)> read;
    const char* message;
  };
  const char* kTruncated = "Save state is truncated.";
  // The huge-count cases pass a limit of ~0, so the limit check lets them through and only the
  // comparison with the 16 bytes left can refuse them. The expected outcome is a truncation error
  // before any allocation: the deque case asks for 2^40 two-byte elements.
  const std::vector<Case> cases = {
      {"EmptyU8", {}, [](SaveStateReader& r) { r.ReadU8(); }, kTruncated},
      {"ShortU32", {1, 2, 3}, [](SaveStateReader& r) { r.ReadU32(); }, kTruncated},
      {"ShortF64", {1, 2, 3, 4, 5, 6, 7}, [](SaveStateReader& r) { r.ReadF64(); }, kTruncated},
      {"ShortBlock", {1, 2}, [](SaveStateReader& r) { uint8_t b[3]; r.ReadBlock(b, 3); }, kTruncated},
      {"OptionalWithoutValue", {1, 0x34}, [](SaveStateReader& r) { r.ReadOptional<uint16_t>(); }, kTruncated},
      {"VectorAtLimitButShort", Count(64, 63), [](SaveStateReader& r) { r.ReadVector(64); }, kTruncated},
      {"VectorOverLimit", Count(65, 65), [](SaveStateReader& r) { r.ReadVector(64); },
       "Save state vector is invalid."},
      {"VectorHugeCount", Count(~0ull >> 1, 16), [](SaveStateReader& r) { r.ReadVector(~0ull); }, kTruncated},
      {"DequeOverLimit", Count(17, 34), [](SaveStateReader& r) { r.ReadDeque<uint16_t>(16); },
       "Save state queue is invalid."},
      {"DequeHugeCount", Count(1ull << 40, 16), [](SaveStateReader& r) { r.ReadDeque<uint16_t>(~0ull); },
       kTruncated},
      {"StringShort", Count(10, 4), [](SaveStateReader& r) { ReadStateString(r, 64); }, kTruncated},
      {"StringOverLimit", Count(65, 100), [](SaveStateReader& r) { ReadStateString(r, 64); },
       "Save state string is invalid."},
      {"StringCountShort", {1, 0, 0}, [](SaveStateReader& r) { ReadStateString(r, 64); }, kTruncated},
  };
  // A fresh reader per case. The position check below shows a refused read never leaves position
  // past the end of the buffer.
  for (const Case& c : cases) {
    SaveStateReader r(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Message([&] { c.read(r); }), c.message) << c.name;
    EXPECT_LE(r.position, c.bytes.size()) << c.name;
  }
}

// Boundary partner of VectorOverLimit and VectorAtLimitButShort: a count equal to the limit, with
// all its bytes present, is read in full.
TEST(SaveStateStream, VectorAtItsLimitIsAccepted) {
  const std::vector<uint8_t> bytes = Count(64, 64);
  SaveStateReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.ReadVector(64).size(), 64u);
}

// The expected value is built with the FNV-1a steps, XOR each byte and then multiply by
// 100000001B3h. It starts from 14650FB0739D0383h, which is also what empty input returns.
TEST(SaveStateStream, HashUsesTheFormatsOwnStartValue) {
  EXPECT_EQ(HashStateBytes(nullptr, 0), 0x14650FB0739D0383ull);
  const uint8_t abc[] = {'a', 'b', 'c'};
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint8_t b : abc) h = (h ^ b) * 0x100000001B3ull;
  EXPECT_EQ(HashStateBytes(abc, 3), h);
  EXPECT_NE(HashStateBytes(abc, 3), 0xE71FA2190541574Bull);  // published FNV-1a 64 of "abc"
}

}  // namespace
}  // namespace qel
