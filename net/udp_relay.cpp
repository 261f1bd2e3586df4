// The UDP half of the relay: one host datagram socket per guest flow (guest
// address and port, remote address and port). A flow takes datagrams only
// from the address it sends to, so no other outside host can reach the guest
// through it; any port of that address may answer, as a TFTP server answers
// from a port of its own, and the guest sees the reply come from that port.
// Each poll reads a bounded number of datagrams, so no sender can hold the
// machine thread.
#include "net/host_nat.h"

namespace qel {

using namespace net;

void HostNat::HandleUdp(const NatFlowKey& key, std::span<const uint8_t> payload) {
  if (key.remotePort == 0 || !DestinationAllowed(key.remoteAddress, key.remotePort)) return;
  const int64_t now = clock->NowNs();
  auto found = udpFlows.find(key);
  if (found == udpFlows.end()) {
    if (udpFlows.size() >= kMaxUdpFlows) return;
    platform::Socket socket = platform::Socket::Open(platform::SocketKind::kDatagram);
    if (!socket.IsOpen()) return;
    ++counters.socketsOpened;
    found = udpFlows.emplace(key, NatUdpFlow{std::move(socket), now}).first;
  }
  found->second.socket.SendTo(payload, {key.remoteAddress, key.remotePort});
  found->second.lastActivityNs = now;
  ++counters.udpDatagramsSent;
}

void HostNat::PollUdp(int64_t now) {
  // The largest datagram that still fits one frame toward the guest.
  constexpr size_t kMaxPayload = kMaxEthernetFrame - kEthernetHeader - kIpv4Header - kUdpHeader;
  datagramBuffer.resize(65536);
  unsigned budget = kDatagramsPerPoll;
  for (auto it = udpFlows.begin(); it != udpFlows.end();) {
    const NatFlowKey& key = it->first;
    NatUdpFlow& flow = it->second;
    bool remove = false;
    for (unsigned count = 0; count < kDatagramsPerFlowPerPoll && budget > 0; ++count) {
      platform::SocketAddress from;
      const platform::IoResult received = flow.socket.ReceiveFrom(datagramBuffer, from);
      if (received.status == platform::IoStatus::kWouldBlock) break;
      if (received.status != platform::IoStatus::kDone) {
        remove = true;
        break;
      }
      --budget;
      if (from.address != key.remoteAddress || from.port == 0) {
        ++counters.foreignDatagrams;
        continue;
      }
      flow.lastActivityNs = now;
      if (received.bytes > kMaxPayload) continue;
      SendUdpToGuest(key.remoteAddress, from.port, key.guestAddress, key.guestPort,
                     std::span<const uint8_t>(datagramBuffer).first(received.bytes));
    }
    if (now - flow.lastActivityNs > kUdpIdleNs) remove = true;
    it = remove ? udpFlows.erase(it) : std::next(it);
  }
}

}  // namespace qel
