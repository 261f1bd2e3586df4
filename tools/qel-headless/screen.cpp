/*
 * Reads the guest's screen from one frame snapshot. In a text mode the character cells become
 * UTF-8 lines; in a graphics mode the lines are recognised in the pixels using the BIOS font
 * copied from guest memory. When a picture is asked for, a text screen is first rendered into the
 * snapshot's frame and the pixels are then moved into the result. JoinLines turns the lines into
 * one text.
 */
#include "screen.h"

#include "common/cp437.h"
#include "frame_text.h"
#include "video/text_screen.h"

namespace qel::headless {

namespace {

std::string CellsToLine(const uint8_t* cells, uint32_t columns) {
  std::string line;
  for (uint32_t x = 0; x < columns; ++x) {
    // Each cell is two bytes; only the first, the character, is read, as code page 437.
    const uint8_t c = cells[x * 2];
    // An empty cell shows as a blank.
    AppendUtf8(line, c == 0 ? U' ' : Cp437ToUnicode(c));
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The BIOS font for cells of the given height, as the guest's ROM holds it
// (8x8 at F000:4000, 8x14 at F000:4800, 8x16 at F000:5800).
GlyphFont RomFont(Machine& machine, uint32_t cellHeight) {
  // Any height other than 8 or 14 takes the 8x16 font.
  const uint32_t address = cellHeight == 8 ? 0xF4000 : cellHeight == 14 ? 0xF4800 : 0xF5800;
  GlyphFont font;
  font.height = cellHeight;
  std::lock_guard<MachineMutex> guard(machine.machineLock);
  // 256 glyphs of one byte per row: 4096 bytes for 16-line cells, read from 0xF5800 up to 0xF6800.
  const size_t bytes = size_t{256} * cellHeight;
  // RAM too small to hold the font leaves the rows empty rather than reading past its end.
  if (machine.ram.size() >= address + bytes) {
    font.rows.assign(machine.ram.begin() + address, machine.ram.begin() + address + bytes);
  }
  return font;
}

}  // namespace

Screen CaptureScreen(Machine& machine, bool withPicture) {
  FrameSnapshot snapshot = machine.SnapshotFrame();
  Screen screen;
  // A snapshot that reports no size is read as the usual 80 by 25.
  screen.columns = snapshot.columns == 0 ? 80 : snapshot.columns;
  screen.rows = snapshot.rows == 0 ? 25 : snapshot.rows;
  // A frame with no width or height means the adapter is in a text mode.
  const bool textMode = snapshot.frame.width == 0 || snapshot.frame.height == 0;
  if (textMode) {
    for (uint32_t y = 0; y < screen.rows; ++y) {
      const size_t offset = size_t{y} * screen.columns * 2;
      // Stops at the first row the text buffer cannot wholly hold, so there can be fewer lines
      // than rows.
      if (offset + size_t{screen.columns} * 2 > snapshot.text.size()) break;
      screen.lines.push_back(CellsToLine(snapshot.text.data() + offset, screen.columns));
    }
  } else {
    // Text the program drew into the picture with the BIOS font.
    screen.graphics = true;
    const uint32_t height = static_cast<uint32_t>(snapshot.frame.height);
    screen.lines = ReadFrameText(snapshot.frame.pixels, snapshot.frame.width, height,
                                 RomFont(machine, CellHeightForFrame(height)));
  }
  if (withPicture) {
    // text.cells points into snapshot.text, so rendering must happen before the pixels are moved
    // out below.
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
  // Trailing empty lines are dropped and every kept line ends with a newline, so an all-blank
  // screen gives an empty string.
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
