// The host side of the guest's private network. Until the NAT is built it
// starts and stops cleanly and carries no traffic.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "machine/irq_callbacks.h"

namespace qel {

class HostNat {
 public:
  HostNat() = default;
  ~HostNat();
  HostNat(const HostNat&) = delete;
  HostNat& operator=(const HostNat&) = delete;

  bool Start(FrameCallback delivery, std::wstring& error);
  void Stop();
  void Reset();
  void Poll();
  void HandleGuestFrame(std::span<const uint8_t> frame);
  bool IsRunning() const { return running; }

 private:
  FrameCallback deliver;
  bool running = false;
};

}  // namespace qel
