// The two cascaded 8259A interrupt controllers of the PC: the master at
// 20h/21h with lines 0-7 and the slave at A0h/A1h with lines 8-15, whose
// output is wired to master line 2. Devices raise and lower request lines;
// the processor takes the winning request through Acknowledge, which moves
// it into service until the guest's end-of-interrupt command.
#pragma once
#include <cstdint>
#include <optional>

namespace qel {

// One controller. Fields are saved in this order.
struct Pic8259 {
  uint8_t vectorBase = 0x08;
  uint8_t imr = 0;
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t initStep = 0;  // 0 ready, 1 expects ICW2, 2 ICW3, 3 ICW4
  uint8_t readIsr = 0;
  uint8_t icw4Expected = 0;
  uint8_t singleMode = 0;
  uint8_t autoEoi = 0;
  uint8_t icw3 = 0;
  uint8_t icw4 = 0;

  // The line this controller would hand out now, or -1. Fixed priority:
  // the lowest line number wins, and a line in service blocks itself and
  // every line of lower priority.
  int Winner() const;
};

// What one acknowledge hands the processor.
struct PicAcknowledge {
  uint32_t line = 0;  // 0-15
  uint8_t vector = 0;
  bool fromSlave = false;
};

class Pic8259Pair {
 public:
  void Reset();
  void RaiseLine(unsigned line);
  void LowerLine(unsigned line);
  bool HasPending() const;
  std::optional<PicAcknowledge> Acknowledge();
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  Pic8259 master;
  Pic8259 slave;

 private:
  void UpdateCascade();
};

}  // namespace qel
