// The display adapter: CGA, EGA, VGA or S3 Trio64. Until the adapter is
// modelled it is a plain 128 KiB window at A0000h-BFFFFh.
#pragma once
#include <cstdint>
#include <vector>

namespace qel {

enum class AdapterType : int { kCga = 0, kEga = 1, kVga = 2, kS3 = 3 };

struct VideoFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB, top row first
  bool cursorDrawn = false;
};

class VideoAdapter {
 public:
  VideoAdapter();
  void Reset();
  void SetAdapterType(int type);
  int Type() const { return adapterType; }

  bool ClaimsAddress(uint32_t physical) const { return physical >= 0xA0000 && physical < 0xC0000; }
  uint8_t ReadMemory8(uint32_t address);
  void WriteMemory8(uint32_t address, uint8_t value);
  uint32_t ReadMemoryWide(uint32_t address, uint32_t size);
  void WriteMemoryWide(uint32_t address, uint32_t value, uint32_t size);
  bool IsPlanarMode() const { return false; }
  bool IsChain4() const { return true; }

 private:
  int adapterType = 3;
  std::vector<uint8_t> window;
};

}  // namespace qel
