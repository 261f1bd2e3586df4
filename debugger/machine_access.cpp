// The machine's debugger memory operations behind the disassembler's byte
// source and the patch history's memory.
#include "debugger/machine_access.h"

#include "machine/machine.h"

namespace qel {

size_t MachineByteSource::ReadCode(uint32_t address, uint8_t* out, size_t count) {
  // A whole read first; near an unreadable page, byte by byte up to it.
  std::wstring error;
  if (machine.DebugReadMemory(address, true, out, count, error)) return count;
  size_t done = 0;
  for (; done < count; ++done) {
    if (!machine.DebugReadMemory(address + static_cast<uint32_t>(done), true, out + done, 1, error)) break;
  }
  return done;
}

bool MachinePatchMemory::Read(uint32_t address, uint32_t addressKind, uint8_t* out, size_t count,
                              std::wstring& error) {
  return machine.DebugReadMemory(address, addressKind == kLinearAddress, out, count, error);
}

bool MachinePatchMemory::Write(uint32_t address, uint32_t addressKind, const uint8_t* data, size_t count,
                               std::wstring& error) {
  return machine.DebugWriteMemory(address, addressKind == kLinearAddress, data, count, error);
}

}  // namespace qel
