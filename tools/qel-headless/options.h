// The runner's command line: what each option sets, the defaults and bounds
// it holds them to, and the --help text, built from those same bounds so the
// two cannot tell different stories.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "key_map.h"
#include "platform/local_time.h"

namespace qel::headless {

constexpr unsigned kDefaultRamMegabytes = 16;
// Adapter types as the machine numbers them, and their option names.
constexpr const char* kAdapterNames[] = {"cga", "ega", "vga", "s3"};
constexpr int kDefaultAdapter = 3;
constexpr double kDefaultSeconds = 30.0;
// A day: a run meant to last longer has lost its stop condition.
constexpr double kLongestSeconds = 86'400.0;
constexpr int64_t kLongestSettleMilliseconds = 86'400'000;

// One pointer state: fractions of the screen and the buttons (bit 0 left,
// bit 1 right, bit 2 middle).
struct PointerState {
  double x = 0.0;
  double y = 0.0;
  uint8_t buttons = 0;
};

struct Options {
  std::string floppy, hdd, hdd2, folder;
  std::string cdrom;
  std::string saveState, loadState;
  bool bootFloppy = true;
  bool bootGiven = false;
  bool floppyReadOnly = false;
  unsigned ramMegabytes = kDefaultRamMegabytes;
  int adapter = kDefaultAdapter;
  double megahertz = 0.0;
  bool speedGiven = false;
  // The options given that set media or the machine, which a loaded state
  // brings itself, in the order they were given.
  std::vector<std::string> machineOptions;
  // The keys of every --keys text, in the order the texts were given.
  std::vector<TypedKey> keys;
  std::vector<PointerState> pointers;
  bool localTimeGiven = false;
  platform::LocalTime localTime;
  std::string after;
  std::string until;
  bool untilHalt = false;
  // Guest milliseconds to run after the last key and pointer state; 0 none.
  int64_t settleMilliseconds = 0;
  double seconds = kDefaultSeconds;
  std::string screenFile;
  std::string frameFile;
  std::string wavFile;
  bool stats = false;
  // -h or --help was given: the rest of the command line is not read.
  bool help = false;
};

// Reads the arguments after the program name. False with a one-line reason
// that names the option for an unknown option, a missing or refused value,
// an option given twice that may be given once, or options that contradict
// each other.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// Every option the parser reads, by its long name, --help included.
std::vector<std::string> OptionNames();

// The --help text, the key notation included.
std::string UsageText();

}  // namespace qel::headless
