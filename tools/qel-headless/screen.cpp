#include "screen.h"

#include "common/cp437.h"

namespace qel::headless {

namespace {

std::string CellsToLine(const uint8_t* cells, uint32_t columns) {
  std::string line;
  for (uint32_t x = 0; x < columns; ++x) AppendUtf8(line, Cp437ToUnicode(cells[x * 2]));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Trailing no-break spaces and NUL cells count as blanks too.
  return line;
}

}  // namespace

Screen CaptureScreen(Machine& machine, bool withPicture) {
  Screen screen;
  std::vector<uint8_t> text(32768, 0);
  {
    std::lock_guard<std::recursive_mutex> guard(machine.machineLock);
    if (machine.ram.size() > 0x484) {
      screen.columns = machine.ram[0x44A] | (machine.ram[0x44B] << 8);
      screen.rows = machine.ram[0x484] + 1u;
    }
    for (uint32_t i = 0; i < text.size(); ++i) text[i] = machine.video.ReadMemory8(0xB8000 + i);
  }
  if (screen.columns == 0 || screen.columns > 132) screen.columns = 80;
  if (screen.rows < 2 || screen.rows > 60) screen.rows = 25;
  for (uint32_t y = 0; y < screen.rows; ++y) {
    const size_t offset = size_t{y} * screen.columns * 2;
    if (offset + size_t{screen.columns} * 2 > text.size()) break;
    screen.lines.push_back(CellsToLine(text.data() + offset, screen.columns));
  }
  (void)withPicture;
  return screen;
}

std::string JoinLines(const Screen& screen) {
  size_t last = screen.lines.size();
  while (last > 0 && screen.lines[last - 1].empty()) --last;
  std::string out;
  for (size_t i = 0; i < last; ++i) {
    out += screen.lines[i];
    out += '\n';
  }
  return out;
}

}  // namespace qel::headless
