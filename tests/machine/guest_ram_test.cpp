// Guest RAM: zero pages at every size it takes, cleared by handing pages
// back, and a clear error when the host has no memory for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "machine/guest_ram.h"
#include "tests/platform/resident_pages.h"

namespace qel {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllEqual(const GuestRam& ram, uint8_t value) {
  return std::all_of(ram.begin(), ram.end(), [value](uint8_t b) { return b == value; });
}

void Scribble(GuestRam& ram) {
  for (size_t a = 0; a < ram.size(); a += 4096) ram[a + a / 4096 % 4096] = static_cast<uint8_t>(a / 4096 | 1);
  ram[ram.size() - 1] = 0xEE;
}

TEST(GuestRamTest, EveryWayToSizeOrClearItReadsAsZeros) {
  struct Case {
    const char* what;
    size_t firstSize;
    void (*change)(GuestRam&);
    size_t sizeAfter;
  };
  const Case cases[] = {
      {"zeroed in place", 2 * kMiB, [](GuestRam& ram) { ram.Zero(); }, 2 * kMiB},
      {"assigned zeros at its size", 2 * kMiB, [](GuestRam& ram) { ram.assign(ram.size(), 0); }, 2 * kMiB},
      {"assigned a larger size", 1 * kMiB, [](GuestRam& ram) { ram.assign(4 * kMiB, 0); }, 4 * kMiB},
      {"assigned a smaller size", 4 * kMiB, [](GuestRam& ram) { ram.assign(1 * kMiB, 0); }, 1 * kMiB},
  };
  for (const Case& c : cases) {
    GuestRam ram(c.firstSize);
    ASSERT_EQ(ram.size(), c.firstSize) << c.what;
    EXPECT_TRUE(AllEqual(ram, 0)) << c.what << ": fresh";
    Scribble(ram);
    const uint8_t* before = ram.data();
    c.change(ram);
    ASSERT_EQ(ram.size(), c.sizeAfter) << c.what;
    EXPECT_EQ(ram.end() - ram.begin(), static_cast<ptrdiff_t>(c.sizeAfter)) << c.what;
    // Asked before anything reads the RAM: a read maps the host's shared
    // zero page, which counts as present.
    if (const auto resident = test_support::ResidentPages(ram.data(), ram.size())) {
      EXPECT_EQ(*resident, 0u) << c.what << ": the pages go back to the host";
    }
    EXPECT_TRUE(AllEqual(ram, 0)) << c.what;
    // Clearing at the same size keeps the address: the processor may hold
    // host pointers into it across a reset.
    if (c.sizeAfter == c.firstSize) {
      EXPECT_EQ(ram.data(), before) << c.what;
    }
  }
}

TEST(GuestRamTest, AssignWithAValueFillsEveryByte) {
  GuestRam ram(kMiB);
  ram.assign(2 * kMiB, 0xFF);
  EXPECT_EQ(ram.size(), 2 * kMiB);
  EXPECT_TRUE(AllEqual(ram, 0xFF));
  ram.assign(2 * kMiB, 0);
  EXPECT_TRUE(AllEqual(ram, 0));
}

TEST(GuestRamTest, SizeZeroAndClearHoldNothing) {
  GuestRam ram;
  EXPECT_TRUE(ram.empty());
  EXPECT_EQ(ram.begin(), ram.end());
  ram.Zero();
  ram.assign(kMiB, 0);
  EXPECT_FALSE(ram.empty());
  ram.assign(0, 0);
  EXPECT_TRUE(ram.empty());
  EXPECT_EQ(ram.data(), nullptr);
  ram.assign(kMiB, 0);
  ram.clear();
  EXPECT_TRUE(ram.empty());
  EXPECT_EQ(ram.data(), nullptr);
  ram.clear();
}

TEST(GuestRamTest, MoveHandsTheBlockOverAndLeavesTheSourceEmpty) {
  GuestRam first(kMiB);
  first[100] = 7;
  const uint8_t* block = first.data();
  GuestRam second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.data(), block);
  EXPECT_EQ(second[100], 7);
  GuestRam third(2 * kMiB);
  third = std::move(second);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(third.size(), kMiB);
  EXPECT_EQ(third[100], 7);
}

TEST(GuestRamTest, NoHostMemoryIsAClearErrorAndLeavesItEmpty) {
  GuestRam ram(kMiB);
  try {
    ram.assign(SIZE_MAX / 2, 0);
    FAIL() << "an impossible size was granted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Not enough host memory for guest RAM.");
  }
  EXPECT_TRUE(ram.empty());
  EXPECT_EQ(ram.data(), nullptr);
}

}  // namespace
}  // namespace qel
