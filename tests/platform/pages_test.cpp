/*
 * Tests the page allocator against what the host reports. New pages must be page-aligned, read as
 * zero and not be resident until touched. ZeroPages must hand touched pages back at the same
 * address while they stay writable. Empty or impossible sizes must fail quietly. Residency is
 * asserted only where ResidentPages can tell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/pages.h"
#include "tests/platform/resident_pages.h"

namespace qel::platform {
namespace {

// 4 MiB, which is 1024 pages of 4096 bytes.
constexpr size_t kBytes = size_t{4} << 20;

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

TEST(PagesTest, AllocationReadsAsZerosAndCostsNothingUntilTouched) {
  uint8_t* pages = AllocateZeroPages(kBytes);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % 4096, 0u);
  if (const auto resident = test_support::ResidentPages(pages, kBytes)) {
    EXPECT_EQ(*resident, 0u);
  }
  EXPECT_TRUE(AllZero(pages, kBytes));
  FreePages(pages, kBytes);
}

TEST(PagesTest, ZeroingGivesThePagesBackAtTheSameAddress) {
  uint8_t* pages = AllocateZeroPages(kBytes);
  ASSERT_NE(pages, nullptr);
  // Writes one byte in every page, plus the last byte, so all 1024 pages become resident.
  for (size_t offset = 0; offset < kBytes; offset += 4096) pages[offset + 7] = 0xA5;
  pages[kBytes - 1] = 0x5A;
  if (const auto resident = test_support::ResidentPages(pages, kBytes)) {
    EXPECT_EQ(*resident, kBytes / 4096);
  }

  ASSERT_TRUE(ZeroPages(pages, kBytes));
  if (const auto resident = test_support::ResidentPages(pages, kBytes)) {
    EXPECT_EQ(*resident, 0u);
  }
  EXPECT_TRUE(AllZero(pages, kBytes));
  // Still the caller's memory: it takes writes again.
  pages[12345] = 0x42;
  EXPECT_EQ(pages[12345], 0x42);
  FreePages(pages, kBytes);
}

TEST(PagesTest, EmptyAndImpossibleRequests) {
  EXPECT_EQ(AllocateZeroPages(0), nullptr);
  // Half the address space cannot be reserved, so the allocation must return null rather than
  // throw.
  EXPECT_EQ(AllocateZeroPages(SIZE_MAX / 2), nullptr);
  // Freeing or zeroing a null, empty range must do nothing and count as success.
  FreePages(nullptr, 0);
  EXPECT_TRUE(ZeroPages(nullptr, 0));
}

}  // namespace
}  // namespace qel::platform
