// Where the NAT may open host sockets on the guest's behalf. Every relayed
// connection and datagram, and every address a name resolves to, passes
// this one test before any socket exists. The default keeps the guest off
// the host itself, off link-local, multicast and reserved space, and off
// the NAT's own private network (whose services the NAT answers itself).
#pragma once
#include <cstdint>
#include <functional>

namespace qel::net {

// True when the guest may reach address:port (host order) through the relay.
// Port 0 asks about the address alone (a name's answer).
using DestinationPolicy = std::function<bool(uint32_t address, uint16_t port)>;

bool DefaultDestinationAllowed(uint32_t address, uint16_t port);
// The default with loopback allowed: for tests that start their own
// loopback servers.
bool LoopbackDestinationAllowed(uint32_t address, uint16_t port);

}  // namespace qel::net
