// The instruction step's common path and the one-byte dispatch table. The
// step's careful path (traps, interrupts, fault delivery) is in step.cpp;
// the full opcode map in opcodes.cpp.
#include <array>
#include <type_traits>
#include <utility>

#include "x86/transfer_ops.h"

namespace qel::x86 {

using namespace ops;

// The dispatch table. Every opcode has an entry; the common ones get a
// handler compiled for their operation and form, the rest go to
// ExecuteOpcode, which holds only those.
namespace {

using OneByteHandler = void (*)(Cpu&, uint8_t);

void GenericHandler(Cpu& cpu, uint8_t opcode) { cpu.ExecuteOpcode(opcode); }

// Forms of the eight ALU rows: r/m8,r8; r/m,r; r8,r/m8; r,r/m; AL,imm8; eAX,imm.
template <int Operation, int Form>
QEL_INLINE void AluHandler(Cpu& cpu, uint8_t) {
  if constexpr (Form == 0) AluRmReg<8, Operation, false>(cpu);
  if constexpr (Form == 2) AluRmReg<8, Operation, true>(cpu);
  if constexpr (Form == 4) AluAccumulator<8>(cpu, Operation);
  if constexpr (Form == 1 || Form == 3) {
    if (cpu.decode.operand32) {
      AluRmReg<32, Operation, Form == 3>(cpu);
    } else {
      AluRmReg<16, Operation, Form == 3>(cpu);
    }
  }
  if constexpr (Form == 5) {
    if (cpu.decode.operand32) {
      AluAccumulator<32>(cpu, Operation);
    } else {
      AluAccumulator<16>(cpu, Operation);
    }
  }
}

template <int N>
QEL_INLINE void IncDecHandler(Cpu& cpu, uint8_t) {
  if (cpu.decode.operand32) {
    IncDecRegister<32>(cpu, N & 7, N >= 8);
  } else {
    IncDecRegister<16>(cpu, N & 7, N >= 8);
  }
}

template <int N>
QEL_INLINE void PushPopHandler(Cpu& cpu, uint8_t) {
  constexpr int reg = N & 7;
  if constexpr (N < 8) {
    if (cpu.decode.operand32) {
      cpu.Push32(cpu.regs[reg]);
    } else {
      cpu.Push16(static_cast<uint16_t>(cpu.regs[reg]));
    }
  } else {
    if (cpu.decode.operand32) {
      const uint32_t value = cpu.Pop32();
      cpu.regs[reg] = value;
    } else {
      const uint16_t value = cpu.Pop16();
      cpu.SetReg16(reg, value);
    }
  }
}

template <int Condition>
QEL_INLINE void JccHandler(Cpu& cpu, uint8_t) {
  const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
  if (cpu.TestCondition(Condition)) {
    const uint32_t target = cpu.eip + displacement;
    cpu.eip = cpu.segs[kCs].db ? target : (target & 0xFFFF);
  }
}

template <int N>
QEL_INLINE void MovImmediateHandler(Cpu& cpu, uint8_t) {
  if constexpr (N < 8) {
    cpu.SetReg8(N, cpu.FetchCode8());
  } else if (cpu.decode.operand32) {
    cpu.regs[N & 7] = cpu.FetchCode32();
  } else {
    cpu.SetReg16(N & 7, cpu.FetchCode16());
  }
}

// Runs `body` with the operand width as a constant: 8 for a byte form
// (Wide 0), otherwise 32 or 16 by the instruction's operand size.
template <int Wide, typename Body>
QEL_INLINE void BySize(const Cpu& cpu, Body body) {
  if constexpr (!Wide) {
    body(std::integral_constant<int, 8>{});
  } else if (cpu.decode.operand32) {
    body(std::integral_constant<int, 32>{});
  } else {
    body(std::integral_constant<int, 16>{});
  }
}

template <int Wide, bool SignExtendedByte>
QEL_INLINE void Group1Handler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { Group1<decltype(w)::value>(cpu, SignExtendedByte); });
}

template <int Wide, bool ToRegister>
QEL_INLINE void MoveHandler(Cpu& cpu, uint8_t) {
  // Written out rather than through BySize: the compiler keeps a lambda as
  // big as the memory forms out of the run loop.
  if constexpr (!Wide) {
    MoveRm<8>(cpu, ToRegister);
  } else if (cpu.decode.operand32) {
    MoveRm<32>(cpu, ToRegister);
  } else {
    MoveRm<16>(cpu, ToRegister);
  }
}

template <int Wide, int CountForm>
QEL_INLINE void ShiftHandler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { ShiftGroup<decltype(w)::value>(cpu, CountForm); });
}

template <int Wide, bool Store>
QEL_INLINE void MoveAccumulatorOffsetHandler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { MoveAccumulatorOffset<decltype(w)::value, Store>(cpu); });
}

template <int Wide>
QEL_INLINE void TestRmRegHandler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { TestRmReg<decltype(w)::value>(cpu); });
}

template <int Wide>
QEL_INLINE void TestAccumulatorHandler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { TestAccumulator<decltype(w)::value>(cpu); });
}

template <int Wide>
QEL_INLINE void MoveRmImmediateHandler(Cpu& cpu, uint8_t) {
  BySize<Wide>(cpu, [&](auto w) { MoveRmImmediate<decltype(w)::value>(cpu); });
}

QEL_INLINE void LoadEffectiveAddressHandler(Cpu& cpu, uint8_t) { LoadEffectiveAddress(cpu); }

QEL_INLINE void NopHandler(Cpu&, uint8_t) {}

template <bool ByteImmediate>
QEL_INLINE void ImulImmediateHandler(Cpu& cpu, uint8_t) {
  if (cpu.decode.operand32) {
    ImulImmediate<32>(cpu, ByteImmediate);
  } else {
    ImulImmediate<16>(cpu, ByteImmediate);
  }
}

QEL_INLINE void JumpShortHandler(Cpu& cpu, uint8_t) {
  const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
  cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

QEL_INLINE void CallNearHandler(Cpu& cpu, uint8_t) { CallNear(cpu); }
QEL_INLINE void JumpNearHandler(Cpu& cpu, uint8_t) { JumpNear(cpu); }
template <bool Release>
QEL_INLINE void ReturnNearHandler(Cpu& cpu, uint8_t) {
  ReturnNear(cpu, Release);
}
QEL_INLINE void LoopHandler(Cpu& cpu, uint8_t opcode) { Loop(cpu, opcode); }
QEL_INLINE void JumpIfCxZeroHandler(Cpu& cpu, uint8_t) { JumpIfCxZero(cpu); }

template <size_t... I>
constexpr void FillRows(std::array<OneByteHandler, 256>& table, std::index_sequence<I...>) {
  ((table[(I / 6) * 8 + I % 6] = &AluHandler<static_cast<int>(I / 6), static_cast<int>(I % 6)>), ...);
  ((I < 16 ? (table[0x40 + I] = &IncDecHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0x50 + I] = &PushPopHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0x70 + I] = &JccHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0xB0 + I] = &MovImmediateHandler<static_cast<int>(I)>) : nullptr), ...);
}

constexpr std::array<OneByteHandler, 256> kOneByteHandlers = [] {
  std::array<OneByteHandler, 256> table{};
  for (auto& entry : table) entry = &GenericHandler;
  FillRows(table, std::make_index_sequence<48>{});
  table[0x80] = &Group1Handler<0, false>;
  table[0x81] = &Group1Handler<1, false>;
  table[0x82] = &Group1Handler<0, false>;
  table[0x83] = &Group1Handler<1, true>;
  table[0x88] = &MoveHandler<0, false>;
  table[0x89] = &MoveHandler<1, false>;
  table[0x8A] = &MoveHandler<0, true>;
  table[0x8B] = &MoveHandler<1, true>;
  table[0xC0] = &ShiftHandler<0, 0>;
  table[0xC1] = &ShiftHandler<1, 0>;
  table[0xD0] = &ShiftHandler<0, 1>;
  table[0xD1] = &ShiftHandler<1, 1>;
  table[0xD2] = &ShiftHandler<0, 2>;
  table[0xD3] = &ShiftHandler<1, 2>;
  table[0xA0] = &MoveAccumulatorOffsetHandler<0, false>;
  table[0xA1] = &MoveAccumulatorOffsetHandler<1, false>;
  table[0xA2] = &MoveAccumulatorOffsetHandler<0, true>;
  table[0xA3] = &MoveAccumulatorOffsetHandler<1, true>;
  table[0x84] = &TestRmRegHandler<0>;
  table[0x85] = &TestRmRegHandler<1>;
  table[0xA8] = &TestAccumulatorHandler<0>;
  table[0xA9] = &TestAccumulatorHandler<1>;
  table[0xC6] = &MoveRmImmediateHandler<0>;
  table[0xC7] = &MoveRmImmediateHandler<1>;
  table[0x8D] = &LoadEffectiveAddressHandler;
  table[0x90] = &NopHandler;
  table[0xE8] = &CallNearHandler;
  table[0xE9] = &JumpNearHandler;
  table[0xC2] = &ReturnNearHandler<true>;
  table[0xC3] = &ReturnNearHandler<false>;
  table[0xE0] = &LoopHandler;
  table[0xE1] = &LoopHandler;
  table[0xE2] = &LoopHandler;
  table[0xE3] = &JumpIfCxZeroHandler;
  table[0x69] = &ImulImmediateHandler<false>;
  table[0x6B] = &ImulImmediateHandler<true>;
  table[0xEB] = &JumpShortHandler;
  return table;
}();

constexpr int kPrefixLimit = 15;

inline constexpr std::array<bool, 256> kIsPrefix = [] {
  std::array<bool, 256> table{};
  for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) table[b] = true;
  return table;
}();

// Instructions of ExecuteOpcode after which the run loop must make its whole
// care test: those that can set IF or TF or load EFLAGS (POPF, IRET, STI,
// interrupts and far transfers, which may switch tasks), touch a port (IN,
// OUT, INS, OUTS, which can raise or unmask an interrupt or ask for a
// restart), ARPL (outside protected mode it may accept the Windows 95 soft
// restart, which must be taken before the next instruction), POP SS (whose
// shadow holds interrupts back), halt, and the coprocessor map. 0Fh, 8Eh and FFh decide by their next byte (below).
inline constexpr std::array<bool, 256> kCareAfter = [] {
  std::array<bool, 256> table{};
  for (int op : {0x17, 0x63, 0x6C, 0x6D, 0x6E, 0x6F, 0x9A, 0x9B, 0x9D, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xE4,
                 0xE5, 0xE6, 0xE7, 0xEA, 0xEC, 0xED, 0xEE, 0xEF, 0xF1, 0xF4, 0xFA, 0xFB}) {
    table[op] = true;
  }
  for (int op = 0xD8; op <= 0xDF; ++op) table[op] = true;
  return table;
}();

// The same table as one switch, for the run loop: each entry's handler is
// compiled into the loop, which saves the call and the handler's own
// register saves on the common instructions. Entries that go to
// ExecuteOpcode stay calls.
//
// It also says whether the run loop must make its whole care test before
// the next instruction (true). The handlers compiled in here never change
// IF or TF, never touch a port and never ask for a restart, so after them
// only the code window needs testing; of ExecuteOpcode's, those kCareAfter
// names might.
//
// The run loop counts the instructions it runs in a local (`uncounted`)
// and adds them to the processor's instruction and cycle counters only
// before something that may read them: an opcode of ExecuteOpcode, a
// fault, the careful step and the end of the chunk. The handlers compiled
// in here never read them.
QEL_INLINE void SettleCounters(Cpu& cpu, uint32_t& uncounted) {
  cpu.instructions += uncounted;
  cpu.cycles += 2ull * uncounted;
  uncounted = 0;
}

// What DispatchInline answers for a prefix byte, which it leaves to the
// caller.
constexpr int kPrefixByte = 2;

template <int N>
QEL_INLINE int RunEntry(Cpu& cpu, uint32_t& uncounted) {
  constexpr OneByteHandler handler = kOneByteHandlers[N];
  if constexpr (kIsPrefix[N]) {
    return kPrefixByte;
  } else if constexpr (handler == &GenericHandler) {
    SettleCounters(cpu, uncounted);
    cpu.ExecuteOpcode(N);
    return kCareAfter[N];
  } else {
    static_assert(!kCareAfter[N], "a handler compiled into the run loop must not need the care test");
    handler(cpu, N);
    return false;
  }
}

// Two-byte instructions that cannot change what the care test looks at:
// Jcc, SETcc, the bit tests and scans, SHLD/SHRD, IMUL, MOVZX/MOVSX,
// CMPXCHG, XADD and BSWAP. The rest of the map (system instructions, loads
// of SS) takes the test.
inline constexpr std::array<bool, 256> kTwoByteWithoutCare = [] {
  std::array<bool, 256> table{};
  for (int op = 0x80; op <= 0x9F; ++op) table[op] = true;
  for (int op : {0xA3, 0xA4, 0xA5, 0xAB, 0xAC, 0xAD, 0xAF, 0xB0, 0xB1, 0xB3, 0xB6, 0xB7, 0xBA, 0xBB, 0xBC,
                 0xBD, 0xBE, 0xBF, 0xC0, 0xC1}) {
    table[op] = true;
  }
  for (int op = 0xC8; op <= 0xCF; ++op) table[op] = true;
  return table;
}();

// 0Fh, 8Eh and FFh: the byte after the opcode decides whether the test is
// needed; outside the window it is made.
template <int N, typename NeedsCare>
QEL_INLINE bool RunDecidedByNextByte(Cpu& cpu, uint32_t& uncounted, NeedsCare needsCare) {
  SettleCounters(cpu, uncounted);
  const int next = cpu.PeekCodeByte();
  cpu.ExecuteOpcode(N);
  return next < 0 || needsCare(next);
}

template <>
QEL_INLINE int RunEntry<0x0F>(Cpu& cpu, uint32_t& uncounted) {
  return RunDecidedByNextByte<0x0F>(cpu, uncounted, [](int next) { return !kTwoByteWithoutCare[next]; });
}

// MOV to a segment register: only a load of SS (reg 2) holds interrupts
// back over the next instruction.
template <>
QEL_INLINE int RunEntry<0x8E>(Cpu& cpu, uint32_t& uncounted) {
  return RunDecidedByNextByte<0x8E>(cpu, uncounted, [](int next) { return ((next >> 3) & 7) == kSs; });
}

// Group 5: INC, DEC, near CALL and JMP and PUSH need no test; far CALL and
// JMP (reg 3 and 5) do.
template <>
QEL_INLINE int RunEntry<0xFF>(Cpu& cpu, uint32_t& uncounted) {
  return RunDecidedByNextByte<0xFF>(cpu, uncounted, [](int next) {
    const int reg = (next >> 3) & 7;
    return reg == 3 || reg == 5;
  });
}

// 0 or 1 as RunEntry says, or kPrefixByte.
QEL_INLINE int DispatchInline(Cpu& cpu, uint8_t opcode, uint32_t& uncounted) {
#define QEL_ENTRY(n) \
  case n: return RunEntry<n>(cpu, uncounted);
#define QEL_ENTRY4(n) QEL_ENTRY(n) QEL_ENTRY(n + 1) QEL_ENTRY(n + 2) QEL_ENTRY(n + 3)
#define QEL_ENTRY16(n) QEL_ENTRY4(n) QEL_ENTRY4(n + 4) QEL_ENTRY4(n + 8) QEL_ENTRY4(n + 12)
#define QEL_ENTRY64(n) QEL_ENTRY16(n) QEL_ENTRY16(n + 16) QEL_ENTRY16(n + 32) QEL_ENTRY16(n + 48)
  switch (opcode) {
    QEL_ENTRY64(0)
    QEL_ENTRY64(64)
    QEL_ENTRY64(128)
    QEL_ENTRY64(192)
  }
#undef QEL_ENTRY64
#undef QEL_ENTRY16
#undef QEL_ENTRY4
#undef QEL_ENTRY
  return true;
}

// The segment register a segment-override prefix names, or -1.
inline constexpr std::array<int8_t, 256> kSegmentPrefix = [] {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  table[0x26] = kEs;
  table[0x2E] = kCs;
  table[0x36] = kSs;
  table[0x3E] = kDs;
  table[0x64] = kFs;
  table[0x65] = kGs;
  return table;
}();

}  // namespace

// Reads the prefix bytes that follow `first` and returns the opcode.
uint8_t Cpu::ReadPrefixes(uint8_t opcode) {
  for (int prefixes = 1; kIsPrefix[opcode]; ++prefixes) {
    switch (opcode) {
      case 0x26:
      case 0x2E:
      case 0x36:
      case 0x3E:
      case 0x64:
      case 0x65: decode.segmentOverride = kSegmentPrefix[opcode]; break;
      case 0x66: decode.operand32 = !segs[kCs].db; break;
      case 0x67: decode.address32 = !segs[kCs].db; break;
      case 0xF0: decode.lockPrefix = true; break;
      case 0xF2: decode.repeat = RepeatMode::kRepne; break;
      default: decode.repeat = RepeatMode::kRepe; break;
    }
    // The fifteenth prefix byte is taken as the opcode and is invalid.
    if (prefixes == kPrefixLimit) throw CpuFault(6, 0, "Invalid opcode");
    opcode = FetchCode8();
  }
  if (decode.lockPrefix) ++machine->statCounters[kStatLockPrefixes];
  return opcode;
}

// With InlineDispatch (the run loop's fast path) the result only says
// whether the next step needs the whole care test: 0 after an instruction
// that cannot have changed what it looks at, nonzero otherwise.
template <bool InlineDispatch>
QEL_INLINE int Cpu::ExecuteInstruction(bool record, uint32_t* uncounted) {
  [[maybe_unused]] int checkNext = 1;
  try {
    if (QEL_UNLIKELY(record)) {
      Machine& m = *machine;
      const uint32_t linearStart = segs[kCs].base + (eip & EipMask());
      const uint32_t physical = TranslateFetch(eip, 1);
      if (m.pageTrackingEnabled) m.RecordExecute(physical, linearStart);
      if (m.callTracingEnabled) {
        const uint8_t privilege = static_cast<uint8_t>(CurrentPrivilege());
        m.TrackExecutionContext(linearStart, physical, cr3, tr.selector, privilege, segs[kFs].base);
        InstructionRecord& r = instructionRecord;
        r.instruction = instructions;
        r.cs = selectors[kCs];
        r.ss = selectors[kSs];
        r.ds = selectors[kDs];
        r.tr = tr.selector;
        r.cpl = privilege;
        r.startEip = eip;
        r.linear = linearStart;
        r.physical = physical;
        r.cr3 = cr3;
      }
    }
    // The decode state holds the defaults of the current code segment
    // between instructions; only a prefixed instruction changes it, and it
    // puts the defaults back when it ends, however it ends.
    uint8_t first;
    bool prefixed;
    if constexpr (InlineDispatch) {
      // The run loop has just found EIP inside the code window.
      first = *CodeAt(eip);
      ++eip;
      checkNext = DispatchInline(*this, first, *uncounted);
      prefixed = checkNext == kPrefixByte;
    } else {
      first = FetchCode8();
      prefixed = kIsPrefix[first];
      if (QEL_LIKELY(!prefixed)) kOneByteHandlers[first](*this, first);
    }
    if (QEL_UNLIKELY(prefixed)) {
      if ((first == 0x66 || kSegmentPrefix[first] >= 0) && eip - fetchLo < fetchCount &&
          !kIsPrefix[*CodeAt(eip)]) {
        // An operand-size prefix or a segment override alone, the usual
        // prefixes of 16-bit code, is taken without the prefix loop.
        if (first == 0x66) {
          decode.operand32 = !segs[kCs].db;
        } else {
          decode.segmentOverride = kSegmentPrefix[first];
        }
        const uint8_t opcode = FetchCode8();
        if constexpr (InlineDispatch) {
          // The opcode is no prefix: the test above saw to that.
          checkNext = DispatchInline(*this, opcode, *uncounted);
        } else {
          kOneByteHandlers[opcode](*this, opcode);
        }
      } else {
        if constexpr (InlineDispatch) {
          SettleCounters(*this, *uncounted);
          checkNext = 1;
        }
        const uint8_t opcode = ReadPrefixes(first);
        kOneByteHandlers[opcode](*this, opcode);
      }
      decode = defaultDecode;
    }
  } catch (const CpuFault& fault) {
    decode = defaultDecode;
    if constexpr (InlineDispatch) SettleCounters(*this, *uncounted);
    return HandleFault(fault);
  } catch (const ControlFlowTrap&) {
    decode = defaultDecode;
    if constexpr (InlineDispatch) SettleCounters(*this, *uncounted);
    halted = 1;
    return 1;
  } catch (const std::exception& e) {
    decode = defaultDecode;
    if constexpr (InlineDispatch) SettleCounters(*this, *uncounted);
    stopText = e.what();
    halted = 1;
    machine->SetStatusText(stopText);
    return 1;
  }
  if constexpr (InlineDispatch) {
    ++*uncounted;
    return checkNext != 0 ? 1 : 0;
  }
  ++instructions;
  cycles += 2;
  return 2;
}

int Cpu::ExecuteGuarded(bool record) { return ExecuteInstruction(record); }

void Cpu::RecordBranch(bool indirect, bool far) {
  Machine& m = *machine;
  // The record belongs to this instruction only when tracing was on as it
  // began; a switch turned on in between waits for the next CALL.
  if (!kDebugHooks || !m.callTracingEnabled || instructionRecord.instruction != instructions) return;
  const InstructionRecord& r = instructionRecord;
  const uint32_t target = segs[kCs].base + (eip & EipMask());
  m.RecordCallEdge(r.linear, target, r.physical, r.cr3, r.tr, r.cpl, r.cs, r.ds, r.ss, selectors[kCs], indirect, far);
}

QEL_INLINE int Cpu::StepInline() {
  if (QEL_UNLIKELY(NeedsAttention())) {
    if (NeedsCare()) return SlowStep();
    if (const int cost = RefillWindowForStep()) return cost;
  }
  instructionStart = eip;
  return ExecuteInstruction(false);
}

int Cpu::Step() { return StepInline(); }

// The run loop's whole care test, out of its way: 0 when nothing needs care
// and the code window holds EIP (the loop runs the instruction itself), 1
// after a step taken here, -1 when that step left the processor halted or
// reported no cost. Halted is known clear on entry: the step before would
// have ended the run.
QEL_NOINLINE int Cpu::StepInRun(uint32_t& uncounted) {
  if (!(StepCare() | (eip - fetchLo >= fetchCount))) return 0;
  SettleCounters(*this, uncounted);
  const int cost = StepInline();
  if (QEL_UNLIKELY(halted || cost < 1)) return -1;
  return 1;
}

Cpu::StepRun Cpu::RunSteps(uint32_t count) {
  StepRun run;
  // Between chunks the machine may have changed what an address means
  // without a processor step noticing (a mode set from outside, a loaded
  // state): the host pointers are checked once per chunk.
  SyncMemoryMap();
  if (QEL_UNLIKELY(halted || WatchCare())) {
    // A recorder or a freeze is on, or the processor waits: every step
    // takes the whole test.
    while (run.attempts < count) {
      ++run.attempts;
      const int cost = StepInline();
      if (QEL_UNLIKELY(halted)) {
        run.halted = true;
        break;
      }
      if (QEL_UNLIKELY(cost < 1)) break;
      ++run.done;
    }
    return run;
  }
  // The debugger's switches are set from other threads and noticed at the
  // next chunk; what an instruction itself can change is tested after each
  // that can change it (the code window after every one). One counter
  // serves the loop: a run that ends early says so itself.
  bool check = true;
  uint32_t uncounted = 0;
  for (uint32_t left = count; left != 0; --left) {
    if (QEL_UNLIKELY(check | (eip - fetchLo >= fetchCount))) {
      const int taken = StepInRun(uncounted);
      if (taken != 0) {
        if (QEL_UNLIKELY(taken < 0)) {
          run.halted = halted != 0;
          run.attempts = count - left + 1;
          run.done = count - left;
          return run;
        }
        check = true;
        continue;
      }
    }
    instructionStart = eip;
    check = ExecuteInstruction<true>(false, &uncounted) != 0;
    // Only an instruction that asks for the whole test can have halted.
    if (QEL_UNLIKELY(check && halted)) {
      SettleCounters(*this, uncounted);
      run.halted = true;
      run.attempts = count - left + 1;
      run.done = count - left;
      return run;
    }
  }
  SettleCounters(*this, uncounted);
  run.attempts = count;
  run.done = count;
  return run;
}

}  // namespace qel::x86
