// A started NAT whose frames for the guest are collected and checked, on a
// clock the test moves by hand.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/host_nat.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/net/test_stack.h"

namespace qel::test_stack {

// The host's socket library for the test's own servers, started before any
// of them is made (Winsock needs that) and ended after.
struct SocketLibrary {
  SocketLibrary() {
    std::wstring error;
    started = platform::StartSockets(error);
  }
  ~SocketLibrary() {
    if (started) platform::StopSockets();
  }
  bool started = false;
};

class NatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    nat.SetClock(&clock);
    std::wstring error;
    ASSERT_TRUE(nat.Start([this](std::span<const uint8_t> f) { delivered.push_back(Parse(f)); }, error));
  }
  void TearDown() override { nat.Stop(); }

  void Send(const std::vector<uint8_t>& frame) { nat.HandleGuestFrame(frame); }
  std::vector<Parsed> Take() {
    std::vector<Parsed> taken;
    taken.swap(delivered);
    for (const Parsed& p : taken) EXPECT_TRUE(p.valid) << "a frame from the NAT with a bad length or checksum";
    return taken;
  }
  // Polls (and runs `also`, such as a test server) until `done` holds; at
  // most a few seconds of real time, since host sockets need it.
  bool PollUntil(const std::function<bool()>& done, const std::function<void()>& also = nullptr) {
    for (int i = 0; i < 5000; ++i) {
      if (also) also();
      nat.Poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Polls until a frame arrives and takes what came.
  std::vector<Parsed> PollForFrames(const std::function<void()>& also = nullptr) {
    PollUntil([this] { return !delivered.empty(); }, also);
    return Take();
  }

  SocketLibrary socketLibrary;
  platform::ManualClock clock;
  HostNat nat;
  std::vector<Parsed> delivered;
};

}  // namespace qel::test_stack
