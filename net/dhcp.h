// The NAT's DHCP server: every DISCOVER is offered 10.0.2.15 and every
// REQUEST or INFORM acknowledged, with the gateway, name server and lease
// times of the private network. No lease is remembered.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel::net {

// The reply to one DHCP message (the UDP payload, without the UDP header),
// or nothing when the message is malformed or of a type not answered.
std::optional<std::vector<uint8_t>> BuildDhcpReply(std::span<const uint8_t> message);

}  // namespace qel::net
