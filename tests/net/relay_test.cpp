// The TCP and UDP relay against loopback servers the tests start and serve
// from the polling loop itself; loopback is allowed by the injected policy.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/net/nat_fixture.h"

namespace qel::test_stack {
namespace {

using platform::IoStatus;
using platform::Socket;
using platform::SocketAddress;
using platform::SocketKind;

// A TCP server on a loopback port: echoes what it reads unless told not
// to, and closes a connection once its peer has closed and all is echoed.
class TcpServer {
 public:
  // There is one Connection per accepted socket. The received vector holds every byte read, and
  // out holds the bytes still to be sent back.
  struct Connection {
    Socket socket;
    std::vector<uint8_t> received;
    std::vector<uint8_t> out;
    bool peerClosed = false;
    bool closed = false;
  };
  // Binding to port 0 lets the system pick a free loopback port, which is then read back.
  TcpServer() : listener(Socket::Open(SocketKind::kStream)) {
    EXPECT_TRUE(listener.Bind({kLoopback, 0}));
    EXPECT_TRUE(listener.Listen());
    port = listener.LocalAddress().port;
  }
  void Service() {
    // Every connection waiting on the listener is accepted; the loop stops when Accept returns a
    // socket that is not open.
    for (Socket s = listener.Accept(); s.IsOpen(); s = listener.Accept()) {
      connections.push_back(std::make_unique<Connection>());
      connections.back()->socket = std::move(s);
    }
    uint8_t buffer[65536];
    for (auto& c : connections) {
      // With reading off, data stays in the host socket, so its buffers and then the NAT's queue
      // fill up.
      if (c->closed || !reading) continue;
      while (!c->peerClosed) {
        const platform::IoResult r = c->socket.Receive(buffer);
        if (r.status == IoStatus::kDone) {
          c->received.insert(c->received.end(), buffer, buffer + r.bytes);
          if (echo) c->out.insert(c->out.end(), buffer, buffer + r.bytes);
        } else {
          // Any status other than kDone or kWouldBlock is taken as the peer having closed.
          if (r.status != IoStatus::kWouldBlock) c->peerClosed = true;
          break;
        }
      }
      while (!c->out.empty()) {
        const platform::IoResult r = c->socket.Send(c->out);
        // Only the bytes actually sent are erased; on any other status the rest waits for the next
        // Service call.
        if (r.status != IoStatus::kDone) break;
        c->out.erase(c->out.begin(), c->out.begin() + static_cast<std::ptrdiff_t>(r.bytes));
      }
      // A connection is closed only after everything read from it has been sent back.
      if (c->peerClosed && c->out.empty()) {
        c->socket.Close();
        c->closed = true;
      }
    }
  }
  Connection* First() { return connections.empty() ? nullptr : connections[0].get(); }

  Socket listener;
  uint16_t port = 0;
  bool echo = true;
  bool reading = true;
  std::vector<std::unique_ptr<Connection>> connections;
};

class TcpRelay : public NatFixture {
 protected:
  void SetUp() override {
    // The policy is set before NatFixture::SetUp starts the NAT.
    nat.SetDestinationPolicy(net::LoopbackDestinationAllowed);
    NatFixture::SetUp();
  }
  std::function<void()> Serve() {
    return [this] { server.Service(); };
  }
  void SendSegment(uint8_t flags, std::span<const uint8_t> data = {}, std::vector<uint8_t> options = {}) {
    Send(Tcp(kGuest, guestPort, kLoopback, server.port, ourNext, theirNext, flags, window, data, std::move(options)));
    // SYN and FIN each use one sequence number, so a SYN at 1000h leaves ourNext at 1001h and data
    // advances it by its length.
    ourNext += static_cast<uint32_t>(data.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
  }
  // Takes in-order data and FINs from the NAT's segments and acknowledges
  // them (when `acknowledge`); returns the segments.
  std::vector<Parsed> Absorb(const std::vector<Parsed>& frames, bool acknowledge = true) {
    // Only segments to guestPort count. Acknowledgement and window come from the last segment
    // carrying ACK. Payload is taken only when it starts exactly at theirNext, so resent or
    // out-of-order data is skipped. One ACK answers the whole batch.
    std::vector<Parsed> segments;
    bool answer = false;
    for (const Parsed& p : frames) {
      if (p.protocol != net::kProtocolTcp || p.destinationPort != guestPort) continue;
      segments.push_back(p);
      if (p.flags & kAck) {
        theirAck = p.acknowledgement;
        theirWindow = p.window;
      }
      if (p.sequence == theirNext && !p.payload.empty()) {
        received.insert(received.end(), p.payload.begin(), p.payload.end());
        theirNext += static_cast<uint32_t>(p.payload.size());
        answer = true;
      }
      // A FIN is taken only when it follows all the in-order data, and it uses one sequence
      // number.
      if ((p.flags & kFin) && p.sequence + p.payload.size() == theirNext) {
        theirNext += 1;
        finFromHost = true;
        answer = true;
      }
    }
    if (answer && acknowledge) SendSegment(kAck);
    return segments;
  }
  // The three-way handshake through the relay to the server.
  void Connect(uint16_t mss = 1460) {
    // This carries the MSS option: kind 2, length 4, then the size high byte first.
    SendSegment(kSyn, {}, {2, 4, static_cast<uint8_t>(mss >> 8), static_cast<uint8_t>(mss)});
    const std::vector<Parsed> got = PollForFrames(Serve());
    ASSERT_EQ(got.size(), 1u);
    const Parsed& synAck = got[0];
    ASSERT_EQ(synAck.flags, kSyn | kAck);
    EXPECT_EQ(synAck.acknowledgement, kInitial + 1);
    EXPECT_EQ(synAck.source, kLoopback);
    EXPECT_EQ(synAck.sourcePort, server.port);
    // The SYN-ACK offers an MSS of 1460 (05B4h), also when the guest asked for 536.
    EXPECT_EQ(synAck.options, (std::vector<uint8_t>{2, 4, 0x05, 0xB4}));
    theirNext = synAck.sequence + 1;
    theirWindow = synAck.window;
    SendSegment(kAck);
    // The handshake is complete only once the server has accepted the relayed connection.
    ASSERT_TRUE(PollUntil([this] { return server.First() != nullptr; }, Serve()));
  }

  static constexpr uint32_t kInitial = 0x1000;
  TcpServer server;
  uint16_t guestPort = 40000;
  uint16_t window = 65535;
  uint32_t ourNext = kInitial;
  uint32_t theirNext = 0;
  uint32_t theirAck = 0;
  uint16_t theirWindow = 0;
  std::vector<uint8_t> received;
  bool finFromHost = false;
};

TEST_F(TcpRelay, HandshakeEchoAndBothSidesClosing) {
  Connect();
  const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
  SendSegment(kAck | kPsh, hello);
  std::vector<Parsed> got = Take();
  // The ACK comes inside HandleGuestFrame, with no Poll. The window it offers is the whole queue
  // toward the host.
  ASSERT_EQ(got.size(), 1u) << "the data is acknowledged at once";
  EXPECT_EQ(got[0].acknowledgement, ourNext);
  EXPECT_EQ(got[0].window, HostNat::kToHostQueueBytes);
  ASSERT_TRUE(PollUntil([&] { Absorb(Take()); return received.size() == hello.size(); }, Serve()));
  EXPECT_EQ(received, hello);

  SendSegment(kAck | kFin);
  got = Take();
  ASSERT_EQ(got.size(), 1u);
  // The FIN is acknowledged at once. The server closes only after its read fails, and that close
  // must then reach the guest as a FIN.
  EXPECT_EQ(got[0].acknowledgement, ourNext) << "the FIN is acknowledged";
  ASSERT_TRUE(PollUntil([&] { Absorb(Take()); return finFromHost; }, Serve())) << "the server's close reaches the guest";
  EXPECT_TRUE(server.First()->peerClosed);
  // Once both sides have closed, a later poll removes the flow.
  ASSERT_TRUE(PollUntil([&] { return nat.TcpFlowCount() == 0; })) << "both closed: the flow ends";
}

TEST_F(TcpRelay, AMegabyteEachWayRespectingTheAdvertisedWindow) {
  Connect();
  std::vector<uint8_t> data(1 << 20);
  // The pattern mixes the index and its 4 KiB block, so a chunk that is lost, doubled or moved
  // changes the result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  size_t sent = 0;
  const uint32_t base = ourNext;
  // theirAck and theirWindow are seeded because Connect's final ACK gets no answer to absorb.
  theirAck = ourNext;
  theirWindow = HostNat::kToHostQueueBytes;
  for (int round = 0; round < 100000 && received.size() < data.size(); ++round) {
    // A segment goes out only if the bytes in flight plus a full 1460-byte segment fit in the
    // window the NAT last offered.
    while (sent < data.size() && (base + sent) - theirAck + 1460 <= theirWindow) {
      const size_t n = std::min<size_t>(1460, data.size() - sent);
      SendSegment(kAck | kPsh, std::span<const uint8_t>(data).subspan(sent, n));
      sent += n;
    }
    server.Service();
    nat.Poll();
    Absorb(Take());
  }
  EXPECT_EQ(sent, data.size());
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST_F(TcpRelay, TheWindowIsTheRoomLeftInTheQueueTowardTheHost) {
  Connect();
  server.reading = false;
  const std::vector<uint8_t> chunk(1460, 0x33);
  theirAck = ourNext;
  theirWindow = HostNat::kToHostQueueBytes;
  size_t sent = 0;
  // The host takes what its socket buffers hold, then the queue fills.
  while (sent < (64u << 20)) {
    // When the next chunk does not fit, one poll lets the NAT move queued bytes to the socket and
    // offer a new window. If it still does not fit, the socket and the queue are full.
    if (ourNext - theirAck + chunk.size() > theirWindow) {
      nat.Poll();
      Absorb(Take());
      if (ourNext - theirAck + chunk.size() > theirWindow) break;
    }
    SendSegment(kAck, chunk);
    sent += chunk.size();
    Absorb(Take());
  }
  // The 64 MiB limit stops the loop if the window never closes.
  ASSERT_LT(sent, 64u << 20) << "the window never closed";
  ASSERT_LT(theirWindow, chunk.size());
  ASSERT_EQ(theirAck, ourNext) << "everything inside the window was taken";
  // A segment larger than the window: only the window's worth is taken,
  // and the window closes.
  const uint32_t before = theirAck;
  // The room left is smaller than a chunk, so of the next 1460-byte segment only room bytes are
  // acknowledged, and the window drops to zero.
  const uint16_t room = theirWindow;
  SendSegment(kAck, chunk);
  Absorb(Take());
  EXPECT_EQ(theirAck - before, room);
  EXPECT_EQ(theirWindow, 0);
  SendSegment(kAck, chunk);
  Absorb(Take());
  EXPECT_EQ(theirAck - before, room) << "nothing more while the window is closed";
}

TEST_F(TcpRelay, FlowsAreCapped) {
  // This sends kMaxTcpFlows + 1 SYNs from distinct guest ports. Only the last is refused, with a
  // reset sent at once and no socket opened for it.
  for (uint16_t i = 0; i <= HostNat::kMaxTcpFlows; ++i) {
    Send(Tcp(kGuest, static_cast<uint16_t>(41000 + i), kLoopback, server.port, 100, 0, kSyn, 8192));
  }
  EXPECT_EQ(nat.TcpFlowCount(), HostNat::kMaxTcpFlows);
  EXPECT_EQ(nat.Stats().socketsOpened, HostNat::kMaxTcpFlows);
  std::vector<Parsed> got = Take();
  ASSERT_EQ(got.size(), 1u) << "the one over the cap is reset";
  EXPECT_EQ(got[0].flags, kRst | kAck);
  EXPECT_EQ(got[0].destinationPort, 41000 + HostNat::kMaxTcpFlows);
}

TEST_F(TcpRelay, SegmentsToTheGuestRespectItsMssAndWindow) {
  // The guest's window of 1000 bytes and MSS of 536 limit what the NAT may send: for example one
  // segment of 536 bytes and one of 464.
  window = 1000;
  Connect(536);
  std::vector<uint8_t> blob(3000, 0x5A);
  // Service sends the contents of out, so the server sends 3000 bytes the guest never sent.
  server.First()->out = blob;
  std::vector<Parsed> segments;
  ASSERT_TRUE(PollUntil([&] {
    for (const Parsed& p : Take()) segments.push_back(p);
    return !segments.empty();
  }, Serve()));
  for (int i = 0; i < 20; ++i) {  // more polls send nothing while the window is full
    server.Service();
    nat.Poll();
    for (const Parsed& p : Take()) segments.push_back(p);
  }
  size_t bytes = 0;
  for (const Parsed& p : segments) {
    EXPECT_LE(p.payload.size(), 536u);
    bytes += p.payload.size();
  }
  EXPECT_EQ(bytes, 1000u) << "no more than the guest's window unacknowledged";
  // Acknowledging lets the rest of the 3000 bytes flow.
  Absorb(segments);
  ASSERT_TRUE(PollUntil([&] { Absorb(Take()); return received.size() == blob.size(); }, Serve()));
}

TEST_F(TcpRelay, AClosedPortIsAnsweredByAReset) {
  uint16_t closedPort = 0;
  {
    // The socket is bound but never listens, and it closes at the end of the block, so nothing
    // accepts on closedPort.
    Socket probe = Socket::Open(SocketKind::kStream);
    ASSERT_TRUE(probe.Bind({kLoopback, 0}));
    closedPort = probe.LocalAddress().port;
  }
  Send(Tcp(kGuest, 40100, kLoopback, closedPort, 5000, 0, kSyn, 8192));
  // The duplicate SYN arrives before the host connect has failed, and only one reset results.
  Send(Tcp(kGuest, 40100, kLoopback, closedPort, 5000, 0, kSyn, 8192));  // repeated before the answer
  std::vector<Parsed> got = PollForFrames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].flags, kRst | kAck);
  EXPECT_EQ(got[0].sequence, 0u);
  // The reset for a SYN at 5000 has sequence 0 and acknowledges 5001, the SYN's one sequence
  // number.
  EXPECT_EQ(got[0].acknowledgement, 5001u);
  EXPECT_EQ(got[0].sourcePort, closedPort);
  EXPECT_EQ(nat.TcpFlowCount(), 0u);
}

TEST_F(TcpRelay, SegmentsForNoFlowAreResetInTheUsualForm) {
  const std::vector<uint8_t> ten(10, 1);
  // A segment without ACK gets a reset with sequence 0 that acknowledges 700 + 10 data bytes + 1
  // for the FIN = 711.
  Send(Tcp(kGuest, 40200, kLoopback, 9, 700, 0, kFin | kPsh, 100, ten));
  // A segment with ACK gets a reset whose sequence is that acknowledgement, 4444h.
  Send(Tcp(kGuest, 40200, kLoopback, 9, 700, 0x4444, kAck | kPsh, 100, ten));
  Send(Tcp(kGuest, 40200, kLoopback, 9, 700, 0x4444, kRst | kAck, 100));
  const std::vector<Parsed> got = Take();
  ASSERT_EQ(got.size(), 2u) << "a reset is never answered";
  EXPECT_EQ(got[0].flags, kRst | kAck);
  EXPECT_EQ(got[0].sequence, 0u);
  EXPECT_EQ(got[0].acknowledgement, 711u);
  EXPECT_EQ(got[1].flags, kRst) << "answering an ACK: no ACK flag";
  EXPECT_EQ(got[1].sequence, 0x4444u);
  EXPECT_EQ(nat.Stats().socketsOpened, 0u);
}

TEST_F(TcpRelay, OutOfOrderDataIsAcknowledgedButNotQueued) {
  Connect();
  const std::vector<uint8_t> ahead = {9, 9, 9};
  // The data starts 100 bytes ahead of what the NAT expects. The NAT answers with its expected
  // number, ourNext, and never forwards the data.
  Send(Tcp(kGuest, guestPort, kLoopback, server.port, ourNext + 100, theirNext, kAck | kPsh, window, ahead));
  const std::vector<Parsed> got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].acknowledgement, ourNext);
  for (int i = 0; i < 20; ++i) {
    server.Service();
    nat.Poll();
  }
  EXPECT_TRUE(server.First()->received.empty());
}

TEST_F(TcpRelay, UnacknowledgedDataIsSentAgainThenTheFlowGivesUp) {
  Connect();
  // The server stops echoing, and its out buffer is set directly. The guest never acknowledges, so
  // the same segment stays outstanding.
  server.echo = false;
  server.First()->out = {'d', 'a', 't', 'a'};
  std::vector<Parsed> first;
  ASSERT_TRUE(PollUntil([&] { first = Take(); return !first.empty(); }, Serve()));
  ASSERT_EQ(first.size(), 1u);
  for (unsigned tries = 1; tries <= HostNat::kMaxRetransmissions; ++tries) {
    nat.Poll();
    // Without the clock moving, a poll resends nothing.
    EXPECT_TRUE(Take().empty()) << "not before the timer runs out";
    clock.Advance(HostNat::kRetransmitNs + 1);
    nat.Poll();
    const std::vector<Parsed> again = Take();
    ASSERT_EQ(again.size(), 1u) << "try " << tries;
    EXPECT_EQ(again[0].sequence, first[0].sequence);
    EXPECT_EQ(again[0].payload, first[0].payload);
  }
  // One more timeout after the last allowed resend makes the NAT reset the guest and drop the
  // flow.
  clock.Advance(HostNat::kRetransmitNs + 1);
  nat.Poll();
  const std::vector<Parsed> last = Take();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].flags & kRst, kRst);
  EXPECT_EQ(nat.TcpFlowCount(), 0u);
}

TEST_F(TcpRelay, AnIdleFlowExpires) {
  Connect();
  // Idle time is checked one second before kTcpIdleNs and one second after it.
  clock.Advance(HostNat::kTcpIdleNs - 1'000'000'000);
  nat.Poll();
  EXPECT_EQ(nat.TcpFlowCount(), 1u);
  clock.Advance(2'000'000'000);
  nat.Poll();
  EXPECT_EQ(nat.TcpFlowCount(), 0u);
}

TEST_F(TcpRelay, AFinBeforeTheConnectionIsEstablishedWaitsForIt) {
  // A SYN without options leaves ourNext at kInitial + 1.
  SendSegment(kSyn);
  // The guest gives up at once: a FIN while the host connect is under way.
  Send(Tcp(kGuest, guestPort, kLoopback, server.port, ourNext, 0, kAck | kFin, window));
  // Nothing answers the FIN while the host connect is still under way.
  EXPECT_TRUE(Take().empty());
  std::vector<Parsed> got = PollForFrames(Serve());
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].flags, kSyn | kAck);
  theirNext = got[0].sequence + 1;
  SendSegment(kAck);
  got = Take();
  ASSERT_EQ(got.size(), 1u) << "the waiting FIN is taken and acknowledged";
  EXPECT_EQ(got[0].acknowledgement, ourNext + 1);
  ASSERT_TRUE(PollUntil([&] { return server.First() && server.First()->peerClosed; }, Serve()))
      << "the host hears the guest's close";
}

class UdpServer {
 public:
  // The UDP server echoes every datagram to its sender and records the last sender and the count.
  UdpServer() : socket(Socket::Open(SocketKind::kDatagram)) {
    EXPECT_TRUE(socket.Bind({kLoopback, 0}));
    port = socket.LocalAddress().port;
  }
  void Service() {
    uint8_t buffer[2048];
    SocketAddress from;
    // Datagrams are read until the socket reports anything other than kDone, which empties what
    // has arrived.
    for (platform::IoResult r = socket.ReceiveFrom(buffer, from); r.status == IoStatus::kDone;
         r = socket.ReceiveFrom(buffer, from)) {
      ++datagrams;
      peer = from;
      socket.SendTo(std::span<const uint8_t>(buffer, r.bytes), from);
    }
  }
  Socket socket;
  uint16_t port = 0;
  SocketAddress peer;
  int datagrams = 0;
};

// UdpRelay reuses TcpRelay's SetUp, so loopback destinations are allowed.
class UdpRelay : public TcpRelay {};

TEST_F(UdpRelay, EchoThroughALoopbackServer) {
  UdpServer echo;
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  Send(Udp(kGuest, 5000, kLoopback, echo.port, ping));
  const std::vector<Parsed> got = PollForFrames([&] { echo.Service(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source, kLoopback);
  EXPECT_EQ(got[0].sourcePort, echo.port);
  EXPECT_EQ(got[0].destination, kGuest);
  EXPECT_EQ(got[0].destinationPort, 5000);
  EXPECT_EQ(got[0].payload, ping);
}

// Who may answer a datagram the guest sent: any port of the address it was
// sent to (a TFTP server answers from a port of its own), never another
// address. The guest sees each accepted reply come from its real port.
TEST_F(UdpRelay, RepliesFromTheSameAddressOnlyReachTheGuest) {
  struct Case {
    const char* name;
    uint32_t senderAddress;
    bool accepted;
  };
  const Case cases[] = {
      {"another port of the address the guest sent to", kLoopback, true},
      {"another address", kLoopback + 1, false},
  };
  UdpServer server;
  const std::vector<uint8_t> request = {'r', 'r', 'q'};
  Send(Udp(kGuest, 5005, kLoopback, server.port, request));
  // The first exchange creates the flow, and server.peer becomes the NAT's host-side socket for
  // it.
  ASSERT_EQ(PollForFrames([&] { server.Service(); }).size(), 1u) << "the server's own answer";
  // Linux routes all of 127.0.0.0/8 to the loopback interface and sends
  // from the address a socket is bound to, so there a second loopback
  // address that does not bind, or a datagram from it that arrives from
  // elsewhere, is a fault of the socket layer, not the host's way.
#ifdef __linux__
  constexpr bool kHostKeepsSecondLoopbackAddress = true;
#else
  constexpr bool kHostKeepsSecondLoopbackAddress = false;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket sender = Socket::Open(SocketKind::kDatagram);
    ASSERT_TRUE(sender.IsOpen());
    // Failing to bind is accepted only for the other address on a host that is not Linux, and then
    // the test is skipped.
    if (!sender.Bind({c.senderAddress, 0})) {
      ASSERT_TRUE(c.senderAddress != kLoopback && !kHostKeepsSecondLoopbackAddress) << "the socket does not bind";
      GTEST_SKIP() << "this host has no second loopback address";
    }
    EXPECT_EQ(sender.LocalAddress().address, c.senderAddress);
    const uint16_t senderPort = sender.LocalAddress().port;
    if (c.senderAddress != kLoopback) {
      // A probe through the project's own sockets, both ways: it must arrive
      // and its answer come back. Some hosts bind a second loopback address
      // yet send from the first; there (and only there) the case cannot be
      // made.
      UdpServer probe;
      const std::vector<uint8_t> hello = {'h'};
      ASSERT_EQ(sender.SendTo(hello, {kLoopback, probe.port}).status, IoStatus::kDone);
      for (int i = 0; i < 200 && probe.datagrams == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        probe.Service();
      }
      ASSERT_EQ(probe.datagrams, 1) << "the probe never arrived";
      if (probe.peer.address != c.senderAddress) {
        ASSERT_TRUE(probe.peer.address == kLoopback && !kHostKeepsSecondLoopbackAddress)
            << "the probe arrived from " << std::hex << probe.peer.address;
        GTEST_SKIP() << "this host does not send from a second loopback address";
      }
      EXPECT_EQ(probe.peer.port, senderPort);
      uint8_t echo[16];
      SocketAddress from;
      platform::IoResult answer = sender.ReceiveFrom(echo, from);
      for (int i = 0; i < 200 && answer.status != IoStatus::kDone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answer = sender.ReceiveFrom(echo, from);
      }
      ASSERT_EQ(answer.status, IoStatus::kDone) << "the probe's answer never came back";
      EXPECT_EQ(answer.bytes, hello.size());
      EXPECT_EQ(from.address, kLoopback);
      EXPECT_EQ(from.port, probe.port);
    }
    const uint64_t foreignBefore = nat.Stats().foreignDatagrams;
    const std::vector<uint8_t> data = {'d', 'a', 't', 'a'};
    // Sending to server.peer reaches the NAT's socket for the guest's flow from a port or address
    // the guest never sent to.
    ASSERT_EQ(sender.SendTo(data, server.peer).status, IoStatus::kDone);
    if (c.accepted) {
      const std::vector<Parsed> got = PollForFrames([] {});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].source, kLoopback);
      // An accepted reply appears to the guest as coming from the sender's own port at kLoopback.
      EXPECT_EQ(got[0].sourcePort, senderPort);
      EXPECT_EQ(got[0].destination, kGuest);
      EXPECT_EQ(got[0].destinationPort, 5005);
      EXPECT_EQ(got[0].payload, data);
    } else {
      // A refused datagram is counted in foreignDatagrams and delivers nothing.
      ASSERT_TRUE(PollUntil([&] { return nat.Stats().foreignDatagrams == foreignBefore + 1; }));
      EXPECT_TRUE(Take().empty());
    }
  }
}

TEST_F(UdpRelay, DatagramsPerPollAreBoundedAndIdleFlowsExpire) {
  UdpServer echo;
  const std::vector<uint8_t> one = {1};
  Send(Udp(kGuest, 5001, kLoopback, echo.port, one));
  ASSERT_EQ(PollForFrames([&] { echo.Service(); }).size(), 1u) << "the echo";
  // Forty datagrams are queued on the NAT's socket, and the sleep gives them time to arrive before
  // the single poll.
  for (int i = 0; i < 40; ++i) echo.socket.SendTo(one, echo.peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  nat.Poll();
  size_t total = Take().size();
  EXPECT_LE(total, HostNat::kDatagramsPerFlowPerPoll) << "one poll reads no more";
  ASSERT_TRUE(PollUntil([&] {
    total += Take().size();
    return total == 40;
  })) << "later polls read the rest";
  // The UDP idle timeout is checked one second on either side of kUdpIdleNs.
  clock.Advance(HostNat::kUdpIdleNs - 1'000'000'000);
  nat.Poll();
  EXPECT_EQ(nat.UdpFlowCount(), 1u);
  clock.Advance(2'000'000'000);
  nat.Poll();
  EXPECT_EQ(nat.UdpFlowCount(), 0u);
}

TEST_F(UdpRelay, FlowsAreCapped) {
  UdpServer sink;
  const std::vector<uint8_t> one = {1};
  // kMaxUdpFlows + 1 distinct guest ports are used. The last datagram opens no flow and no socket.
  for (uint16_t port = 0; port <= HostNat::kMaxUdpFlows; ++port) {
    Send(Udp(kGuest, static_cast<uint16_t>(6000 + port), kLoopback, sink.port, one));
  }
  EXPECT_EQ(nat.UdpFlowCount(), HostNat::kMaxUdpFlows);
  EXPECT_EQ(nat.Stats().socketsOpened, HostNat::kMaxUdpFlows);
}

}  // namespace
}  // namespace qel::test_stack

namespace qel::test_stack {
namespace {

// Mutated segments of one connection to a loopback server, the only
// destination the policy allows: the flow's state machine must survive
// every order of flags, numbers and lengths.
TEST_F(TcpRelay, FuzzedSegmentsOfALiveConnectionAreSurvived) {
  const uint16_t allowedPort = server.port;
  // The policy allows kLoopback only on the server's port or on port 0.
  nat.SetDestinationPolicy([allowedPort](uint32_t address, uint16_t port) {
    return address == kLoopback && (port == allowedPort || port == 0);
  });
  Connect();
  std::mt19937 random(777);
  const std::vector<uint8_t> data(300, 0x42);
  for (int round = 0; round < 3000; ++round) {
    // The low six bits cover all the TCP flags from FIN to URG.
    const uint8_t flags = static_cast<uint8_t>(random() & 0x3F);
    // Sequence and acknowledgement fall within 1500 on either side of the expected values,
    // wrapping as unsigned numbers.
    const uint32_t sequence = ourNext + static_cast<uint32_t>(random() % 3000) - 1500;
    const uint32_t acknowledgement = theirNext + static_cast<uint32_t>(random() % 3000) - 1500;
    const size_t length = random() % (data.size() + 1);
    // Source ports guestPort to guestPort + 2 allow at most three flows.
    std::vector<uint8_t> frame = Tcp(kGuest, static_cast<uint16_t>(guestPort + random() % 3), kLoopback, server.port,
                                     sequence, acknowledgement, flags, static_cast<uint16_t>(random()),
                                     std::span<const uint8_t>(data).first(length));
    // This assumes 14 Ethernet bytes, a 20-byte IPv4 header, and the TCP data offset at byte 12 of
    // the TCP header.
    if (random() % 8 == 0) frame[14 + 20 + 12] = static_cast<uint8_t>(random());  // data offset
    if (random() % 8 == 0) frame.resize(random() % (frame.size() + 1));
    Send(frame);
    if (round % 16 == 0) {
      server.Service();
      nat.Poll();
    }
    if (random() % 64 == 0) clock.Advance(HostNat::kRetransmitNs + 1);
    // Clearing delivered directly skips Take's length and checksum checks.
    delivered.clear();
  }
  EXPECT_LE(nat.TcpFlowCount(), 3u);
  // No host socket is opened without a TCP flow having been opened for it.
  EXPECT_LE(nat.Stats().socketsOpened, nat.Stats().tcpFlowsOpened);
}

}  // namespace
}  // namespace qel::test_stack
