// The NAT's front door. Every frame the guest transmits arrives here
// synchronously from the card; ARP and ICMP for the gateway's addresses are
// answered at once, DHCP and DNS go to the NAT's own services, and TCP and
// UDP go to the relay. Poll collects what the host side has for the guest.
// Frames for the guest go straight to the card; its ring is the only queue.
#include "net/host_nat.h"

#include <algorithm>
#include <utility>

namespace qel {

using namespace net;

// Stop releases the flows, the resolver and the socket layer.
HostNat::~HostNat() { Stop(); }

// Stopping first lets Start be called again on a running NAT. On a failed socket start, running
// stays false.
bool HostNat::Start(FrameCallback delivery, std::wstring& error) {
  Stop();
  if (!platform::StartSockets(error)) return false;
  socketsStarted = true;
  deliver = std::move(delivery);
  running = true;
  return true;
}

// StopSockets runs only after a successful StartSockets, so a repeated Stop does not unbalance
// them.
void HostNat::Stop() {
  Reset();
  resolver.Stop();
  running = false;
  deliver = nullptr;
  if (socketsStarted) platform::StopSockets();
  socketsStarted = false;
}

// Drops every flow, waiting query and cached name. The guest MAC returns to the default until the
// next frame from the guest.
void HostNat::Reset() {
  tcpFlows.clear();
  udpFlows.clear();
  pendingQueries.clear();
  nameCache.clear();
  resolver.Clear();
  guestMac = kDefaultGuestMac;
}

// An empty policy falls back to the default.
void HostNat::SetDestinationPolicy(DestinationPolicy allowed) {
  destinationAllowed = allowed ? std::move(allowed) : DestinationPolicy(DefaultDestinationAllowed);
}

bool HostNat::DestinationAllowed(uint32_t address, uint16_t port) {
  if (destinationAllowed(address, port)) return true;
  ++counters.refusedDestinations;
  return false;
}

// Every step sees the same timestamp. Resolved names are answered before the UDP and TCP relays
// are served.
void HostNat::Poll() {
  if (!running) return;
  const int64_t now = clock->NowNs();
  AnswerResolvedNames(now);
  PollUdp(now);
  PollTcp(now);
}

// Short frames are padded to the 60-byte Ethernet minimum. The counter also counts frames sent
// when no delivery callback is set.
void HostNat::SendFrameToGuest(std::vector<uint8_t> frame) {
  if (frame.size() < 60) frame.resize(60, 0);
  ++counters.framesToGuest;
  if (deliver) deliver(frame);
}

void HostNat::HandleGuestFrame(std::span<const uint8_t> frame) {
  if (!running || frame.size() < kEthernetHeader) return;
  ++counters.framesFromGuest;
  // Replies are addressed to whichever MAC sent the latest frame.
  std::copy_n(frame.begin() + 6, 6, guestMac.begin());
  const uint16_t type = Get16(frame, 12);
  if (type == kEtherTypeArp) {
    // 42 bytes is the 14-byte Ethernet header plus the 28-byte IPv4 ARP body. The checks require
    // Ethernet hardware, the IPv4 protocol, address sizes 6 and 4, and opcode 1 (request).
    if (frame.size() < 42) return;
    if (Get16(frame, 14) != 1 || Get16(frame, 16) != kEtherTypeIpv4 || frame[18] != 6 || frame[19] != 4 ||
        Get16(frame, 20) != 1) {
      return;
    }
    const uint32_t target = Get32(frame, 38);
    if (target == kGatewayAddress || target == kNameServerAddress) SendArpReply(frame, target);
  } else if (type == kEtherTypeIpv4) {
    HandleIpv4(frame);
  }
}

// The reply goes to the requester's MAC with opcode 2, and gives the gateway MAC for both the
// gateway and the name server addresses. Its target fields are the request's sender MAC and
// address (bytes 22-31).
void HostNat::SendArpReply(std::span<const uint8_t> request, uint32_t address) {
  std::vector<uint8_t> reply;
  reply.reserve(42);
  reply.insert(reply.end(), request.begin() + 6, request.begin() + 12);
  reply.insert(reply.end(), kGatewayMac.begin(), kGatewayMac.end());
  Append16(reply, kEtherTypeArp);
  Append16(reply, 1);
  Append16(reply, kEtherTypeIpv4);
  reply.push_back(6);
  reply.push_back(4);
  Append16(reply, 2);
  reply.insert(reply.end(), kGatewayMac.begin(), kGatewayMac.end());
  Append32(reply, address);
  reply.insert(reply.end(), request.begin() + 22, request.begin() + 32);  // sender MAC and address
  SendFrameToGuest(std::move(reply));
}

void HostNat::HandleIpv4(std::span<const uint8_t> frame) {
  if (frame.size() < kEthernetHeader + kIpv4Header) return;
  const std::span<const uint8_t> packet = frame.subspan(kEthernetHeader);
  if ((packet[0] >> 4) != 4) return;
  // IHL counts 32-bit words, so 0x45 gives 20 bytes. The total length trims Ethernet padding off
  // the packet.
  const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
  const size_t totalLength = Get16(packet, 2);
  if (headerLength < kIpv4Header || headerLength > packet.size()) return;
  if (totalLength < headerLength || totalLength > packet.size()) return;
  // The 0x3FFF mask keeps the more-fragments flag and the 13-bit offset but not DF; any fragment
  // is dropped.
  if ((Get16(packet, 6) & 0x3FFF) != 0) return;  // a fragment: MF or an offset
  const std::span<const uint8_t> ip = packet.first(totalLength);
  const std::span<const uint8_t> payload = ip.subspan(headerLength);
  const uint32_t source = Get32(ip, 12);
  const uint32_t destination = Get32(ip, 16);
  if (source != 0) std::copy_n(frame.begin() + 6, 6, guestMac.begin());

  switch (ip[9]) {
    case kProtocolUdp: {
      if (payload.size() < kUdpHeader) return;
      // The UDP length bounds the datagram; bytes past it are padding.
      const size_t udpLength = Get16(payload, 4);
      if (udpLength < kUdpHeader || udpLength > payload.size()) return;
      const std::span<const uint8_t> data = payload.subspan(kUdpHeader, udpLength - kUdpHeader);
      const uint16_t sourcePort = Get16(payload, 0);
      const uint16_t destinationPort = Get16(payload, 2);
      // Port 67 goes to DHCP whatever the destination address, since clients broadcast. Port 53 is
      // served locally only when sent to the name server; other port 53 traffic is relayed.
      if (destinationPort == 67) {
        HandleDhcp(data);
      } else if (destination == kNameServerAddress && destinationPort == 53) {
        HandleDns(source, sourcePort, data);
      } else {
        HandleUdp({source, destination, sourcePort, destinationPort}, data);
      }
      break;
    }
    case kProtocolTcp:
      if (payload.size() >= kTcpHeader) HandleTcp(source, destination, payload);
      break;
    case kProtocolIcmp:
      if (payload.size() >= 8) HandleIcmp(ip, payload);
      break;
    default:
      break;
  }
}

void HostNat::HandleIcmp(std::span<const uint8_t> ip, std::span<const uint8_t> message) {
  const uint32_t destination = Get32(ip, 16);
  // Only echo requests (type 8) addressed to the gateway or the name server are answered.
  if (message[0] != 8 || (destination != kGatewayAddress && destination != kNameServerAddress)) return;
  // A reply that cannot fit one frame would only be dropped by the card.
  if (kEthernetHeader + kIpv4Header + message.size() > kMaxEthernetFrame) return;
  // The reply comes from the pinged address and goes back to the sender. The identifier, sequence
  // number and data are kept; the type and code become 0, and the checksum is recomputed over the
  // whole message with its field zeroed first.
  std::vector<uint8_t> frame =
      BuildIpv4Frame(guestMac, destination, Get32(ip, 12), kProtocolIcmp, NextIdentification(), message.size());
  const size_t at = frame.size();
  frame.insert(frame.end(), message.begin(), message.end());
  std::span<uint8_t> reply(frame.data() + at, message.size());
  reply[0] = 0;
  reply[1] = 0;
  Put16(reply, 2, 0);
  Put16(reply, 2, InternetChecksum(reply));
  SendFrameToGuest(std::move(frame));
}

// destinationMac overrides the guest MAC, as the DHCP broadcast needs. A UDP checksum of zero
// means none in IPv4.
void HostNat::SendUdpToGuest(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort,
                             std::span<const uint8_t> payload, const MacAddress* destinationMac) {
  std::vector<uint8_t> frame = BuildIpv4Frame(destinationMac ? *destinationMac : guestMac, source, destination,
                                              kProtocolUdp, NextIdentification(), kUdpHeader + payload.size());
  Append16(frame, sourcePort);
  Append16(frame, destinationPort);
  Append16(frame, static_cast<uint16_t>(kUdpHeader + payload.size()));
  Append16(frame, 0);  // no checksum
  frame.insert(frame.end(), payload.begin(), payload.end());
  SendFrameToGuest(std::move(frame));
}

}  // namespace qel
