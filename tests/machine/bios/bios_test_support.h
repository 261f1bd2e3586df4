// A machine for the BIOS tests: initialised (so the start-up layout is in
// RAM, its clock at midnight) but never run; tests set registers, call a service and look at the
// registers and memory it leaves.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "storage/block_device.h"

namespace qel::test_support {

inline std::unique_ptr<Machine> MakeBiosMachine(int megabytes = 2, AdapterType adapter = AdapterType::kVga,
                                                std::shared_ptr<BlockDevice> floppy = nullptr) {
  auto machine = std::make_unique<Machine>(megabytes);
  machine->floppyA = std::move(floppy);
  // The clock reads midnight unless a test sets its own time, so the tick
  // count that start-up takes from it is 0.
  machine->SetLocalTimeSource([] { return platform::LocalTime{}; });
  std::wstring error;
  EXPECT_TRUE(machine->Reconfigure(megabytes, static_cast<int>(adapter), error));
  x86::Cpu& cpu = machine->cpu;
  for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
  cpu.regs[x86::kEsp] = 0x7000;
  cpu.eflags = 0x0202;
  return machine;
}

// A floppy image of the given number of sectors whose boot sector holds
// bytes (55h AAh added when signed).
inline std::shared_ptr<BlockDevice> MakeFloppy(uint32_t sectors, const std::vector<uint8_t>& boot, bool signed_) {
  std::vector<uint8_t> bytes(size_t{sectors} * kSectorSize, 0);
  std::copy(boot.begin(), boot.end(), bytes.begin());
  if (signed_) {
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  return std::make_shared<MemoryBlockDevice>(std::move(bytes), L"test floppy", false);
}

inline uint16_t Ax(const Machine& m) { return static_cast<uint16_t>(m.cpu.regs[x86::kEax]); }
inline uint8_t Ah(const Machine& m) { return static_cast<uint8_t>(m.cpu.regs[x86::kEax] >> 8); }
inline uint8_t Al(const Machine& m) { return static_cast<uint8_t>(m.cpu.regs[x86::kEax]); }
inline bool Carry(const Machine& m) { return (m.cpu.eflags & 1) != 0; }
inline bool Zero(const Machine& m) { return (m.cpu.eflags & 0x40) != 0; }

inline void SetCsIp(Machine& m, uint16_t cs, uint16_t ip) {
  m.cpu.LoadRealModeSegment(x86::kCs, cs);
  m.cpu.eip = ip;
}

// Pushes an interrupt frame (FLAGS, CS, IP) as INT does.
inline void PushFrame(Machine& m, uint16_t flags, uint16_t cs, uint16_t ip) {
  uint32_t sp = m.cpu.regs[x86::kEsp] & 0xFFFF;
  const uint32_t ss = m.cpu.segs[x86::kSs].base;
  for (uint16_t word : {flags, cs, ip}) {
    sp = (sp - 2) & 0xFFFF;
    m.WritePhysical16(ss + sp, word);
  }
  m.cpu.regs[x86::kEsp] = (m.cpu.regs[x86::kEsp] & 0xFFFF0000u) | sp;
}

inline uint16_t Sp(const Machine& m) { return static_cast<uint16_t>(m.cpu.regs[x86::kEsp]); }
inline uint16_t Cs(const Machine& m) { return m.cpu.selectors[x86::kCs]; }
inline uint16_t Ip(const Machine& m) { return static_cast<uint16_t>(m.cpu.eip); }

}  // namespace qel::test_support
