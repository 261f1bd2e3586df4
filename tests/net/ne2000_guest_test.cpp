// A guest program drives the card through its ports as a packet driver
// does, with the NAT behind it: DHCP, ARP, a ping, and a ring overflow.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "tests/guest_programs.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::TestClock;
using testing_support::WaitFor;

TEST(Ne2000Guest, PacketDriverGetsAnAddressPingsTheGatewayAndSeesAnOverflow) {
  const std::vector<uint8_t> program = test_support::ReadGuestProgram("ne2000_packet_driver.bin");
  ASSERT_FALSE(program.empty()) << "ne2000_packet_driver.bin is missing from the assembled guest programs";

  TestClock clock;
  Machine m(1);
  m.SetClock(&clock);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    // The program is copied to 7C00h and run in real mode from there with every segment at zero,
    // so the addresses it writes its results to are physical addresses.
    for (size_t i = 0; i < program.size(); ++i) m.WritePhysical8(static_cast<uint32_t>(0x7C00 + i), program[i]);
    m.cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    // Bit 1 of EFLAGS always reads as one; all other flags start clear.
    m.cpu.eflags = 2;
    m.cpu.halted = 0;
  }
  // Each read takes the machine lock, so guest memory can be read while the CPU thread runs.
  auto byte = [&m](uint32_t address) {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    return m.ReadPhysical8(address);
  };
  m.SetCpuMegahertz(0.0);
  m.StartThread();
  // The program writes 1 to 4F0h when it has finished, and WaitFor bounds the wait.
  const bool done = WaitFor([&] { return byte(0x4F0) == 1; });
  m.StopThread();
  ASSERT_TRUE(done) << "the program did not finish";

  // The program leaves its results in low memory. The PROM bytes are at 500h. The offered address
  // and the DHCP message type are at 510h. The gateway's hardware address from ARP is at 520h. The
  // ICMP type and source of the ping's answer are at 530h. At 540h are the ISR and two CURR
  // readings taken around the overflow.
  const uint8_t prom[12] = {0x52, 0x52, 0x54, 0x54, 0x00, 0x00, 0x12, 0x12, 0x34, 0x34, 0x56, 0x56};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(byte(0x500 + i), prom[i]) << "PROM byte " << i;
  const uint8_t offered[4] = {10, 0, 2, 15};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(byte(0x510 + i), offered[i]);
  EXPECT_EQ(byte(0x514), 2) << "OFFER";
  const uint8_t gatewayMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x02};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(byte(0x520 + i), gatewayMac[i]);
  EXPECT_EQ(byte(0x530), 0) << "echo reply";
  const uint8_t gateway[4] = {10, 0, 2, 2};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(byte(0x534 + i), gateway[i]);
  EXPECT_EQ(byte(0x540) & 0x10, 0x10) << "OVW";
  EXPECT_EQ(byte(0x540) & 0x01, 0) << "no frame received";
  EXPECT_EQ(byte(0x542), byte(0x541)) << "CURR unchanged";
}

}  // namespace
}  // namespace qel
