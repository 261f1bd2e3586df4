// Save states: the whole PC in one file. The image is built in memory with
// the stream primitives, sealed with a hash and written in one piece through
// a ".tmp" file that only replaces the target once it is complete. Loading
// reads the whole file, checks its magic, revision and hash, and then runs
// the same field transfer twice: first into a scratch machine, which proves
// that every field of the file is present and valid, and only then, with
// the machine thread stopped, into this machine. A refused file therefore
// leaves the machine exactly as it was.
//
// A state keeps its disk images by path, so an image the guest (or anyone)
// wrote after the save no longer matches the file system the saved guest
// has cached. The image's last write time against the state file's tells
// it; the caller is asked before such a state is loaded.
//
// One transfer function serves both directions, so the writer and the
// reader cannot drift apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/host_path.h"
#include "common/save_state.h"
#include "common/text.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"

namespace qel {

namespace {

constexpr char kStateMagic[8] = {'Q', 'E', 'L', '4', '8', '6', 'S', 'T'};
constexpr uint32_t kCoreRevision = 18;
constexpr uint64_t kTextLimit = 1'048'576;
constexpr uint64_t kQueueLimit = 1'048'576;
constexpr uint64_t kRamLimit = 134'217'728;
constexpr uint64_t kIdeBufferLimit = 33'554'432;
constexpr uint64_t kVramLimit = 16'777'216;
constexpr uint64_t kFloppyLimit = 64;
constexpr uint64_t kLargestStateFile = 3 * (kLargestEmbeddedDisk + 2 * kTextLimit + 64) + kRamLimit +
                                       2 * kIdeBufferLimit + kVramLimit + kIdeBufferLimit + 16 * kTextLimit +
                                       (8u << 20);

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

}  // namespace

// Moves one field in the direction of the transfer. Reading normalises
// booleans and leaves range checks to the caller's Check.
class StateCodec {
 public:
  explicit StateCodec(SaveStateWriter& w) : writer(&w) {}
  explicit StateCodec(SaveStateReader& r) : reader(&r) {}
  bool Loading() const { return reader != nullptr; }

  void U8(uint8_t& v) { writer ? writer->WriteU8(v) : void(v = reader->ReadU8()); }
  void U16(uint16_t& v) { writer ? writer->WriteU16(v) : void(v = reader->ReadU16()); }
  void U32(uint32_t& v) { writer ? writer->WriteU32(v) : void(v = reader->ReadU32()); }
  void U64(uint64_t& v) { writer ? writer->WriteU64(v) : void(v = reader->ReadU64()); }
  void F64(double& v) { writer ? writer->WriteF64(v) : void(v = reader->ReadF64()); }
  void I32(int32_t& v) {
    uint32_t u = static_cast<uint32_t>(v);
    U32(u);
    v = static_cast<int32_t>(u);
  }
  void Int(int& v) {
    int32_t w = v;
    I32(w);
    v = w;
  }
  void I64(int64_t& v) {
    uint64_t u = static_cast<uint64_t>(v);
    U64(u);
    v = static_cast<int64_t>(u);
  }
  void Bool(bool& v) {
    uint8_t b = v ? 1 : 0;
    U8(b);
    v = b != 0;
  }
  void Flag(uint8_t& v) {
    U8(v);
    v = v != 0 ? 1 : 0;
  }
  void Bytes(void* data, size_t count) {
    writer ? writer->WriteBlock(data, count) : reader->ReadBlock(data, count);
  }
  void Vector(std::vector<uint8_t>& v, uint64_t limit) {
    if (writer) {
      writer->WriteVector(v);
    } else {
      v = reader->ReadVector(limit);
    }
  }
  template <typename T>
  void Deque(std::deque<T>& d, uint64_t limit, size_t capacity) {
    if (writer) {
      writer->WriteDeque(d);
      return;
    }
    std::deque<T> loaded = reader->ReadDeque<T>(limit);
    // The machine's guest-fed queues have fixed capacities; a file may not
    // hand them more.
    if (loaded.size() > capacity) Refuse("Save state queue is invalid.");
    d = std::move(loaded);
  }
  void String(std::string& s) {
    if (writer) {
      WriteStateString(*writer, s);
    } else {
      s = ReadStateString(*reader, kTextLimit);
    }
  }
  void Wide(std::wstring& s) {
    if (writer) {
      WriteStateWideString(*writer, s);
    } else {
      s = ReadStateWideString(*reader, kTextLimit);
    }
  }
  // Fields this machine keeps no state for: written as the fixed value the
  // device has today, read and dropped.
  void Fixed8(uint8_t value) { U8(value); }
  void Fixed16(uint16_t value) { U16(value); }
  void Fixed32(uint32_t value) { U32(value); }
  void Fixed64(uint64_t value) { U64(value); }
  void FixedF64(double value) { F64(value); }
  void Zeros(size_t count) {
    if (writer) {
      writer->bytes.insert(writer->bytes.end(), count, 0);
    } else {
      if (count > reader->Remaining()) Refuse("Save state is truncated.");
      reader->position += count;
    }
  }
  void EmptyDeque(size_t elementSize, uint64_t limit) {
    uint64_t count = 0;
    U64(count);
    if (!reader) return;
    if (count > limit) Refuse("Save state queue is invalid.");
    if (count > reader->Remaining() / elementSize) Refuse("Save state is truncated.");
    reader->position += count * elementSize;
  }
  void EmptyOptional(size_t size) {
    uint8_t present = 0;
    U8(present);
    if (present) Zeros(size);
  }

  SaveStateWriter* writer = nullptr;
  SaveStateReader* reader = nullptr;
};

namespace {

void Check(bool valid, const char* what) {
  if (!valid) throw std::runtime_error(std::string("Save state contains an invalid ") + what + ".");
}

// EFLAGS goes through these two so that a change of how the processor
// keeps its flags touches one place.
uint32_t CpuFlags(const x86::Cpu& cpu) { return cpu.eflags; }
void SetCpuFlags(x86::Cpu& cpu, uint32_t value) { cpu.eflags = value; }

void TransferSegmentCache(StateCodec& c, x86::SegmentCache& s) {
  c.U16(s.selector);
  c.Zeros(2);
  c.U32(s.base);
  c.U32(s.limit);
  c.U8(s.access);
  c.U8(s.type);
  c.Flag(s.present);
  c.U8(s.dpl);
  c.Flag(s.s);
  c.Flag(s.db);
  c.Flag(s.g);
  c.Flag(s.code);
  c.Flag(s.readable);
  c.Flag(s.writable);
  c.Flag(s.expandDown);
  c.Flag(s.conforming);
  c.Flag(s.valid);
  c.Zeros(3);
  s.type &= 0x0F;
  s.dpl &= 3;
}

void TransferSystemSegment(StateCodec& c, x86::SystemSegmentRegister& s) {
  c.U16(s.selector);
  c.Zeros(2);
  c.U32(s.base);
  c.U32(s.limit);
  c.U8(s.access);
  c.U8(s.type);
  c.Zeros(2);
  s.type &= 0x1F;
}

void TransferCpu(StateCodec& c, x86::Cpu& cpu) {
  for (uint32_t& r : cpu.regs) c.U32(r);
  for (uint16_t& s : cpu.selectors) c.U16(s);
  for (x86::SegmentCache& s : cpu.segs) TransferSegmentCache(c, s);
  for (uint32_t& d : cpu.dr) c.U32(d);
  c.U32(cpu.eip);
  uint32_t flags = CpuFlags(cpu);
  c.U32(flags);
  if (c.Loading()) SetCpuFlags(cpu, (flags & x86::kDefinedFlags) | 2);
  c.U32(cpu.cr0);
  c.U32(cpu.cr2);
  c.U32(cpu.cr3);
  c.U32(cpu.gdtr.base);
  c.U32(cpu.gdtr.limit);
  c.U32(cpu.idtr.base);
  c.U32(cpu.idtr.limit);
  TransferSystemSegment(c, cpu.ldtr);
  TransferSystemSegment(c, cpu.tr);
  uint32_t cpl = cpu.cpl;
  c.U32(cpl);
  cpu.cpl = static_cast<uint8_t>(cpl & 3);
  c.Fixed8(cpu.cr0 & 1);  // protected mode follows CR0.PE
  uint32_t modeSwitch = cpu.modeSwitch;
  c.U32(modeSwitch);
  cpu.modeSwitch = static_cast<uint8_t>(modeSwitch);
  c.I64(cpu.interruptShadow);
  c.Flag(cpu.halted);
  c.Flag(cpu.keyboardWait);
  c.U64(cpu.cycles);
  c.U64(cpu.instructions);
  c.String(cpu.stopText);
  c.U64(cpu.realToProtectedSwitches);
  c.U64(cpu.protectedToRealSwitches);
  c.I64(cpu.lastRealModeEntry);
  c.U64(cpu.protectedFaults);
  c.U64(cpu.nestedFaults);
  c.U64(cpu.doubleFaults);
  c.U64(cpu.doubleFaultDeliveryFaults);
  c.U64(cpu.cr0Writes);
  c.U16(cpu.x87Control);
  c.U16(cpu.x87Status);
  c.U16(cpu.x87Tag);
  c.U64(cpu.x87Instructions);
  c.U64(cpu.x87StatusStores);
  c.U64(cpu.x87Ignored);
  c.U64(cpu.repRewinds);
  c.U64(cpu.taskSwitches);
  c.U64(cpu.backLinkTaskSwitches);
  c.U64(cpu.interruptTaskSwitches);
  c.U64(cpu.v86Interrupts);
  c.U64(cpu.v86InterruptsHighEsp);
  c.U64(cpu.interruptRollbacks);
  c.U64(cpu.callGateTransfers);
  c.U64(cpu.dosTerminations);
  c.Bool(cpu.lenientDataLimit);
  c.U64(cpu.toleratedLimitOverruns);
  c.U64(cpu.tlbHits);
  c.U64(cpu.tlbMisses);
  c.U64(cpu.tlbEvictions);
  c.U64(cpu.tlbInvlpgRemovals);
  c.U64(cpu.tlbFlushes);
  if (c.Loading()) {
    cpu.stackLoadShadow = -1;
    cpu.FlushTlb();
    cpu.FlushAddressCaches();
    cpu.RefreshDecodeDefaults();
  }
}

void TransferPic(StateCodec& c, Pic8259& p) {
  c.U8(p.vectorBase);
  c.U8(p.imr);
  c.U8(p.irr);
  c.U8(p.isr);
  c.U8(p.initStep);
  c.Flag(p.readIsr);
  c.Flag(p.icw4Expected);
  c.Flag(p.singleMode);
  c.Flag(p.autoEoi);
  c.U8(p.icw3);
  c.U8(p.icw4);
  Check(p.initStep <= 3, "interrupt-controller initialisation step");
}

void TransferDma(StateCodec& c, Dma8237& d) {
  for (uint16_t* channels : {d.baseAddress, d.baseCount, d.currentAddress, d.currentCount}) {
    for (int i = 0; i < 4; ++i) c.U16(channels[i]);
  }
  for (uint8_t& b : d.page) c.U8(b);
  for (uint8_t& b : d.mode) c.U8(b);
  c.U8(d.mask);
  c.Flag(d.flipFlop);
  c.U8(d.command);
  c.U8(d.request);
  c.U8(d.status);
}

void TransferPit(StateCodec& c, Pit8254& pit, int64_t now) {
  for (PitChannel& ch : pit.channels) {
    c.U16(ch.reload);
    c.U16(ch.partial);
    c.U16(ch.latchedCount);
    c.U8(ch.accessMode);
    c.U8(ch.mode);
    c.Flag(ch.writeFlipFlop);
    c.Flag(ch.readFlipFlop);
    c.Flag(ch.latchValid);
    // Counting restarts at the moment of loading, so the phase is carried
    // as 0 and a saved phase is dropped.
    c.FixedF64(0.0);
    Check(ch.accessMode >= 1 && ch.accessMode <= 3, "timer access mode");
    Check(ch.mode <= 5, "timer operating mode");
    if (c.Loading()) {
      ch.startTime = now;
      ch.periodsTaken = 0.0;
    }
  }
}

void TransferIde(StateCodec& c, IdeController& ide) {
  for (IdeDrive& d : ide.drives) {
    for (uint8_t* b : {&d.error, &d.features, &d.sectorCount, &d.sectorNumber, &d.cylinderLow, &d.cylinderHigh,
                       &d.driveHead, &d.status, &d.command, &d.transfer}) {
      c.U8(*b);
    }
    c.Vector(d.buffer, kIdeBufferLimit);
    c.U64(d.bufferIndex);
    c.U32(d.remaining);
    c.U32(d.blockSectors);
    c.U32(d.multipleCount);
    c.U32(d.heads);
    c.U32(d.sectorsPerTrack);
    c.U64(d.blockLba);
    Check(d.transfer <= 5, "IDE transfer kind");
    Check(d.bufferIndex <= d.buffer.size(), "IDE buffer index");
    Check(d.heads >= 1 && d.heads <= 16 && d.sectorsPerTrack >= 1 && d.sectorsPerTrack <= 255, "IDE geometry");
    Check(d.multipleCount >= 1 && d.multipleCount <= 128, "IDE multiple count");
  }
  c.U8(ide.deviceControl);
  c.U32(ide.selectedDrive);
  c.Bool(ide.irqPending);
  c.Bool(ide.resetAsserted);
  Check(ide.selectedDrive <= 1, "IDE drive selection");
}

// COM1 and the serial mouse behind it.
void TransferSerialMouse(StateCodec& c, Machine& m) {
  for (uint8_t* b : {&m.uartDivisorLow, &m.uartDivisorHigh, &m.uartInterruptEnable, &m.uartInterruptId,
                     &m.uartLineControl, &m.uartModemControl, &m.uartLineStatus, &m.uartModemStatus, &m.uartScratch,
                     &m.uartFifoControl}) {
    c.U8(*b);
  }
  c.Bool(m.uartIdentArmed);
  m.uartInterruptEnable &= 0x0F;
  m.uartModemControl &= 0x1F;
  c.I32(m.serialPendingX);
  c.I32(m.serialPendingY);
  c.U8(m.serialButtons);
  c.U8(m.serialSentButtons);
  c.Bool(m.serialHaveLastPoint);
  c.I32(m.serialLastX);
  c.I32(m.serialLastY);
  m.serialButtons &= 3;
  m.serialSentButtons &= 3;
  auto within = [](int32_t v, int32_t limit) { return v >= -limit && v <= limit; };
  Check(within(m.serialPendingX, 4096) && within(m.serialPendingY, 4096), "serial mouse motion");
  // The fractional motion carried between pointer inputs; the other two
  // values of the format are not kept (the scale of host pixels to mouse
  // counts is fixed) and are written 0.
  c.F64(m.serialAccumX);
  c.F64(m.serialAccumY);
  c.FixedF64(0.0);
  c.FixedF64(0.0);
  Check(std::isfinite(m.serialAccumX) && std::isfinite(m.serialAccumY) && std::fabs(m.serialAccumX) < 1.0 &&
            std::fabs(m.serialAccumY) < 1.0,
        "serial mouse fraction");
  // Moves waiting to be paced out: i32 dx, i32 dy, u32 step, u8 home flag
  // and three zero bytes each.
  uint64_t count = m.serialMoveQueue.size();
  c.U64(count);
  if (c.Loading()) {
    if (count > kQueueLimit) Refuse("Save state queue is invalid.");
    if (count > c.reader->Remaining() / 16) Refuse("Save state is truncated.");
    if (count > Machine::kSerialMoveQueueCapacity) Refuse("Save state queue is invalid.");
    m.serialMoveQueue.assign(static_cast<size_t>(count), SerialMouseMove{});
  }
  for (SerialMouseMove& move : m.serialMoveQueue) {
    c.I32(move.dx);
    c.I32(move.dy);
    c.U32(move.step);
    c.Bool(move.homeFlag);
    c.Zeros(3);
    Check(within(move.dx, 8192) && within(move.dy, 8192) && move.step <= 127, "serial mouse move");
  }
}

// The processor registers saved around a running mouse handler, 232
// bytes: the general registers, the selectors and their caches as the
// processor section lays them, EIP, EFLAGS, CPL, the mode-switch byte, the
// halted and the keyboard-wait flags, and eight zero bytes.
void TransferSavedCpu(StateCodec& c, MouseSavedCpu& saved) {
  x86::TransferSnapshot& r = saved.registers;
  for (uint32_t& reg : r.regs) c.U32(reg);
  for (uint16_t& selector : r.selectors) c.U16(selector);
  for (x86::SegmentCache& s : r.segs) TransferSegmentCache(c, s);
  c.U32(r.eip);
  uint32_t flags = r.eflags;
  c.U32(flags);
  r.eflags = (flags & x86::kDefinedFlags) | 2;
  c.U8(r.cpl);
  c.U8(r.modeSwitch);
  c.Flag(r.halted);
  c.Flag(saved.keyboardWait);
  c.Zeros(8);
  r.cpl &= 3;
}

// The INT 33h driver.
void TransferMouseDriver(StateCodec& c, Machine& m) {
  for (int32_t* value : {&m.mouseX, &m.mouseY, &m.mouseMinX, &m.mouseMaxX, &m.mouseMinY, &m.mouseMaxY}) {
    c.I32(*value);
  }
  uint8_t buttons = static_cast<uint8_t>(m.mouseButtons);
  c.U8(buttons);
  m.mouseButtons = buttons & 0x07;
  uint16_t cursorCounter = static_cast<uint16_t>(m.mouseCursorCount);
  c.U16(cursorCounter);
  m.mouseCursorCount = static_cast<int16_t>(cursorCounter);
  // Press records for the three buttons, then release records: count, x, y.
  for (int release = 0; release < 2; ++release) {
    for (int b = 0; b < 3; ++b) {
      c.U16(release ? m.mouseReleaseCount[b] : m.mousePressCount[b]);
      c.U16(release ? m.mouseReleaseX[b] : m.mousePressX[b]);
      c.U16(release ? m.mouseReleaseY[b] : m.mousePressY[b]);
    }
  }
  c.I32(m.mouseMickeysX);
  c.I32(m.mouseMickeysY);
  c.U32(m.mouseMickeyRatioX);
  c.U32(m.mouseMickeyRatioY);
  c.U32(m.mouseSpeedX);
  c.U32(m.mouseSpeedY);
  c.U32(m.mouseDoubleSpeed);
  auto mickeys = [](int32_t v) { return v >= -32768 && v <= 32767; };
  Check(mickeys(m.mouseMickeysX) && mickeys(m.mouseMickeysY), "mouse motion count");
  Check(m.mouseMickeyRatioX >= 1 && m.mouseMickeyRatioX <= 0xFFFF && m.mouseMickeyRatioY >= 1 &&
            m.mouseMickeyRatioY <= 0xFFFF,
        "mouse mickey ratio");
  Check(m.mouseSpeedX >= 1 && m.mouseSpeedX <= 100 && m.mouseSpeedY >= 1 && m.mouseSpeedY <= 100 &&
            m.mouseDoubleSpeed <= 0xFFFF,
        "mouse speed");
  c.U16(m.mouseCallMask);
  c.U16(m.mouseHandlerSegment);
  c.U16(m.mouseHandlerOffset);
  m.mouseCallMask &= 0x7F;
  // The event waiting for the handler: u16 mask, two zero bytes, i32
  // mickeys x and y.
  uint8_t pending = m.mousePendingValid ? 1 : 0;
  c.U8(pending);
  m.mousePendingValid = pending != 0;
  if (pending) {
    c.U16(m.mousePendingMask);
    c.Zeros(2);
    c.I32(m.mousePendingMickeysX);
    c.I32(m.mousePendingMickeysY);
    m.mousePendingMask &= 0x7F;
    Check(mickeys(m.mousePendingMickeysX) && mickeys(m.mousePendingMickeysY), "mouse event");
  } else if (c.Loading()) {
    m.mousePendingMask = 0;
    m.mousePendingMickeysX = m.mousePendingMickeysY = 0;
  }
  uint8_t saved = m.mouseSavedCpuValid ? 1 : 0;
  c.U8(saved);
  m.mouseSavedCpuValid = saved != 0;
  if (saved) {
    TransferSavedCpu(c, m.mouseSavedCpu);
  } else if (c.Loading()) {
    m.mouseSavedCpu = {};
  }
  c.Bool(m.mouseCallbackActive);
  c.U64(m.mouseCallbackCount);
  // The byte after the callback count carries the display page of
  // functions 1Dh and 1Eh; the driver keeps no times, so both time values
  // are written 0 and dropped.
  c.U8(m.mouseCrtPage);
  c.FixedF64(0.0);
  c.FixedF64(0.0);
}

// The 2D engine's control, status and image-transfer state. The format
// has room for a few words the engine does not keep: they are written 0
// and dropped.
void TransferEngine(StateCodec& c, VideoAdapter& v) {
  VideoAdapter::ImageTransfer& t = v.transfer;
  c.U16(v.subsystemControl);
  c.U8(v.interruptEnable);
  c.U8(v.interruptStatus);
  c.U16(v.register46E8);
  c.U8(v.readSelect);
  c.U16(v.lastCommand);
  c.Flag(t.active);
  c.Fixed8(0);
  c.U16(t.command);
  for (int32_t* w : {&t.x, &t.y, &t.width, &t.height, &t.pixelCounter, &t.xStep, &t.yStep}) c.I32(*w);
  c.U16(t.foregroundMix);
  c.U16(t.backgroundMix);
  c.U16(t.pixelControl);
  c.Fixed16(0);
  c.Flag(t.hostSelectsMix);
  c.U32(t.busWidth);
  c.Flag(t.byteSwap);
  c.U32(t.pendingHalf);
  c.U32(t.pendingHalfValid);
  c.I32(t.column);
  c.I32(t.row);
  c.U32(t.bytesPerPixel);
  c.U32(t.assemblyCount);
  c.U32(t.assemblyValue);
  for (int i = 0; i < 7; ++i) c.Fixed32(0);
  v.readSelect &= 0x0F;
  t.pendingHalfValid = t.pendingHalfValid != 0 ? 1 : 0;
  if (t.active) {
    // A transfer in flight resumes with the next datum; its position must
    // lie inside its rectangle.
    Check(t.width >= 1 && t.width <= 4096 && t.height >= 1 && t.height <= 4096 && t.x >= -2048 && t.x <= 2047 &&
              t.y >= -2048 && t.y <= 2047 && (t.xStep == 1 || t.xStep == -1) && (t.yStep == 1 || t.yStep == -1) &&
              t.column >= 0 && t.column < t.width && t.row >= 0 && t.row < t.height &&
              int64_t{t.pixelCounter} == int64_t{t.row} * t.width + t.column,
          "engine image transfer");
    Check((t.busWidth == 1 || t.busWidth == 2 || t.busWidth == 4) && t.bytesPerPixel >= 1 && t.bytesPerPixel <= 4 &&
              t.assemblyCount < 3,
          "engine image transfer");
  }
}

template <size_t N>
void TransferPalette(StateCodec& c, std::array<std::array<uint8_t, 3>, N>& palette) {
  c.Bytes(palette.data(), N * 3);
}

void TransferVideo(StateCodec& c, VideoAdapter& v) {
  c.U32(v.adapterType);
  Check(v.adapterType <= 3, "display adapter type");
  // The planes lie interleaved in memory and one after the other in the file.
  std::vector<uint8_t> planes(4 * kPlaneSize);
  if (!c.Loading()) {
    for (uint32_t p = 0; p < 4; ++p) {
      for (uint32_t i = 0; i < kPlaneSize; ++i) planes[p * kPlaneSize + i] = v.planes[(i << 2) | p];
    }
  }
  c.Bytes(planes.data(), planes.size());
  if (c.Loading()) {
    v.planes.resize(4 * kPlaneSize);
    for (uint32_t p = 0; p < 4; ++p) {
      for (uint32_t i = 0; i < kPlaneSize; ++i) v.planes[(i << 2) | p] = planes[p * kPlaneSize + i];
    }
    v.textBuffer.resize(kTextBufferSize);
    v.cgaBuffer.resize(kCgaBufferSize);
  }
  c.Bytes(v.textBuffer.data(), kTextBufferSize);
  c.Bytes(v.cgaBuffer.data(), kCgaBufferSize);
  c.Bytes(v.sr.data(), 256);
  c.Bytes(v.gr.data(), 256);
  c.Bytes(v.cr.data(), 256);
  c.Bytes(v.ar.data(), 32);
  TransferPalette(c, v.dac);
  c.U32(v.latches);
  for (uint8_t* b : {&v.srIndex, &v.grIndex, &v.crIndex, &v.arIndex, &v.arFlipFlop, &v.dacWriteIndex,
                     &v.dacWriteComponent, &v.dacReadIndex, &v.dacReadComponent, &v.burstOpen}) {
    c.U8(*b);
  }
  Check(v.dacWriteComponent <= 2 && v.dacReadComponent <= 2, "DAC component");
  Check(v.arIndex < 0x40, "attribute index");
  c.U32(v.burstCount);
  c.U8(v.burstFirstIndex);
  c.I32(v.burstLine);
  c.Flag(v.burstInVerticalBlank);
  c.U32(v.burstFrame);
  c.U32(v.frameCounter);
  c.Flag(v.lastRetraceBit);
  TransferPalette(c, v.topPalette);
  TransferPalette(c, v.bottomPalette);
  TransferPalette(c, v.lastPalette);
  c.Flag(v.topValid);
  c.Flag(v.bottomValid);
  c.Flag(v.lastValid);
  c.I32(v.splitLine);
  c.I32(v.lastBurstFrame);
  c.U32(v.lastBurstCount);
  TransferPalette(c, v.firstColourSet);
  TransferPalette(c, v.secondColourSet);
  TransferPalette(c, v.thirdColourSet);
  for (uint8_t* b : {&v.splitEnabled, &v.splitArmed, &v.splitPending, &v.splitStartSeen, &v.dacMask, &v.miscOutput,
                     &v.paletteAddressSource, &v.cgaMode, &v.cgaColour, &v.biosMode}) {
    c.U8(*b);
  }
  c.U16(v.cursorCell);
  for (uint32_t* w : {&v.columns, &v.rows, &v.charHeight, &v.width, &v.height, &v.pitch, &v.colours}) c.U32(*w);
  Check(v.columns >= 1 && v.columns <= 256 && v.rows >= 1 && v.rows <= 256 && v.charHeight >= 1 &&
            v.charHeight <= 32 && v.width <= 4096 && v.height <= 4096 && v.pitch <= kVramSize,
        "text or screen geometry");
  c.F64(v.lineAccumulator);
  c.F64(v.lineStepPerRead);
  Check(std::isfinite(v.lineAccumulator) && std::isfinite(v.lineStepPerRead), "retrace timing");
  c.Vector(v.vram, kVramLimit);
  Check(v.vram.size() == kVramSize, "video memory size");
  c.Flag(v.svgaActive);
  c.U16(v.bank);
  c.U16(v.vbeWindow);
  c.U32(v.logicalLineBytes);
  c.U32(v.displayStart);
  c.U16(v.vbeModeNumber);
  c.U8(v.svgaBiosMode);
  c.U8(v.bitsPerPixel);
  c.Flag(v.linearFlag);
  c.Flag(v.keepFlag);
  Check(v.bitsPerPixel == 4 || v.bitsPerPixel == 8 || v.bitsPerPixel == 15 || v.bitsPerPixel == 16 ||
            v.bitsPerPixel == 24 || v.bitsPerPixel == 32,
        "pixel depth");
  Check(v.logicalLineBytes <= kVramSize && v.displayStart < kVramSize, "display start or line length");
  c.Bytes(v.s3cr.data(), 256);
  c.Bytes(v.s3sr.data(), 256);
  c.U8(v.cr38Key);
  c.U8(v.cr39Key);
  c.U8(v.sr17ReadCounter);
  c.U32(v.startHighBits);
  c.U32(v.offsetHighBits);
  c.U8(v.cr31Bit3Clear);
  c.U8(v.enhancedRegisterAccess);
  c.U8(v.advancedFunctionControl);
  c.U32(v.linearBase);
  c.Flag(v.linearEnable);
  c.U16(v.pciCommand);
  c.U32(v.bar0Base);
  c.U32(v.bar0Raw);
  c.Flag(v.bar0Sizing);
  c.U32(v.romBar);
  c.Flag(v.romSizing);
  c.U8(v.interruptLine);
  c.U32(v.startRegister);
  c.U32(v.cursorForeground);
  c.U32(v.cursorBackground);
  c.U8(v.foregroundStackPointer);
  c.U8(v.backgroundStackPointer);
  Check(v.foregroundStackPointer <= 3 && v.backgroundStackPointer <= 3, "cursor colour stack pointer");
  if (c.Loading()) v.engineImage.assign(0x10000, 0);
  c.Bytes(v.engineImage.data(), 0x10000);
  c.Bytes(v.multifunction.data(), 32);
  TransferEngine(c, v);
  c.U64(v.statusReads);
  if (c.Loading()) v.InvalidateWritePlan();
}

// The Sound Blaster from its reset latch on. Every count and position is
// checked against the bounds the card itself keeps, so a file can hand it
// nothing it could not have made; the direct-output queue and the recording
// pace are host-side and start empty. The speaker tone is not in the file:
// the loader takes it from the timer and port 61h.
void TransferSoundBlaster(StateCodec& c, SoundBlaster& sb) {
  auto finite = [](double v, double bound) { return std::isfinite(v) && std::fabs(v) <= bound; };
  c.Bool(sb.resetLatch);
  c.Deque(sb.outputFifo, kQueueLimit, SoundBlaster::kOutputFifoCapacity);
  c.I32(sb.currentCommand);
  Check(sb.currentCommand >= -1 && sb.currentCommand <= 0xFF, "sound card command");
  c.Vector(sb.arguments, kQueueLimit);
  c.I32(sb.expectedArguments);
  Check(sb.expectedArguments >= 0 && sb.expectedArguments <= 2 &&
            sb.arguments.size() <= static_cast<size_t>(sb.expectedArguments),
        "sound card command");
  c.U32(sb.sampleRate);
  Check(sb.sampleRate >= 4000 && sb.sampleRate <= 45454, "sound card sample rate");
  c.U8(sb.timeConstant);
  c.Bool(sb.speakerEnabled);
  c.F64(sb.dacLevel);
  Check(finite(sb.dacLevel, 1.0), "sound card level");
  c.Bool(sb.playbackAutoInit);
  c.Bool(sb.exitAutoInit);
  c.U64(sb.playbackBlockLength);
  c.U64(sb.playbackRemaining);
  Check(sb.playbackBlockLength <= SoundBlaster::kLongestBlock && sb.playbackRemaining <= SoundBlaster::kLongestBlock,
        "sound card block");
  c.Bool(sb.playbackActive);
  c.Bool(sb.dmaPaused);
  c.Bool(sb.playbackHighSpeed);
  c.Bool(sb.recordingActive);
  c.Bool(sb.recordingAutoInit);
  c.Bool(sb.recordingHighSpeed);
  c.U64(sb.recordingRemaining);
  c.U64(sb.recordingBlockLength);
  Check(sb.recordingRemaining <= SoundBlaster::kLongestBlock && sb.recordingBlockLength <= SoundBlaster::kLongestBlock,
        "sound card block");
  c.U64(sb.recordedBytes);
  c.U64(sb.recordingStarts);
  c.U64(sb.e2Commands);
  c.U64(sb.e2Bytes);
  c.U32(sb.irqLine);
  c.U32(sb.raisedLine);
  c.U32(sb.dmaChannel);
  Check(sb.irqLine < 8 && sb.raisedLine < 8 && sb.dmaChannel < 4, "sound card resource");
  c.Vector(sb.fetchBuffer, kIdeBufferLimit);
  Check(sb.fetchBuffer.size() <= SoundBlaster::kFetchBufferBytes, "sound card buffer");
  c.U64(sb.fetchPosition);
  Check(sb.fetchPosition <= sb.fetchBuffer.size(), "sound card buffer");
  c.F64(sb.resamplePhase);
  c.F64(sb.currentLeft);
  c.F64(sb.currentRight);
  Check(finite(sb.resamplePhase, 2.0) && sb.resamplePhase >= 0 && finite(sb.currentLeft, 1.0) &&
            finite(sb.currentRight, 1.0),
        "sound card sample");
  uint32_t toggle = sb.stereoToggle ? 1 : 0;
  c.U32(toggle);
  sb.stereoToggle = toggle != 0;
  c.Bool(sb.stereoInput);
  c.I64(sb.silenceRemaining);
  Check(sb.silenceRemaining >= 0 && sb.silenceRemaining <= static_cast<int64_t>(SoundBlaster::kLongestBlock),
        "sound card silence");
  c.Bool(sb.irqPending);
  c.U8(sb.testRegister);
  c.U64(sb.commandsExecuted);
  c.U64(sb.playbackBytes);
  c.U64(sb.irqsRaised);
  c.U8(sb.mixerIndex);
  c.Bytes(sb.mixer, sizeof(sb.mixer));
  c.U64(sb.mixerReads);
  c.U64(sb.mixerWrites);
  c.U64(sb.stereoPairs);
  c.U64(sb.midiBytes);
  c.U8(sb.lastCommand);
  for (uint32_t& count : sb.commandCounts) c.U32(count);
  c.U64(sb.resetWrites);
  c.U64(sb.resetCompletions);
  c.U64(sb.dataReads);
  c.U64(sb.readStatusReads);
  c.U64(sb.writeStatusReads);
  c.U64(sb.commandWrites);
  c.U64(sb.forcedInterrupts);
  for (uint32_t& count : sb.portReads) c.U32(count);
  for (uint32_t& count : sb.portWrites) c.U32(count);

  OplState& opl = sb.opl;
  c.Bytes(opl.registers, sizeof(opl.registers));
  c.U8(opl.addressLatch[0]);
  c.U8(opl.addressLatch[1]);
  for (double& v : opl.phase) {
    c.F64(v);
    Check(finite(v, 1e6), "synthesizer phase");
  }
  for (double& v : opl.level) {
    c.F64(v);
    Check(std::isfinite(v) && v >= 0 && v <= 1.0, "synthesizer level");
  }
  for (uint8_t& v : opl.stage) {
    c.U8(v);
    Check(v <= kOplRelease, "synthesizer stage");
  }
  for (uint8_t& v : opl.keyOn) c.Flag(v);
  for (double& v : opl.feedbackLast) {
    c.F64(v);
    Check(finite(v, 1.0), "synthesizer feedback");
  }
  for (double& v : opl.feedbackPrevious) {
    c.F64(v);
    Check(finite(v, 1.0), "synthesizer feedback");
  }
  c.U8(opl.timer1Value);
  c.U8(opl.timer2Value);
  c.U8(opl.timerControl);
  c.U8(opl.statusFlags);
  c.U64(opl.timer1Reads);
  c.U64(opl.timer2Reads);
  c.U64(opl.statusReads);
  c.U64(opl.registerWrites);
  c.U64(opl.bank1Writes);
  c.U64(opl.modeWrites);
  c.U64(opl.keyOnEvents);
  if (c.Loading()) {
    sb.dacQueue.clear();
    sb.recordingOwed = 0;
  }
}

}  // namespace

// Sections 2 to 15: everything after the header and the disk records.
void Machine::TransferState(StateCodec& c) {
  const int64_t now = clock->NowNs();
  // Section 2: guest RAM, read straight into the machine's buffer.
  if (!c.Loading()) {
    c.writer->WriteU64(ram.size());
    c.writer->WriteRawBytes(ram.data(), ram.size());
  } else {
    const uint64_t count = c.reader->ReadU64();
    if (count > kRamLimit) Refuse("Save state vector is invalid.");
    if (count != ram.size()) Refuse("Save state RAM size does not match its configuration.");
    // RAM is cleared by handing its pages back and then only the pages that
    // hold something are written, so the pages the guest never wrote stay
    // with the host instead of being filled with the zeros the file holds.
    ram.Zero();
    uint8_t page[4096];
    for (uint64_t offset = 0; offset < count; offset += sizeof page) {
      const size_t bytes = static_cast<size_t>(std::min<uint64_t>(sizeof page, count - offset));
      c.reader->ReadRawBytes(page, bytes);
      if (std::any_of(page, page + bytes, [](uint8_t b) { return b != 0; })) {
        std::memcpy(ram.data() + offset, page, bytes);
      }
    }
  }

  TransferCpu(c, cpu);

  // Section 4: keyboard path.
  c.Deque(biosKeyQueue, kQueueLimit, kBiosKeyQueueCapacity);
  c.Deque(kbcOutputQueue, kQueueLimit, kScanCodeQueueCapacity);
  c.Deque(kbcReplyQueue, kQueueLimit, kReplyQueueCapacity);
  c.U8(port61Value);
  c.U8(refreshToggle);
  c.U8(kbcCommandByte);
  c.U8(kbcOutputPort);
  c.Bool(kbcAwaitOutputPort);
  c.Bool(kbcAwaitCommandByte);
  c.Bool(a20Enabled);
  // The processor drops its host pages once the load is done, for the A20
  // gate here and for the shadow RAM map of section 15.
  if (c.Loading()) ++memoryMapGeneration;
  refreshToggle &= 0x10;

  // Section 5: texts.
  c.Wide(statusText);
  c.Wide(bootText);

  // Section 6: board and BIOS state.
  c.Bool(lastBootFromFloppy);
  c.Bytes(int13Status.data(), 3);
  c.U8(floppyDiskChanged);
  c.U8(fdcDor);
  c.Vector(fdcCommandBytes, kFloppyLimit);
  c.Deque(fdcResults, kFloppyLimit, 16);
  uint8_t expected = static_cast<uint8_t>(fdcExpectedLength);
  c.U8(expected);
  fdcExpectedLength = expected;
  Check(expected <= 9 && (fdcCommandBytes.empty() || fdcCommandBytes.size() < expected), "floppy command");
  c.U64(fdcReadTrackCount);
  // The counter the format reserves carries the drives' present cylinders
  // and their pending sense status.
  uint64_t heads = 0;
  for (int i = 0; i < 4; ++i) heads |= uint64_t{fdcCylinder[i]} << (8 * i) | uint64_t{fdcSenseStatus[i]} << (32 + 8 * i);
  c.U64(heads);
  for (int i = 0; i < 4; ++i) {
    fdcCylinder[i] = static_cast<uint8_t>(heads >> (8 * i));
    fdcSenseStatus[i] = static_cast<uint8_t>(heads >> (32 + 8 * i));
  }
  c.U8(cmosIndex);
  cmosIndex &= 0x7F;
  c.U32(pciAddress);
  uint32_t vector = lastBiosVector.load();
  c.U32(vector);
  uint64_t services = biosServiceCount.load();
  c.U64(services);
  uint64_t counters[16];
  for (int i = 0; i < 16; ++i) counters[i] = irqCounters[i].load();
  for (uint64_t& counter : counters) c.U64(counter);
  bool restart = softRestartPending.load();
  c.Bool(restart);
  c.String(softRestartReason);
  if (c.Loading()) {
    lastBiosVector.store(vector);
    biosServiceCount.store(services);
    for (int i = 0; i < 16; ++i) irqCounters[i].store(counters[i]);
    softRestartPending.store(restart);
  }
  uint32_t parked = static_cast<uint32_t>(parkedTrapVector);
  c.U32(parked);
  Check(parked == 0xFFFFFFFFu || parked <= 0xFF, "parked interrupt vector");
  parkedTrapVector = parked == 0xFFFFFFFFu ? -1 : static_cast<int>(parked);
  c.Bool(keyboardWaitActive);
  // A waiting INT 16h read keeps its frame on the guest stack now: the
  // stashed key and the interrupted frame are written cleared and ignored.
  c.EmptyOptional(2);
  c.Zeros(10);
  std::optional<uint32_t> tick;
  if (lastTickValid) tick = lastTickValue;
  if (c.Loading()) {
    tick = c.reader->ReadOptional<uint32_t>();
    lastTickValid = tick.has_value();
    lastTickValue = tick.value_or(0);
    ResetPeriodicInterrupts();
  } else {
    c.writer->WriteOptional(tick);
  }
  c.U16(hostBridgeCommand);
  c.U8(hostBridgeLatency);
  c.U16(isaBridgeCommand);
  c.U8(isaBridgeLatency);
  c.Deque(uartRxFifo, kQueueLimit, kUartFifoCapacity);
  TransferSerialMouse(c, *this);
  TransferMouseDriver(c, *this);
  c.U8(dacWidthBits);
  Check(dacWidthBits == 6 || dacWidthBits == 8, "DAC width");
  c.U16(vbeStartX);
  c.U64(vbePortWrites);
  c.U8(cursorStartLine);
  c.U8(cursorEndLine);
  if (c.Loading()) cursorShape = static_cast<uint16_t>(cursorStartLine << 8 | cursorEndLine);

  TransferDma(c, dma);
  TransferPic(c, pic.master);
  TransferPic(c, pic.slave);
  if (c.Loading()) interruptPending.store(pic.HasPending() ? 1 : 0, std::memory_order_release);
  TransferPit(c, pit, now);
  TransferIde(c, ide);
  TransferVideo(c, video);
  TransferSoundBlaster(c, soundBlaster);
  if (c.Loading()) soundBlaster.opl.timerStart[0] = soundBlaster.opl.timerStart[1] = now;

  // Section 13: the statistics counters but the twelfth.
  for (int i = 0; i < kStatCounterCount; ++i) {
    if (i != kStatPlanarStringBytes) c.U64(statCounters[i]);
  }

  // Section 14, which older files end without: the CMOS memory the guest
  // wrote and whether the pending restart is the board's reset line. A
  // file without it loads with the configuration bytes as the machine
  // computes them and any pending restart as a plain boot.
  if (c.Loading() && c.reader->Remaining() == 0) {
    cmosWritten.fill(false);
    boardResetPending = false;
    shadowRam.Reset();
    return;
  }
  c.Bytes(cmosBytes.data(), cmosBytes.size());
  for (bool& written : cmosWritten) c.Bool(written);
  c.Bool(boardResetPending);
  if (c.Loading()) boardResetPending = boardResetPending && softRestartPending.load();

  // Section 15, which older files end without: the host bridge's shadow RAM
  // attribute registers 59h-5Fh as written. A file without it loads with
  // shadow RAM off everywhere, as those machines had none.
  auto shadowRegisters = shadowRam.Registers();
  if (c.Loading() && c.reader->Remaining() == 0) {
    shadowRegisters.fill(0);
  } else {
    c.Bytes(shadowRegisters.data(), shadowRegisters.size());
  }
  if (c.Loading()) shadowRam.Restore(shadowRegisters);
}

namespace {

// A disk's name in a message: the name it was given, or what it is.
std::string DiskNameForMessage(const std::wstring& displayName) {
  return displayName.empty() ? "A disk held in memory" : "The disk " + WideToUtf8(displayName);
}

}  // namespace

std::string EmbeddedDiskRefusal(const std::wstring& displayName, uint64_t bytes) {
  if (bytes <= kLargestEmbeddedDisk) return {};
  return DiskNameForMessage(displayName) + " is larger than a save state can embed (512 MiB).";
}

std::string StateDiskRefusal(BlockDevice& device) {
  if (!device.Path().empty()) return {};
  const auto* memory = dynamic_cast<const MemoryBlockDevice*>(&device);
  if (!memory) return "This mounted block-device type cannot be saved.";
  return EmbeddedDiskRefusal(device.DisplayName(), memory->Bytes().size());
}

void WriteBlockDeviceRecord(SaveStateWriter& writer, const std::shared_ptr<BlockDevice>& device) {
  if (!device) {
    writer.WriteU8(0);
    return;
  }
  if (const std::string refusal = StateDiskRefusal(*device); !refusal.empty()) throw std::runtime_error(refusal);
  const std::wstring path = device->Path();
  const auto* memory = dynamic_cast<const MemoryBlockDevice*>(device.get());
  writer.WriteU8(path.empty() ? 2 : 1);
  WriteStateWideString(writer, path);
  WriteStateWideString(writer, device->DisplayName());
  writer.WriteU8(device->IsReadOnly() ? 1 : 0);
  writer.WriteU64(device->SectorCount());
  if (path.empty()) writer.WriteVector(memory->Bytes());
}

BlockDeviceRecord ReadBlockDeviceRecord(SaveStateReader& reader) {
  BlockDeviceRecord record;
  record.type = reader.ReadU8();
  if (record.type == 0) return record;
  if (record.type != 1 && record.type != 2) Refuse("Save state contains an unknown disk type.");
  record.path = ReadStateWideString(reader, kTextLimit);
  record.displayName = ReadStateWideString(reader, kTextLimit);
  record.readOnly = reader.ReadU8() != 0;
  record.sectorCount = reader.ReadU64();
  if (record.type == 2) {
    // The image's length is looked at before anything is allocated for it,
    // so that a disk too large to load is named as such.
    const uint64_t lengthAt = reader.position;
    const uint64_t length = reader.ReadU64();
    reader.position = lengthAt;
    if (length > kLargestEmbeddedDisk) {
      throw std::runtime_error(DiskNameForMessage(record.displayName) +
                               " in this save state is larger than a save state can embed (512 MiB).");
    }
    record.image = reader.ReadVector(kLargestEmbeddedDisk);
  }
  return record;
}

namespace {

// A save state may name any file, local or on a network share, but never a
// device, pipe or folder: those are refused before anything opens them. A
// path the host cannot look at is left to the disk image's own open, which
// says what went wrong.
void RequireOrdinaryFile(const std::wstring& path) {
  bool ordinary = ClassifyHostPath(path) != HostPathKind::kDevice;
  if (ordinary) {
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    ordinary = ec || !std::filesystem::exists(status) || status.type() == std::filesystem::file_type::regular;
  }
  if (!ordinary) throw std::runtime_error("The saved disk image is not an ordinary file: " + WideToUtf8(path));
}

// The file given to a load must be an ordinary file: a folder (which some
// hosts open as a stream of no end) or a device is named for what it is
// before anything reads from it. A path the host cannot look at is left to
// the open, which says what went wrong.
void RequireStateFile(const std::wstring& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  const auto type = ec ? std::filesystem::file_type::not_found : status.type();
  if (type == std::filesystem::file_type::directory) {
    throw std::runtime_error(WideToUtf8(path) + " is a folder, not a save-state file.");
  }
  const bool device = ClassifyHostPath(path) == HostPathKind::kDevice;
  if (device || (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular)) {
    throw std::runtime_error(WideToUtf8(path) + " is not an ordinary file, so it is no save-state file.");
  }
}

}  // namespace

std::shared_ptr<BlockDevice> RestoreBlockDevice(BlockDeviceRecord& record,
                                                const std::shared_ptr<BlockDevice>& mounted) {
  if (record.type == 0) return nullptr;
  if (record.type == 2) {
    if (record.image.size() % kSectorSize != 0 || record.image.size() / kSectorSize != record.sectorCount) {
      Refuse("Embedded mapped-folder disk is invalid.");
    }
    return std::make_shared<MemoryBlockDevice>(std::move(record.image), std::move(record.displayName),
                                               record.readOnly);
  }
  if (mounted && mounted->Path() == record.path && mounted->SectorCount() == record.sectorCount &&
      mounted->IsReadOnly() == record.readOnly) {
    return mounted;
  }
  RequireOrdinaryFile(record.path);
  auto device = std::make_shared<FileBlockDevice>(record.path, record.readOnly);
  if (device->SectorCount() != record.sectorCount) {
    throw std::runtime_error("Disk image size no longer matches the saved session: " + WideToUtf8(record.path));
  }
  return device;
}

bool Machine::SaveState(const std::wstring& path, std::wstring& error) {
  const bool wasRunning = running.load();
  const bool wasPaused = pauseRequested.load();
  const bool resume = wasRunning && !wasPaused;
  try {
    if (wasRunning) SetPaused(true);
    SaveStateWriter writer;
    // Room for RAM, the devices and the disks the state carries whole, so
    // the image is not moved while it grows (a disk it cannot carry is
    // refused below, and no room is taken for it).
    size_t reserve = ram.size() + (16u << 20);
    for (const std::shared_ptr<BlockDevice>& disk : {floppyA, diskC, diskD}) {
      const auto* memory = dynamic_cast<const MemoryBlockDevice*>(disk.get());
      if (memory && memory->Bytes().size() <= kLargestEmbeddedDisk) reserve += memory->Bytes().size();
    }
    writer.bytes.reserve(reserve);
    writer.WriteRawBytes(kStateMagic, sizeof kStateMagic);
    writer.WriteU32(kCoreRevision);
    writer.WriteU8(wasRunning ? 1 : 0);
    writer.WriteU8(wasPaused ? 1 : 0);
    writer.WriteU32(ramMegabytes);
    writer.WriteU32(video.adapterType);
    writer.WriteF64(cpuMegahertz.load());
    WriteBlockDeviceRecord(writer, floppyA);
    WriteBlockDeviceRecord(writer, diskC);
    WriteBlockDeviceRecord(writer, diskD);
    {
      std::lock_guard<MachineMutex> machineGuard(machineLock);
      std::lock_guard<std::mutex> keyboardGuard(keyboardLock);
      std::lock_guard<std::mutex> statusGuard(statusLock);
      StateCodec codec(writer);
      TransferState(codec);
    }
    writer.WriteU64(HashStateBytes(writer.bytes.data(), writer.bytes.size()));

    // The image goes to a side file first; only a complete, closed file
    // replaces the target, so a failed write never costs a good save.
    const std::wstring temporary = path + L".tmp";
    {
      // The messages name the file asked for and give the host's reason;
      // the side file is the writer's own affair.
      platform::File out;
      if (!out.Open(temporary, platform::OpenMode::kCreate)) {
        throw std::runtime_error("Cannot create save-state file " + WideToUtf8(path) + ": " +
                                 WideToUtf8(WindowsErrorText(out.LastError())));
      }
      const bool written = out.WriteAt(0, writer.bytes.data(), writer.bytes.size()) && out.Flush();
      const uint32_t writeError = out.LastError();
      const bool closed = out.Close();
      if (!written || !closed) {
        // A cut-off side file must not stay behind to be taken for a state.
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(temporary), ec);
        throw std::runtime_error("Could not write complete save-state file " + WideToUtf8(path) + ": " +
                                 WideToUtf8(WindowsErrorText(written ? out.LastError() : writeError)));
      }
    }
    std::wstring moveError;
    if (!platform::MoveFileReplacing(temporary, path, moveError)) {
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(temporary), ec);
      throw std::runtime_error("Could not finalize save-state file: " + WideToUtf8(moveError));
    }
    if (resume) SetPaused(false);
    return true;
  } catch (const std::exception& e) {
    if (resume) SetPaused(false);
    error = L"Save state failed: " + Utf8ToWide(e.what());
    return false;
  }
}

std::vector<std::wstring> ChangedDiskImages(std::span<const BlockDeviceRecord> records, int64_t stateWriteTime) {
  std::vector<std::wstring> changed;
  for (const BlockDeviceRecord& record : records) {
    if (record.type != 1 || std::find(changed.begin(), changed.end(), record.path) != changed.end()) continue;
    // Equal times are no change: a guest write just before the save and the
    // state file may share one tick of a coarse file-system clock, and the
    // machine writes nothing between its pause and the state file.
    int64_t imageWriteTime = 0;
    if (platform::GetFileWriteTime(record.path, imageWriteTime) && imageWriteTime > stateWriteTime) {
      changed.push_back(record.path);
    }
  }
  return changed;
}

std::wstring ChangedDiskWarning(const std::wstring& image) {
  return image + L" changed after this state was saved; loading may damage it.";
}

bool Machine::LoadState(const std::wstring& path, std::wstring& error) { return LoadState(path, error, {}); }

bool Machine::LoadState(const std::wstring& path, std::wstring& error, const ChangedDisksQuestion& askChangedDisks) {
  bool machineChanged = false;
  try {
    // Disk images are compared with the state file's time as it was when
    // the file was read.
    int64_t stateWriteTime = 0;
    const bool stateTimeKnown = platform::GetFileWriteTime(path, stateWriteTime);
    RequireStateFile(path);
    std::vector<uint8_t> file;
    {
      platform::File in;
      auto cannotRead = [&] {
        throw std::runtime_error("Cannot open save-state file " + WideToUtf8(path) + ": " +
                                 WideToUtf8(WindowsErrorText(in.LastError())));
      };
      uint64_t length = 0;
      if (!in.Open(path, platform::OpenMode::kRead) || !in.Size(length)) cannotRead();
      // The largest file the format can hold (three embedded disks at their
      // limit, RAM, VRAM and the IDE buffers) stays below this; anything
      // bigger is refused before it is read into memory.
      if (length > kLargestStateFile) Refuse("Save-state file is too large.");
      file.resize(static_cast<size_t>(length));
      if (length != 0 && !in.ReadAt(0, file.data(), file.size())) cannotRead();
    }
    // What the file is comes before whether it is whole: a file that does
    // not begin with the magic (one too short to hold it included) is some
    // other file, whatever its length; one that does but cannot hold the
    // revision and the hash as well is a cut-off state.
    if (file.size() < sizeof kStateMagic || std::memcmp(file.data(), kStateMagic, sizeof kStateMagic) != 0) {
      Refuse("Not a QEL 486 save-state file.");
    }
    if (file.size() < 20) Refuse("Save-state file is too small.");
    SaveStateReader reader(file.data(), file.size() - 8);
    reader.position = sizeof kStateMagic;
    if (reader.ReadU32() != kCoreRevision) Refuse("Save state belongs to a different QEL 486 core revision.");
    const size_t payload = file.size() - 8;
    uint64_t stored = 0;
    for (int i = 0; i < 8; ++i) stored |= uint64_t{file[payload + i]} << (8 * i);
    if (HashStateBytes(file.data(), payload) != stored) {
      Refuse("Save-state checksum failed; the file is damaged or incomplete.");
    }
    const bool savedRunning = reader.ReadU8() != 0;
    const bool savedPaused = reader.ReadU8() != 0;
    const uint32_t savedRam = reader.ReadU32();
    const uint32_t savedAdapter = reader.ReadU32();
    const double savedMegahertz = reader.ReadF64();
    if (!IsSupportedRamSize(savedRam)) Refuse("Save state contains an invalid RAM configuration.");
    Check(savedAdapter <= 3, "display adapter type");
    Check(std::isfinite(savedMegahertz) && (savedMegahertz <= 0.0 || (savedMegahertz >= 0.25 && savedMegahertz <= 100.0)),
          "processor speed");
    BlockDeviceRecord records[3] = {ReadBlockDeviceRecord(reader), ReadBlockDeviceRecord(reader),
                                    ReadBlockDeviceRecord(reader)};
    const uint64_t sectionsStart = reader.position;

    // Every remaining field is proven on a scratch machine before this one
    // changes.
    {
      auto scratch = std::make_unique<Machine>(savedRam);
      scratch->ram.assign(static_cast<size_t>(savedRam) * kMegabyte, 0);
      StateCodec codec(reader);
      scratch->TransferState(codec);
      if (reader.Remaining() != 0) Refuse("Save state contains unexpected trailing payload data.");
    }
    std::shared_ptr<BlockDevice> devices[3] = {RestoreBlockDevice(records[0], floppyA),
                                               RestoreBlockDevice(records[1], diskC),
                                               RestoreBlockDevice(records[2], diskD)};
    if (stateTimeKnown && askChangedDisks) {
      const std::vector<std::wstring> changed = ChangedDiskImages(records, stateWriteTime);
      if (!changed.empty() && !askChangedDisks(changed)) {
        error.clear();
        return false;
      }
    }

    // The file is sound: from here on the machine takes its state.
    machineChanged = true;
    StopThread();
    soundBlaster.CloseAudioOutput();
    ramMegabytes = savedRam;
    ram.assign(static_cast<size_t>(savedRam) * kMegabyte, 0);
    cpuMegahertz.store(savedMegahertz);
    floppyA = std::move(devices[0]);
    diskC = std::move(devices[1]);
    diskD = std::move(devices[2]);
    reader.position = sectionsStart;
    {
      StateCodec codec(reader);
      TransferState(codec);
    }
    ide.drives[0].device = diskC;
    ide.drives[1].device = diskD;
    InstallIdeIrq();
    gamePortStampCycles = cpu.cycles;
    gamePortReads = 0;
    UpdateSpeakerGate();
    ne2000.Reset();
    hostNat.Reset();
    soundBlaster.OpenAudioOutput();
    pauseAcknowledged.store(false);
    // A state holds no freezes: the user's own go on acting on the loaded
    // memory, those outside it are dropped.
    rebuilds.fetch_add(1);
    ReapplyFreezes();
    pageActivity.assign((ram.size() + 4095) / 4096, PageActivity{});
    ResetPageActivity();
    ResetCallTrace();
    if (savedRunning && savedPaused) {
      StartThreadPaused();
    } else if (savedRunning) {
      pauseRequested.store(false);
      StartThread();
    } else {
      stopRequested.store(true);
      pauseRequested.store(false);
    }
    return true;
  } catch (const std::exception& e) {
    // Before the commit nothing of the machine has changed; a failure after
    // it (only the host can cause one) leaves it stopped.
    if (machineChanged) StopThread();
    error = L"Load state failed: " + Utf8ToWide(e.what());
    return false;
  }
}

}  // namespace qel
