#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "local_time_option.h"
#include "machine/machine.h"
#include "machine/pacer.h"

namespace qel::headless {

namespace {

// A bound as the help and the messages write it: 0.25, 100, 86400.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// "a, b or c" of the given words.
std::string Alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// The RAM sizes the machine accepts, smallest first.
std::vector<std::string> RamSizes() {
  std::vector<std::string> sizes;
  for (uint32_t mb = kMinRamMegabytes; mb <= kMaxRamMegabytes; ++mb) {
    if (IsSupportedRamSize(mb)) sizes.push_back(std::to_string(mb));
  }
  return sizes;
}

std::vector<std::string> AdapterNames() { return {std::begin(kAdapterNames), std::end(kAdapterNames)}; }

std::string RamRefusal() { return "--ram takes " + Alternatives(RamSizes()); }

std::string SpeedRefusal() {
  return "--speed takes full or a clock rate from " + Number(Pacer::kMinMegahertz) + " to " +
         Number(Pacer::kMaxMegahertz) + " MHz";
}

std::string SecondsRefusal() {
  return "--seconds takes a number of seconds above 0 and at most " + Number(kLongestSeconds) +
         " (a day); fractions such as 0.5 are allowed";
}

std::string LocalTimeRefusal() {
  return "--local-time takes YYYY-MM-DD HH:MM:SS, a date from " + std::to_string(kEarliestLocalYear) +
         "-01-01 to " + std::to_string(kLatestLocalYear) + "-12-31, or HH:MM:SS alone (on 2000-01-01)";
}

// Reads "X,Y" or "X,Y,BUTTONS": two fractions from 0 to 1 and a button mask
// from 0 to 7.
bool ParsePointer(const std::string& text, PointerState& state) {
  const char* p = text.c_str();
  char* end = nullptr;
  state.x = std::strtod(p, &end);
  if (end == p || *end != ',') return false;
  p = end + 1;
  state.y = std::strtod(p, &end);
  if (end == p || (*end != ',' && *end != '\0')) return false;
  state.buttons = 0;
  if (*end == ',') {
    p = end + 1;
    const unsigned long buttons = std::strtoul(p, &end, 10);
    if (end == p || *end != '\0' || buttons > 7) return false;
    state.buttons = static_cast<uint8_t>(buttons);
  }
  auto fraction = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  return fraction(state.x) && fraction(state.y);
}

// Turns the two-character escapes \n, \t, \e, \b and \\ of --keys into their
// characters.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'e' ? '\x1b' : c == 'b' ? '\b' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--floppy") {
      if (!value(o.floppy)) return false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--floppy-read-only") {
      o.floppyReadOnly = true;
      o.machineOptions.push_back(arg);
    } else if (arg == "--hdd") {
      if (!value(o.hdd)) return false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--hdd2") {
      if (!value(o.hdd2)) return false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--folder") {
      if (!value(o.folder)) return false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--cdrom") {
      if (!value(o.cdrom)) return false;
    } else if (arg == "--save-state") {
      if (!value(o.saveState)) return false;
    } else if (arg == "--load-state") {
      if (!value(o.loadState)) return false;
    } else if (arg == "--boot") {
      if (!value(v)) return false;
      if (v != "floppy" && v != "hdd") return error = "--boot takes floppy or hdd", false;
      o.bootFloppy = v == "floppy";
      o.bootGiven = true;
      o.machineOptions.push_back(arg);
    } else if (arg == "--ram") {
      if (!value(v)) return false;
      char* end = nullptr;
      const unsigned long mb = std::strtoul(v.c_str(), &end, 10);
      // The bound first: a value beyond 32 bits must not wrap to a size.
      if (end == v.c_str() || *end != '\0' || mb > kMaxRamMegabytes ||
          !IsSupportedRamSize(static_cast<uint32_t>(mb))) {
        return error = RamRefusal(), false;
      }
      o.ramMegabytes = static_cast<unsigned>(mb);
      o.machineOptions.push_back(arg);
    } else if (arg == "--adapter") {
      if (!value(v)) return false;
      o.adapter = -1;
      for (int t = 0; t < static_cast<int>(std::size(kAdapterNames)); ++t) {
        if (v == kAdapterNames[t]) o.adapter = t;
      }
      if (o.adapter < 0) return error = "--adapter takes " + Alternatives(AdapterNames()), false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--speed") {
      if (!value(v)) return false;
      if (v == "full") {
        o.megahertz = 0.0;
      } else {
        char* end = nullptr;
        const double mhz = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0' || !std::isfinite(mhz) || mhz < Pacer::kMinMegahertz ||
            mhz > Pacer::kMaxMegahertz) {
          return error = SpeedRefusal(), false;
        }
        o.megahertz = mhz;
      }
      o.speedGiven = true;
    } else if (arg == "--keys") {
      if (!value(v)) return false;
      // Each text is read on its own, so a brace left open in one is an
      // error there rather than a key that runs on into the next.
      std::vector<TypedKey> keys;
      if (!ParseKeys(Unescape(v), keys, error)) return false;
      o.keys.insert(o.keys.end(), keys.begin(), keys.end());
    } else if (arg == "--pointer") {
      if (!value(v)) return false;
      PointerState state;
      if (!ParsePointer(v, state)) {
        return error = "--pointer takes X,Y or X,Y,BUTTONS: fractions 0 to 1 and buttons 0 to 7", false;
      }
      o.pointers.push_back(state);
    } else if (arg == "--after") {
      if (!value(o.after)) return false;
    } else if (arg == "--until") {
      if (!value(o.until)) return false;
    } else if (arg == "--until-halt") {
      o.untilHalt = true;
    } else if (arg == "--settle") {
      if (!value(v)) return false;
      char* end = nullptr;
      const long long ms = std::strtoll(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || ms < 1 || ms > kLongestSettleMilliseconds) {
        return error = "--settle takes whole milliseconds from 1 to " + std::to_string(kLongestSettleMilliseconds),
               false;
      }
      o.settleMilliseconds = ms;
    } else if (arg == "--seconds") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(o.seconds) || o.seconds <= 0 ||
          o.seconds > kLongestSeconds) {
        return error = SecondsRefusal(), false;
      }
    } else if (arg == "--screen") {
      if (!value(o.screenFile)) return false;
    } else if (arg == "--frame") {
      if (!value(o.frameFile)) return false;
    } else if (arg == "--wav") {
      if (!value(o.wavFile)) return false;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--local-time") {
      if (!value(v)) return false;
      if (!ParseLocalTime(v, o.localTime)) return error = LocalTimeRefusal(), false;
      o.localTimeGiven = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (!o.hdd2.empty() && !o.folder.empty()) {
    error = "--hdd2 and --folder both give drive D:";
    return false;
  }
  if (o.settleMilliseconds != 0 && !o.until.empty()) {
    error = "--settle and --until are two stop conditions: give one";
    return false;
  }
  if (!o.loadState.empty() && !o.machineOptions.empty()) {
    error = o.machineOptions.front() + " cannot be given with --load-state: the state brings its own media and machine";
    return false;
  }
  if (!o.bootGiven) o.bootFloppy = !o.floppy.empty();
  return true;
}

std::string UsageText() {
  const std::string defaultAdapter = kAdapterNames[kDefaultAdapter];
  std::string text =
      "usage: qel-headless [--floppy IMG] [--hdd IMG] [--hdd2 IMG] [--folder DIR] [--cdrom ISO]\n"
      "                    [--boot floppy|hdd] [--ram MB] [--adapter cga|ega|vga|s3] [--speed MHZ|full]\n"
      "                    [--keys TEXT]... [--pointer X,Y[,BUTTONS]]... [--after TEXT] [--until TEXT]\n"
      "                    [--until-halt] [--settle MS] [--seconds N] [--screen FILE|-] [--frame FILE]\n"
      "                    [--stats] [--local-time 'YYYY-MM-DD HH:MM:SS'|HH:MM:SS] [--floppy-read-only]\n"
      "                    [--save-state FILE] [--load-state FILE] [--wav FILE]\n"
      "       qel-headless -h|--help\n"
      "  IMG           a raw disk image, or a fixed or dynamic VHD, which the guest sees as the\n"
      "                disk it holds; the runner works on a copy in memory and never writes IMG.\n"
      "                Without a disk image the machine has no media: the BIOS shows\n"
      "                \"No ROM BASIC\" and the run ends at once\n"
      "  --floppy-read-only  the floppy in A: is write-protected: the guest's writes to it\n"
      "                      fail as on a PC whose diskette has its write-protect tab open\n"
      "  --folder DIR  a snapshot of the host folder DIR as a FAT16 hard disk, drive D: (the\n"
      "                second hard disk behind --hdd, else the first); the folder itself is\n"
      "                never written, and its disk cannot start: alone it leaves --boot hdd\n"
      "                to A:\n"
      "  --cdrom ISO   an ISO image in the ATAPI CD-ROM drive (read only)\n"
      "  --boot floppy|hdd  the disk that starts (default floppy when --floppy is given, else hdd)\n"
      "  --ram MB      " + Alternatives(RamSizes()) + " megabytes of RAM (default " +
      std::to_string(kDefaultRamMegabytes) + ")\n"
      "  --adapter NAME  the display adapter: " + Alternatives(AdapterNames()) + " (default " + defaultAdapter + ")\n"
      "  --speed MHZ|full  the processor's clock rate, from " + Number(Pacer::kMinMegahertz) + " to " +
      Number(Pacer::kMaxMegahertz) + " MHz, or full: as fast\n"
      "                as the host runs it (default full; a loaded state keeps its own rate)\n"
      "  --keys TEXT   types TEXT once the screen shows --after TEXT (at once without --after);\n"
      "                given several times, the texts are typed in order, one after the other,\n"
      "                each read on its own (a brace does not run on into the next)\n"
      "  --pointer X,Y[,BUTTONS]  moves the mouse to fractions 0..1 of the screen with the buttons\n"
      "                           held (bit 0 left, 1 right, 2 middle); given several times, each\n"
      "                           state is applied in turn after the keys\n"
      "  --until TEXT  a stop condition: TEXT on the screen once every key and pointer state\n"
      "                is given\n"
      "  --until-halt  a stop condition: the processor halts with interrupts disabled (CLI, HLT).\n"
      "                A guest that halts with interrupts enabled to wait for the next one, as\n"
      "                DOS does at its prompt, does not meet it and runs on to --seconds\n"
      "  --settle MS   a stop condition: once every key and pointer state is given, the guest\n"
      "                runs MS milliseconds more and the run stops, met (not with --until)\n"
      "  --seconds N   the most the run lasts, in host seconds: above 0 and at most " +
      Number(kLongestSeconds) + ",\n"
      "                fractions allowed (default " + Number(kDefaultSeconds) +
      "); without the stop condition met by then\n"
      "                it ends with exit status 1\n"
      "  The waits on the guest's input and --settle count the guest's time: the host's, except\n"
      "  that it runs no faster than the guest's processor (at full speed, as fast as a 25 MHz\n"
      "  486), so on a loaded host they stretch with the guest\n"
      "  --local-time  sets the guest's clock at start, a date from " + std::to_string(kEarliestLocalYear) +
      " to " + std::to_string(kLatestLocalYear) + " and a time;\n"
      "                a time alone is on 2000-01-01. The clock runs on with the host's time\n"
      "  --stats       prints the instructions run, the seconds taken, their rate and the careful\n"
      "                steps, and the reason when the machine stopped by itself\n"
      "  --save-state FILE  once the run ends (met, out of time or stopped by itself), save the\n"
      "                machine to FILE (without a disk image, the machine stopped at the\n"
      "                BIOS's message, which stays stopped when loaded); the state holds the\n"
      "                runner's copies of the disks, so a disk larger than 512 MiB is refused\n"
      "                before the run\n"
      "  --load-state FILE  resume the machine saved in FILE instead of booting a disk; a disk\n"
      "                image the state names that was written after the save is named on\n"
      "                standard error, and the state loads all the same. The state brings\n"
      "                its own media and machine: --floppy, --floppy-read-only, --hdd,\n"
      "                --hdd2, --folder, --boot, --ram and --adapter are refused beside it.\n"
      "                --cdrom puts a disc in the drive (a CD is not part of a state), and\n"
      "                --speed runs the state at that rate instead of its own\n"
      "  --wav FILE    write the guest's sound (44100 Hz, stereo, 16-bit) to FILE as it\n"
      "                would be played; stretches where nothing sounds are left out\n"
      "Exit status: 0 the stop condition was met (without a disk image: no --until was given,\n"
      "  or its text is on the BIOS's screen); 1 the time ran out, or the machine stopped by\n"
      "  itself (\"the machine stopped: REASON\" on standard error, or the status line of\n"
      "  --stats); 2 a usage or media error, or an output or state that could not be written\n";
  return text + kKeyNotationHelp;
}

}  // namespace qel::headless
