// A guest that writes anything anywhere: random register writes, memory
// accesses, BIOS primitive calls with random arguments and renders in
// between, on every adapter type. Nothing may index outside the adapter's
// buffers (the sanitizer build checks), and every frame stays within the
// largest picture display memory can hold.
#include <gtest/gtest.h>

#include <cstdint>

#include "video/video_adapter.h"

namespace qel {
namespace {

// Xorshift generator with shifts 13, 7 and 17. A fixed seed replays the same operation sequence on
// every run. The state must not start at zero, because it would then stay zero.
class Random {
 public:
  explicit Random(uint64_t seed) : state(seed) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state);
  }
  // The remainder is taken by modulo, so n must be nonzero.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state;
};

void Exercise(VideoAdapter& video, Random& random, int operations) {
  VideoFrame frame;
  for (int i = 0; i < operations; ++i) {
    const uint32_t v = random.Next();
    // Operations are weighted out of twelve. Cases 0-2 (a quarter of draws) write indexed
    // registers. Cases 3-10 each make one kind of access. The remaining draws fall to default,
    // where only one in forty renders a frame.
    switch (random.Below(12)) {
      case 0: case 1: case 2: {
        // The low bits of v pick the CRTC, sequencer, graphics or attribute controller.
        const uint16_t indexPort = (v & 1) ? 0x3D4 : (v & 2) ? 0x3C4 : (v & 4) ? 0x3CE : 0x3C0;
        video.WritePort(indexPort, static_cast<uint8_t>(v >> 8));
        // The attribute controller takes its index and its data on the same port, 3C0h, so no 1 is
        // added for it.
        video.WritePort(static_cast<uint16_t>(indexPort + (indexPort == 0x3C0 ? 0 : 1)), static_cast<uint8_t>(v >> 16));
        break;
      }
      case 3: video.ReadPort(static_cast<uint16_t>(0x3B0 + random.Below(0x30)), 1 + random.Below(4)); break;
      case 4: video.WritePort(static_cast<uint16_t>(0x3B0 + random.Below(0x30)), v, 1 + random.Below(4)); break;
      case 5: video.WriteMemoryWide(0xA0000 + random.Below(0x20000), v, 1 + random.Below(4)); break;
      // Linear reads reach up to 5 MiB past E0000000h, beyond the window the adapter claims.
      // Legacy reads cover the whole 128 KiB of A0000h-BFFFFh.
      case 6: video.ReadMemoryWide((v & 1) ? 0xE0000000u + random.Below(0x500000) : 0xA0000 + random.Below(0x20000), 4); break;
      case 7: video.SetBiosMode(static_cast<uint8_t>(v)); break;
      case 8: {
        const VbeModeInfo info = VideoAdapter::VbeGetModeInfo(static_cast<uint16_t>(0x100 + random.Below(0x20)));
        // Only valid VBE modes in 0x100-0x11F are set. The bank, the display start and the scan
        // line length are then written with random values, whatever mode is active.
        if (info.valid) video.VbeSetMode(info.width, info.height, info.biosMode, 0, info.bitsPerPixel, v & 1, v & 2);
        video.VbeSetBank(static_cast<uint16_t>(v >> 16));
        video.VbeSetDisplayStart(random.Next());
        video.VbeSetScanLineLength(random.Below(20000));
        break;
      }
      case 9:
        video.cursorCell = static_cast<uint16_t>(v);
        video.TeletypeText(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24), (v & 0x100) != 0);
        video.TeletypeGraphics(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24));
        video.WriteTextCells('x', 7, static_cast<uint16_t>(random.Next()), true);
        video.WriteCharGraphics('y', 0x83, static_cast<uint16_t>(random.Below(3000)));
        video.ReadCharAttr();
        break;
      case 10:
        video.WritePixel(random.Below(2000), random.Below(2000), static_cast<uint8_t>(v), v & 0x100);
        video.ReadPixel(random.Below(2000), random.Below(2000));
        video.ScrollWindow(static_cast<uint8_t>(v), 7, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(random.Next()), v & 1);
        break;
      default:
        if (random.Below(40) == 0) {
          video.RenderFrame(frame);
          // The products are taken in 64 bits, so a huge width times height cannot wrap past the
          // check. An ASSERT here returns from Exercise only, which ends the run for this adapter
          // type.
          ASSERT_LE(uint64_t{frame.width} * static_cast<uint32_t>(frame.height), uint64_t{kVramSize});
          ASSERT_EQ(frame.pixels.size(), size_t{frame.width} * static_cast<uint32_t>(frame.height));
          video.DisplayWidth();
          video.DisplayHeight();
        }
        break;
    }
  }
}

TEST(HostileGuest, RandomAccessesStayInBounds) {
  // Each of the four adapter types starts from a reset and gets its own seed. A failure therefore
  // points at one reproducible sequence.
  for (int type = 0; type < 4; ++type) {
    VideoAdapter video;
    video.SetAdapterType(type);
    video.Reset();
    Random random(0x9E3779B97F4A7C15ull + type);
    Exercise(video, random, 30000);
  }
}

}  // namespace
}  // namespace qel
