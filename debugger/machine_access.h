// The machine as the debugger's helpers see it: a byte source for the
// disassembler and a patch memory for the patch history, both through the
// machine's debugger read and write operations (which refuse unless the
// guest is paused).
#pragma once
#include "debugger/disassembler.h"
#include "debugger/patch_history.h"

namespace qel {

class Machine;

class MachineByteSource final : public ByteSource {
 public:
  explicit MachineByteSource(Machine& machine) : machine(machine) {}
  size_t ReadCode(uint32_t address, uint8_t* out, size_t count) override;

 private:
  Machine& machine;
};

class MachinePatchMemory final : public PatchMemory {
 public:
  explicit MachinePatchMemory(Machine& machine) : machine(machine) {}
  bool Read(uint32_t address, uint32_t addressKind, uint8_t* out, size_t count, std::wstring& error) override;
  bool Write(uint32_t address, uint32_t addressKind, const uint8_t* data, size_t count,
             std::wstring& error) override;

 private:
  Machine& machine;
};

}  // namespace qel
