// WinMM wave output on the wave mapper: 44100 Hz stereo 16-bit PCM, opened
// without a callback. Each slot owns its header and its sample bytes; the
// in-queue flag of a header tells whether WinMM still holds it.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/wave_output.h"

namespace qel::platform {

namespace {

// Each slot pairs a WAVEHDR with a fixed byte array. Prepare must succeed for a slot before Write
// accepts it, and Close resets the device before unpreparing every slot.
class WinMmWaveOutput final : public WaveOutput {
 public:
  ~WinMmWaveOutput() override { Close(); }

  bool Open() override {
    // Opening while already open succeeds without reopening.
    if (handle) return true;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kWaveChannels;
    format.nSamplesPerSec = kWaveRate;
    // For 16-bit stereo at 44100 Hz this is 44100 × 2 × 2 = 176400 bytes per second, and
    // nBlockAlign is 4 bytes per frame.
    format.nAvgBytesPerSec = kWaveRate * kWaveChannels * 2;
    format.nBlockAlign = kWaveChannels * 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    HWAVEOUT opened = nullptr;
    // With CALLBACK_NULL nothing reports a finished buffer, so completion is seen only by polling
    // the header's flags, as Queued does.
    if (waveOutOpen(&opened, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
    handle = opened;
    return true;
  }

  bool Prepare(int slot) override {
    if (!handle || slot < 0 || slot >= kWaveSlots) return false;
    WAVEHDR& h = headers[slot];
    // The header is cleared first so that no flags left from an earlier use reach
    // waveOutPrepareHeader.
    std::memset(&h, 0, sizeof(h));
    h.lpData = reinterpret_cast<LPSTR>(data[slot].data());
    h.dwBufferLength = kWaveSlotBytes;
    prepared[slot] = waveOutPrepareHeader(handle, &h, sizeof(h)) == MMSYSERR_NOERROR;
    return prepared[slot];
  }

  bool Queued(int slot) override {
    // This does not check the handle, and an out-of-range slot reports not queued.
    return slot >= 0 && slot < kWaveSlots && (headers[slot].dwFlags & WHDR_INQUEUE) != 0;
  }

  bool Write(int slot, std::span<const int16_t> samples) override {
    if (!handle || slot < 0 || slot >= kWaveSlots || !prepared[slot]) return false;
    // Samples beyond the slot's byte capacity are cut off rather than rejected.
    const size_t bytes = std::min(samples.size() * sizeof(int16_t), kWaveSlotBytes);
    std::memcpy(data[slot].data(), samples.data(), bytes);
    WAVEHDR& h = headers[slot];
    // Clearing DONE and INQUEUE lets a reused header be submitted again. The length shrinks to the
    // bytes copied and is set afresh on every write.
    h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE | WHDR_INQUEUE);
    h.dwBufferLength = static_cast<DWORD>(bytes);
    return waveOutWrite(handle, &h, sizeof(h)) == MMSYSERR_NOERROR;
  }

  void Reset() override {
    if (handle) waveOutReset(handle);
  }

  void Unprepare(int slot) override {
    if (!handle || slot < 0 || slot >= kWaveSlots || !prepared[slot]) return;
    waveOutUnprepareHeader(handle, &headers[slot], sizeof(WAVEHDR));
    prepared[slot] = false;
  }

  void Close() override {
    if (!handle) return;
    // The reset returns all queued buffers first, so that none of the headers is still in WinMM's
    // queue when it is unprepared.
    waveOutReset(handle);
    for (int slot = 0; slot < kWaveSlots; ++slot) Unprepare(slot);
    waveOutClose(handle);
    handle = nullptr;
  }

 private:
  HWAVEOUT handle = nullptr;
  std::array<WAVEHDR, kWaveSlots> headers{};
  // Each header's lpData points into this array, which lives inside the object itself; the object
  // is created on the heap by CreateHostWaveOutput.
  std::array<std::array<uint8_t, kWaveSlotBytes>, kWaveSlots> data{};
  std::array<bool, kWaveSlots> prepared{};
};

}  // namespace

std::unique_ptr<WaveOutput> CreateHostWaveOutput() { return std::make_unique<WinMmWaveOutput>(); }

}  // namespace qel::platform
