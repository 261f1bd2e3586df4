// Guest state is hostile: random registers, segments, stack pointers, BIOS
// data area contents and vector table entries thrown at every service must
// leave the host's memory alone (the sanitizer build checks the accesses)
// and the guest RAM at its size.
#include <random>

#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

TEST(BiosHostileInputTest, RandomStateNeverBreaksTheHost) {
  auto m = MakeBiosMachine(1);
  std::mt19937 random(20261212);
  auto word = [&random] { return static_cast<uint16_t>(random()); };
  const int vectors[] = {0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                         0x17, 0x18, 0x19, 0x1A, 0x1C, 0x33, 0x76, 0x77};
  const uint32_t bdaFields[] = {0x417, 0x418, 0x419, 0x41A, 0x41C, 0x46C, 0x470, 0x480, 0x482, 0x496, 0x450};
  for (int i = 0; i < 6000; ++i) {
    x86::Cpu& cpu = m->cpu;
    for (uint32_t& r : cpu.regs) r = static_cast<uint32_t>(random());
    if (random() % 4 != 0) cpu.regs[x86::kEcx] &= 0xFF;  // keep most block moves short
    for (int seg : {x86::kEs, x86::kCs, x86::kSs, x86::kDs}) cpu.LoadRealModeSegment(seg, word());
    cpu.eip = random() % 2 ? word() : (0x0100 + 4 * vectors[random() % std::size(vectors)]);
    cpu.eflags = (random() & 0x0CD5) | 2 | (random() % 8 == 0 ? 0x00020000 : 0);
    cpu.cr0 = (cpu.cr0 & ~1u) | ((cpu.eflags & 0x00020000) ? 1 : 0);
    cpu.keyboardWait = random() % 8 == 0;
    m->keyboardWaitActive = random() % 8 == 0;
    m->parkedTrapVector = random() % 4 == 0 ? 0x16 : -1;
    if (random() % 3 == 0) m->WritePhysical16(bdaFields[random() % std::size(bdaFields)], word());
    if (random() % 5 == 0) m->WritePhysical32((random() % 0x100) * 4, static_cast<uint32_t>(random()));
    if (random() % 4 == 0) m->ProcessKeyboardScanCode(static_cast<uint8_t>(random()));
    m->ServiceBiosInterrupt(vectors[random() % std::size(vectors)]);
    if (random() % 4 == 0) m->EmulateIret(vectors[random() % std::size(vectors)]);
    if (random() % 8 == 0) m->NoteHaltedIrqEntry(cpu, static_cast<uint8_t>(random()));
    if (random() % 4 == 0) m->ServiceBiosTrap(cpu.selectors[x86::kCs], cpu.eip);
    if (random() % 16 == 0) m->FinishKeyboardIntercept();
    ASSERT_EQ(m->ram.size(), 1u * kMegabyte);
  }
}

}  // namespace
}  // namespace qel::test_support
