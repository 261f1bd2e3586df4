// A Sound Blaster on its own: a megabyte of guest RAM behind the DMA
// controller, the interrupt callbacks recorded as "+7" and "-7", a clock
// moved by hand and the host stream captured in memory.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "platform/clock.h"
#include "platform/wave_output.h"
#include "sound/sound_blaster.h"

namespace qel::testing_sound {

constexpr int64_t kMs = 1'000'000;

// Host outputs that misbehave as real ones do.
class MissingWaveOutput final : public platform::WaveOutput {
 public:
  bool Open() override {
    ++opens;
    return false;
  }
  bool Prepare(int) override { return false; }
  bool Queued(int) override { return false; }
  bool Write(int, std::span<const int16_t>) override { return false; }
  void Reset() override {}
  void Unprepare(int) override {}
  void Close() override {}
  int opens = 0;
};

// Takes the first buffer of every slot and never hands one back.
class StuckWaveOutput final : public platform::WaveOutput {
 public:
  bool Open() override { return true; }
  bool Prepare(int) override { return true; }
  bool Queued(int slot) override { return queued[slot]; }
  bool Write(int slot, std::span<const int16_t>) override {
    queued[slot] = true;
    ++writes;
    return true;
  }
  void Reset() override {}
  void Unprepare(int) override {}
  void Close() override {}
  bool queued[platform::kWaveSlots] = {};
  int writes = 0;
};

class Card {
 public:
  Card()
      : ram(1 << 20),
        dma(&ram),
        sb(&dma, [this](unsigned line) { irqs.push_back("+" + std::to_string(line)); },
           [this](unsigned line) { irqs.push_back("-" + std::to_string(line)); }) {
    sb.SetClock(&clock);
    auto sink = std::make_unique<platform::WaveCapture>(44100 * 20);
    capture = sink.get();
    sb.SetWaveOutput(std::move(sink));
    sb.Reset();
    irqs.clear();
  }

  // Guest port access as the machine routes it.
  void Out(uint16_t port, uint8_t value) {
    if (const int opl = OplOffset(port); opl >= 0) {
      sb.WriteOplPort(static_cast<uint32_t>(opl), value);
    } else if (port < 0x100) {
      dma.WritePort(port, value);
    } else {
      sb.WritePort(port, value);
    }
  }
  uint8_t In(uint16_t port) {
    if (const int opl = OplOffset(port); opl >= 0) return sb.ReadOplStatus(static_cast<uint32_t>(opl));
    return sb.ReadPort(port);
  }
  void Dsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Out(0x22C, b);
  }
  void Opl(uint8_t reg, uint8_t value, int bank = 0) {
    Out(bank ? 0x38A : 0x388, reg);
    Out(bank ? 0x38B : 0x389, value);
  }
  void Mixer(uint8_t reg, uint8_t value) {
    Out(0x224, reg);
    Out(0x225, value);
  }

  // Channel 1 over [address, address + length): mode 49h reads memory for
  // the device (single transfer), 45h writes it; bit 4 auto-initialises.
  void ProgramDma(uint32_t address, uint32_t length, uint8_t mode) {
    Out(0x0A, 0x05);
    Out(0x0C, 0x00);
    Out(0x0B, mode);
    Out(0x02, static_cast<uint8_t>(address));
    Out(0x02, static_cast<uint8_t>(address >> 8));
    Out(0x83, static_cast<uint8_t>(address >> 16));
    Out(0x03, static_cast<uint8_t>(length - 1));
    Out(0x03, static_cast<uint8_t>((length - 1) >> 8));
    Out(0x0A, 0x01);
  }

  // Host time passes in steps, the run loop pumping after each; with
  // acknowledge the guest's handler reads 22Eh after every interrupt.
  void Run(int64_t ns, int64_t stepNs = 2 * kMs, bool acknowledge = false) {
    for (int64_t t = 0; t < ns; t += stepNs) {
      clock.Advance(stepNs);
      sb.PumpAudio(clock.NowNs());
      if (acknowledge && sb.irqPending) In(0x22E);
    }
  }

  int Raised(unsigned line) const {
    int n = 0;
    for (const std::string& s : irqs) n += s == "+" + std::to_string(line);
    return n;
  }

  // Captured channel (0 left, 1 right) as a vector.
  std::vector<int16_t> Channel(int side) const {
    std::vector<int16_t> out;
    const std::vector<int16_t>& s = capture->Samples();
    for (size_t i = side; i < s.size(); i += 2) out.push_back(s[i]);
    return out;
  }

  static int OplOffset(uint16_t port) {
    switch (port) {
      case 0x388: case 0x220: case 0x228: return 0;
      case 0x389: case 0x221: case 0x229: return 1;
      case 0x38A: case 0x222: return 2;
      case 0x38B: case 0x223: return 3;
      default: return -1;
    }
  }

  GuestRam ram;
  Dma8237 dma;
  platform::ManualClock clock;
  std::vector<std::string> irqs;
  SoundBlaster sb;
  platform::WaveCapture* capture = nullptr;
};

// Sign changes from negative to non-negative, counted over a signal.
inline int RisingZeroCrossings(const std::vector<int16_t>& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); ++i) n += s[i - 1] < 0 && s[i] >= 0;
  return n;
}

// The frequency in [lowHz, highHz] with the most energy, searched in
// stepHz steps by correlation with a sine and a cosine.
inline double StrongestFrequency(const std::vector<int16_t>& s, double lowHz, double highHz, double stepHz) {
  double best = lowHz;
  double bestPower = -1;
  for (double f = lowHz; f <= highHz; f += stepHz) {
    double re = 0, im = 0;
    const double w = 2 * 3.14159265358979323846 * f / 44100.0;
    for (size_t i = 0; i < s.size(); ++i) {
      re += s[i] * std::cos(w * static_cast<double>(i));
      im += s[i] * std::sin(w * static_cast<double>(i));
    }
    const double power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace qel::testing_sound
