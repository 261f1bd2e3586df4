// Draws the program's artwork at build time: the application icon (16, 32
// and 48 pixels, 32-bit with alpha) and the About box picture (1836 x 372,
// 24-bit). Both show a 486 processor package, drawn from rectangles and a
// small built-in pixel font, so the program carries no picture from
// elsewhere. Runs on the build host: make_artwork OUTPUT_DIR.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An ARGB pixel buffer that every drawing step writes into. Fill paints the half-open rectangle
// [x0,x1) by [y0,y1), first clipped to the canvas, so callers may pass rectangles that stick out
// past any edge. A rectangle that is empty or inverted after clipping paints nothing.
struct Canvas {
  int width, height;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, top row first
  // Every pixel starts as fill. The size_t cast makes the pixel count a size_t product rather than
  // an int one.
  Canvas(int w, int h, uint32_t fill) : width(w), height(h), argb(size_t(w) * h, fill) {}
  void Fill(int x0, int y0, int x1, int y1, uint32_t colour) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) argb[size_t(y) * width + x] = colour;
  }
};

// A 5x7 font for the few letters the artwork needs.
const char* Glyph(char c) {
  // Each glyph is 35 characters, 7 rows of 5 read row by row, as Text indexes them with row * 5 +
  // col. Any character not listed, such as the space in "QEL 486", gets the all-'0' glyph and so
  // shows as a gap.
  switch (c) {
    case '4': return "00010" "00110" "01010" "10010" "11111" "00010" "00010";
    case '8': return "01110" "10001" "10001" "01110" "10001" "10001" "01110";
    case '6': return "00110" "01000" "10000" "11110" "10001" "10001" "01110";
    case 'Q': return "01110" "10001" "10001" "10001" "10101" "10010" "01101";
    case 'E': return "11111" "10000" "10000" "11110" "10000" "10000" "11111";
    case 'L': return "10000" "10000" "10000" "10000" "10000" "10000" "11111";
    case 'M': return "10001" "11011" "10101" "10101" "10001" "10001" "10001";
    case 'U': return "10001" "10001" "10001" "10001" "10001" "10001" "01110";
    case 'A': return "01110" "10001" "10001" "11111" "10001" "10001" "10001";
    case 'T': return "11111" "00100" "00100" "00100" "00100" "00100" "00100";
    case 'O': return "01110" "10001" "10001" "10001" "10001" "10001" "01110";
    case 'R': return "11110" "10001" "10001" "11110" "10100" "10010" "10001";
    case 'P': return "11110" "10001" "10001" "11110" "10000" "10000" "10000";
    case 'C': return "01110" "10001" "10000" "10000" "10000" "10001" "01110";
    case 'D': return "11100" "10010" "10001" "10001" "10001" "10010" "11100";
    case 'S': return "01111" "10000" "10000" "01110" "00001" "00001" "11110";
    case 'X': return "10001" "10001" "01010" "00100" "01010" "10001" "10001";
    default: return "00000" "00000" "00000" "00000" "00000" "00000" "00000";
  }
}

// Draws each '1' cell of a glyph as a scale x scale square. (x, y) is the top-left corner of the
// first character.
void Text(Canvas& canvas, int x, int y, int scale, const std::string& text, uint32_t colour) {
  for (char c : text) {
    const char* g = Glyph(c);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row * 5 + col] == '1')
          canvas.Fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour);
    // Each character advances 6 cells: its 5 glyph columns plus one empty column of spacing.
    x += 6 * scale;
  }
}

// Leaves out the trailing spacing column of the last character. For example, "486" at scale 2 is
// 3*6*2 - 2 = 34 pixels wide.
int TextWidth(const std::string& text, int scale) { return int(text.size()) * 6 * scale - scale; }

// A square ceramic package with gold pins on all four sides and "486" on
// its lid, filling a size x size square at (x, y).
void Chip(Canvas& canvas, int x, int y, int size) {
  const uint32_t pin = 0xFFD4AF37, body = 0xFF2B2B30, lid = 0xFF8C8C94, mark = 0xFFF2F2F2;
  // Pin length for each size: 16 gives 2, 32 gives 4, 48 gives 6, and 300 gives 37.
  const int pinLength = std::max(size / 8, 1);
  const int pins = size >= 32 ? 6 : 3;
  const int inner = size - 2 * pinLength;
  for (int i = 0; i < pins; ++i) {
    // The band between the corner squares is split into pins equal slots. Each pin starts a
    // quarter slot in and is half a slot wide. For size 32: inner 24, step 4, so pins sit at x+5,
    // x+9 and so on, each 2 pixels wide. The top and bottom rows share x positions; the left and
    // right columns share y positions.
    const int step = inner / pins;
    const int p0 = x + pinLength + i * step + step / 4;
    const int p1 = p0 + std::max(step / 2, 1);
    canvas.Fill(p0, y, p1, y + pinLength, pin);
    canvas.Fill(p0, y + size - pinLength, p1, y + size, pin);
    const int q0 = y + pinLength + i * step + step / 4;
    const int q1 = q0 + std::max(step / 2, 1);
    canvas.Fill(x, q0, x + pinLength, q1, pin);
    canvas.Fill(x + size - pinLength, q0, x + size, q1, pin);
  }
  // The body covers only the square inside the pin band, so it never overlaps the pins.
  canvas.Fill(x + pinLength, y + pinLength, x + size - pinLength, y + size - pinLength, body);
  const int border = std::max(inner / 10, 1);
  canvas.Fill(x + pinLength + border, y + pinLength + border, x + size - pinLength - border,
              y + size - pinLength - border, lid);
  const int lidSize = inner - 2 * border;
  // The lid side decides between text and a dot. Size 16: inner 12, border 1, lid 10, below 12, so
  // a 2x2 mark is placed at the centre. Size 32: lid 20, scale 1. Size 300: inner 226, border 22,
  // lid 182, scale 9.
  const int scale = std::max(lidSize / 20, 1);
  if (lidSize >= 12) {
    const int w = TextWidth("486", scale);
    // Centring on the whole square also centres on the lid, because pins and border are the same
    // on every side. At size 32 the text is 17 wide and starts 7 pixels in.
    Text(canvas, x + (size - w) / 2, y + (size - 7 * scale) / 2, scale, "486", mark);
  } else {
    canvas.Fill(x + size / 2 - 1, y + size / 2 - 1, x + size / 2 + 1, y + size / 2 + 1, mark);
  }
}

// Little-endian: the low byte is written first. Put32 writes the low half and then the high half.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER with double height, 32-bit pixels bottom
// up, then the 1-bit AND mask (all zero: the alpha channel decides).
std::vector<uint8_t> IconImage(const Canvas& c) {
  std::vector<uint8_t> out;
  Put32(out, 40);
  Put32(out, uint32_t(c.width));
  Put32(out, uint32_t(c.height * 2));
  Put16(out, 1);
  Put16(out, 32);
  // The six zero fields after the bit count leave compression, image size, resolution and palette
  // counts unset.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  // Rows go bottom up. Put32 of 0xAARRGGBB stores the bytes B, G, R, A.
  for (int y = c.height - 1; y >= 0; --y)
    for (int x = 0; x < c.width; ++x) Put32(out, c.argb[size_t(y) * c.width + x]);
  // Mask rows are padded to whole 32-bit words: 4 bytes per row for 16 and 32 pixels, 8 bytes for
  // 48.
  const int maskStride = ((c.width + 31) / 32) * 4;
  out.insert(out.end(), size_t(maskStride) * c.height, 0);
  return out;
}

// Returns false if the open, the write or the close fails. The file is closed even after a short
// write.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> Icon() {
  std::vector<std::vector<uint8_t>> images;
  const int sizes[] = {16, 32, 48};
  for (int size : sizes) {
    Canvas c(size, size, 0x00000000);
    Chip(c, 0, 0, size);
    images.push_back(IconImage(c));
  }
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, uint16_t(images.size()));
  // The first image starts after the 6-byte header and one 16-byte entry per image: 6 + 48 = 54
  // for three images.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  // Entries and image data are in the same order, so each running offset points at its own image.
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(uint8_t(sizes[i]));
    out.push_back(uint8_t(sizes[i]));
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, uint32_t(images[i].size()));
    Put32(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::vector<uint8_t> AboutBitmap() {
  const int w = 1836, h = 372;
  Canvas c(w, h, 0xFF000000);
  // A deep blue to teal band, like a CRT's glow.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = double(x) / w, u = double(y) / h;
      // t runs left to right and u runs top to bottom. Every channel stays below 256: g peaks at
      // 104 and b at 160. At the top-left corner the colour is r 12, g 44, b 130.
      const int r = int(12 + 20 * t), g = int(24 + 60 * t + 20 * (1 - u)), b = int(60 + 70 * (1 - t) + 30 * u);
      c.argb[size_t(y) * w + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
  }
  // Scan lines.
  for (int y = 0; y < h; y += 3)
    for (int x = 0; x < w; ++x) {
      // Every third row, counting from the top, is scaled to 3/4 per channel; for example 130
      // becomes 97.
      uint32_t& p = c.argb[size_t(y) * w + x];
      p = 0xFF000000u | (((p >> 16) & 0xFF) * 3 / 4) << 16 | (((p >> 8) & 0xFF) * 3 / 4) << 8 | ((p & 0xFF) * 3 / 4);
    }
  Chip(c, 60, 36, 300);
  // At scale 22 the 7 characters are 7*132 - 22 = 902 pixels wide, ending at x 1322 of 1836, and
  // 154 pixels high.
  Text(c, 420, 70, 22, "QEL 486", 0xFFF5F0E0);
  Text(c, 424, 262, 8, "PC EMULATOR", 0xFF9FE0D0);
  std::vector<uint8_t> out;
  // Rows are padded to a multiple of 4 bytes. 1836*3 = 5508 is already one, so the padding loop
  // writes nothing at this width.
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(h);
  out.push_back('B');
  out.push_back('M');
  // The file size is the 14-byte file header plus the 40-byte info header plus the pixels. The
  // pixels start at offset 54.
  Put32(out, 14 + 40 + imageSize);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, uint32_t(w));
  Put32(out, uint32_t(h));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, imageSize);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // Rows go bottom up with B, G, R bytes per pixel; alpha is dropped.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = c.argb[size_t(y) * w + x];
      out.push_back(uint8_t(p));
      out.push_back(uint8_t(p >> 8));
      out.push_back(uint8_t(p >> 16));
    }
    for (uint32_t pad = uint32_t(w) * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

}  // namespace

// Exits with 2 on wrong usage and 1 on a failed write. Because of short-circuit evaluation, the
// bitmap is not written when the icon write fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!WriteFile(dir + "/qel486.ico", Icon()) || !WriteFile(dir + "/about.bmp", AboutBitmap())) {
    std::fprintf(stderr, "make_artwork: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
