#include "net/destination_policy.h"

#include "net/wire.h"

namespace qel::net {

namespace {

struct Block {
  uint32_t network;
  uint32_t mask;
};

constexpr Block kRefused[] = {
    {0x00000000, 0xFF000000},  // 0.0.0.0/8, "this network"
    {0x7F000000, 0xFF000000},  // 127.0.0.0/8, the host itself
    {0xA9FE0000, 0xFFFF0000},  // 169.254.0.0/16, link-local
    {0xE0000000, 0xF0000000},  // 224.0.0.0/4, multicast
    {0xF0000000, 0xF0000000},  // 240.0.0.0/4, reserved and the broadcast address
    {kNetwork, kNetmask},      // the NAT's own network
};

bool InBlock(uint32_t address, const Block& block) { return (address & block.mask) == block.network; }

}  // namespace

bool DefaultDestinationAllowed(uint32_t address, uint16_t) {
  for (const Block& block : kRefused) {
    if (InBlock(address, block)) return false;
  }
  return true;
}

bool LoopbackDestinationAllowed(uint32_t address, uint16_t port) {
  if (InBlock(address, kRefused[1])) return true;
  return DefaultDestinationAllowed(address, port);
}

}  // namespace qel::net
