// Disassembler speed: the 96 lines of one listing page, and a linear sweep
// of 1 MiB of code as the live analysis's sweeps do it. The sweep reports
// bytes per second; it should stay well above 20 MB/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "debugger/disassembler.h"
#include "tests/guest_folders.h"

namespace {

// A megabyte of real code where the guest images (QEL_GUESTS) have it (the FreeDOS
// kernel and programs among their data), else a repeating instruction mix.
std::vector<uint8_t> CodeMegabyte() {
  std::vector<uint8_t> code(1 << 20);
  std::ifstream in(qel::test_support::GuestImage("freedos-1.44M.img"), std::ios::binary);
  if (in.read(reinterpret_cast<char*>(code.data()), static_cast<std::streamsize>(code.size()))) return code;
  static const uint8_t kMix[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x46, 0x04, 0x26, 0x8B, 0x1F, 0x74,
                                 0x05, 0xE8, 0x10, 0x00, 0x0F, 0xB6, 0xC0, 0xC3, 0xB8, 0x34, 0x12, 0xCD, 0x21};
  for (size_t i = 0; i < code.size(); ++i) code[i] = kMix[i % sizeof kMix];
  return code;
}

void ListingPage(benchmark::State& state) {
  std::vector<uint8_t> code = CodeMegabyte();
  qel::BufferByteSource source(0, code);
  std::vector<qel::InstructionRecord> listing(96);
  for (auto _ : state) {
    uint32_t address = 0x10000;
    for (qel::InstructionRecord& record : listing) {
      qel::Disassemble(source, address, false, 0, record);
      address += record.length;
    }
    benchmark::DoNotOptimize(listing.data());
  }
  state.SetItemsProcessed(state.iterations() * 96);
}

void LinearSweep(benchmark::State& state) {
  std::vector<uint8_t> code = CodeMegabyte();
  qel::BufferByteSource source(0, code);
  qel::InstructionRecord record;
  const bool code32 = state.range(0) != 0;
  for (auto _ : state) {
    uint64_t address = 0;
    uint32_t targets = 0;
    while (address < code.size()) {
      qel::Disassemble(source, static_cast<uint32_t>(address), code32, qel::kNoCodeBase, record);
      targets += record.hasDirectTarget;
      address += record.length;
    }
    benchmark::DoNotOptimize(targets);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(code.size()));
}

}  // namespace

BENCHMARK(ListingPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinearSweep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
