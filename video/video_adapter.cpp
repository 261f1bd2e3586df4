#include "video/video_adapter.h"

namespace qel {

VideoAdapter::VideoAdapter() : window(0x20000, 0) {}

void VideoAdapter::Reset() { std::fill(window.begin(), window.end(), 0); }

void VideoAdapter::SetAdapterType(int type) { adapterType = type; }

uint8_t VideoAdapter::ReadMemory8(uint32_t address) {
  return ClaimsAddress(address) ? window[address - 0xA0000] : 0xFF;
}

void VideoAdapter::WriteMemory8(uint32_t address, uint8_t value) {
  if (ClaimsAddress(address)) window[address - 0xA0000] = value;
}

uint32_t VideoAdapter::ReadMemoryWide(uint32_t address, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{ReadMemory8(address + i)} << (8 * i);
  return value;
}

void VideoAdapter::WriteMemoryWide(uint32_t address, uint32_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) WriteMemory8(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace qel
