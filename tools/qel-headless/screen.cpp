#include "screen.h"

#include "common/cp437.h"
#include "video/text_screen.h"

namespace qel::headless {

namespace {

std::string CellsToLine(const uint8_t* cells, uint32_t columns) {
  std::string line;
  for (uint32_t x = 0; x < columns; ++x) {
    const uint8_t c = cells[x * 2];
    // An empty cell shows as a blank.
    AppendUtf8(line, c == 0 ? U' ' : Cp437ToUnicode(c));
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

Screen CaptureScreen(Machine& machine, bool withPicture) {
  FrameSnapshot snapshot = machine.SnapshotFrame();
  Screen screen;
  screen.columns = snapshot.columns == 0 ? 80 : snapshot.columns;
  screen.rows = snapshot.rows == 0 ? 25 : snapshot.rows;
  const bool textMode = snapshot.frame.width == 0 || snapshot.frame.height == 0;
  if (textMode) {
    for (uint32_t y = 0; y < screen.rows; ++y) {
      const size_t offset = size_t{y} * screen.columns * 2;
      if (offset + size_t{screen.columns} * 2 > snapshot.text.size()) break;
      screen.lines.push_back(CellsToLine(snapshot.text.data() + offset, screen.columns));
    }
  }
  if (withPicture) {
    if (textMode) {
      TextScreen text;
      text.cells = snapshot.text.data();
      text.cellBytes = static_cast<uint32_t>(snapshot.text.size());
      text.columns = screen.columns;
      text.rows = screen.rows;
      text.cursor = snapshot.cursor;
      text.cursorShape = snapshot.cursorShape;
      RenderTextScreen(text, snapshot.frame);
    }
    screen.width = snapshot.frame.width;
    screen.height = snapshot.frame.height;
    screen.pixels = std::move(snapshot.frame.pixels);
  }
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
