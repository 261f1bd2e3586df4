// A small test-side IP stack: builds the frames a guest would send and
// takes apart (checking every checksum) the frames the NAT sends back.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/wire.h"

namespace qel::test_stack {

using net::Get16;
using net::Get32;

constexpr uint32_t kGuest = net::kGuestAddress;
constexpr uint32_t kGateway = net::kGatewayAddress;
constexpr uint32_t kNameServer = net::kNameServerAddress;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr net::MacAddress kGuestMac = net::kDefaultGuestMac;
// These are TCP flag bits as they sit in header byte 13, which is the byte Parse copies into
// Parsed::flags.
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

inline void Put16(std::vector<uint8_t>& v, uint16_t x) { net::Append16(v, x); }
inline void Put32(std::vector<uint8_t>& v, uint32_t x) { net::Append32(v, x); }

// Puts the destination MAC in bytes 0–5, the source MAC in 6–11 and the EtherType at 12, with the
// payload after kEthernetHeader. It adds no padding.
inline std::vector<uint8_t> Ethernet(const net::MacAddress& destination, uint16_t type,
                                     std::span<const uint8_t> payload, const net::MacAddress& source = kGuestMac) {
  std::vector<uint8_t> f(net::kEthernetHeader + payload.size());
  std::copy(destination.begin(), destination.end(), f.begin());
  std::copy(source.begin(), source.end(), f.begin() + 6);
  net::Put16(f, 12, type);
  std::copy(payload.begin(), payload.end(), f.begin() + net::kEthernetHeader);
  return f;
}

// An IPv4 frame from the guest to the gateway's MAC.
inline std::vector<uint8_t> Ipv4(uint32_t source, uint32_t destination, uint8_t protocol,
                                 std::span<const uint8_t> payload, uint16_t flagsAndOffset = 0x4000) {
  // 0x45 is IPv4 with a 20-byte header and no options. The total length is header plus payload,
  // cut to 16 bits.
  std::vector<uint8_t> ip = {0x45, 0};
  Put16(ip, static_cast<uint16_t>(20 + payload.size()));
  Put16(ip, 0x1234);
  // The default 0x4000 sets Don't Fragment with fragment offset zero.
  Put16(ip, flagsAndOffset);
  ip.push_back(64);
  ip.push_back(protocol);
  // The checksum field is zero while the checksum is computed, then the result is stored
  // big-endian in bytes 10–11. A header holding its right checksum sums to zero, which is what
  // Parse checks.
  Put16(ip, 0);
  Put32(ip, source);
  Put32(ip, destination);
  const uint16_t sum = net::InternetChecksum(ip);
  ip[10] = static_cast<uint8_t>(sum >> 8);
  ip[11] = static_cast<uint8_t>(sum);
  ip.insert(ip.end(), payload.begin(), payload.end());
  return Ethernet(net::kGatewayMac, net::kEtherTypeIpv4, ip);
}

inline std::vector<uint8_t> Udp(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort,
                                std::span<const uint8_t> payload) {
  std::vector<uint8_t> u;
  Put16(u, sourcePort);
  Put16(u, destinationPort);
  Put16(u, static_cast<uint16_t>(8 + payload.size()));
  // A zero UDP checksum means none was sent, and Parse skips UDP checksum checks in that case.
  Put16(u, 0);
  u.insert(u.end(), payload.begin(), payload.end());
  return Ipv4(source, destination, net::kProtocolUdp, u);
}

inline std::vector<uint8_t> Tcp(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort,
                                uint32_t sequence, uint32_t acknowledgement, uint8_t flags, uint16_t window,
                                std::span<const uint8_t> payload = {}, std::vector<uint8_t> options = {}) {
  while (options.size() % 4) options.push_back(0);
  std::vector<uint8_t> t;
  Put16(t, sourcePort);
  Put16(t, destinationPort);
  Put32(t, sequence);
  Put32(t, acknowledgement);
  // The data offset goes in the top nibble: (20+n)/4 shifted left by 4 equals (20+n)<<2. For
  // example, no options gives 20<<2 = 0x50.
  t.push_back(static_cast<uint8_t>((20 + options.size()) << 2));
  t.push_back(flags);
  Put16(t, window);
  // The checksum and urgent pointer start at zero, so the checksum below covers the segment with
  // its own field cleared.
  Put16(t, 0);
  Put16(t, 0);
  t.insert(t.end(), options.begin(), options.end());
  t.insert(t.end(), payload.begin(), payload.end());
  // The sum covers a pseudo-header (protocol 6 and the segment length) plus the whole segment, and
  // is stored at bytes 16–17.
  const uint16_t sum =
      net::InternetChecksum(t, net::PseudoHeaderSum(source, destination, 6, static_cast<uint16_t>(t.size())));
  t[16] = static_cast<uint8_t>(sum >> 8);
  t[17] = static_cast<uint8_t>(sum);
  return Ipv4(source, destination, net::kProtocolTcp, t);
}

inline std::vector<uint8_t> ArpRequest(uint32_t target, uint32_t sender = kGuest) {
  std::vector<uint8_t> a;
  // Hardware type 1 (Ethernet), protocol 0x0800, address lengths 6 and 4, opcode 1 (request). The
  // sender MAC is kGuestMac even when sender is overridden.
  Put16(a, 1);
  Put16(a, 0x0800);
  a.push_back(6);
  a.push_back(4);
  Put16(a, 1);
  a.insert(a.end(), kGuestMac.begin(), kGuestMac.end());
  Put32(a, sender);
  // The target MAC is unknown in a request, so it is six zero bytes, and the frame goes to
  // broadcast.
  a.insert(a.end(), 6, 0);
  Put32(a, target);
  return Ethernet(net::kBroadcastMac, net::kEtherTypeArp, a);
}

// One frame from the NAT, taken apart. `valid` is false when any length
// or checksum is wrong.
struct Parsed {
  // valid stays false unless Parse reaches its end. raw is kept even for rejected frames so a test
  // can print it.
  bool valid = false;
  std::vector<uint8_t> raw;
  net::MacAddress destinationMac{}, sourceMac{};
  uint16_t type = 0;
  // Fields are filled only for the layers Parse reaches. ARP and ICMP leave ports, sequence
  // numbers and flags at zero.
  uint32_t source = 0, destination = 0;
  uint8_t protocol = 0;
  uint16_t sourcePort = 0, destinationPort = 0;
  uint32_t sequence = 0, acknowledgement = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  std::vector<uint8_t> options;
  std::vector<uint8_t> payload;  // UDP/TCP data, the ICMP message, or the ARP body
};

inline Parsed Parse(std::span<const uint8_t> frame) {
  Parsed p;
  p.raw.assign(frame.begin(), frame.end());
  // Accepts 60 to 1514 bytes: the smallest and largest Ethernet frames without the frame check
  // sequence.
  if (frame.size() < 60 || frame.size() > 1514) return p;
  std::copy_n(frame.begin(), 6, p.destinationMac.begin());
  std::copy_n(frame.begin() + 6, 6, p.sourceMac.begin());
  p.type = Get16(frame, 12);
  if (p.type == net::kEtherTypeArp) {
    // The 28-byte ARP body after the 14-byte Ethernet header is taken as-is, with no field checks.
    p.payload.assign(frame.begin() + 14, frame.begin() + 42);
    p.valid = true;
    return p;
  }
  if (p.type != net::kEtherTypeIpv4) return p;
  const std::span<const uint8_t> ipAll = frame.subspan(14);
  // Only a 20-byte IPv4 header is accepted. Its checksum over those 20 bytes must come out zero.
  if (ipAll[0] != 0x45 || net::InternetChecksum(ipAll.first(20)) != 0) return p;
  const size_t total = Get16(ipAll, 2);
  if (total < 20 || total > ipAll.size()) return p;
  // Cutting to the IP total length drops Ethernet padding. For example, a 60-byte frame carrying a
  // 40-byte TCP segment has 6 padding bytes after IP's 40+20, and these are ignored.
  const std::span<const uint8_t> ip = ipAll.first(total);
  p.protocol = ip[9];
  p.source = Get32(ip, 12);
  p.destination = Get32(ip, 16);
  const std::span<const uint8_t> body = ip.subspan(20);
  if (p.protocol == net::kProtocolUdp) {
    // The UDP length field must equal the body size exactly.
    if (body.size() < 8 || Get16(body, 4) != body.size()) return p;
    if (Get16(body, 6) != 0 &&
        net::InternetChecksum(body, net::PseudoHeaderSum(p.source, p.destination, 17, static_cast<uint16_t>(body.size()))) != 0) {
      return p;
    }
    p.sourcePort = Get16(body, 0);
    p.destinationPort = Get16(body, 2);
    p.payload.assign(body.begin() + 8, body.end());
  } else if (p.protocol == net::kProtocolTcp) {
    if (body.size() < 20) return p;
    // Header length is the data offset nibble times 4, so 0x50 gives 20. It must lie between 20
    // and the body size.
    const size_t header = static_cast<size_t>(body[12] >> 4) * 4;
    if (header < 20 || header > body.size()) return p;
    if (net::InternetChecksum(body, net::PseudoHeaderSum(p.source, p.destination, 6, static_cast<uint16_t>(body.size()))) != 0) {
      return p;
    }
    p.sourcePort = Get16(body, 0);
    p.destinationPort = Get16(body, 2);
    p.sequence = Get32(body, 4);
    p.acknowledgement = Get32(body, 8);
    p.flags = body[13];
    p.window = Get16(body, 14);
    p.options.assign(body.begin() + 20, body.begin() + header);
    p.payload.assign(body.begin() + header, body.end());
  } else if (p.protocol == net::kProtocolIcmp) {
    // The ICMP checksum covers the whole message and has no pseudo-header.
    if (body.size() < 8 || net::InternetChecksum(body) != 0) return p;
    p.payload.assign(body.begin(), body.end());
  } else {
    // Any other IP protocol leaves the frame invalid.
    return p;
  }
  p.valid = true;
  return p;
}

// A DNS query for one name and type.
inline std::vector<uint8_t> DnsQuery(uint16_t id, const std::string& name, uint16_t type = 1) {
  std::vector<uint8_t> q;
  Put16(q, id);
  // The flags value 0x0100 sets recursion desired. There is one question and no answer, authority
  // or additional records.
  Put16(q, 0x0100);
  Put16(q, 1);
  Put16(q, 0);
  Put16(q, 0);
  Put16(q, 0);
  size_t start = 0;
  // Splits the name on dots into length-prefixed labels. The `<=` lets the part after the last dot
  // be written too, so "a.bc" gives 1 'a' 2 'b' 'c' before the closing zero.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  q.push_back(0);
  // Type defaults to 1; class 1 is Internet.
  Put16(q, type);
  Put16(q, 1);
  return q;
}

// A DHCP message of the given type from the guest's MAC.
inline std::vector<uint8_t> DhcpMessage(uint8_t type, uint32_t xid = 0x11223344) {
  // A 240-byte fixed BOOTP header, ending with the DHCP magic cookie at 236–239. It uses op 1
  // (request), hardware type 1 and hardware length 6.
  std::vector<uint8_t> m(240, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  // The xid is stored big-endian in bytes 4–7.
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
  // Sets the broadcast bit of the flags field.
  m[10] = 0x80;
  std::copy(kGuestMac.begin(), kGuestMac.end(), m.begin() + 28);
  m[236] = 0x63;
  m[237] = 0x82;
  m[238] = 0x53;
  m[239] = 0x63;
  // Option 53 (message type) with length 1, then 255 to end the options.
  m.insert(m.end(), {53, 1, type, 255});
  return m;
}

}  // namespace qel::test_stack
