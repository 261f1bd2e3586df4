// The capture sink: the stream a host without sound, a test or the headless
// runner plays into. A WAV file grows as buffers arrive; its two size
// fields are filled in by Finish, so a run cut short leaves a file whose
// header says 0 bytes but whose samples are all there.
#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "platform/wave_output.h"

namespace qel::platform {

namespace {

constexpr size_t kWavHeaderBytes = 44;

void PutLe16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
  PutLe16(at, value & 0xFFFF);
  PutLe16(at + 2, value >> 16);
}

// The canonical 44-byte header of a PCM WAV file with dataBytes of samples.
void WavHeader(uint8_t (&h)[kWavHeaderBytes], uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);  // PCM
  PutLe16(h + 22, kWaveChannels);
  PutLe32(h + 24, kWaveRate);
  PutLe32(h + 28, kWaveRate * kWaveChannels * 2);
  PutLe16(h + 32, kWaveChannels * 2);
  PutLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, dataBytes);
}

// A RIFF file counts its size in 32 bits; samples beyond that are dropped.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36 - 3;

}  // namespace

WaveCapture::WaveCapture(size_t memoryFrameLimit) : memoryLimit(memoryFrameLimit) {}

WaveCapture::~WaveCapture() { Finish(); }

bool WaveCapture::StartFile(const std::wstring& path, std::wstring& error) {
  if (!file.Open(path, OpenMode::kCreate)) {
    error = L"cannot create " + path + L": " + WindowsErrorText(file.LastError());
    return false;
  }
  uint8_t header[kWavHeaderBytes];
  WavHeader(header, 0);
  if (!file.WriteAt(0, header, sizeof(header))) {
    error = L"cannot write " + path + L": " + WindowsErrorText(file.LastError());
    file.Close();
    return false;
  }
  fileOpen = true;
  fileFailed = false;
  fileDataBytes = 0;
  return true;
}

bool WaveCapture::Finish() {
  if (!fileOpen) return !fileFailed;
  uint8_t header[kWavHeaderBytes];
  WavHeader(header, static_cast<uint32_t>(fileDataBytes));
  if (!file.WriteAt(0, header, sizeof(header))) fileFailed = true;
  if (!file.Close()) fileFailed = true;
  fileOpen = false;
  return !fileFailed;
}

bool WaveCapture::Open() {
  open = true;
  ++opens;
  return true;
}

bool WaveCapture::Write(int slot, std::span<const int16_t> frames) {
  if (!open || slot < 0 || slot >= kWaveSlots) return false;
  const size_t count = frames.size() / kWaveChannels;
  framesWritten += count;
  const size_t kept = samples.size() / kWaveChannels;
  if (kept < memoryLimit) {
    const size_t take = std::min(count, memoryLimit - kept);
    samples.insert(samples.end(), frames.begin(), frames.begin() + static_cast<ptrdiff_t>(take * kWaveChannels));
  }
  if (fileOpen && !fileFailed) {
    const uint64_t bytes = count * kWaveChannels * sizeof(int16_t);
    if (fileDataBytes + bytes <= kMaxWavData) {
      // The file holds little-endian samples, as a little-endian host keeps them.
      std::vector<uint8_t> le(static_cast<size_t>(bytes));
      for (size_t i = 0; i < count * kWaveChannels; ++i) {
        const auto v = static_cast<uint16_t>(frames[i]);
        le[2 * i] = static_cast<uint8_t>(v);
        le[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (file.WriteAt(kWavHeaderBytes + fileDataBytes, le.data(), le.size())) {
        fileDataBytes += bytes;
      } else {
        fileFailed = true;
      }
    }
  }
  return true;
}

}  // namespace qel::platform
