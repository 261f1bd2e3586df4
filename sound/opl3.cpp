// The OPL3: two register banks at 388h-38Bh (and 220h-223h, 228h-229h), the
// two timers that DOS programs use to detect the chip, and a simplified FM
// synthesis. Each channel is two operators with sine-family waveforms and
// linear-amplitude envelopes; the first modulates the second (FM) or both
// are heard (additive). Tremolo, vibrato, key scaling, the four-operator and
// rhythm modes are stored and not sounded.
//
// The timers raise no interrupt: they are seen only in the status byte. A
// started timer counts as expired once its time has passed, or after a few
// status reads, so that detection loops that poll without waiting on a
// clock still find the chip.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/sound_blaster.h"

namespace qel {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A note's pitch is fnumber × 2^block × 49716 / 2^20. For example, fnumber 577 at block 4 gives
// 9232 × 49716 / 1048576 ≈ 437.7 Hz.
constexpr double kOplClock = 49716.0;
// Indexed by the low four bits of register 20h+slot. Index 0 halves the frequency, and entries 11,
// 13 and 15 repeat 10, 12 and 15.
constexpr double kMultiple[16] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};
// Once a started timer's status has been read this many times, it is reported expired even if its
// time has not passed.
constexpr uint64_t kTimer1ReadsToExpire = 4;
constexpr uint64_t kTimer2ReadsToExpire = 16;
// Timer 1 expires after (256 - value) × 0.08 ms, e.g. 20.48 ms for value 0.
constexpr double kTimer1TickMs = 0.08;
constexpr double kTimer2TickMs = 0.32;

// OPL3 mode is bit 0 of bank 1 register 05h; without it only the first nine channels are rendered.
bool Opl3Mode(const OplState& opl) { return (opl.registers[1][0x05] & 1) != 0; }
int ActiveChannels(const OplState& opl) { return Opl3Mode(opl) ? kOplChannels : 9; }

// Reduces x to [0, 2 pi).
double Wrap(double x) { return x - kTwoPi * std::floor(x / kTwoPi); }

// The synthesizer's sine: a 4096-step table read with linear
// interpolation, within 3e-7 of the exact sine (far below what 16-bit
// output can show) and several times cheaper, which is what lets eighteen
// channels render in a small fraction of the time they last.
constexpr int kSineSteps = 4096;

struct SineTable {
  // The table holds kSineSteps + 1 entries, so the interpolation's value[i + 1] exists even when i
  // is 4095.
  SineTable() {
    for (int i = 0; i <= kSineSteps; ++i) value[i] = std::sin(kTwoPi * i / kSineSteps);
  }
  double value[kSineSteps + 1];
};

const SineTable kSine;

double Sine(double x) {
  const double t = x * (kSineSteps / kTwoPi);
  const double whole = std::floor(t);
  // Masking with 4095 wraps any phase, negative ones included, e.g. t = -1 gives i = 4095 with
  // fraction 0.
  const auto i = static_cast<size_t>(static_cast<int64_t>(whole) & (kSineSteps - 1));
  return kSine.value[i] + (kSine.value[i + 1] - kSine.value[i]) * (t - whole);
}

}  // namespace

double OplNoteHz(uint32_t fnumber, uint32_t block) {
  return (fnumber & 0x3FF) * std::ldexp(1.0, static_cast<int>(block & 7)) * kOplClock / 1048576.0;
}

// Turns a slot's four-bit rates into per-sample coefficients: a time constant of seconds ×
// 0.5^(r-1), so attack rate 1 takes 4 s and rate 15 about 0.24 ms. Rate 0 gives 0, and that stage
// never moves. Sustain falls 3 dB per step, e.g. 1 → 0.708, and 15 gives silence.
OplEnvelope OplEnvelopeRates(const OplState& opl, int bank, int slot, uint32_t fs) {
  const uint8_t ar = opl.registers[bank][0x60 + slot] >> 4;
  const uint8_t dr = opl.registers[bank][0x60 + slot] & 0x0F;
  const uint8_t sl = opl.registers[bank][0x80 + slot] >> 4;
  const uint8_t rr = opl.registers[bank][0x80 + slot] & 0x0F;
  const double rate = fs;
  auto step = [rate](uint8_t r, double seconds) {
    return r > 0 ? 1.0 - std::exp(-1.0 / (std::pow(0.5, r - 1) * seconds * rate)) : 0.0;
  };
  OplEnvelope e;
  e.attack = step(ar, 4);
  e.decay = step(dr, 6);
  e.release = step(rr, 8);
  e.sustain = sl < 15 ? std::pow(10.0, -3.0 * sl / 20.0) : 0.0;
  return e;
}

// Forms 1 and 3 keep only the positive half or the first quarter of each cycle. Form 4 is a square
// taken from the sine's sign, and forms 5-7 run at twice the rate.
double OplWaveform(double x, uint8_t waveform) {
  switch (waveform & 7) {
    case 0: return Sine(x);
    case 1: return std::max(Sine(x), 0.0);
    case 2: return 2.0 * std::fabs(Sine(x)) - 1.0;
    case 3: return Wrap(x) < std::numbers::pi / 2 ? Sine(x) : 0.0;
    case 4: return Sine(x) >= 0 ? 1.0 : -1.0;
    case 5: return Sine(2 * x);
    case 6: return 2.0 * std::fabs(Sine(2 * x)) - 1.0;
    default: return Wrap(x) < std::numbers::pi ? Sine(2 * x) : 0.0;
  }
}

void SoundBlaster::WriteOplPort(uint32_t offset, uint8_t value) {
  // Offset bit 1 picks the bank and bit 0 picks address or data. A data write goes to whichever
  // register that bank last latched.
  const int bank = (offset >> 1) & 1;
  if ((offset & 1) == 0) {
    opl.addressLatch[bank] = value;
  } else {
    WriteOplRegister(bank, opl.addressLatch[bank], value);
  }
}

uint8_t SoundBlaster::ReadOplStatus(uint32_t offset) {
  // Only even offsets give the status; odd ones read FFh.
  if (offset & 1) return 0xFF;
  ++opl.statusReads;
  const int64_t now = clock->NowNs();
  const uint8_t control = opl.timerControl;
  auto elapsedMs = [now](int64_t start) { return static_cast<double>(now - start) / 1e6; };
  // A timer enabled by control bit 0 or 1 expires at once when its value is FFh, after enough
  // status reads, or once its time has passed.
  if (control & 0x01) {
    ++opl.timer1Reads;
    if (opl.timer1Value == 0xFF || opl.timer1Reads >= kTimer1ReadsToExpire ||
        elapsedMs(opl.timerStart[0]) >= (256 - opl.timer1Value) * kTimer1TickMs) {
      opl.statusFlags |= 0x40;
    }
  }
  if (control & 0x02) {
    ++opl.timer2Reads;
    if (opl.timer2Value == 0xFF || opl.timer2Reads >= kTimer2ReadsToExpire ||
        elapsedMs(opl.timerStart[1]) >= (256 - opl.timer2Value) * kTimer2TickMs) {
      opl.statusFlags |= 0x20;
    }
  }
  uint8_t status = opl.statusFlags & 0x60;
  // Bit 7 is set whenever a flag is set that its control bit, 6 or 5, does not mask.
  if (((status & 0x40) && !(control & 0x40)) || ((status & 0x20) && !(control & 0x20))) status |= 0x80;
  return status;
}

void SoundBlaster::WriteOplRegister(int bank, uint8_t reg, uint8_t value) {
  bank &= 1;
  opl.registers[bank][reg] = value;
  ++opl.registerWrites;
  if (bank == 1) ++opl.bank1Writes;
  // The mode write is only stored; Opl3Mode reads the register directly.
  if (bank == 1 && reg == 0x05) {
    ++opl.modeWrites;
    return;
  }
  if (bank == 0 && reg == 0x02) {
    opl.timer1Value = value;
    return;
  }
  if (bank == 0 && reg == 0x03) {
    opl.timer2Value = value;
    return;
  }
  if (bank == 0 && reg == 0x04) {
    // Bit 7 clears both flags before the new control value takes effect.
    if (value & 0x80) opl.statusFlags = 0;
    const uint8_t before = opl.timerControl;
    opl.timerControl = value;
    const int64_t now = clock->NowNs();
    // A timer restarts only when its start bit goes from 0 to 1; writing it again while still set
    // keeps the old start.
    if ((value & 0x01) && !(before & 0x01)) {
      opl.timerStart[0] = now;
      opl.timer1Reads = 0;
    }
    if ((value & 0x02) && !(before & 0x02)) {
      opl.timerStart[1] = now;
      opl.timer2Reads = 0;
    }
    return;
  }
  // The channel number is bank × 9 + (reg - B0h), e.g. bank 1 B3h is channel 12. A rising key-on
  // bit restarts both operators from attack with level and phase at 0. A falling bit moves both to
  // release. Holding the bit set retriggers nothing.
  if (reg >= 0xB0 && reg <= 0xB8) {
    const int channel = reg - 0xB0 + 9 * bank;
    const bool on = (value & 0x20) != 0;
    if (on && !opl.keyOn[channel]) {
      ++opl.keyOnEvents;
      for (int op = 2 * channel; op < 2 * channel + 2; ++op) {
        opl.stage[op] = kOplAttack;
        opl.level[op] = 0;
        opl.phase[op] = 0;
      }
      opl.feedbackLast[channel] = opl.feedbackPrevious[channel] = 0;
    } else if (!on && opl.keyOn[channel]) {
      opl.stage[2 * channel] = opl.stage[2 * channel + 1] = kOplRelease;
    }
    opl.keyOn[channel] = on ? 1 : 0;
  }
}

void SoundBlaster::ResetOpl() {
  // Everything is cleared, and both timers' start times are set to now so that elapsed time is
  // measured from the reset.
  opl = OplState{};
  const int64_t now = clock->NowNs();
  opl.timerStart[0] = opl.timerStart[1] = now;
}

// A channel counts as active while it is keyed on or while either operator is still above off, for
// example during its release.
bool SoundBlaster::OplAnyChannelActive() const {
  const int channels = ActiveChannels(opl);
  for (int c = 0; c < channels; ++c) {
    if (opl.keyOn[c] || opl.stage[2 * c] != kOplOff || opl.stage[2 * c + 1] != kOplOff) return true;
  }
  return false;
}

namespace {

// One operator's terms for a render call.
struct OperatorTerms {
  double increment = 0;
  double volume = 0;
  OplEnvelope envelope;
  uint8_t waveform = 0;
};

// Runs once per sample. Attack moves the level toward 1 by a fixed fraction and switches to decay
// at 0.995; with a fraction of 0.5 the level goes 0 → 0.5 → 0.75. Decay and release subtract a
// constant each step. A key-on during release re-enters attack from the current level.
void StepEnvelope(bool keyOn, const OplEnvelope& e, uint8_t& stage, double& level) {
  if (keyOn) {
    if (stage == kOplOff || stage == kOplRelease) stage = kOplAttack;
    if (stage == kOplDecay) {
      level -= e.decay;
      if (level <= e.sustain) {
        level = e.sustain;
        stage = kOplSustain;
      }
    } else if (stage == kOplAttack) {
      level += (1.0 - level) * e.attack;
      if (level >= 0.995) {
        level = 1.0;
        stage = kOplDecay;
      }
    }
    return;
  }
  if (stage == kOplOff) return;
  level -= e.release;
  if (level <= 0.0001) {
    level = 0;
    stage = kOplOff;
  } else {
    stage = kOplRelease;
  }
}

// Waveform 0, the one most music uses, without the call.
double Wave(double x, uint8_t waveform) { return waveform == 0 ? Sine(x) : OplWaveform(x, waveform); }

// The phase is kept in [0, 2π), so long notes do not lose precision; fmod runs only when the phase
// crosses 2π.
double AdvancePhase(double phase, double increment) {
  phase += increment;
  return phase >= kTwoPi ? std::fmod(phase, kTwoPi) : phase;
}

}  // namespace

void SoundBlaster::RenderOpl(size_t frames, float* left, float* right, uint32_t hostRate) {
  // When no channel is active, nothing is added to the buffers.
  if (frames == 0 || hostRate == 0 || !OplAnyChannelActive()) return;
  const bool opl3 = Opl3Mode(opl);
  const int channels = ActiveChannels(opl);
  // In OPL2 mode, selecting waveforms needs register 01h bit 5, and only forms 0-3 are reachable;
  // otherwise every operator is a sine.
  const bool waveSelect = opl3 || (opl.registers[0][0x01] & 0x20) != 0;
  // OPL3 mode can sum eighteen channels, so it gets a lower scale.
  const double outputScale = opl3 ? 0.13 : 0.18;

  for (int c = 0; c < channels; ++c) {
    const int first = 2 * c;
    const int second = first + 1;
    if (!opl.keyOn[c] && opl.stage[first] == kOplOff && opl.stage[second] == kOplOff) {
      // Silent with nothing to release: it would only add zeros.
      opl.feedbackLast[c] = opl.feedbackPrevious[c] = 0;
      continue;
    }
    const int bank = c / 9;
    const int inBank = c % 9;
    const uint8_t* regs = opl.registers[bank];
    // fnumber has ten bits, the low eight from A0h and the top two from bits 0-1 of B0h. Block is
    // bits 2-4 of B0h.
    const uint32_t fnumber = regs[0xA0 + inBank] | (regs[0xB0 + inBank] & 3u) << 8;
    const uint32_t block = (regs[0xB0 + inBank] >> 2) & 7;
    const double radiansPerSecond = kTwoPi * OplNoteHz(fnumber, block);
    OperatorTerms ops[2];
    const int slots[2] = {kOplFirstSlot[inBank], kOplSecondSlot[inBank]};
    for (int k = 0; k < 2; ++k) {
      const int slot = slots[k];
      // This is radians per host sample; 440 Hz with multiplier 1 at 44100 Hz gives about 0.0627.
      ops[k].increment = radiansPerSecond * kMultiple[regs[0x20 + slot] & 0x0F] / hostRate;
      // Total level is six bits at 0.75 dB per step, so 63 attenuates by 47.25 dB, to about
      // 0.0043.
      ops[k].volume = std::pow(10.0, -(regs[0x40 + slot] & 0x3F) * 0.75 / 20.0);
      ops[k].envelope = OplEnvelopeRates(opl, bank, slot, hostRate);
      ops[k].waveform = waveSelect ? static_cast<uint8_t>(regs[0xE0 + slot] & (opl3 ? 7 : 3)) : 0;
    }
    const uint8_t connection = regs[0xC0 + inBank];
    const int feedback = (connection >> 1) & 7;
    // Feedback 7 scales the sum of the first operator's last two outputs by 0.875; 0 turns
    // feedback off.
    const double feedbackScale = feedback > 0 ? 0.5 * feedback * 0.25 : 0.0;
    const bool additive = (connection & 1) != 0;
    bool toLeft = true;
    bool toRight = true;
    // In OPL3 mode bits 4 and 5 route the output to left and right. When both are clear, the
    // channel still goes to both sides.
    if (opl3 && (connection & 0x30) != 0) {
      toLeft = (connection & 0x10) != 0;
      toRight = (connection & 0x20) != 0;
    }
    const bool keyOn = opl.keyOn[c] != 0;
    // The channel state is copied into locals for the sample loop and written back after it.
    double phase1 = opl.phase[first];
    double phase2 = opl.phase[second];
    double level1 = opl.level[first];
    double level2 = opl.level[second];
    uint8_t stage1 = opl.stage[first];
    uint8_t stage2 = opl.stage[second];
    double last = opl.feedbackLast[c];
    double previous = opl.feedbackPrevious[c];

    for (size_t i = 0; i < frames; ++i) {
      StepEnvelope(keyOn, ops[0].envelope, stage1, level1);
      StepEnvelope(keyOn, ops[1].envelope, stage2, level2);
      const double modulation = (last + previous) * feedbackScale;
      phase1 = AdvancePhase(phase1, ops[0].increment);
      const double out1 = Wave(phase1 + modulation, ops[0].waveform) * level1 * ops[0].volume;
      previous = last;
      last = out1;
      phase2 = AdvancePhase(phase2, ops[1].increment);
      // In additive mode half the first operator is added to the second's output. Otherwise the
      // first operator, times 5, shifts the second's phase.
      const double out = additive
                             ? Wave(phase2, ops[1].waveform) * level2 * ops[1].volume + out1 * 0.5
                             : Wave(phase2 + out1 * 5.0, ops[1].waveform) * level2 * ops[1].volume;
      const auto sample = static_cast<float>(out * outputScale);
      if (toLeft) left[i] += sample;
      if (toRight) right[i] += sample;
    }
    opl.phase[first] = phase1;
    opl.phase[second] = phase2;
    opl.level[first] = level1;
    opl.level[second] = level2;
    opl.stage[first] = stage1;
    opl.stage[second] = stage2;
    opl.feedbackLast[c] = last;
    opl.feedbackPrevious[c] = previous;
  }
}

}  // namespace qel
