// Processor speed on the shared real-mode workload: the boot sector of
// bench-real.img runs from 0000:7C00 through its first phase, a tight
// real-mode loop of 400 million instructions, which ends where the program
// reads port 92h to leave for protected mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_guest.h"
#include "machine/machine.h"

namespace {

using qel::bench::MachineAtBootSector;
using qel::bench::ReadBootSector;

void BM_RealModePhase(benchmark::State& state) {
  const std::vector<uint8_t> sector = ReadBootSector("bench-real.img");
  if (sector.empty()) {
    state.SkipWithError("bench-real.img not found");
    return;
  }
  // The first phase ends at "in al, 92h" (E4h 92h).
  uint32_t phaseEnd = 0;
  for (uint32_t i = 0; i + 1 < sector.size(); ++i) {
    if (sector[i] == 0xE4 && sector[i + 1] == 0x92) {
      phaseEnd = 0x7C00 + i;
      break;
    }
  }
  uint64_t totalInstructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = MachineAtBootSector(sector);
    qel::x86::Cpu& cpu = machine->cpu;
    state.ResumeTiming();
    while (!cpu.halted && cpu.eip != phaseEnd && cpu.instructions < 400'000'000ull) cpu.Step();
    totalInstructions += cpu.instructions;
    if (cpu.halted) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(totalInstructions), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RealModePhase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What a guest fault costs: a loop whose every pass divides by zero and
// resumes from a real-mode handler. Reported as faults per second (each
// pass is the faulting DIV, the delivery and the handler's five
// instructions).
void BM_RealModeFaults(benchmark::State& state) {
  static const uint8_t kProgram[] = {
      0x31, 0xC0,                    // xor ax, ax
      0x8E, 0xD8,                    // mov ds, ax
      0xC7, 0x06, 0x00, 0x00, 0x20, 0x7C,  // mov word [0], 7C20h   (handler)
      0xC7, 0x06, 0x02, 0x00, 0x00, 0x00,  // mov word [2], 0
      0x31, 0xDB,                    // xor bx, bx
      0xF7, 0xF3,                    // loop: div bx  (7C12h)
      0xEB, 0xFC,                    // jmp loop
      0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
      0x55,                          // 7C20h: push bp
      0x89, 0xE5,                    // mov bp, sp
      0x83, 0x46, 0x02, 0x02,        // add word [bp+2], 2   (skip the DIV)
      0x5D,                          // pop bp
      0xCF,                          // iret
  };
  uint64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<qel::Machine>(1);
    std::wstring error;
    machine->Initialize(error);
    std::memcpy(machine->ram.data() + 0x7C00, kProgram, sizeof kProgram);
    qel::x86::Cpu& cpu = machine->cpu;
    for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
    cpu.eip = 0x7C00;
    cpu.regs[qel::x86::kEsp] = 0x7000;
    state.ResumeTiming();
    const uint64_t steps = 20'000'000;
    for (uint64_t i = 0; i < steps && !cpu.halted; ++i) {
      const uint32_t before = cpu.eip;
      cpu.Step();
      if (before == 0x7C12 && cpu.eip == 0x7C20) ++faults;
    }
    if (cpu.halted) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["faults_per_second"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RealModeFaults)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Short repeated string instructions in real mode: the boot sector of
// bench-strings.asm (assembled at build time) runs a million passes of
// seven repeated and two single string instructions, through the run loop's
// chunks of steps. Reported as instructions and passes per second.
void BM_RealModeStrings(benchmark::State& state) {
  std::vector<uint8_t> sector(512);
  FILE* f = std::fopen(QEL_BENCH_GUEST_DIR "/bench-strings.bin", "rb");
  const size_t n = f ? std::fread(sector.data(), 1, sector.size(), f) : 0;
  if (f) std::fclose(f);
  if (n != sector.size()) {
    state.SkipWithError("bench-strings.bin not found");
    return;
  }
  uint64_t totalInstructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = MachineAtBootSector(sector);
    qel::x86::Cpu& cpu = machine->cpu;
    state.ResumeTiming();
    while (!cpu.halted && cpu.instructions < 1'000'000'000ull) cpu.RunSteps(2048);
    totalInstructions += cpu.instructions;
    if (!cpu.stopText.empty()) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(totalInstructions), benchmark::Counter::kIsRate);
  state.counters["passes_per_second"] =
      benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RealModeStrings)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
