// Null behaviour of the board devices until they are modelled: no line is
// ever pending, registers read FFh and ignore writes.
#include "machine/dma.h"
#include "machine/pic.h"
#include "machine/pit.h"

namespace qel {

void Pic8259Pair::Reset() {
  master = Pic8259{};
  slave = Pic8259{};
  slave.vectorBase = 0x70;
}
void Pic8259Pair::RaiseLine(unsigned) {}
void Pic8259Pair::LowerLine(unsigned) {}
bool Pic8259Pair::HasPending() const { return false; }
int Pic8259Pair::Acknowledge() { return -1; }
uint8_t Pic8259Pair::ReadPort(uint16_t) { return 0xFF; }
void Pic8259Pair::WritePort(uint16_t, uint8_t) {}

void Pit8254::Reset() {
  for (auto& c : channels) c = PitChannel{};
}
double Pit8254::ChannelFrequency(int channel) const {
  const uint32_t reload = channels[channel].reload == 0 ? 65536u : channels[channel].reload;
  return 1193182.0 / reload;
}
uint8_t Pit8254::ReadPort(uint16_t) { return 0xFF; }
void Pit8254::WritePort(uint16_t, uint8_t) {}

void Dma8237::Reset() {}
uint8_t Dma8237::ReadPort(uint16_t) { return 0xFF; }
void Dma8237::WritePort(uint16_t, uint8_t) {}

}  // namespace qel
