// The 80486 processor: register file, segment caches, control registers and
// the interpreter. It reaches the rest of the PC only through the machine:
// physical memory, ports, the interrupt acknowledge and the BIOS traps.
//
// The interpreter fetches instruction bytes through a window on the current
// code page and keeps a small direct-mapped cache of host pointers for data
// pages that are plain RAM, so an ordinary instruction touches neither the
// segment nor the translation machinery. Declarations are grouped by the file
// that defines them.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel {
class Machine;
}

namespace qel::x86 {

enum SegmentIndex : int { kEs = 0, kCs = 1, kSs = 2, kDs = 3, kFs = 4, kGs = 5 };
enum RegisterIndex : int { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7 };

// EFLAGS bits.
constexpr uint32_t kFlagCf = 0x0001;
constexpr uint32_t kFlagReserved1 = 0x0002;
constexpr uint32_t kFlagPf = 0x0004;
constexpr uint32_t kFlagAf = 0x0010;
constexpr uint32_t kFlagZf = 0x0040;
constexpr uint32_t kFlagSf = 0x0080;
constexpr uint32_t kFlagTf = 0x0100;
constexpr uint32_t kFlagIf = 0x0200;
constexpr uint32_t kFlagDf = 0x0400;
constexpr uint32_t kFlagOf = 0x0800;
constexpr uint32_t kFlagIopl = 0x3000;
constexpr uint32_t kFlagNt = 0x4000;
constexpr uint32_t kFlagRf = 0x10000;
constexpr uint32_t kFlagVm = 0x20000;
constexpr uint32_t kFlagAc = 0x40000;
constexpr uint32_t kFlagId = 0x200000;
constexpr uint32_t kArithmeticFlags = kFlagCf | kFlagPf | kFlagAf | kFlagZf | kFlagSf | kFlagOf;
// The EFLAGS bits an 80486 implements; the others read as 0 except bit 1.
constexpr uint32_t kDefinedFlags = kArithmeticFlags | kFlagTf | kFlagIf | kFlagDf | kFlagIopl | kFlagNt | kFlagRf |
                                   kFlagVm | kFlagAc | kFlagId;

// A segment reference naming a segment register rather than a raw selector.
constexpr uint32_t kSegmentReference = 0x10000;

// What a real-mode interrupt through a vector past the IDT limit raises.
inline constexpr const char* kVectorBeyondIdtLimit = "Interrupt vector beyond the IDT limit";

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

struct TableRegister {
  uint32_t base = 0;
  uint32_t limit = 0;
};

struct SystemSegmentRegister {
  uint16_t selector = 0;
  uint32_t base = 0;
  uint32_t limit = 0;
  uint8_t access = 0;
  uint8_t type = 0;
};

// One descriptor as read from the GDT or LDT: the segment-cache fields plus
// where it lives (for the accessed and busy bits) and its stored flags byte.
struct Descriptor : SegmentCache {
  uint32_t address = 0;
  uint8_t flags = 0;
};

// One translation-cache entry: a linear page and the rights the walk found,
// and the host address of its frame once known (null when the frame is not
// plain RAM; hostKnown is cleared with the host-pointer caches).
struct TlbEntry {
  uint32_t page = 0xFFFFFFFFu;
  uint32_t frame = 0;
  uint32_t pteAddress = 0;
  uint32_t pteFrame = 0;
  uint8_t userAllowed = 0;
  uint8_t writeAllowed = 0;
  uint8_t dirty = 0;
  uint8_t hostKnown = 0;
  uint8_t* host = nullptr;
};

// The registers a protected-mode transfer may change, kept so a transfer
// refused half-way can put everything back.
struct TransferSnapshot {
  uint32_t regs[8];
  uint16_t selectors[6];
  SegmentCache segs[6];
  uint32_t eip;
  uint32_t eflags;
  uint8_t cpl;
  uint8_t modeSwitch;
  uint8_t halted;
};

// The register image of a task as read from its TSS.
struct TaskState {
  bool is32 = false;
  uint32_t cr3 = 0;
  uint32_t eip = 0;
  uint32_t eflags = 0;
  uint32_t regs[8] = {};
  uint16_t selectors[6] = {};
  uint16_t ldt = 0;
};

enum class TaskSwitchKind : uint8_t { kCall, kJump, kInterrupt, kIret };

// A decoded r/m operand.
struct ModRmOperand {
  bool isRegister = false;
  uint8_t reg = 0;
  uint8_t segment = kDs;
  uint32_t offset = 0;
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

// Repeat prefixes as decoded.
enum class RepeatMode : uint8_t { kNone = 0, kRepe = 1, kRepne = 2 };

class Cpu {
 public:
  // ---- cpu_state.cpp: construction, reset, registers, control registers ----
  explicit Cpu(Machine* owner);
  void Reset();
  uint8_t GetReg8(int n) const {
    return n < 4 ? static_cast<uint8_t>(regs[n]) : static_cast<uint8_t>(regs[n - 4] >> 8);
  }
  void SetReg8(int n, uint8_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      // AL..BL are byte 0 of EAX..EBX, AH..BH byte 1.
      std::memcpy(reinterpret_cast<uint8_t*>(&regs[n & 3]) + (n >> 2), &value, 1);
    } else if (n < 4) {
      regs[n] = (regs[n] & 0xFFFFFF00u) | value;
    } else {
      regs[n - 4] = (regs[n - 4] & 0xFFFF00FFu) | (uint32_t{value} << 8);
    }
  }
  // The low half of a register: on a little-endian host one 16-bit store.
  void SetReg16(int n, uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&regs[n], &value, 2);
    } else {
      regs[n] = (regs[n] & 0xFFFF0000u) | value;
    }
  }
  uint32_t GetReg(int n, int width) const;
  void SetReg(int n, int width, uint32_t value);
  void SetStackPointer(uint32_t value) { SetStackPointer(value, segs[kSs].db != 0); }
  // With the stack's width already read (`wide`: SS is a 32-bit segment).
  void SetStackPointer(uint32_t value, bool wide) {
    if (wide) {
      regs[kEsp] = value;
    } else {
      SetReg16(kEsp, static_cast<uint16_t>(value));
    }
  }
  static uint32_t SignExtend(uint32_t value, int width);
  int CurrentPrivilege() const;
  void SetResultFlags(uint32_t result, int width);
  void WriteCr0(uint32_t value);
  // Loads a segment register as a real-mode segment (base = value x 16).
  void LoadRealModeSegment(int index, uint16_t value);
  void LoadRealSegment(int index, uint16_t value) { LoadRealModeSegment(index, value); }
  // kind: 0 data, 1 stack, 2 code.
  void LoadSegment(int index, uint16_t selector, int kind);
  // The same load named as the debugger and the BIOS services name it: kind
  // "code" (CS), "stack" (SS) or "data" (ES, DS, FS, GS) and the operation
  // "load". A kind that does not fit the register throws
  // std::invalid_argument; a guest-visible refusal throws CpuFault and
  // leaves the registers as they were.
  void LoadSegment(int index, uint16_t selector, std::string_view kind, std::string_view operation);
  // The cache a segment reference (10000h + register, or a raw selector)
  // stands for; LinearAddress checks the access against it.
  SegmentCache ResolveSegment(uint32_t segmentReference, bool execute, bool stack) const;
  uint32_t LinearAddress(uint32_t segmentReference, uint32_t offset, uint32_t size, bool write, bool execute,
                         bool stack);
  inline uint32_t ProtectedLinear(int segment, uint32_t offset, uint32_t size, bool write);
  void CheckIoPermission(uint16_t port, int bits);
  // Drops the code window and the host-pointer caches; called on every
  // change that can move what a linear address means. Code outside the
  // processor that assigns CS, CR0 or CR3 directly, reallocates guest RAM
  // or changes the A20 gate outside a port access or BIOS service must call
  // it (Reset does).
  void FlushAddressCaches();
  // After a call into the machine that may have moved CS:EIP, changed the
  // A20 gate or the shadow RAM map, or rewritten code: drop the code window,
  // and the host pointers too when the memory map changed.
  void RefreshAfterMachineCall() {
    fetchCount = 0;
    SyncMemoryMap();
  }
  // Drops the host pointers when the machine's A20 gate or shadow RAM map,
  // or the display adapter's direct windows, changed since they were made.
  void SyncMemoryMap();

  // ---- memory_access.cpp: translation, segment-relative memory, stack ----
  // (Translate, the paged walk through the translation cache, is in paging.cpp.)
  uint32_t Translate(uint32_t linear, bool write, bool user);
  uint32_t TranslateFetch(uint32_t offset, uint32_t size);
  uint8_t ReadMem8(int segment, uint32_t offset);
  uint16_t ReadMem16(int segment, uint32_t offset);
  uint32_t ReadMem32(int segment, uint32_t offset);
  void WriteMem8(int segment, uint32_t offset, uint8_t value);
  void WriteMem16(int segment, uint32_t offset, uint16_t value);
  void WriteMem32(int segment, uint32_t offset, uint32_t value);
  // A push or stack write is a user access when CPL is 3, unless the
  // caller names the class itself (userOverride): a transfer to another ring
  // builds its frame as an access of the ring it enters.
  void Push16(uint16_t value, std::optional<bool> userOverride = std::nullopt);
  void Push32(uint32_t value, std::optional<bool> userOverride = std::nullopt);
  uint16_t Pop16();
  uint32_t Pop32();
  uint32_t ReadStack(uint32_t offset, int size);
  void WriteStack(uint32_t offset, uint32_t value, int size, std::optional<bool> userOverride = std::nullopt);
  // Checks that the byte at SS:offset could be written (segment and page
  // rights) without writing it.
  void ProbeStackWrite(uint32_t offset);
  // Moves the stack pointer by a signed amount: SP with a 16-bit wrap when
  // SS.B is clear (the upper half of ESP kept), else ESP.
  void AdjustStackPointer(int32_t amount) {
    if (segs[kSs].db) {
      regs[kEsp] += static_cast<uint32_t>(amount);
    } else {
      regs[kEsp] = (regs[kEsp] & 0xFFFF0000u) | ((regs[kEsp] + static_cast<uint32_t>(amount)) & 0xFFFF);
    }
  }
  uint32_t ReadOperand(const ModRmOperand& operand, int width);
  void WriteOperand(const ModRmOperand& operand, int width, uint32_t value);
  void WriteOperandKeepFlags(const ModRmOperand& operand, int width, uint32_t value, uint32_t savedFlags);
  uint8_t FetchCode8();
  // The byte at CS:EIP when the code window holds it, otherwise -1.
  int PeekCodeByte() const;
  uint16_t FetchCode16();
  uint32_t FetchCode32();

  // ---- dispatch.cpp (common path) and step.cpp (careful path) ----
  int Step();
  // Up to `count` steps with no test between them but the processor's own:
  // the run stops at a step that leaves the processor halted (not counted
  // as done) or reports no cost. `attempts` counts every step taken.
  struct StepRun {
    uint32_t done = 0;
    uint32_t attempts = 0;
    bool halted = false;
  };
  StepRun RunSteps(uint32_t count);
  // Gives a completed CALL to the machine's CALL trace (while it is on):
  // the call site from the instruction record, the target from the new
  // CS:EIP. indirect: FF /2, FF /3; far: 9A, FF /3.
  void RecordBranch(bool indirect, bool far);
  // What the step notes of an instruction before it runs while CALL
  // tracing is on; `instruction` is the instruction count it belongs to.
  struct InstructionRecord {
    uint64_t instruction = ~uint64_t{0};
    uint16_t cs = 0;
    uint16_t ss = 0;
    uint16_t ds = 0;
    uint16_t tr = 0;
    uint8_t cpl = 0;
    uint32_t startEip = 0;
    uint32_t linear = 0;
    uint32_t physical = 0xFFFFFFFFu;
    uint32_t cr3 = 0;
  };
  InstructionRecord instructionRecord;

  // ---- interrupts.cpp: real-mode interrupts and exceptions ----
  bool Interrupt(uint8_t vector, bool software, std::optional<uint32_t> errorCode);
  // Real mode reads the vector table at physical 0 but honours the IDT
  // register's limit, which LIDT may lower.
  bool RealModeVectorBeyondLimit(uint8_t vector) const { return uint32_t{vector} * 4 + 3 > idtr.limit; }
  bool AcceptHardwareInterrupt();
  void DeliverFault(const CpuFault& fault);
  static bool IsDoubleFault(uint8_t first, uint8_t second);

  // ---- string_ops.cpp ----
  void ExecuteString(uint8_t opcode, int width, bool address32Mode, RepeatMode repeatMode, int segment,
                     uint32_t instructionStart);
  bool TryBulkString(uint8_t opcode, int width, bool address32Mode, RepeatMode repeatMode, int segment, uint32_t count,
                     uint32_t instructionStart);

  // ---- segments.cpp: descriptors, protected-mode segment loads, probes ----
  std::optional<Descriptor> FetchDescriptor(uint16_t selector);
  void MarkAccessed(Descriptor& descriptor);
  void LoadProtectedSegment(int index, uint16_t selector, int kind);
  void LoadCsFromDescriptor(uint16_t selector, Descriptor descriptor, int privilege);
  void LoadSsFromDescriptor(uint16_t selector, Descriptor descriptor, int privilege);
  void LoadNullSegment(int index, uint16_t selector);
  void SetTssBusy(Descriptor& descriptor, bool busy);
  void ClearInaccessibleSegments(int level);
  void LoadLdtr(uint16_t selector);
  void LoadTr(uint16_t selector);
  struct ProbeResult {
    uint32_t value;
    bool ok;
  };
  std::optional<Descriptor> VisibleDescriptor(uint16_t selector, uint32_t systemTypes);
  ProbeResult AccessRights(uint16_t selector);
  ProbeResult SegmentLimit(uint16_t selector);
  bool ProbeAccess(uint16_t selector, bool write);
  uint8_t ReadLinear8(uint32_t linear);
  uint16_t ReadLinear16(uint32_t linear);
  uint32_t ReadLinear32(uint32_t linear);
  void WriteLinear8(uint32_t linear, uint8_t value);
  void WriteLinear16(uint32_t linear, uint16_t value);
  void WriteLinear32(uint32_t linear, uint32_t value);
  TransferSnapshot TakeSnapshot() const;
  void RestoreSnapshot(const TransferSnapshot& snapshot);
  // Drops host pointers filled for the other user/supervisor class when the
  // privilege class has changed.
  void SyncHostCacheClass();

  // ---- paging.cpp: the translation cache ----
  void FlushTlb();
  void InvalidatePage(uint32_t linear);
  const TlbEntry* FindTlb(uint32_t page) const;
  // Translate's walk with paging on: the physical address, and the ring
  // entry that maps the page (null when the page was resolved without one).
  TlbEntry* TranslatePaged(uint32_t linear, bool write, bool user, uint32_t& physical);
  // A page-directory or page-table entry, read straight from guest RAM when
  // it lies there and no recorder is watching reads.
  uint32_t ReadTableEntry(uint32_t address);
  // The host bytes at physical `address`, good to the end of its page, where
  // plain guest RAM answers for them (below plainRamEnd, outside the legacy
  // display hole and the upper memory area); null where the machine's bus
  // must answer.
  uint8_t* PlainRamAt(uint32_t address);
  TlbEntry* WalkPages(uint32_t linear, bool write, bool user, uint32_t& physical);
  TlbEntry* WalkNotPresent(uint32_t linear, uint32_t entryAddress, bool directoryLevel, bool write, bool user,
                           uint32_t& physical);
  [[noreturn]] void ThrowPageProtection(uint32_t linear, uint32_t rights, bool write, bool user);
  void CheckTlbHit(TlbEntry& entry, uint32_t linear, bool write, bool user);
  CpuFault PageFault(uint32_t linear, bool protection, bool write, bool user, const char* message);

  // ---- far_transfer.cpp: far CALL/JMP, call gates, RETF, IRET ----
  void ProtectedFarTransfer(uint16_t selector, uint32_t offset, bool call, int size);
  void CallGate(uint16_t gateSelector, const Descriptor& gate, bool call, int size);
  void FarReturn(int size, uint16_t release);
  void Iret(int size);
  Descriptor CheckReturnStack(uint16_t selector, int level);

  // ---- interrupts_protected.cpp: IDT delivery ----
  bool DeliverProtectedInterrupt(uint8_t vector, bool software, std::optional<uint32_t> errorCode);
  struct StackPointer {
    uint32_t esp;
    uint16_t ss;
  };
  StackPointer TssStackPointer(int level);
  Descriptor CheckTssStack(uint16_t selector, int level);

  // ---- task_switch.cpp: hardware task switch ----
  bool SwitchTask(uint16_t selector, TaskSwitchKind kind, std::optional<uint32_t> errorCode);
  Descriptor ValidateTaskTarget(uint16_t selector, bool backLinkReturn);
  void WriteTssImage(const Descriptor& current, uint32_t flags);
  TaskState ReadTssImage(const Descriptor& incoming);
  // Set once a task switch has named the new task in TR; the transfer that
  // asked for it then keeps the new state even when a later check faults.
  bool taskSwitchCommitted = false;
  void LoadTaskState(uint16_t selector, const Descriptor& incoming, const TaskState& state);

  // ---- paged_string.cpp ----
  bool TryPagedBulkString(uint8_t opcode, int width, bool address32, int segment, uint32_t count,
                          uint32_t instructionStart);

  // ---- x87_stub.cpp ----
  void ExecuteX87(uint8_t escape, uint8_t modrm);

  // ---------------------------------------------------------------------
  // State.
  uint32_t regs[8] = {};
  uint16_t selectors[6] = {};
  SegmentCache segs[6];
  uint32_t dr[8] = {};
  uint32_t eip = 0;
  uint32_t eflags = 2;
  uint32_t cr0 = 0x60000010;
  uint32_t cr2 = 0;
  uint32_t cr3 = 0;
  TableRegister gdtr;
  TableRegister idtr;
  SystemSegmentRegister ldtr;
  SystemSegmentRegister tr;
  uint8_t cpl = 0;
  uint8_t modeSwitch = 0;
  int64_t interruptShadow = -1;
  // The instruction count at which a load of SS (MOV SS, POP SS, LSS) ends;
  // the single-step trap is not taken at that boundary.
  int64_t stackLoadShadow = -1;
  uint8_t halted = 0;
  uint8_t keyboardWait = 0;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  // Steps that took the careful path (a BIOS service, an interrupt, a halt,
  // a spent code window that could not be refilled on the fast path).
  uint64_t carefulSteps = 0;
  std::string stopText;
  uint64_t realToProtectedSwitches = 0;
  uint64_t protectedToRealSwitches = 0;
  int64_t lastRealModeEntry = -1;
  uint64_t protectedFaults = 0;
  uint64_t nestedFaults = 0;
  uint64_t doubleFaults = 0;
  uint64_t doubleFaultDeliveryFaults = 0;
  uint64_t cr0Writes = 0;
  uint16_t x87Control = 0x037F;
  uint16_t x87Status = 0;
  uint16_t x87Tag = 0xFFFF;
  uint64_t x87Instructions = 0;
  uint64_t x87StatusStores = 0;
  uint64_t x87Ignored = 0;
  uint64_t repRewinds = 0;
  uint64_t taskSwitches = 0;
  uint64_t backLinkTaskSwitches = 0;
  uint64_t interruptTaskSwitches = 0;
  uint64_t v86Interrupts = 0;
  uint64_t v86InterruptsHighEsp = 0;
  uint64_t interruptRollbacks = 0;
  uint64_t callGateTransfers = 0;
  uint64_t dosTerminations = 0;
  bool lenientDataLimit = true;
  uint64_t toleratedLimitOverruns = 0;

  // Translation cache: a ring of the last 32 walks in insertion order.
  static constexpr int kTlbSize = 32;
  TlbEntry tlb[kTlbSize];
  int tlbOldest = 0;
  int tlbCount = 0;
  // A lookup aid over the ring: how many held pages fall in each bucket of
  // the page number's low bits, and the ring slot last found there.
  static constexpr int kTlbBuckets = 128;
  uint8_t tlbBucketCount[kTlbBuckets] = {};
  uint8_t tlbBucketHint[kTlbBuckets] = {};
  uint64_t tlbHits = 0;
  uint64_t tlbMisses = 0;
  uint64_t tlbEvictions = 0;
  uint64_t tlbInvlpgRemovals = 0;
  uint64_t tlbFlushes = 0;

 private:
  // ---- step.cpp: the careful path and the fault catch ----
  int SlowStep();
  int SingleStepTrap();
  int HandleFault(const CpuFault& fault);
  // ---- dispatch.cpp and cpu_inline.h: the common path ----
  int ExecuteGuarded(bool record);
  // With InlineDispatch the run loop passes the count of instructions it
  // has not yet added to the counters (see dispatch.cpp).
  template <bool InlineDispatch = false>
  int ExecuteInstruction(bool record, uint32_t* uncounted = nullptr);
  bool NeedsAttention() const;
  int StepInline();
  bool NeedsCare() const;
  bool StepCare() const;
  bool WatchCare() const;
  int RefillWindowForStep();
  int StepInRun(uint32_t& uncounted);

  // ---- memory_access.cpp ----
  uint8_t* HostPage(uint32_t linear, bool write);
  uint8_t ReadMem8Slow(int segment, uint32_t offset);
  uint16_t ReadMem16Slow(int segment, uint32_t offset);
  uint32_t ReadMem32Slow(int segment, uint32_t offset);
  void WriteMem8Slow(int segment, uint32_t offset, uint8_t value);
  void WriteMem16Slow(int segment, uint32_t offset, uint16_t value);
  void WriteMem32Slow(int segment, uint32_t offset, uint32_t value);
  // An access inside one page whose segment checks have passed, at its
  // linear address: a host-cache miss or memory that is not plain RAM.
  uint8_t ReadInPage8(uint32_t linear);
  uint16_t ReadInPage16(uint32_t linear);
  uint32_t ReadInPage32(uint32_t linear);
  void WriteInPage8(uint32_t linear, uint8_t value);
  void WriteInPage16(uint32_t linear, uint16_t value);
  void WriteInPage32(uint32_t linear, uint32_t value);
  uint8_t* RefillHostCache(uint32_t linear, bool write);
  uint8_t* RefillPagedHostCache(uint32_t linear, bool write);
  uint8_t* ReuseReadEntryForWrite(uint32_t linear);
  uint8_t* RefillUnpagedHostCache(uint32_t linear, bool write);
  uint8_t* CacheHostPage(uint32_t page, uint8_t* host, bool write);
  void CommitBulkString(bool address32Mode, uint32_t di, uint32_t si, uint32_t count, uint32_t bytes,
                        uint32_t elements, bool movs);
  bool RefillFetchWindow();
  uint8_t FetchCodeSlow();
  uint32_t PhysicalFor(uint32_t linear, bool write);

  Machine* machine;

  // Code window: the byte at CS:eip is at host address fetchBias + eip
  // while eip - fetchLo < fetchCount (fetchBias is the window's host start
  // less fetchLo, so a fetch needs no subtraction).
  uintptr_t fetchBias = 0;
  const uint8_t* CodeAt(uint32_t offset) const { return reinterpret_cast<const uint8_t*>(fetchBias + offset); }
  uint32_t fetchLo = 0;
  uint32_t fetchCount = 0;
  // Linear page the code window lies on.
  uint32_t fetchPage = 0xFFFFFFFFu;

  // Direct-mapped host pointers of plain pages by linear page number: RAM,
  // or display memory behind a direct window.
  static constexpr int kHostCacheSize = 64;
  uint32_t readTags[kHostCacheSize] = {};
  uint8_t* readHosts[kHostCacheSize] = {};
  uint32_t writeTags[kHostCacheSize] = {};
  uint8_t* writeHosts[kHostCacheSize] = {};
  // The machine's memory map generation the caches were filled under.
  uint32_t seenMemoryMapGeneration = 0;
  // The adapter's direct windows the caches were filled under (its
  // DirectWindowKey).
  uint64_t seenDirectWindows = 0;
  // Set while the debugger's page tracking or trainer freezes are active;
  // stores then take the machine's full path so they are recorded and held.
  bool hostWritesBlocked = false;
  // Set while page tracking is on: loads take the machine's full path too,
  // so every read is counted.
  bool hostReadsBlocked = false;
  // The two above as bits 0 and 1, the form the machine's debugHooks byte
  // is compared with.
  uint8_t hostBlocks = 0;
  // Whether the host pointers were filled for a user-mode (CPL 3) access;
  // with paging on a page's rights differ between the two classes.
  bool hostCacheUser = false;
  // While guest RAM alone answers for every RAM address (the A20 gate on,
  // no display window beyond the legacy hole, no recorder counting reads),
  // the end of installed RAM rounded down to a page; 0 otherwise. The walk
  // then reads table entries and finds frames' host pages without asking
  // the machine. Recomputed whenever the host pointers are dropped, which
  // every change of those conditions causes.
  uint32_t plainRamEnd = 0;
  // Drops the host pointers and the code window of one linear page.
  void DropHostPage(uint32_t page);

 public:
  // ---- decode state of the current instruction ----
  uint32_t instructionStart = 0;
  struct DecodeState {
    bool operand32 = false;
    bool address32 = false;
    int8_t segmentOverride = -1;
    RepeatMode repeat = RepeatMode::kNone;
    bool lockPrefix = false;
  };
  // The decode state of the instruction being executed. Between
  // instructions it equals defaultDecode, the defaults of CS.D, which the
  // careful path of the step refreshes (every CS load drops the code
  // window, so the first step after one takes that path).
  DecodeState decode;
  DecodeState defaultDecode;
  void RefreshDecodeDefaults() {
    defaultDecode = DecodeState{};
    defaultDecode.operand32 = defaultDecode.address32 = segs[kCs].db != 0;
    decode = defaultDecode;
  }

  // ---- dispatch.cpp: the one-byte table and the prefixes ----
  uint8_t ReadPrefixes(uint8_t first);
  // ---- opcodes.cpp: the one-byte opcodes without a table handler; two_byte.cpp: 0Fh ----
  void ExecuteOpcode(uint8_t opcode);
  void ExecuteTwoByte();
  // ---- cpu_inline.h and memory_access.cpp: operand decoding ----
  ModRmOperand DecodeModRm(uint8_t modrm);
  ModRmOperand DecodeModRmMemory(uint8_t modrm);
  bool TestCondition(int condition) const;
  uint32_t ShiftRotate(int operation, uint32_t value, uint32_t count, int width);
  void ExecuteGroup3(uint8_t opcode);
  uint32_t EipMask() const { return segs[kCs].db ? 0xFFFFFFFFu : 0xFFFFu; }
  Machine& Board() { return *machine; }
};

}  // namespace qel::x86
