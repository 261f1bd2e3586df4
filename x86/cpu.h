// The 80486 processor: register file, segment caches, control registers and
// the interpreter. It reaches the rest of the PC only through the machine.
// (Until the interpreter is built, Step executes nothing.)
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qel {
class Machine;
}

namespace qel::x86 {

enum SegmentIndex : int { kEs = 0, kCs = 1, kSs = 2, kDs = 3, kFs = 4, kGs = 5 };
enum RegisterIndex : int { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7 };

struct SegmentCache {
  uint16_t selector = 0;
  uint32_t base = 0;
  uint32_t limit = 0xFFFF;
  uint8_t access = 0x93;
  uint8_t type = 3;
  uint8_t s = 1;
  uint8_t dpl = 0;
  uint8_t present = 1;
  uint8_t db = 0;
  uint8_t g = 0;
  uint8_t code = 0;
  uint8_t readable = 1;
  uint8_t writable = 1;
  uint8_t expandDown = 0;
  uint8_t conforming = 0;
  uint8_t valid = 1;
};

class CpuFault : public std::runtime_error {
 public:
  CpuFault(uint8_t vectorNumber, uint32_t code, const std::string& message)
      : std::runtime_error(message), vector(vectorNumber), errorCode(code) {}
  uint8_t vector;
  uint32_t errorCode;
};

class ControlFlowTrap : public std::runtime_error {
 public:
  ControlFlowTrap() : std::runtime_error("control flow trap") {}
};

class Cpu {
 public:
  explicit Cpu(Machine* owner);
  void Reset();
  int Step();

  // Loads a segment register as a real-mode segment (base = value x 16).
  void LoadRealModeSegment(int index, uint16_t value);

  uint32_t regs[8] = {};
  uint16_t selectors[6] = {};
  SegmentCache segs[6];
  uint32_t eip = 0;
  uint32_t eflags = 2;
  uint32_t cr0 = 0x60000010;
  uint8_t halted = 0;
  uint8_t keyboardWait = 0;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  std::string stopText;

 private:
  Machine* machine;
};

}  // namespace qel::x86
