// The DSP's ports and commands. A command byte at 22Ch either runs at once
// or collects its one or two argument bytes first; replies go into a small
// output queue that the guest reads at 22Ah, with 22Eh telling whether a
// byte waits there. Reading 22Eh also acknowledges the card's interrupt.
#include <cmath>

#include "machine/dma.h"
#include "sound/sound_blaster.h"

namespace qel {

namespace {

// This is the reply to command E3h. The array's size counts its terminator, which is why the loop
// there sends it.
constexpr char kCopyright[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

// Gives the number of argument bytes WriteCommand collects after a command byte before
// ExecuteDspCommand runs. Any command not listed runs at once, e.g. 40h waits for one byte, 14h
// for two, D1h for none.
int ArgumentCount(uint8_t command) {
  switch (command) {
    case 0x10: case 0x38: case 0x40: case 0xE0: case 0xE2: case 0xE4:
      return 1;
    case 0x14: case 0x16: case 0x17: case 0x24: case 0x48:
    case 0x74: case 0x75: case 0x76: case 0x77: case 0x80:
      return 2;
    default:
      return 0;
  }
}

// round-half-away-from-zero(1,000,000 / (256 - tc)), within what the DSP plays.
uint32_t RateOfTimeConstant(uint8_t tc) {
  // Worked values: tc A5h (165) gives a divisor of 91 and 1,000,000 / 91 ≈ 10989. tc 0 gives 3906,
  // which is raised to 4000. tc FFh gives 1,000,000, which is lowered to 45454.
  const int divisor = 256 - tc < 1 ? 1 : 256 - tc;
  const auto rate = static_cast<uint32_t>(std::lround(1'000'000.0 / divisor));
  return rate < 4000 ? 4000 : (rate > 45454 ? 45454 : rate);
}

}  // namespace

void SoundBlaster::PushOutput(uint8_t value) {
  // Once the queue is full, further reply bytes are dropped without notice.
  if (outputFifo.size() < kOutputFifoCapacity) outputFifo.push_back(value);
}

uint8_t SoundBlaster::ReadPort(uint16_t port) {
  // Only the low four bits choose the register, e.g. 22Ah and 24Ah both read the data port.
  const unsigned offset = port & 0x0F;
  ++portReads[offset];
  switch (offset) {
    case 0x5:
      return ReadMixer();
    case 0xA: {
      ++dataReads;
      // Reading with nothing queued gives FFh and does not disturb the queue.
      if (outputFifo.empty()) return 0xFF;
      const uint8_t value = outputFifo.front();
      outputFifo.pop_front();
      return value;
    }
    case 0xC:
      ++writeStatusReads;
      return 0x00;  // the write buffer is always ready
    case 0xE:
      ++readStatusReads;
      // The interrupt is lowered before bit 7 reports whether a reply byte is waiting.
      LowerIrq();
      return outputFifo.empty() ? 0x00 : 0x80;
    default:
      return 0xFF;
  }
}

void SoundBlaster::WritePort(uint16_t port, uint8_t value) {
  const unsigned offset = port & 0x0F;
  ++portWrites[offset];
  switch (offset) {
    case 0x4: mixerIndex = value; return;
    case 0x5: WriteMixer(value); return;
    case 0x6: WriteReset(value); return;
    case 0xC: WriteCommand(value); return;
    default: return;
  }
}

void SoundBlaster::WriteReset(uint8_t value) {
  ++resetWrites;
  // A reset takes a 1 followed by a 0. The 1 stops transfers and empties the replies; the 0
  // finishes the reset and queues AAh. A 0 that does not follow a 1 is ignored.
  if (value & 1) {
    resetLatch = true;
    playbackActive = dmaPaused = playbackHighSpeed = recordingActive = false;
    outputFifo.clear();
    LowerIrq();
    return;
  }
  if (!resetLatch) return;
  resetLatch = false;
  currentCommand = -1;
  arguments.clear();
  expectedArguments = 0;
  playbackActive = recordingActive = recordingAutoInit = false;
  playbackAutoInit = exitAutoInit = false;
  fetchBuffer.clear();
  fetchPosition = 0;
  resamplePhase = 0;
  stereoToggle = false;
  ++resetCompletions;
  PushOutput(0xAA);
}

void SoundBlaster::WriteCommand(uint8_t value) {
  ++commandWrites;
  // While argument bytes are still owed, every byte written is taken as an argument and never
  // starts a new command.
  if (expectedArguments != 0) {
    arguments.push_back(value);
    if (static_cast<int32_t>(arguments.size()) >= expectedArguments) ExecuteDspCommand();
    return;
  }
  currentCommand = value;
  arguments.clear();
  expectedArguments = ArgumentCount(value);
  if (expectedArguments == 0) ExecuteDspCommand();
}

void SoundBlaster::ExecuteDspCommand() {
  // currentCommand is -1 between commands, so a call with no command pending does nothing.
  if (currentCommand < 0) return;
  const auto command = static_cast<uint8_t>(currentCommand);
  ++commandsExecuted;
  lastCommand = command;
  ++commandCounts[command];
  expectedArguments = 0;
  // An argument that was never written reads as the given default.
  auto arg = [&](size_t i, uint8_t missing = 0) { return i < arguments.size() ? arguments[i] : missing; };
  // Arguments are little-endian: FFh, 07h gives 07FFh, so the transfer length n + 1 is 2048 bytes.
  const uint64_t n = uint64_t{arg(0)} | uint64_t{arg(1)} << 8;
  // The block length comes from command 48h, or from kLongestBlock when none has been set.
  const uint64_t block = playbackBlockLength != 0 ? playbackBlockLength : kLongestBlock;

  switch (command) {
    case 0x10: {
      // Byte 80h gives 0, FFh gives 127/128 ≈ 0.992 and 00h gives -1.0. A missing argument
      // defaults to 80h, which is silence.
      const double level = (arg(0, 0x80) - 128) * 0.0078125;
      // Each byte keeps its time, so bytes written by a timer interrupt
      // play back at the pace they were written.
      if (dacQueue.size() >= kDacQueueCapacity) dacQueue.pop_front();
      // A full queue drops its oldest entry first, so the newest bytes keep their times.
      dacQueue.push_back({clock->NowNs(), static_cast<float>(level)});
      break;
    }
    case 0x14: case 0x16: case 0x17: case 0x74: case 0x75: case 0x76: case 0x77:
      // Every command in this group starts a single-cycle, normal-speed playback of n + 1 bytes.
      StartPlaybackDma(n + 1, false, false);
      break;
    case 0x1C: StartPlaybackDma(block, true, false); break;
    case 0x20: PushOutput(0x80); break;
    case 0x24: StartRecordingDma(n + 1, false, false); break;
    case 0x2C: StartRecordingDma(block, true, false); break;
    case 0x38: ++midiBytes; break;
    case 0x40:
      timeConstant = arg(0);
      sampleRate = RateOfTimeConstant(timeConstant);
      break;
    case 0x48: playbackBlockLength = n + 1; break;
    // RenderDsp counts this down in samples and raises the interrupt when it runs out.
    case 0x80: silenceRemaining = static_cast<int64_t>(n + 1); break;
    case 0x90: StartPlaybackDma(block, true, true); break;
    case 0x91: StartPlaybackDma(block, false, true); break;
    case 0x98: StartRecordingDma(block, true, true); break;
    case 0x99: StartRecordingDma(block, false, true); break;
    case 0xA0: stereoInput = false; break;
    case 0xA8: stereoInput = true; break;
    case 0xD0: dmaPaused = true; break;
    case 0xD1: speakerEnabled = true; break;
    case 0xD3: speakerEnabled = false; break;
    case 0xD4: dmaPaused = false; break;
    case 0xD8: PushOutput(speakerEnabled ? 0xFF : 0x00); break;
    case 0xD9: case 0xDA:
      // A running auto-init playback stops at the end of its current block, because EndDmaBlock
      // checks exitAutoInit. Recording loses auto-init at once and stops at its next block end.
      exitAutoInit = true;
      recordingAutoInit = false;
      break;
    // Replies with the bitwise inverse of the argument, e.g. 5Ah gives A5h.
    case 0xE0: PushOutput(static_cast<uint8_t>(~arg(0))); break;
    case 0xE1:
      PushOutput(0x03);
      PushOutput(0x02);
      break;
    case 0xE2: {
      // For argument 00h the byte is 96h + 23h = B9h. It goes to the DMA channel without
      // auto-init, and e2Bytes counts only what the controller accepted.
      const uint8_t byte = static_cast<uint8_t>((arg(0) ^ 0x96) + 0x23);
      ++e2Commands;
      if (dma) e2Bytes += dma->WriteFromDevice(dmaChannel, &byte, 1, false);
      break;
    }
    case 0xE3:
      for (char c : kCopyright) PushOutput(static_cast<uint8_t>(c));  // and the closing 00h
      break;
    case 0xE4: testRegister = arg(0); break;
    case 0xE8: PushOutput(testRegister); break;
    case 0xF2:
      // A forced interrupt comes on the card's one line, as its blocks'
      // do: drivers find the line this way and then wait on it.
      ++forcedInterrupts;
      RaiseIrq();
      break;
    default: break;
  }
  // The state is cleared so that the next byte written to 22Ch starts a new command.
  currentCommand = -1;
  arguments.clear();
}

void SoundBlaster::RaiseIrq(std::optional<uint32_t> line) {
  // While an interrupt is pending, further raises are neither counted nor signalled. An explicit
  // line is masked to 0-7.
  if (irqPending) return;
  ++irqsRaised;
  irqPending = true;
  raisedLine = line ? (*line & 7) : irqLine;
  if (raiseCallback) raiseCallback(raisedLine);
}

void SoundBlaster::LowerIrq() {
  if (!irqPending) return;
  irqPending = false;
  // The callback is given the line that was raised, which may differ from irqLine.
  if (lowerCallback) lowerCallback(raisedLine & 7);
}

}  // namespace qel
