// An S3 adapter in a 1024x768 256-colour VBE mode with its 2D engine
// driven through the ports as a display driver would, plus shortcuts for
// the registers most tests set.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "video/video_adapter.h"

namespace qel::test {

struct EngineFixture {
  VideoAdapter video;

  explicit EngineFixture(uint32_t bits = 8) {
    video.SetAdapterType(3);
    video.Reset();
    EXPECT_TRUE(video.VbeSetMode(1024, 768, 0, 0, static_cast<uint8_t>(bits), false, true));
  }

  void Out(uint16_t port, uint32_t value) { video.WritePort(port, value, 2); }
  void Out32(uint16_t port, uint32_t value) { video.WritePort(port, value, 4); }
  uint32_t In(uint16_t port, uint32_t size = 1) { return video.ReadPort(port, size); }
  void Multifunction(uint32_t index, uint32_t value) { Out(0xBEE8, (index << 12) | (value & 0xFFF)); }
  void Scissors(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    Multifunction(1, top);
    Multifunction(2, left);
    Multifunction(3, bottom);
    Multifunction(4, right);
  }
  // Current position, width and height of the next rectangle.
  void Rect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    Out(0x86E8, static_cast<uint32_t>(x) & 0xFFF);
    Out(0x82E8, static_cast<uint32_t>(y) & 0xFFF);
    Out(0x96E8, (width - 1) & 0xFFF);
    Multifunction(0, height - 1);
  }
  void Destination(int32_t x, int32_t y) {
    Out(0x8EE8, static_cast<uint32_t>(x) & 0xFFF);
    Out(0x8AE8, static_cast<uint32_t>(y) & 0xFFF);
  }
  void Command(uint16_t cmd) { Out(0x9AE8, cmd); }
  uint32_t Pixel(uint32_t x, uint32_t y) const {
    const uint32_t bytes = video.EngineBytesPerPixel();
    const uint64_t at = (uint64_t{y} * video.EngineScreenWidth() + x) * bytes;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{video.vram[at + i]} << (8 * i);
    return value;
  }
  void SetPixel(uint32_t x, uint32_t y, uint8_t value) { video.vram[uint64_t{y} * 1024 + x] = value; }
};

// Commands by type with the usual draw bits (0: draw, 4: write).
constexpr uint16_t kLine = 0x2011;
constexpr uint16_t kFill = 0x4011;
constexpr uint16_t kCopy = 0xC011;
constexpr uint16_t kPatternFill = 0xE011;
constexpr uint16_t kRight = 0x20, kDown = 0x80, kYMajor = 0x40, kRadial = 0x08, kLastPixelOff = 0x04;
constexpr uint16_t kWaitForHost = 0x100;

}  // namespace qel::test
