// TCP from a loopback server to the guest through the NAT and the card: the
// guest side is the test stack reading the receive ring through the card's
// ports and acknowledging through its transmit, as a packet driver and a
// TCP stack would. Reports the guest-received data rate.
#include <benchmark/benchmark.h>

#include <memory>

#include "net/host_nat.h"
#include "net/ne2000.h"
#include "tests/net/test_stack.h"

namespace qel {
namespace {

using namespace test_stack;

// The receive ring covers pages 0x46 through 0x7F; the transmit buffer at 0x4000 sits below it,
// leaving 0x600 bytes for one frame.
constexpr uint8_t kPstart = 0x46, kPstop = 0x80;

// Drives the card only through port reads and writes, as a guest driver would; nextPage is the
// ring page where the next unread frame starts.
class GuestNic {
 public:
  // Stops the card, sets the ring bounds, boundary and receive configuration, then in register
  // page 1 puts the current page one past the boundary before starting in page 0.
  GuestNic(HostNat& nat) : card([&nat](std::span<const uint8_t> f) { nat.HandleGuestFrame(f); }, nullptr, nullptr) {
    Out(0x300, 0x21);
    Out(0x301, kPstart);
    Out(0x302, kPstop);
    Out(0x303, kPstart);
    Out(0x30C, 0x04);
    Out(0x300, 0x61);
    Out(0x307, kPstart + 1);
    Out(0x300, 0x22);
  }
  void Out(uint16_t port, uint32_t v, uint32_t width = 1) { card.WritePort(port, v, width); }
  uint32_t In(uint16_t port, uint32_t width = 1) { return card.ReadPort(port, width); }
  // Remote DMA read: the address and byte count go first, then the data port is read four bytes at
  // a time and the rest one byte at a time.
  void Read(uint16_t address, uint8_t* to, size_t count) {
    Out(0x308, address, 2);
    Out(0x30A, static_cast<uint32_t>(count), 2);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const uint32_t v = In(0x310, 4);
      to[i] = static_cast<uint8_t>(v);
      to[i + 1] = static_cast<uint8_t>(v >> 8);
      to[i + 2] = static_cast<uint8_t>(v >> 16);
      to[i + 3] = static_cast<uint8_t>(v >> 24);
    }
    for (; i < count; ++i) to[i] = static_cast<uint8_t>(In(0x310));
  }
  // The next frame in the ring, if any.
  bool Receive(std::vector<uint8_t>& frame) {
    // The current page lives in register page 1, so this switches there and back; if it equals
    // nextPage, the ring holds nothing unread.
    Out(0x300, 0x62);
    const uint8_t curr = static_cast<uint8_t>(In(0x307));
    Out(0x300, 0x22);
    if (curr == nextPage) return false;
    uint8_t header[4];
    Read(static_cast<uint16_t>(nextPage << 8), header, 4);
    // The header holds status, next page and a length that includes the header itself.
    const size_t length = (header[2] | (header[3] << 8)) - 4;
    frame.resize(length);
    const uint32_t start = (uint32_t{nextPage} << 8) + 4;
    const uint32_t end = uint32_t{kPstop} << 8;
    // Wrap example: nextPage 0x7F gives start 0x7F04 and 0xFC bytes before 0x8000, so a 300-byte
    // frame reads 252 bytes there and 48 from 0x4600.
    const size_t first = std::min<size_t>(length, end - start);
    Read(static_cast<uint16_t>(start), frame.data(), first);
    if (first < length) Read(static_cast<uint16_t>(kPstart << 8), frame.data() + first, length - first);
    nextPage = header[1];
    // The boundary stays one page behind nextPage, wrapping to kPstop-1 at kPstart; writing 0xFF
    // to 0x307 in page 0 then clears the interrupt status.
    Out(0x303, nextPage == kPstart ? kPstop - 1 : nextPage - 1);
    Out(0x307, 0xFF);
    return true;
  }
  // Copies the frame to 0x4000 by remote DMA, sets transmit page 0x40 and the byte count, then
  // issues start-plus-transmit.
  void Transmit(const std::vector<uint8_t>& frame) {
    Out(0x308, 0x4000, 2);
    Out(0x30A, static_cast<uint32_t>(frame.size()), 2);
    size_t i = 0;
    for (; i + 4 <= frame.size(); i += 4) {
      Out(0x310, frame[i] | (frame[i + 1] << 8) | (frame[i + 2] << 16) | (uint32_t{frame[i + 3]} << 24), 4);
    }
    for (; i < frame.size(); ++i) Out(0x310, frame[i]);
    Out(0x304, 0x40);
    Out(0x305, static_cast<uint32_t>(frame.size()), 2);
    Out(0x300, 0x26);
  }

  Ne2000 card;
  uint8_t nextPage = kPstart + 1;
};

void BM_TcpToGuestThroughTheCard(benchmark::State& state) {
  constexpr size_t kBytes = 10 << 20;
  std::vector<uint8_t> blob(kBytes);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
  size_t total = 0;
  for (auto _ : state) {
    HostNat nat;
    nat.SetDestinationPolicy(net::LoopbackDestinationAllowed);
    // The card is built before Start, so any frame the NAT hands to the guest lands in a card
    // whose ring is already set up.
    auto nic = std::make_unique<GuestNic>(nat);
    std::wstring error;
    nat.Start([&](std::span<const uint8_t> f) { nic->card.ReceiveFrame(f); }, error);
    platform::Socket listener = platform::Socket::Open(platform::SocketKind::kStream);
    // Binding port 0 lets the host pick a free port, which is read back for the guest's SYN.
    listener.Bind({kLoopback, 0});
    listener.Listen();
    const uint16_t port = listener.LocalAddress().port;

    uint32_t ourNext = 1000, theirNext = 0;
    // Option kind 2, length 4 advertises an MSS of 0x05B4, that is 1460 bytes.
    nic->Transmit(Tcp(kGuest, 40000, kLoopback, port, ourNext++, 0, kSyn, 65535, {}, {2, 4, 0x05, 0xB4}));
    platform::Socket server;
    size_t served = 0, received = 0;
    bool connected = false;
    std::vector<uint8_t> frame;
    // The spin cap ends a stuck transfer, which is then reported as an error.
    for (long spins = 0; received < kBytes && spins < 50'000'000; ++spins) {
      if (!server.IsOpen()) server = listener.Accept();
      // Keeps sending until a send does not complete, so the NAT always has data queued.
      while (server.IsOpen() && served < kBytes) {
        const platform::IoResult r = server.Send(std::span<const uint8_t>(blob).subspan(served));
        if (r.status != platform::IoStatus::kDone) break;
        served += r.bytes;
      }
      nat.Poll();
      bool answer = false;
      while (nic->Receive(frame)) {
        const Parsed p = Parse(frame);
        if (!p.valid || p.protocol != net::kProtocolTcp) continue;
        if (!connected && p.flags == (kSyn | kAck)) {
          theirNext = p.sequence + 1;
          connected = answer = true;
        } else if (p.sequence == theirNext && !p.payload.empty()) {
          theirNext += static_cast<uint32_t>(p.payload.size());
          received += p.payload.size();
          answer = true;
        }
      }
      // Sends one cumulative ACK per pass, with window 65535.
      if (answer) nic->Transmit(Tcp(kGuest, 40000, kLoopback, port, ourNext, theirNext, kAck, 65535));
    }
    if (received < kBytes) state.SkipWithError("the transfer did not finish");
    total += received;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_TcpToGuestThroughTheCard)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qel
