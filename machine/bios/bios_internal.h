// Shared pieces of the BIOS performed in host code: the fixed addresses of
// the memory layout it builds, the list of vectors it serves, and small
// helpers through which every service reads and writes the processor's
// registers and the guest's memory.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/machine.h"

namespace qel::bios {

constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint32_t kBiosBase = 0xF0000;
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTrapEntryBase = 0x0100;
constexpr uint16_t kMasterEoiStub = 0x0900;
constexpr uint16_t kSlaveEoiStub = 0x0910;
constexpr uint16_t kDummyIretStub = 0x0920;  // one IRET for vectors nobody serves
constexpr uint16_t kTimerEoiReturn = 0x0E00;
constexpr uint16_t kKeyboardInterceptReturn = 0x0E10;  // where a guest INT 15h 4Fh hook returns to INT 09h
constexpr uint16_t kPauseLoop = 0x0E20;                // where INT 09h waits out a Pause (with HLT)
constexpr uint16_t kPauseLoopV86 = 0x0E40;             // the same under a monitor, which HLT would stop
constexpr uint16_t kMouseCallbackReturn = 0x0F00;
constexpr uint16_t kConfigTable = 0x0800;
constexpr uint16_t kFont8x8Offset = 0x4000;
constexpr uint16_t kFont8x14Offset = 0x4800;
constexpr uint16_t kFont8x16Offset = 0x5800;
constexpr uint16_t kVbeData = 0x7000;
constexpr uint16_t kDisketteTable = 0xEFC7;
constexpr uint16_t kResetJump = 0xFFF0;
constexpr uint16_t kBiosDate = 0xFFF5;  // "MM/DD/YY"
constexpr uint16_t kModelByte = 0xFFFE;
constexpr uint8_t kModelAt = 0xFC;

// The BIOS data area, by physical address.
constexpr uint32_t kBdaSerialPorts = 0x400;
constexpr uint32_t kBdaEquipment = 0x410;
constexpr uint32_t kBdaMemorySize = 0x413;
constexpr uint32_t kBdaShiftFlags1 = 0x417;
constexpr uint32_t kBdaShiftFlags2 = 0x418;
constexpr uint32_t kBdaKeyHead = 0x41A;
constexpr uint32_t kBdaKeyTail = 0x41C;
constexpr uint32_t kBdaVideoMode = 0x449;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaPageSize = 0x44C;
constexpr uint32_t kBdaPageStart = 0x44E;
constexpr uint32_t kBdaActivePage = 0x462;
constexpr uint32_t kBdaCrtcPort = 0x463;
constexpr uint32_t kBdaTickCount = 0x46C;
constexpr uint32_t kBdaMidnightFlag = 0x470;
constexpr uint32_t kBdaBreakFlag = 0x471;  // bit 7: Ctrl+Break was pressed
constexpr uint32_t kBdaResetFlag = 0x472;  // 1234h: the restart is a warm one
constexpr uint32_t kBdaHardDiskCount = 0x475;
constexpr uint32_t kBdaKeyBufferStart = 0x480;
constexpr uint32_t kBdaKeyBufferEnd = 0x482;
constexpr uint32_t kBdaRows = 0x484;
constexpr uint32_t kBdaCharHeight = 0x485;
constexpr uint32_t kBdaVideoControl = 0x487;
constexpr uint32_t kBdaKeyboardFlags3 = 0x496;
constexpr uint32_t kBdaKeyboardFlags4 = 0x497;

// Shift flags 1 (0417h); shift flags 2 (0418h) use the lock bits to mean
// "held" and bit 7 for a held Insert.
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kInsert = 0x80;
// Shift flags 2 (0418h) bit 3: INT 09h holds the machine for Pause.
constexpr uint8_t kPaused = 0x08;
// 0471h bit 7 and the warm-start word at 0472h.
constexpr uint8_t kBreakPressed = 0x80;
constexpr uint16_t kWarmStart = 0x1234;
// Keyboard flags 3 (0496h): the prefix bytes of the code being assembled,
// and the kind of keyboard, which start-up sets and INT 09h leaves alone.
constexpr uint8_t kPrefixE1 = 0x01;
constexpr uint8_t kPrefixE0 = 0x02;
constexpr uint8_t kEnhancedKeyboard = 0x10;  // a 101/102-key keyboard is installed
// Keyboard flags 4 (0497h): what the keyboard answered to the last command.
constexpr uint8_t kKeyboardAcknowledged = 0x10;
constexpr uint8_t kKeyboardResendRequested = 0x20;

// INT 09h's wait for the end of a pause, entered with the interrupt's frame
// on the stack: end of interrupt, DS on the BIOS data area, then with
// interrupts enabled HLT until bit 3 of 0418h is clear, and IRET. Under a
// monitor HLT would trap to it, so that copy spins on a NOP instead.
constexpr std::array<uint8_t, 23> kPauseLoopCode = {
    0x50, 0xB0, 0x20, 0xE6, 0x20,              // push ax; mov al, 20h; out 20h, al
    0x1E, 0xB8, 0x40, 0x00, 0x8E, 0xD8,        // push ds; mov ax, 0040h; mov ds, ax
    0xFB, 0xF4,                                // sti; hlt
    0xF6, 0x06, 0x18, 0x00, 0x08, 0x75, 0xF8,  // test byte [0018h], 08h; jnz hlt
    0x1F, 0x58, 0xCF};                         // pop ds; pop ax; iret
constexpr std::array<uint8_t, 23> kPauseLoopV86Code = [] {
  std::array<uint8_t, 23> code = kPauseLoopCode;
  code[12] = 0x90;
  return code;
}();

// The keyboard ring as start-up lays it: 16 word slots at 40:1E-40:3D, one
// of which always stays free, so it holds 15 keys.
constexpr uint16_t kDefaultKeyBufferStart = 0x001E;
constexpr uint16_t kDefaultKeyBufferEnd = 0x003E;

// One timer day: the count wraps to 0 when it reaches this value.
constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr std::array<uint8_t, 17> kHostServicedVectors = {0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                                          0x17, 0x18, 0x19, 0x1A, 0x1C, 0x33, 0x76, 0x77};

constexpr bool IsServicedVector(uint32_t vector) {
  for (uint8_t v : kHostServicedVectors) {
    if (v == vector) return true;
  }
  return false;
}

constexpr uint16_t TrapEntry(uint32_t vector) { return static_cast<uint16_t>(kTrapEntryBase + 4 * vector); }

// EFLAGS bits the services read or set.
constexpr uint32_t kCarryFlag = 0x0001;
constexpr uint32_t kZeroFlag = 0x0040;
constexpr uint32_t kTrapFlag = 0x0100;
constexpr uint32_t kInterruptFlag = 0x0200;
constexpr uint32_t kVmFlag = 0x00020000;

// Register access with the processor's numbering (x86::RegisterIndex for
// 16 and 32 bits; 0-3 low and 4-7 high bytes for 8 bits).
inline uint16_t Reg16(const x86::Cpu& cpu, int index) { return static_cast<uint16_t>(cpu.regs[index]); }
inline void SetReg16(x86::Cpu& cpu, int index, uint16_t value) {
  cpu.regs[index] = (cpu.regs[index] & 0xFFFF0000u) | value;
}
// The low word of a 32-bit register.
inline void SetWord(uint32_t& r, uint16_t v) { r = (r & ~0xFFFFu) | v; }

inline uint8_t Reg8(const x86::Cpu& cpu, int index) {
  return index < 4 ? static_cast<uint8_t>(cpu.regs[index]) : static_cast<uint8_t>(cpu.regs[index - 4] >> 8);
}
inline void SetReg8(x86::Cpu& cpu, int index, uint8_t value) {
  if (index < 4) {
    cpu.regs[index] = (cpu.regs[index] & 0xFFFFFF00u) | value;
  } else {
    cpu.regs[index - 4] = (cpu.regs[index - 4] & 0xFFFF00FFu) | (uint32_t{value} << 8);
  }
}
enum Reg8Index : int { kAl = 0, kCl = 1, kDl = 2, kBl = 3, kAh = 4, kCh = 5, kDh = 6, kBh = 7 };

inline void SetFlag(x86::Cpu& cpu, uint32_t flag, bool on) {
  cpu.eflags = on ? (cpu.eflags | flag) : (cpu.eflags & ~flag);
}

inline bool IsRealMode(const x86::Cpu& cpu) { return (cpu.cr0 & 1u) == 0; }
inline bool IsVirtual8086(const x86::Cpu& cpu) { return (cpu.cr0 & 1u) != 0 && (cpu.eflags & kVmFlag) != 0; }
inline uint16_t CurrentIp(const x86::Cpu& cpu) { return static_cast<uint16_t>(cpu.eip); }
// CS:IP is the vector's own BIOS entry: the service was reached through the
// trap, with the caller's IRET frame on the stack.
inline bool AtTrapEntry(const x86::Cpu& cpu, int vector) {
  return cpu.selectors[x86::kCs] == kBiosSegment && CurrentIp(cpu) == TrapEntry(static_cast<uint32_t>(vector));
}

uint8_t ToBcd(int value);

// A make code turned into the BIOS key word (0 for none) under the shift
// flags of 0417h; extended is the E0h prefix.
uint16_t TranslateScanCode(uint8_t scan, uint8_t shiftFlags, bool extended);
// The keyboard state INT 09h keeps in the BIOS data area (0417h, 0418h,
// 0496h).
struct KeyboardFlags {
  uint8_t shift1 = 0;
  uint8_t shift2 = 0;
  uint8_t prefixes = 0;
  // What the last byte stepped makes INT 09h do besides (not kept in the
  // BIOS data area).
  KeyboardEffect effect = KeyboardEffect::kNone;
};
// Bytes a keyboard or its controller sends as answers, never as scan codes.
constexpr bool IsKeyboardReplyCode(uint8_t code) {
  return code == 0x00 || code == 0xFA || code == 0xFE || code == 0xEE || code == 0xFF;
}
// One scan-code byte as INT 09h takes it: the flags follow it, and the BIOS
// key word it makes is returned (0 for none). Pause, Ctrl+Break and
// Ctrl+Alt+Del make no key but an effect; so does the key that ends a
// pause, which is used up by it.
uint16_t StepKeyboardFlags(KeyboardFlags& flags, uint8_t code);
// The key as the original functions 00h and 01h report it: they know nothing
// of the enhanced keys' E0h marker, so the grey keys look like their keypad
// twins.
uint16_t ToLegacyKey(uint16_t key);

// Guest buffers as the calling program sees them: segment register and
// 16-bit offset (each byte's offset wraps inside the segment, as a real-mode
// BIOS's string moves do), through the processor's segment checks and page
// tables. These raise the processor's fault like the caller's own access.
uint8_t ReadGuest8(x86::Cpu& cpu, int segment, uint32_t offset);
uint16_t ReadGuest16(x86::Cpu& cpu, int segment, uint32_t offset);
uint32_t ReadGuest32(x86::Cpu& cpu, int segment, uint32_t offset);
void WriteGuest8(x86::Cpu& cpu, int segment, uint32_t offset, uint8_t value);
void WriteGuest16(x86::Cpu& cpu, int segment, uint32_t offset, uint16_t value);
void WriteGuest32(x86::Cpu& cpu, int segment, uint32_t offset, uint32_t value);
void ReadGuestBlock(x86::Cpu& cpu, int segment, uint32_t offset, uint8_t* bytes, size_t count);
void WriteGuestBlock(x86::Cpu& cpu, int segment, uint32_t offset, const uint8_t* bytes, size_t count);

// A word at a linear address (the interrupt vector table, a buffer whose
// linear address the service has already formed), through the page tables
// with the processor's fault on a missing page.
uint16_t ReadLinear16(Machine& machine, uint32_t linear);
void WriteLinear16(Machine& machine, uint32_t linear, uint16_t value);

// Real-mode stack pushes and pops of 16 bits at SS:SP, through the same
// accessors.
void Push16(Machine& machine, uint16_t value);
uint16_t Pop16(Machine& machine);

// Enters the guest's handler of a vector the way INT n does in real and
// virtual-8086 mode: FLAGS, CS and IP pushed, IF and TF cleared, CS:IP from
// the interrupt vector table.
void DeliverRealModeInterrupt(Machine& machine, uint8_t vector);

}  // namespace qel::bios
