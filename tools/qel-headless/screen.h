// What the runner reads of the guest's screen: the text cells as UTF-8
// lines and the rendered picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace qel::headless {

struct Screen {
  uint32_t columns = 80;
  uint32_t rows = 25;
  std::vector<std::string> lines;  // UTF-8, trailing blanks trimmed
  bool graphics = false;           // the lines were read from a graphics picture
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xFFRRGGBB; a text screen is drawn with the adapter's font
};

// Takes the machine lock itself.
Screen CaptureScreen(Machine& machine, bool withPicture);

std::string JoinLines(const Screen& screen);

}  // namespace qel::headless
