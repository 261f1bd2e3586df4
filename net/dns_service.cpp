// The services the NAT answers itself: DHCP from the gateway and DNS from
// the name server. Names are looked up by the resolver's worker; a query
// waits (bounded in number and time) until its answer comes back, and
// answers are cached for a minute so repeated queries are answered at once.
// An address the destination policy refuses is never given to the guest.
#include <algorithm>

#include "net/dhcp.h"
#include "net/dns.h"
#include "net/host_nat.h"

namespace qel {

using namespace net;

void HostNat::HandleDhcp(std::span<const uint8_t> message) {
  const std::optional<std::vector<uint8_t>> reply = BuildDhcpReply(message);
  if (reply) SendUdpToGuest(kGatewayAddress, 67, kBroadcastAddress, 68, *reply, &kBroadcastMac);
}

std::optional<uint32_t> HostNat::FirstAllowedAddress(const std::vector<uint32_t>& addresses) {
  for (uint32_t address : addresses) {
    if (destinationAllowed(address, 0)) return address;
  }
  if (!addresses.empty()) ++counters.refusedDestinations;
  return std::nullopt;
}

void HostNat::HandleDns(uint32_t guestAddress, uint16_t guestPort, std::span<const uint8_t> message) {
  const std::optional<DnsQuestion> question = ParseDnsQuery(message);
  if (!question) return;
  if (!question->nameUsable) {
    SendUdpToGuest(kNameServerAddress, 53, guestAddress, guestPort,
                   BuildDnsReply(message, question->questionEnd, std::nullopt));
    return;
  }
  std::string name = question->name;
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  const int64_t now = clock->NowNs();
  const auto cached = nameCache.find(name);
  if (cached != nameCache.end() && cached->second.expiresNs > now) {
    SendUdpToGuest(kNameServerAddress, 53, guestAddress, guestPort,
                   BuildDnsReply(message, question->questionEnd, cached->second.address));
    return;
  }
  // Too many queries waiting: this one is dropped, and the guest asks again.
  if (pendingQueries.size() >= kMaxPendingQueries || !resolver.Request(name)) return;
  pendingQueries.push_back({std::vector<uint8_t>(message.begin(), message.begin() + question->questionEnd),
                            std::move(name), guestAddress, guestPort, now});
}

void HostNat::AnswerResolvedNames(int64_t now) {
  for (NameResolver::Answer& answer : resolver.TakeAnswers()) {
    const std::optional<uint32_t> address = FirstAllowedAddress(answer.addresses);
    if (nameCache.size() >= kMaxCachedNames) {
      std::erase_if(nameCache, [now](const auto& entry) { return entry.second.expiresNs <= now; });
      if (nameCache.size() >= kMaxCachedNames) nameCache.clear();
    }
    nameCache[answer.name] = {address, now + kNameCacheNs};
    std::erase_if(pendingQueries, [&](const PendingQuery& query) {
      if (query.name != answer.name) return false;
      SendUdpToGuest(kNameServerAddress, 53, query.guestAddress, query.guestPort,
                     BuildDnsReply(query.message, query.message.size(), address));
      return true;
    });
  }
  std::erase_if(pendingQueries, [now](const PendingQuery& query) { return now - query.askedNs > kQueryWaitNs; });
}

}  // namespace qel
