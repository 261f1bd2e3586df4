// The NAT's network and the byte order of its wire formats: the fixed
// addresses of 10.0.2.0/24 and the big-endian field helpers every parser
// and builder uses. Readers take a span and an offset the caller has
// already checked against the span's size.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel::net {

constexpr uint32_t kNetwork = 0x0A000200;  // 10.0.2.0
constexpr uint32_t kNetmask = 0xFFFFFF00;
constexpr uint32_t kGatewayAddress = 0x0A000202;     // 10.0.2.2
constexpr uint32_t kNameServerAddress = 0x0A000203;  // 10.0.2.3
constexpr uint32_t kGuestAddress = 0x0A00020F;       // 10.0.2.15
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;

using MacAddress = std::array<uint8_t, 6>;
constexpr MacAddress kDefaultGuestMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr MacAddress kGatewayMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x02};
constexpr MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kTcpHeader = 20;
// The largest frame the card takes, without the frame check sequence.
constexpr size_t kMaxEthernetFrame = 1514;

inline uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}
inline uint32_t Get32(std::span<const uint8_t> d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}
inline void Put16(std::span<uint8_t> d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(std::span<uint8_t> d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void Append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// The Internet checksum: the data as big-endian 16-bit words (an odd last
// byte as the high half of a word) added to initialSum, carries folded
// back, one's complement of the result.
uint16_t InternetChecksum(std::span<const uint8_t> data, uint32_t initialSum = 0);
// The pseudo-header sum that starts a TCP or UDP checksum.
uint32_t PseudoHeaderSum(uint32_t source, uint32_t destination, uint8_t protocol, uint16_t length);

// The Ethernet and IPv4 headers of a frame from the gateway: payloadLength
// bytes follow the IPv4 header, which carries its checksum.
std::vector<uint8_t> BuildIpv4Frame(const MacAddress& destinationMac, uint32_t source, uint32_t destination,
                                    uint8_t protocol, uint16_t identification, size_t payloadLength);

}  // namespace qel::net
