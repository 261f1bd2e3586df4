// The OPL3 FM synthesizer's state: two banks of registers, the two timers
// with their status byte, and per operator the phase and envelope of a
// floating-point synthesis of 9 (OPL2 mode) or 18 two-operator channels.
#pragma once
#include <array>
#include <cstdint>

namespace qel {

constexpr int kOplChannels = 18;
constexpr int kOplOperators = 36;

enum OplStage : uint8_t { kOplOff = 0, kOplAttack = 1, kOplDecay = 2, kOplSustain = 3, kOplRelease = 4 };

struct OplState {
  uint8_t registers[2][256] = {};
  uint8_t addressLatch[2] = {};
  double phase[kOplOperators] = {};
  double level[kOplOperators] = {};
  uint8_t stage[kOplOperators] = {};
  uint8_t keyOn[kOplChannels] = {};
  double feedbackLast[kOplChannels] = {};
  double feedbackPrevious[kOplChannels] = {};
  uint8_t timer1Value = 0;
  uint8_t timer2Value = 0;
  uint8_t timerControl = 0;
  uint8_t statusFlags = 0;
  // Host steady-clock nanoseconds, 0 = not running; the run loop shifts
  // them by every pause and they are not saved.
  int64_t timerStart[2] = {};
  uint64_t timer1Reads = 0;
  uint64_t timer2Reads = 0;
  uint64_t statusReads = 0;
  uint64_t registerWrites = 0;
  uint64_t bank1Writes = 0;
  uint64_t modeWrites = 0;
  uint64_t keyOnEvents = 0;
};

struct OplEnvelope {
  double attack = 0;
  double decay = 0;
  double release = 0;
  double sustain = 0;
};

// Slot offsets of a channel's two operators within its bank (channel 0-8).
constexpr uint8_t kOplFirstSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr uint8_t kOplSecondSlot[9] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};

// Per-sample envelope steps of the operator at slot of bank for host rate fs.
OplEnvelope OplEnvelopeRates(const OplState& opl, int bank, int slot, uint32_t fs);
// The eight sine-family waveforms at phase x radians.
double OplWaveform(double x, uint8_t waveform);
// The pure-tone frequency in Hz of an F-number and block at multiple 1.
double OplNoteHz(uint32_t fnumber, uint32_t block);

}  // namespace qel
