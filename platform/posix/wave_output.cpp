// Without a sound API of its own in this build, the host output is a capture
// sink that keeps nothing: the guest's sound runs on its own clock and is
// dropped, exactly as it would be by a device that plays it.
#include "platform/wave_output.h"

namespace qel::platform {

std::unique_ptr<WaveOutput> CreateHostWaveOutput() { return std::make_unique<WaveCapture>(0); }

}  // namespace qel::platform
