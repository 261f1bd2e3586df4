// The TCP half of the relay. Toward the host each guest connection is an
// ordinary non-blocking client socket; toward the guest the NAT plays the
// remote end with its own sequence numbers. Guest data waits in a bounded
// queue until the host socket takes it, and the window the guest sees is
// the room left in that queue. Host data waits in a bounded buffer until
// the guest acknowledges it; it is sent in segments no larger than the
// guest's MSS and only as far as the guest's window reaches, a few per
// poll so the card's ring is not overrun. Unacknowledged data is sent
// again after 0.7 s, going back to the oldest unacknowledged byte, and a
// flow whose guest stays silent through all the retries is reset.
#include <algorithm>

#include "net/host_nat.h"

namespace qel {

using namespace net;

namespace {

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

// The MSS option of a SYN, or 536 (the size every host must accept) when
// it has none. Every option is bounded by the header before it is read.
uint16_t GuestMss(std::span<const uint8_t> options) {
  size_t at = 0;
  while (at < options.size()) {
    const uint8_t kind = options[at];
    if (kind == 0) break;
    if (kind == 1) {
      ++at;
      continue;
    }
    if (at + 1 >= options.size()) break;
    const size_t length = options[at + 1];
    if (length < 2 || at + length > options.size()) break;
    if (kind == 2 && length == 4) return Get16(options, at + 2);
    at += length;
  }
  return 536;
}

int32_t SequenceDifference(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

uint32_t HostNat::NewInitialSequence(const NatFlowKey& key) {
  uint32_t x = tcpSequenceCounter++ ^ key.remotePort ^ key.remoteAddress;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint16_t HostNat::AdvertisedWindow(const NatTcpFlow& flow) const {
  const size_t queued = flow.toHost.size() - flow.toHostSent;
  return static_cast<uint16_t>(queued >= kToHostQueueBytes ? 0 : kToHostQueueBytes - queued);
}

void HostNat::SendTcpSegment(const NatFlowKey& key, NatTcpFlow& flow, uint8_t flags,
                             std::span<const uint8_t> payload, uint32_t sequence) {
  SendTcpFrame(key, sequence, flow.guestNext, flags, AdvertisedWindow(flow), payload);
}

void HostNat::SendTcpFrame(const NatFlowKey& key, uint32_t sequence, uint32_t acknowledgement, uint8_t flags,
                           uint16_t window, std::span<const uint8_t> payload) {
  // Our SYN+ACK offers the MSS that fills one Ethernet frame.
  const size_t headerLength = (flags & kSyn) ? kTcpHeader + 4 : kTcpHeader;
  const size_t length = headerLength + payload.size();
  std::vector<uint8_t> frame =
      BuildIpv4Frame(guestMac, key.remoteAddress, key.guestAddress, kProtocolTcp, NextIdentification(), length);
  const size_t at = frame.size();
  Append16(frame, key.remotePort);
  Append16(frame, key.guestPort);
  Append32(frame, sequence);
  Append32(frame, acknowledgement);
  frame.push_back(static_cast<uint8_t>(headerLength << 2));
  frame.push_back(flags);
  Append16(frame, window);
  Append16(frame, 0);
  Append16(frame, 0);
  if (flags & kSyn) {
    frame.insert(frame.end(), {2, 4});
    Append16(frame, kMaxSegment);
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::span<uint8_t> segment(frame.data() + at, length);
  Put16(segment, 16,
        InternetChecksum(segment, PseudoHeaderSum(key.remoteAddress, key.guestAddress, kProtocolTcp,
                                                  static_cast<uint16_t>(length))));
  SendFrameToGuest(std::move(frame));
}

// A reset in the usual form: answering a segment that carried ACK, the
// sequence is that acknowledgement and no ACK is set; otherwise the
// sequence is 0 and the acknowledgement covers the whole segment.
void HostNat::SendTcpReset(const NatFlowKey& key, uint32_t sequence, uint32_t acknowledgement, bool withAck) {
  SendTcpFrame(key, sequence, withAck ? acknowledgement : 0, withAck ? kRst | kAck : kRst, 0, {});
}

bool HostNat::OpenTcpFlow(const NatFlowKey& key, uint32_t sequence, uint16_t window, uint16_t mss, int64_t now) {
  if (key.remotePort == 0 || !DestinationAllowed(key.remoteAddress, key.remotePort)) return false;
  if (tcpFlows.size() >= kMaxTcpFlows) return false;
  platform::Socket socket = platform::Socket::Open(platform::SocketKind::kStream);
  if (!socket.IsOpen()) return false;
  ++counters.socketsOpened;
  if (socket.Connect({key.remoteAddress, key.remotePort}) == platform::ConnectStatus::kFailed) return false;
  NatTcpFlow& flow = tcpFlows[key];
  flow.socket = std::move(socket);
  flow.guestNext = sequence + 1;
  flow.initialSequence = NewInitialSequence(key);
  flow.sendUnacked = flow.sendNext = flow.initialSequence;
  flow.guestMss = std::clamp<uint16_t>(mss, 64, kMaxSegment);
  flow.guestWindow = window;
  flow.lastActivityNs = now;
  ++counters.tcpFlowsOpened;
  return true;
}

void HostNat::HandleTcp(uint32_t source, uint32_t destination, std::span<const uint8_t> segment) {
  const size_t headerLength = static_cast<size_t>(segment[12] >> 4) * 4;
  if (headerLength < kTcpHeader || headerLength > segment.size()) return;
  const NatFlowKey key{source, destination, Get16(segment, 0), Get16(segment, 2)};
  const uint32_t sequence = Get32(segment, 4);
  const uint32_t acknowledgement = Get32(segment, 8);
  const uint8_t flags = segment[13];
  const uint16_t window = Get16(segment, 14);
  const std::span<const uint8_t> data = segment.subspan(headerLength);
  const int64_t now = clock->NowNs();

  auto refuse = [&] {
    if (flags & kRst) return;
    if (flags & kAck) {
      SendTcpReset(key, acknowledgement, 0, false);
    } else {
      const uint32_t length = static_cast<uint32_t>(data.size()) + ((flags & kSyn) ? 1 : 0) + ((flags & kFin) ? 1 : 0);
      SendTcpReset(key, 0, sequence + length, true);
    }
  };

  auto found = tcpFlows.find(key);
  if ((flags & (kSyn | kAck | kRst)) == kSyn) {
    if (found == tcpFlows.end()) {
      if (!OpenTcpFlow(key, sequence, window, GuestMss(segment.subspan(kTcpHeader, headerLength - kTcpHeader)), now)) {
        refuse();
      }
      return;
    }
    NatTcpFlow& flow = found->second;
    // A repeated SYN: the connect is still under way, or our SYN+ACK was lost.
    if (flow.state == NatTcpState::kSynReceived) SendTcpSegment(key, flow, kSyn | kAck, {}, flow.initialSequence);
    else if (flow.state == NatTcpState::kEstablished) SendTcpSegment(key, flow, kAck, {}, flow.sendNext);
    return;
  }
  if (found == tcpFlows.end()) {
    refuse();
    return;
  }
  NatTcpFlow& flow = found->second;
  flow.lastActivityNs = now;
  if (flags & kRst) {
    tcpFlows.erase(found);
    return;
  }
  if ((flags & kSyn) || !(flags & kAck)) return;

  if (flow.state == NatTcpState::kSynReceived && acknowledgement == flow.initialSequence + 1) {
    flow.state = NatTcpState::kEstablished;
    flow.sendUnacked = flow.sendNext = flow.initialSequence + 1;
    flow.retransmissions = 0;
  }
  if (flow.state != NatTcpState::kEstablished) {
    // Data before the handshake is done is dropped; a FIN waits for it.
    if (flags & kFin) {
      flow.guestFinPending = true;
      flow.pendingFinSequence = sequence + static_cast<uint32_t>(data.size());
    }
    return;
  }
  AcceptGuestAck(flow, acknowledgement, window, data.empty() && !(flags & kFin), now);

  bool answer = false;
  if (!data.empty()) {
    answer = true;
    const int32_t offset = SequenceDifference(flow.guestNext, sequence);
    if (!flow.guestFinSeen && offset >= 0 && static_cast<size_t>(offset) < data.size()) {
      if (flow.toHostSent > 0) {
        flow.toHost.erase(flow.toHost.begin(), flow.toHost.begin() + static_cast<std::ptrdiff_t>(flow.toHostSent));
        flow.toHostSent = 0;
      }
      const size_t room = kToHostQueueBytes - flow.toHost.size();
      const size_t take = std::min(data.size() - static_cast<size_t>(offset), room);
      flow.toHost.insert(flow.toHost.end(), data.begin() + offset, data.begin() + offset + static_cast<std::ptrdiff_t>(take));
      flow.guestNext += static_cast<uint32_t>(take);
    }
  }
  if (flow.guestFinPending) {
    flow.guestFinPending = false;
    AcceptGuestFin(flow, flow.pendingFinSequence);
    answer = true;
  }
  if (flags & kFin) {
    AcceptGuestFin(flow, sequence + static_cast<uint32_t>(data.size()));
    answer = true;
  }
  if (!FlushToHost(flow, now)) {
    SendTcpReset(key, flow.sendNext, flow.guestNext, true);
    tcpFlows.erase(key);
    return;
  }
  if (answer) SendTcpSegment(key, flow, kAck, {}, flow.sendNext);
  SendToGuest(key, flow, now);
}

void HostNat::AcceptGuestAck(NatTcpFlow& flow, uint32_t acknowledgement, uint16_t window, bool pureAck, int64_t now) {
  const uint32_t acked = acknowledgement - flow.sendUnacked;
  const uint32_t outstanding = flow.sendNext - flow.sendUnacked;
  if (acked > outstanding) return;  // old, or for bytes never sent
  const bool windowChanged = window != flow.guestWindow;
  flow.guestWindow = window;
  flow.retransmissions = 0;  // the guest is alive
  if (acked == 0) {
    // Three duplicate acknowledgements: a segment was lost (the card's ring
    // may have overflowed); send again from the oldest byte.
    if (pureAck && !windowChanged && outstanding != 0 && ++flow.duplicateAcks == 3) {
      flow.sendNext = flow.sendUnacked;
      flow.finSent = false;
      flow.lastSendNs = now;
    }
    return;
  }
  flow.duplicateAcks = 0;
  const size_t dataAcked = std::min<size_t>(acked, flow.ToGuestSize());
  flow.toGuestHead += dataAcked;
  if (flow.toGuestHead == flow.toGuest.size()) {
    flow.toGuest.clear();
    flow.toGuestHead = 0;
  }
  flow.sendUnacked = acknowledgement;
  if (flow.finSent && acknowledgement == flow.sendNext) flow.finAcked = true;
  flow.lastSendNs = now;
}

void HostNat::AcceptGuestFin(NatTcpFlow& flow, uint32_t finSequence) {
  if (flow.guestFinSeen || finSequence != flow.guestNext) return;
  flow.guestNext += 1;
  flow.guestFinSeen = true;
}

bool HostNat::FlushToHost(NatTcpFlow& flow, int64_t now) {
  while (flow.toHostSent < flow.toHost.size()) {
    const platform::IoResult sent =
        flow.socket.Send(std::span<const uint8_t>(flow.toHost).subspan(flow.toHostSent));
    if (sent.status == platform::IoStatus::kWouldBlock) break;
    if (sent.status != platform::IoStatus::kDone) return false;
    flow.toHostSent += sent.bytes;
    flow.lastActivityNs = now;
  }
  if (flow.toHostSent == flow.toHost.size()) {
    flow.toHost.clear();
    flow.toHostSent = 0;
    // The host hears the guest's FIN only after every byte before it.
    if (flow.guestFinSeen && !flow.hostSendShut) {
      flow.socket.ShutdownSend();
      flow.hostSendShut = true;
    }
  }
  return true;
}

bool HostNat::ReceiveFromHost(NatTcpFlow& flow, int64_t now) {
  if (flow.hostClosed || flow.ToGuestSize() >= kToGuestBufferBytes) return true;
  if (flow.toGuestHead > 0) {
    flow.toGuest.erase(flow.toGuest.begin(), flow.toGuest.begin() + static_cast<std::ptrdiff_t>(flow.toGuestHead));
    flow.toGuestHead = 0;
  }
  datagramBuffer.resize(kToGuestBufferBytes);
  const size_t room = kToGuestBufferBytes - flow.toGuest.size();
  const platform::IoResult received = flow.socket.Receive(std::span<uint8_t>(datagramBuffer).first(room));
  switch (received.status) {
    case platform::IoStatus::kDone:
      flow.toGuest.insert(flow.toGuest.end(), datagramBuffer.begin(),
                          datagramBuffer.begin() + static_cast<std::ptrdiff_t>(received.bytes));
      flow.lastActivityNs = now;
      return true;
    case platform::IoStatus::kClosed:
      flow.hostClosed = true;
      flow.lastActivityNs = now;
      return true;
    case platform::IoStatus::kWouldBlock:
      return true;
    default:
      return false;
  }
}

void HostNat::SendToGuest(const NatFlowKey& key, NatTcpFlow& flow, int64_t now) {
  if (flow.state != NatTcpState::kEstablished || flow.finSent) return;
  for (unsigned budget = kSegmentsPerFlowPerPoll; budget > 0; --budget) {
    const uint32_t inFlight = flow.sendNext - flow.sendUnacked;
    const size_t size = flow.ToGuestSize();
    if (inFlight >= size) break;
    size_t allowed = flow.guestWindow > inFlight ? flow.guestWindow - inFlight : 0;
    if (allowed == 0) {
      // A closed window is probed with one byte once the timer has run out.
      if (inFlight != 0 || now - flow.lastSendNs < kRetransmitNs) break;
      allowed = 1;
    }
    const size_t length = std::min({size - inFlight, allowed, size_t{flow.guestMss}});
    if (inFlight == 0) flow.lastSendNs = now;
    SendTcpSegment(key, flow, kPsh | kAck,
                   std::span<const uint8_t>(flow.toGuest).subspan(flow.toGuestHead + inFlight, length), flow.sendNext);
    flow.sendNext += static_cast<uint32_t>(length);
  }
  if (flow.hostClosed && flow.sendNext - flow.sendUnacked == flow.ToGuestSize()) {
    if (flow.sendNext == flow.sendUnacked) flow.lastSendNs = now;
    SendTcpSegment(key, flow, kFin | kAck, {}, flow.sendNext);
    flow.finSent = true;
    flow.sendNext += 1;
  }
}

void HostNat::PollTcp(int64_t now) {
  for (auto it = tcpFlows.begin(); it != tcpFlows.end();) {
    const NatFlowKey& key = it->first;
    NatTcpFlow& flow = it->second;
    bool remove = false;
    switch (flow.state) {
      case NatTcpState::kConnecting: {
        const platform::ConnectStatus status = flow.socket.CheckConnect();
        if (status == platform::ConnectStatus::kFailed) {
          SendTcpReset(key, 0, flow.guestNext, true);
          remove = true;
        } else if (status == platform::ConnectStatus::kConnected) {
          flow.state = NatTcpState::kSynReceived;
          flow.sendNext = flow.initialSequence + 1;
          flow.lastSendNs = now;
          SendTcpSegment(key, flow, kSyn | kAck, {}, flow.initialSequence);
        }
        break;
      }
      case NatTcpState::kSynReceived:
        if (now - flow.lastSendNs > kRetransmitNs) {
          if (++flow.retransmissions > kMaxRetransmissions) {
            SendTcpReset(key, flow.initialSequence + 1, flow.guestNext, true);
            remove = true;
          } else {
            flow.lastSendNs = now;
            SendTcpSegment(key, flow, kSyn | kAck, {}, flow.initialSequence);
          }
        }
        break;
      case NatTcpState::kEstablished:
        if (!FlushToHost(flow, now) || !ReceiveFromHost(flow, now)) {
          SendTcpReset(key, flow.sendNext, flow.guestNext, true);
          remove = true;
          break;
        }
        if (flow.sendNext != flow.sendUnacked && now - flow.lastSendNs > kRetransmitNs) {
          if (++flow.retransmissions > kMaxRetransmissions) {
            SendTcpReset(key, flow.sendUnacked, flow.guestNext, true);
            remove = true;
            break;
          }
          flow.sendNext = flow.sendUnacked;
          flow.finSent = false;
          flow.lastSendNs = now - kRetransmitNs;
        }
        SendToGuest(key, flow, now);
        if (flow.guestFinSeen && flow.hostSendShut && flow.finAcked) remove = true;
        break;
    }
    if (now - flow.lastActivityNs > kTcpIdleNs) remove = true;
    it = remove ? tcpFlows.erase(it) : std::next(it);
  }
}

}  // namespace qel
