/*
 * Answers DHCP without keeping state. BuildDhcpReply checks that the message is an Ethernet
 * BOOTREQUEST carrying the magic cookie, and finds its type with MessageType. It answers DISCOVER
 * with an OFFER and REQUEST or INFORM with an ACK; any other type gets no reply. Each reply echoes
 * the client's xid, flags and hardware address, and carries the same fixed addresses and lease
 * options.
 */
#include "net/dhcp.h"

#include "net/wire.h"

namespace qel::net {

namespace {

// The fixed BOOTP header is 236 bytes; the four-byte cookie follows it, so options begin at 240.
constexpr size_t kFixedPart = 236;
constexpr size_t kOptionsStart = 240;
constexpr uint32_t kMagicCookie = 0x63825363;
constexpr uint8_t kDhcpDiscover = 1, kDhcpOffer = 2, kDhcpRequest = 3, kDhcpAck = 5, kDhcpInform = 8;
constexpr uint32_t kLeaseSeconds = 86400, kRenewalSeconds = 43200, kRebindingSeconds = 75600;

// The message type from the options, or 0 when there is none. Every option
// is checked against the end of the message before its bytes are read.
uint8_t MessageType(std::span<const uint8_t> message) {
  // Pad (0) is a single byte and End (255) stops the scan. A repeated option 53 leaves the last
  // one seen. For example, 35 01 03 FF at offset 240 yields type 3.
  uint8_t type = 0;
  size_t at = kOptionsStart;
  while (at < message.size()) {
    const uint8_t code = message[at];
    if (code == 0) {
      ++at;
      continue;
    }
    // The length byte itself must lie inside the message before it is read.
    if (code == 255 || at + 1 >= message.size()) break;
    const size_t length = message[at + 1];
    if (at + 2 + length > message.size()) break;
    if (code == 53 && length >= 1) type = message[at + 2];
    at += 2 + length;
  }
  return type;
}

void AppendOption32(std::vector<uint8_t>& out, uint8_t code, uint32_t value) {
  out.push_back(code);
  out.push_back(4);
  Append32(out, value);
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildDhcpReply(std::span<const uint8_t> message) {
  // At least one option byte is required. Op must be 1 (request), hardware type 1 (Ethernet) and
  // address length 6.
  if (message.size() <= kOptionsStart) return std::nullopt;
  if (message[0] != 1 || message[1] != 1 || message[2] != 6) return std::nullopt;
  if (Get32(message, kFixedPart) != kMagicCookie) return std::nullopt;
  const uint8_t type = MessageType(message);
  uint8_t replyType = 0;
  if (type == kDhcpDiscover) replyType = kDhcpOffer;
  else if (type == kDhcpRequest || type == kDhcpInform) replyType = kDhcpAck;
  else return std::nullopt;

  // Fields that are not set below (hops, secs, ciaddr, giaddr, sname, file) stay zero; op 2 marks
  // a reply.
  std::vector<uint8_t> reply(kOptionsStart, 0);
  reply[0] = 2;
  reply[1] = 1;
  reply[2] = 6;
  // The echoed xid lets the client match the reply, and the echoed flags keep its broadcast bit.
  for (size_t i = 4; i < 8; ++i) reply[i] = message[i];     // xid
  for (size_t i = 10; i < 12; ++i) reply[i] = message[i];   // flags
  Put32(reply, 16, kGuestAddress);                           // yiaddr
  Put32(reply, 20, kGatewayAddress);                         // siaddr
  for (size_t i = 28; i < 44; ++i) reply[i] = message[i];   // chaddr
  Put32(reply, kFixedPart, kMagicCookie);
  // Message type first, then server identifier, subnet mask, router, name server, lease time, T1
  // and T2, then End.
  reply.insert(reply.end(), {53, 1, replyType});
  AppendOption32(reply, 54, kGatewayAddress);
  AppendOption32(reply, 1, kNetmask);
  AppendOption32(reply, 3, kGatewayAddress);
  AppendOption32(reply, 6, kNameServerAddress);
  AppendOption32(reply, 51, kLeaseSeconds);
  AppendOption32(reply, 58, kRenewalSeconds);
  AppendOption32(reply, 59, kRebindingSeconds);
  reply.push_back(255);
  return reply;
}

}  // namespace qel::net
