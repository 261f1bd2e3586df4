#include "key_map.h"

#include <cstring>

namespace qel::headless {

namespace {

constexpr uint8_t kLeftShift = 0x2A;

struct KeyRow {
  const char* plain;    // characters of the key row without Shift
  const char* shifted;  // the same keys with Shift
  uint8_t firstScan;
};

// Rows of the US layout in scan-code order.
constexpr KeyRow kRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

}  // namespace

std::vector<KeyStroke> StrokesFor(char c) {
  auto press = [](uint8_t scan, uint8_t character) {
    return std::vector<KeyStroke>{{scan, character}, {static_cast<uint8_t>(scan | 0x80), 0}};
  };
  switch (c) {
    case '\n':
    case '\r':
      return press(0x1C, 0x0D);
    case ' ':
      return press(0x39, ' ');
    case '\t':
      return press(0x0F, 0x09);
    case '\b':
      return press(0x0E, 0x08);
    case 0x1B:
      return press(0x01, 0x1B);
    default:
      break;
  }
  for (const KeyRow& row : kRows) {
    if (const char* p = std::strchr(row.plain, c); p != nullptr && c != '\0') {
      return press(static_cast<uint8_t>(row.firstScan + (p - row.plain)), static_cast<uint8_t>(c));
    }
    if (const char* p = std::strchr(row.shifted, c); p != nullptr && c != '\0') {
      const uint8_t scan = static_cast<uint8_t>(row.firstScan + (p - row.shifted));
      return {{kLeftShift, 0},
              {scan, static_cast<uint8_t>(c)},
              {static_cast<uint8_t>(scan | 0x80), 0},
              {static_cast<uint8_t>(kLeftShift | 0x80), 0}};
    }
  }
  return {};
}

}  // namespace qel::headless
