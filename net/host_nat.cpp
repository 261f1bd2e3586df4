#include "net/host_nat.h"

#include <utility>

namespace qel {

HostNat::~HostNat() { Stop(); }

bool HostNat::Start(FrameCallback delivery, std::wstring& error) {
  Stop();
  deliver = std::move(delivery);
  running = true;
  return true;
}

void HostNat::Stop() {
  running = false;
  deliver = nullptr;
}

void HostNat::Reset() {}
void HostNat::Poll() {}

void HostNat::HandleGuestFrame(std::span<const uint8_t> frame) {
  if (!running || frame.size() < 14) return;
}

}  // namespace qel
