// The two cascaded 8259A interrupt controllers: master at 20h/21h (lines
// 0-7), slave at A0h/A1h (lines 8-15) on master line 2.
#pragma once
#include <cstdint>

namespace qel {

struct Pic8259 {
  uint8_t vectorBase = 0x08;
  uint8_t imr = 0;
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t initStep = 0;
  uint8_t readIsr = 0;
  uint8_t icw4Expected = 0;
  uint8_t singleMode = 0;
  uint8_t autoEoi = 0;
};

class Pic8259Pair {
 public:
  void Reset();
  void RaiseLine(unsigned line);
  void LowerLine(unsigned line);
  bool HasPending() const;
  // The vector of the highest-priority unmasked request, moved to in-service;
  // -1 when none.
  int Acknowledge();
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  Pic8259 master;
  Pic8259 slave;
};

}  // namespace qel
