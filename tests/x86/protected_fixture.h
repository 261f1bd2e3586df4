// A processor put straight into protected mode by the test: descriptor
// tables and page tables are written into guest RAM from C++, so each case
// states the tables it needs instead of assembling a guest for it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/x86/guest_runner.h"
#include "x86/cpu.h"

namespace qel::test {

constexpr uint32_t kGdtBase = 0x1000;
constexpr uint32_t kIdtBase = 0x2000;
// Where a case that turns paging on puts the page directory and its first
// page table.
constexpr uint32_t kDirectory = 0x10000;
constexpr uint32_t kTable = 0x11000;

// Byte 5 (access) and the upper nibble of byte 6 (flags) as stored.
inline uint64_t MakeDescriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  uint64_t d = limit & 0xFFFF;
  d |= uint64_t{base & 0xFFFFFF} << 16;
  d |= uint64_t{access} << 40;
  d |= uint64_t{(limit >> 16) & 0x0F} << 48;
  d |= uint64_t{flags & 0xF0u} << 48;
  d |= uint64_t{base >> 24} << 56;
  return d;
}

// A gate: call gate (type 4/12), task gate (5), interrupt or trap gate.
inline uint64_t MakeGate(uint16_t selector, uint32_t offset, uint8_t access, uint8_t parameters = 0) {
  uint64_t d = offset & 0xFFFF;
  d |= uint64_t{selector} << 16;
  d |= uint64_t{parameters & 0x1Fu} << 32;
  d |= uint64_t{access} << 40;
  d |= uint64_t{offset >> 16} << 48;
  return d;
}

// What a call threw, for table-driven expectations.
struct FaultSeen {
  bool thrown = false;
  int vector = -1;
  uint32_t code = 0;
  std::string message;
};

inline FaultSeen Catch(const std::function<void()>& body) {
  FaultSeen seen;
  try {
    body();
  } catch (const x86::CpuFault& fault) {
    seen.thrown = true;
    seen.vector = fault.vector;
    seen.code = fault.errorCode;
    seen.message = fault.what();
  }
  return seen;
}

class ProtectedFixture : public ::testing::Test {
 protected:
  ProtectedFixture() : runner(4) {}

  void SetUp() override {
    ASSERT_TRUE(runner.Load({0xF4}));
    // Flat ring-0 code and data, ring-3 code and data, a 16-bit data segment.
    SetGdt(1, MakeDescriptor(0, 0xFFFFF, 0x9A, 0xC0));
    SetGdt(2, MakeDescriptor(0, 0xFFFFF, 0x92, 0xC0));
    SetGdt(3, MakeDescriptor(0, 0xFFFFF, 0xFA, 0xC0));
    SetGdt(4, MakeDescriptor(0, 0xFFFFF, 0xF2, 0xC0));
    x86::Cpu& c = Cpu();
    c.gdtr = {kGdtBase, 0x1FF};
    c.idtr = {kIdtBase, 0x7FF};
    c.WriteCr0(c.cr0 | 1);
    c.LoadSegment(x86::kCs, 0x08, 2);
    c.LoadSegment(x86::kSs, 0x10, 1);
    c.LoadSegment(x86::kDs, 0x10, 0);
    c.LoadSegment(x86::kEs, 0x10, 0);
    c.regs[x86::kEsp] = 0x9000;
  }

  void SetGdt(int index, uint64_t descriptor) { Put64(kGdtBase + index * 8, descriptor); }
  void SetIdt(int vector, uint64_t gate) { Put64(kIdtBase + vector * 8, gate); }
  void Put64(uint32_t address, uint64_t value) {
    for (int i = 0; i < 8; ++i) Ram()[address + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  void Put32(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i) Ram()[address + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  void Put16(uint32_t address, uint16_t value) {
    Ram()[address] = static_cast<uint8_t>(value);
    Ram()[address + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint8_t* Ram() { return runner.GetMachine().ram.data(); }
  x86::Cpu& Cpu() { return runner.Cpu(); }

  GuestRunner runner;
};

}  // namespace qel::test
