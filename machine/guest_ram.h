// Guest RAM: one block of host memory, index = physical address. It comes
// from the host as zero pages, so the host commits only the pages the guest
// (or the BIOS start-up) touches, and clearing all of it hands the pages back
// instead of writing zeros over them. It keeps the face of the byte vector
// it replaces (data, size, begin and end as pointers, indexing, assign,
// clear), so the machine and the processor use it as they used the vector.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qel {

class GuestRam {
 public:
  GuestRam() = default;
  explicit GuestRam(size_t initialSize) { assign(initialSize, 0); }
  ~GuestRam();
  GuestRam(const GuestRam&) = delete;
  GuestRam& operator=(const GuestRam&) = delete;
  GuestRam(GuestRam&& other) noexcept;
  GuestRam& operator=(GuestRam&& other) noexcept;

  uint8_t* data() { return bytes; }
  const uint8_t* data() const { return bytes; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  uint8_t* begin() { return bytes; }
  uint8_t* end() { return bytes + count; }
  const uint8_t* begin() const { return bytes; }
  const uint8_t* end() const { return bytes + count; }
  uint8_t& operator[](size_t index) { return bytes[index]; }
  const uint8_t& operator[](size_t index) const { return bytes[index]; }

  // Makes the RAM `newCount` bytes, all of them `value`. Zeroing at the size
  // it already has keeps the address and hands the pages back; another size
  // gives the old block back first and takes fresh zero pages. Throws
  // std::runtime_error, leaving the RAM empty, when the host has no memory.
  void assign(size_t newCount, uint8_t value);
  // All bytes zero again, at the same address, with the pages handed back.
  void Zero();
  // Empty, with the memory returned to the host.
  void clear();

 private:
  uint8_t* bytes = nullptr;
  size_t count = 0;
};

}  // namespace qel
