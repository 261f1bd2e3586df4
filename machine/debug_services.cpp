// The debugger's run control and edits: breakpoints the run loop tests
// before every instruction, the pause handshake as the debugger sees it
// (inspection, break, continue, single step), the processor snapshot,
// register changes by name and the trainer's frozen bytes.
//
// Operations that read or change guest state act only while the machine is
// inspectable: its thread is stopped, or a pause was requested and
// acknowledged so the thread is parked. They refuse otherwise with a
// sentence that begins "Pause the guest before".
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <exception>

#include "common/text.h"
#include "machine/machine.h"

namespace qel {

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

uint32_t Used(uint32_t stored, uint32_t slots) { return stored < slots ? stored : slots; }

std::wstring Widen(const char* utf8) { return Utf8ToWide(utf8); }

}  // namespace

// ---- breakpoints ----

bool Machine::AddBreakpoint(uint32_t linear, std::wstring& error) {
  error.clear();
  if (linear == kNoAddress) {
    error = L"FFFFFFFF is reserved internally and cannot be used as a breakpoint.";
    return false;
  }
  const uint32_t n = Used(breakpointCount.load(std::memory_order_relaxed), kBreakpointSlots);
  for (uint32_t i = 0; i < n; ++i) {
    if (breakpoints[i].load(std::memory_order_relaxed) == linear) return true;
  }
  if (n >= kBreakpointSlots) {
    error = L"The debugger supports up to 32 simultaneous breakpoints.";
    return false;
  }
  breakpoints[n].store(linear, std::memory_order_relaxed);
  breakpointCount.store(n + 1, std::memory_order_release);
  return true;
}

void Machine::RemoveBreakpoint(uint32_t linear) {
  const uint32_t n = Used(breakpointCount.load(std::memory_order_relaxed), kBreakpointSlots);
  uint32_t i = 0;
  while (i < n && breakpoints[i].load(std::memory_order_relaxed) != linear) ++i;
  if (i == n) return;
  for (; i + 1 < n; ++i) {
    breakpoints[i].store(breakpoints[i + 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  breakpoints[n - 1].store(kNoAddress, std::memory_order_relaxed);
  breakpointCount.store(n - 1, std::memory_order_release);
}

std::vector<uint32_t> Machine::GetBreakpoints() const {
  const uint32_t n = Used(breakpointCount.load(std::memory_order_acquire), kBreakpointSlots);
  std::vector<uint32_t> list;
  list.reserve(n);
  for (uint32_t i = 0; i < n; ++i) list.push_back(breakpoints[i].load(std::memory_order_relaxed));
  return list;
}

// ---- pause and inspection ----

bool Machine::IsInspectable() const {
  return !running.load() || (pauseRequested.load() && pauseAcknowledged.load());
}

bool Machine::BeginInspection(bool& pausedByThisCall, std::wstring& error) {
  error.clear();
  pausedByThisCall = false;
  if (!running.load()) return true;
  if (!pauseRequested.load()) {
    pausedByThisCall = true;
    SetPaused(true);
  }
  if (IsInspectable()) return true;
  if (pausedByThisCall) {
    SetPaused(false);
    pausedByThisCall = false;
  }
  error = L"The CPU did not reach a safe debugger inspection boundary.";
  return false;
}

void Machine::EndInspection(bool pausedByThisCall) {
  if (pausedByThisCall && running.load()) SetPaused(false);
}

void Machine::SetBreakMessage(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(breakMessageLock);
  breakMessage = text;
}

void Machine::BreakExecution(const std::wstring& reason) {
  SetBreakMessage(reason.empty() ? std::wstring(L"Manual break") : reason);
  if (running.load()) SetPaused(true);
}

void Machine::ContinueExecution() {
  if (!running.load()) return;
  if (pauseRequested.load() && pauseAcknowledged.load()) {
    // The thread is parked, so the processor's registers hold still.
    const uint32_t pc = cpu.segs[x86::kCs].base + cpu.eip;
    uint32_t passOnce = kNoAddress;
    for (uint32_t slot : GetBreakpoints()) {
      if (slot == pc) passOnce = pc;
    }
    passOnceAddress.store(passOnce, std::memory_order_relaxed);
  }
  SetBreakMessage(std::wstring());
  SetPaused(false);
}

int Machine::SingleStep() {
  std::lock_guard<MachineMutex> guard(machineLock);
  cpu.halted = 0;
  return cpu.Step();
}

bool Machine::SingleStep(std::wstring& error) {
  error.clear();
  if (!running.load()) {
    error = L"The virtual machine is not running.";
    return false;
  }
  if (!pauseRequested.load()) SetPaused(true);
  if (!IsInspectable()) {
    error = L"The CPU did not acknowledge the pause request.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    // A step that retires nothing (an accepted interrupt, a delivered
    // fault, a BIOS service) is passed through until one guest instruction
    // retires, so an interrupt waiting behind HLT is never skipped: the
    // step lands on the handler's first instruction instead.
    cpu.halted = 0;
    const uint64_t before = cpu.instructions;
    for (int i = 0; i < 64 && cpu.instructions == before; ++i) {
      if (cpu.Step() <= 0) break;
    }
    if (cpu.instructions == before) {
      error = cpu.stopText.empty() ? std::wstring(L"Single step did not retire a guest instruction.")
                                   : Widen(cpu.stopText.c_str());
    }
    SetBreakMessage(L"Single step - one guest instruction");
  } catch (const std::exception& e) {
    error = L"Single step failed: " + Widen(e.what());
    return false;
  }
  return error.empty();
}

DebugCpuSnapshot Machine::GetDebugSnapshot() {
  DebugCpuSnapshot s;
  s.running = running.load();
  s.pauseRequested = pauseRequested.load();
  {
    std::lock_guard<std::mutex> guard(breakMessageLock);
    s.breakMessage = breakMessage;
  }
  if (!IsInspectable()) return s;
  const x86::Cpu& c = cpu;
  s.valid = 1;
  s.protectedMode = (c.cr0 & 1) != 0;
  s.vm86 = s.protectedMode && (c.eflags & (1u << 17)) != 0;
  s.paging = (c.cr0 >> 31) != 0;
  s.code32 = c.segs[x86::kCs].db != 0;
  for (int i = 0; i < 8; ++i) s.gpr[i] = c.regs[i];
  for (int i = 0; i < 8; ++i) s.dr[i] = c.dr[i];
  for (int i = 0; i < 6; ++i) {
    s.selectors[i] = c.selectors[i];
    s.segmentBase[i] = c.segs[i].base;
    s.segmentLimit[i] = c.segs[i].limit;
  }
  s.eip = c.eip;
  s.eflags = c.eflags;
  s.cr0 = c.cr0;
  s.cr2 = c.cr2;
  s.cr3 = c.cr3;
  s.csBase = c.segs[x86::kCs].base;
  s.csLimit = c.segs[x86::kCs].limit;
  s.linearPc = s.csBase + s.eip;
  s.gdtrBase = c.gdtr.base;
  s.gdtrLimit = c.gdtr.limit;
  s.idtrBase = c.idtr.base;
  s.idtrLimit = c.idtr.limit;
  s.ldtr = c.ldtr.selector;
  s.tr = c.tr.selector;
  s.cpl = !s.protectedMode ? 0 : s.vm86 ? 3 : static_cast<uint8_t>(c.cpl & 3);
  s.cycles = c.cycles;
  s.instructions = c.instructions;
  return s;
}

// ---- registers by name ----

bool Machine::SetRegister(const std::wstring& name, uint32_t value, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before modifying registers.";
    return false;
  }
  std::string key;
  for (wchar_t ch : name) {
    if (std::iswspace(static_cast<wint_t>(ch))) continue;
    if (ch > 0x7F) {
      error = L"Unknown or unsupported register name.";
      return false;
    }
    key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  }
  static constexpr const char* kGeneral[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
  static constexpr const char* kSegments[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  x86::Cpu& c = cpu;
  try {
    for (int i = 0; i < 8; ++i) {
      if (key == kGeneral[i]) {
        c.regs[i] = value;
        return true;
      }
    }
    for (int i = 0; i < 6; ++i) {
      if (key != kSegments[i]) continue;
      const char* kind = i == x86::kCs ? "code" : i == x86::kSs ? "stack" : "data";
      c.LoadSegment(i, static_cast<uint16_t>(value), kind, "load");
      // The processor's code window and decode defaults follow CS.
      c.FlushAddressCaches();
      return true;
    }
    if (key == "EIP" || key == "IP") {
      c.eip = c.segs[x86::kCs].db ? value : (value & 0xFFFF);
      c.FlushAddressCaches();
    } else if (key == "EFLAGS" || key == "FLAGS") {
      c.eflags = value | 2;
    } else if (key == "CR0") {
      c.WriteCr0(value);
      c.FlushAddressCaches();
    } else if (key == "CR2") {
      c.cr2 = value;
    } else if (key == "CR3") {
      c.cr3 = value;
      c.FlushTlb();
    } else if (key.size() == 3 && key[0] == 'D' && key[1] == 'R' && key[2] >= '0' && key[2] <= '7') {
      c.dr[key[2] - '0'] = value;
    } else {
      error = L"Unknown or unsupported register name.";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = L"Register change failed: " + Widen(e.what());
    return false;
  }
}

// ---- trainer freezes ----

bool Machine::SetFreeze(uint32_t physical, uint8_t value, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before adding or changing a trainer freeze.";
    return false;
  }
  std::lock_guard<MachineMutex> guard(machineLock);
  if (!FreezeCanHold(physical)) {
    error = L"Trainer freeze address is outside installed physical memory.";
    return false;
  }
  const uint32_t n = Used(freezeCount.load(), kFreezeSlots);
  uint32_t i = 0;
  while (i < n && freezes[i].address != physical) ++i;
  if (i == n) {
    if (n >= kFreezeSlots) {
      error = L"The trainer supports at most 64 simultaneously frozen bytes.";
      return false;
    }
    freezes[n] = FreezeEntry{physical, value};
    freezeCount.store(n + 1);
    RefreshDebugHooks();
  } else {
    freezes[i].value = value;
  }
  PokePhysical8(physical, value, false);
  return true;
}

bool Machine::RemoveFreeze(uint32_t physical, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before removing a trainer freeze.";
    return false;
  }
  const uint32_t n = Used(freezeCount.load(), kFreezeSlots);
  uint32_t i = 0;
  while (i < n && freezes[i].address != physical) ++i;
  if (i == n) return true;
  for (; i + 1 < n; ++i) freezes[i] = freezes[i + 1];
  freezeCount.store(n - 1);
  RefreshDebugHooks();
  return true;
}

bool Machine::ClearFreezes(std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before clearing trainer freezes.";
    return false;
  }
  freezeCount.store(0);
  RefreshDebugHooks();
  return true;
}

// A freeze holds a byte that writes reach: installed RAM, a window of the
// adapter, or in the upper memory area shadow RAM whose write is on.
bool Machine::FreezeCanHold(uint32_t physical) const {
  if (video.ClaimsAddress(physical)) return true;
  if (physical >= ram.size()) return false;
  return !InUpperArea(physical) || shadowRam.Writes(physical);
}

void Machine::ReapplyFreezes() {
  const uint32_t n = Used(freezeCount.load(), kFreezeSlots);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const FreezeEntry entry = freezes[i];
    if (!FreezeCanHold(entry.address)) continue;
    freezes[kept++] = entry;
    PokePhysical8(entry.address, entry.value, false);
  }
  // Entries move down only when the installed memory shrank, or when a
  // window of the adapter or the shadow RAM that held a frozen byte of the
  // upper memory area has closed since (a boot turns shadow RAM off); all
  // are seen with the machine thread stopped.
  if (kept != n) freezeCount.store(kept);
  RefreshDebugHooks();
}

std::vector<FreezeEntry> Machine::GetFreezes() const {
  const uint32_t n = Used(freezeCount.load(), kFreezeSlots);
  return std::vector<FreezeEntry>(freezes.begin(), freezes.begin() + n);
}

bool Machine::IsFrozenRange(uint32_t start, uint32_t count) const {
  const uint32_t stored = freezeCount.load(std::memory_order_relaxed);
  if (count == 0 || stored == 0) return false;
  const uint32_t n = Used(stored, kFreezeSlots);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t address = freezes[i].address;
    if (address >= start && uint64_t{address} < uint64_t{start} + count) return true;
  }
  return false;
}

bool Machine::IsFrozen(uint32_t physical, uint8_t& value) const {
  const uint32_t n = Used(freezeCount.load(std::memory_order_relaxed), kFreezeSlots);
  for (uint32_t i = 0; i < n; ++i) {
    if (freezes[i].address == physical) {
      value = freezes[i].value;
      return true;
    }
  }
  return false;
}

}  // namespace qel
