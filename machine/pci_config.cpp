// PCI configuration space of the board: bus 0 holds the host bridge
// (device 0), the ISA bridge (device 1) and, on the S3 adapter, the display
// device (device 8). The bridges keep their command and latency bytes
// writable, masked to the bits the real chips implement, and the host
// bridge its shadow RAM attribute registers 59h-5Fh (shadow_ram.h).
#include "machine/machine.h"

namespace qel {

namespace {

constexpr uint8_t kHostBridge = 0x00;
constexpr uint8_t kIsaBridge = 0x08;
constexpr uint8_t kDisplayDevice = 0x40;

}  // namespace

uint8_t Machine::ReadPciConfig(uint8_t bus, uint8_t devfn, uint8_t reg) {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (bus != 0) return 0xFF;
  switch (devfn) {
    case kHostBridge:
      switch (reg) {
        case 0x00: return 0x86;
        case 0x01: return 0x80;
        case 0x02: return 0x83;
        case 0x03: return 0x04;
        case 0x04: return static_cast<uint8_t>(hostBridgeCommand);
        case 0x05: return static_cast<uint8_t>(hostBridgeCommand >> 8);
        case 0x08: return 0x03;
        case 0x0B: return 0x06;
        case 0x0D: return hostBridgeLatency;
        case 0x50: return 0x83;
        case 0x51: return 0x80;
        default: return ShadowRam::IsRegister(reg) ? shadowRam.Read(reg) : 0x00;
      }
    case kIsaBridge:
      switch (reg) {
        case 0x00: return 0x86;
        case 0x01: return 0x80;
        case 0x02: return 0x84;
        case 0x03: return 0x04;
        case 0x04: return static_cast<uint8_t>(isaBridgeCommand);
        case 0x05: return static_cast<uint8_t>(isaBridgeCommand >> 8);
        case 0x07: return 0x02;
        case 0x08: return 0x02;
        case 0x0A: return 0x01;
        case 0x0B: return 0x06;
        case 0x0D: return isaBridgeLatency;
        default: return 0x00;
      }
    case kDisplayDevice:
      return video.Type() == static_cast<int>(AdapterType::kS3) ? ReadVideoPciConfig(reg) : 0xFF;
    default:
      return 0xFF;
  }
}

bool Machine::WritePciConfig(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value) {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (bus != 0) return false;
  switch (devfn) {
    case kHostBridge:
      if (reg == 0x04) {
        // Memory access (bit 2) cannot be switched off on this bridge.
        const uint8_t low = static_cast<uint8_t>((hostBridgeCommand & 0x04) + (value & 0x42)) | 0x04;
        hostBridgeCommand = static_cast<uint16_t>((hostBridgeCommand & 0xFF00u) | low);
      } else if (reg == 0x05) {
        hostBridgeCommand = static_cast<uint16_t>((hostBridgeCommand & 0x00FFu) | ((value & 0x01u) << 8));
      } else if (reg == 0x0D) {
        hostBridgeLatency = value & 0xF0;
      } else if (ShadowRam::IsRegister(reg) && shadowRam.Write(reg, value)) {
        // The processor drops the host pages it cached under the old map
        // before its next access.
        ++memoryMapGeneration;
      }
      return true;
    case kIsaBridge:
      if (reg == 0x04) {
        isaBridgeCommand = static_cast<uint16_t>((isaBridgeCommand & 0xFF00u) | (value & 0x47u));
      } else if (reg == 0x05) {
        isaBridgeCommand = static_cast<uint16_t>((isaBridgeCommand & 0x00FFu) | ((value & 0x01u) << 8));
      } else if (reg == 0x0D) {
        isaBridgeLatency = value & 0xF8;
      }
      return true;
    case kDisplayDevice:
      if (video.Type() != static_cast<int>(AdapterType::kS3)) return false;
      WriteVideoPciConfig(reg, value);
      return true;
    default:
      return false;
  }
}

void Machine::ResetShadowRam() {
  if (shadowRam.AnyOn()) ++memoryMapGeneration;
  shadowRam.Reset();
}

}  // namespace qel
