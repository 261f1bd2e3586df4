// The Internet checksum and the IPv4 header every frame from the gateway
// carries.
#include "net/wire.h"

namespace qel::net {

// Sums the data as big-endian 16-bit words into a 64-bit total, folds the carries back into 16
// bits and returns the complement. initialSum lets a caller add a pseudo-header sum first. For
// example, bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402, and the result is 0xFBFD.
uint16_t InternetChecksum(std::span<const uint8_t> data, uint32_t initialSum) {
  uint64_t sum = initialSum;
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += (uint32_t{data[i]} << 8) | data[i + 1];
  // An odd last byte counts as the high byte of a word whose low byte is zero.
  if (i < data.size()) sum += uint32_t{data[i]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Returns the unfolded sum of the pseudo-header's 16-bit halves, to pass as InternetChecksum's
// initialSum. Six terms of at most 0xFFFF each cannot overflow 32 bits.
uint32_t PseudoHeaderSum(uint32_t source, uint32_t destination, uint8_t protocol, uint16_t length) {
  return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + protocol + length;
}

// Builds only the Ethernet header and an options-free IPv4 header; the caller appends the payload,
// whose size payloadLength has already counted into the total length. The source MAC is always the
// gateway's.
std::vector<uint8_t> BuildIpv4Frame(const MacAddress& destinationMac, uint32_t source, uint32_t destination,
                                    uint8_t protocol, uint16_t identification, size_t payloadLength) {
  std::vector<uint8_t> frame;
  frame.reserve(kEthernetHeader + kIpv4Header + payloadLength);
  frame.insert(frame.end(), destinationMac.begin(), destinationMac.end());
  frame.insert(frame.end(), kGatewayMac.begin(), kGatewayMac.end());
  Append16(frame, kEtherTypeIpv4);
  // Version 4 with a header of five 32-bit words; then TOS 0.
  frame.push_back(0x45);
  frame.push_back(0);
  Append16(frame, static_cast<uint16_t>(kIpv4Header + payloadLength));
  Append16(frame, identification);
  Append16(frame, 0x4000);  // don't fragment
  frame.push_back(64);
  frame.push_back(protocol);
  // The checksum field must be zero while the header sum below is computed; the result is then
  // stored at header offset 10.
  Append16(frame, 0);
  Append32(frame, source);
  Append32(frame, destination);
  std::span<uint8_t> ip(frame.data() + kEthernetHeader, kIpv4Header);
  Put16(ip, 10, InternetChecksum(ip));
  return frame;
}

}  // namespace qel::net
