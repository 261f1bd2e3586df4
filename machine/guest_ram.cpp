// Guest RAM over the platform's zero pages.
#include "machine/guest_ram.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/pages.h"

namespace qel {

namespace {

[[noreturn]] void OutOfHostMemory() { throw std::runtime_error("Not enough host memory for guest RAM."); }

}  // namespace

GuestRam::~GuestRam() { clear(); }

GuestRam::GuestRam(GuestRam&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), count(std::exchange(other.count, 0)) {}

GuestRam& GuestRam::operator=(GuestRam&& other) noexcept {
  if (this != &other) {
    clear();
    bytes = std::exchange(other.bytes, nullptr);
    count = std::exchange(other.count, 0);
  }
  return *this;
}

void GuestRam::assign(size_t newCount, uint8_t value) {
  // Same size and value zero takes the cheaper path: no reallocation, the address stays.
  if (newCount == count && value == 0) {
    Zero();
    return;
  }
  if (newCount != count) {
    // The old block goes back before the new one is taken, so a failed allocation throws with the
    // RAM already empty.
    clear();
    if (newCount == 0) return;
    bytes = platform::AllocateZeroPages(newCount);
    if (bytes == nullptr) OutOfHostMemory();
    count = newCount;
  }
  // Fresh zero pages need no writing for value 0; any other value is written over every byte,
  // whether the block is new or kept.
  if (value != 0) std::memset(bytes, value, count);
}

void GuestRam::Zero() {
  if (platform::ZeroPages(bytes, count)) return;
  // When the pages cannot be reset, the block is given up so the RAM is empty before the throw.
  clear();
  OutOfHostMemory();
}

void GuestRam::clear() {
  platform::FreePages(bytes, count);
  bytes = nullptr;
  count = 0;
}

}  // namespace qel
