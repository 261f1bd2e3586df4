// The NAT's name server: the first question of a guest's query, read with
// every label checked, and the reply built around one host-resolved IPv4
// address or a name error.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel::net {

constexpr size_t kMaxDnsName = 253;

struct DnsQuestion {
  std::string name;       // labels joined with "."
  size_t questionEnd = 0; // message offset just past the question's class
  bool nameUsable = false;  // false: answered with a name error, never resolved
};

// The first question of a DNS query (the UDP payload), when it is an A/IN
// question in a well-formed query; nothing when the query gets no answer.
std::optional<DnsQuestion> ParseDnsQuery(std::span<const uint8_t> message);

// The reply to a query: its header and first question, then one A record
// (TTL 60 s) when an address is given, else a name error.
std::vector<uint8_t> BuildDnsReply(std::span<const uint8_t> message, size_t questionEnd,
                                   std::optional<uint32_t> address);

}  // namespace qel::net
