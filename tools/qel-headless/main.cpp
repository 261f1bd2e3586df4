// qel-headless: boots a disk image without a window, types keys, stops on
// screen text, on a halt or when time runs out, and writes the screen and
// the picture. Used by the integration tests and the benchmarks.
//
// Exit status: 0 the stop condition was met, 1 time ran out, 2 usage or
// media error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/png.h"
#include "common/text.h"
#include "key_map.h"
#include "local_time_option.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "screen.h"

namespace {

using qel::headless::KeyStroke;
using qel::headless::TypedKey;

struct Options {
  std::string floppy, hdd, hdd2;
  bool bootFloppy = true;
  bool bootGiven = false;
  unsigned ramMegabytes = 16;
  int adapter = 3;
  double megahertz = 0.0;
  std::vector<TypedKey> keys;
  bool localTimeGiven = false;
  qel::platform::LocalTime localTime;
  std::string after;
  std::string until;
  bool untilHalt = false;
  double seconds = 30.0;
  std::string screenFile;
  std::string frameFile;
  bool stats = false;
};

const char kUsage[] =
    "usage: qel-headless [--floppy IMG] [--hdd IMG] [--hdd2 IMG] [--boot floppy|hdd] [--ram MB]\n"
    "                    [--adapter cga|ega|vga|s3] [--speed MHZ|full] [--keys TEXT] [--after TEXT]\n"
    "                    [--until TEXT] [--until-halt] [--seconds N] [--screen FILE|-] [--frame FILE]\n"
    "                    [--local-time 'YYYY-MM-DD HH:MM:SS'|HH:MM:SS] [--stats]\n"
    "--local-time sets the guest's clock at start; it runs on with the host's time.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qel-headless: %s\n", message.c_str());
  return 2;
}

// Turns the two-character escapes \n, \t, \e and \\ of --keys into their characters.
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

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--floppy") {
      if (!value(o.floppy)) return false;
    } else if (arg == "--hdd") {
      if (!value(o.hdd)) return false;
    } else if (arg == "--hdd2") {
      if (!value(o.hdd2)) return false;
    } else if (arg == "--boot") {
      if (!value(v)) return false;
      if (v != "floppy" && v != "hdd") return error = "--boot takes floppy or hdd", false;
      o.bootFloppy = v == "floppy";
      o.bootGiven = true;
    } else if (arg == "--ram") {
      if (!value(v)) return false;
      char* end = nullptr;
      const unsigned long mb = std::strtoul(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || !qel::IsSupportedRamSize(static_cast<uint32_t>(mb)) || mb > 64) {
        return error = "--ram takes 1, 2, 4, 8, 16, 32 or 64", false;
      }
      o.ramMegabytes = static_cast<unsigned>(mb);
    } else if (arg == "--adapter") {
      if (!value(v)) return false;
      const char* names[] = {"cga", "ega", "vga", "s3"};
      o.adapter = -1;
      for (int t = 0; t < 4; ++t) {
        if (v == names[t]) o.adapter = t;
      }
      if (o.adapter < 0) return error = "--adapter takes cga, ega, vga or s3", false;
    } else if (arg == "--speed") {
      if (!value(v)) return false;
      if (v == "full") {
        o.megahertz = 0.0;
      } else {
        char* end = nullptr;
        const double mhz = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0' || !std::isfinite(mhz) || mhz < 0.25 || mhz > 100.0) {
          return error = "--speed takes full or a clock rate from 0.25 to 100 MHz", false;
        }
        o.megahertz = mhz;
      }
    } else if (arg == "--keys") {
      if (!value(v)) return false;
      if (!qel::headless::ParseKeys(Unescape(v), o.keys, error)) return false;
    } else if (arg == "--after") {
      if (!value(o.after)) return false;
    } else if (arg == "--until") {
      if (!value(o.until)) return false;
    } else if (arg == "--until-halt") {
      o.untilHalt = true;
    } else if (arg == "--seconds") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(o.seconds) || o.seconds <= 0 || o.seconds > 86400) {
        return error = "--seconds takes a positive number", false;
      }
    } else if (arg == "--screen") {
      if (!value(o.screenFile)) return false;
    } else if (arg == "--frame") {
      if (!value(o.frameFile)) return false;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--local-time") {
      if (!value(v)) return false;
      if (!qel::headless::ParseLocalTime(v, o.localTime)) {
        return error = "--local-time takes YYYY-MM-DD HH:MM:SS or HH:MM:SS", false;
      }
      o.localTimeGiven = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(qel::headless::kKeyNotationHelp, stdout);
      std::exit(0);
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (o.floppy.empty() && o.hdd.empty()) {
    error = "give a disk image with --floppy or --hdd";
    return false;
  }
  if (!o.bootGiven) o.bootFloppy = !o.floppy.empty();
  return true;
}

// The runner works on a private copy of each image, so a guest can write to
// its disks without changing the files it was started from.
std::shared_ptr<qel::BlockDevice> OpenImage(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  std::wstring wideError;
  const std::wstring widePath = qel::Utf8ToWide(path);
  if (!qel::platform::ReadWholeFile(widePath, bytes, wideError, uint64_t{4} << 30)) {
    error = "cannot read " + path + ": " + qel::WideToUtf8(wideError);
    return nullptr;
  }
  if (bytes.empty()) {
    error = path + " is empty";
    return nullptr;
  }
  std::wstring name = widePath;
  if (const size_t slash = name.find_last_of(L"/\\"); slash != std::wstring::npos) name = name.substr(slash + 1);
  return std::make_shared<qel::MemoryBlockDevice>(std::move(bytes), std::move(name), false);
}

bool WriteText(const std::string& file, const std::string& text) {
  if (file == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  std::ofstream out(file, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fputs(kUsage, stderr);
    return UsageError(error);
  }

  qel::Machine machine(options.ramMegabytes);
  std::wstring wideError;
  if (!machine.Reconfigure(static_cast<int>(options.ramMegabytes), options.adapter, wideError)) {
    return UsageError(qel::WideToUtf8(wideError));
  }
  if (!options.floppy.empty() && !(machine.floppyA = OpenImage(options.floppy, error))) return UsageError(error);
  if (!options.hdd.empty() && !(machine.diskC = OpenImage(options.hdd, error))) return UsageError(error);
  if (!options.hdd2.empty() && !(machine.diskD = OpenImage(options.hdd2, error))) return UsageError(error);
  machine.cpuMegahertz.store(options.megahertz);
  if (options.localTimeGiven) {
    // The clock starts at the given time and runs with the host's.
    const auto clockStart = std::chrono::steady_clock::now();
    machine.SetLocalTimeSource([start = options.localTime, clockStart] {
      const auto elapsed = std::chrono::steady_clock::now() - clockStart;
      return qel::headless::AdvanceLocalTime(
          start, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    });
  }

  const auto start = std::chrono::steady_clock::now();
  if (!machine.Boot(options.bootFloppy, wideError)) return UsageError(qel::WideToUtf8(wideError));
  machine.StartThread();

  // Keys are typed one stroke at a time, each once the guest has taken the
  // one before from the controller, and from the BIOS buffer when the BIOS
  // keyboard interrupt serves the keys. A guest with its own keyboard
  // interrupt that reads port 60h never empties the BIOS buffer and is not
  // waited for there. After Enter the
  // runner waits for the screen to settle as well, so a command's output and
  // the next prompt are there before the next line is typed: shells flush
  // keys typed ahead while a command runs.
  std::vector<KeyStroke> strokes;
  std::vector<bool> afterEnter;
  bool enterSeen = false;
  for (const TypedKey& key : options.keys) {
    bool first = true;
    for (const KeyStroke& s : key.strokes) {
      strokes.push_back(s);
      afterEnter.push_back(first && enterSeen);
      first = false;
    }
    enterSeen = key.enter;
  }
  auto lastStroke = start;
  bool graphicsScreen = false;
  uint64_t servicesAtStroke = 0;
  size_t nextStroke = 0;
  bool typing = options.after.empty();
  std::string lastText;
  auto lastChange = start;

  bool met = false;
  bool endedByItself = false;
  const auto deadline = start + std::chrono::duration<double>(options.seconds);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    // The screen is read only when something waits for text on it: a
    // snapshot holds the machine lock, which would slow a benchmark down.
    const bool needScreen = !options.until.empty() || !typing || nextStroke < strokes.size();
    std::string text = lastText;
    if (needScreen) {
      const qel::headless::Screen screen = qel::headless::CaptureScreen(machine, false);
      text = qel::headless::JoinLines(screen);
      graphicsScreen = screen.graphics;
    }
    if (text != lastText) {
      lastText = text;
      lastChange = now;
    }
    if (!typing && text.find(options.after) != std::string::npos) typing = true;
    if (typing && nextStroke < strokes.size()) {
      bool ready;
      {
        std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
        std::lock_guard<std::mutex> keys(machine.keyboardLock);
        // A stroke that adds a keystroke to the BIOS buffer also waits until
        // the guest has read the ones before from it (DOS drops keys typed
        // ahead of a busy command beyond the buffer's 15), for three seconds
        // at most, and only when the BIOS keyboard interrupt took the last
        // stroke: a guest that takes scan codes itself, or reads the keys
        // some other way, never empties that buffer.
        const bool biosTookIt = machine.keyboardInterruptServices.load() != servicesAtStroke;
        ready = machine.kbcOutputQueue.empty() &&
                (machine.biosKeyQueue.empty() || !biosTookIt || !qel::headless::AddsBiosKey(strokes[nextStroke]) ||
                 now - lastStroke >= std::chrono::seconds(3));
      }
      // Text read from a graphics picture may never settle (a running
      // clock in a game); there the wait is two seconds at most.
      if (ready && afterEnter[nextStroke] && now - lastChange < std::chrono::milliseconds(150) &&
          (!graphicsScreen || now - lastStroke < std::chrono::seconds(2))) {
        ready = false;
      }
      if (ready) {
        const KeyStroke& stroke = strokes[nextStroke];
        std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
        if (stroke.translated) {
          machine.KeyInput(static_cast<uint8_t>(stroke.scan & 0x7F), (stroke.scan & 0x80) == 0, stroke.extended);
        } else {
          machine.KeyInput(stroke.scan, stroke.character);
        }
        servicesAtStroke = machine.keyboardInterruptServices.load();
        ++nextStroke;
        lastStroke = now;
      }
    }
    const bool keysDone = nextStroke >= strokes.size();
    if (keysDone && !options.until.empty() && typing) {
      // With keys to type, the text must appear after the last key.
      if (text.find(options.until) != std::string::npos) {
        met = true;
        break;
      }
    }
    if (options.untilHalt) {
      std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
      if (machine.cpu.halted && (machine.cpu.eflags & 0x200) == 0) {
        met = true;
        break;
      }
    }
    if (!machine.IsRunning()) {
      endedByItself = true;
      break;
    }
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(strokes.empty() || keysDone ? 5 : 1));
  }
  machine.StopThread();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const qel::headless::Screen screen = qel::headless::CaptureScreen(machine, !options.frameFile.empty());
  if (!options.screenFile.empty() && !WriteText(options.screenFile, qel::headless::JoinLines(screen))) {
    return UsageError("cannot write " + options.screenFile);
  }
  if (!options.frameFile.empty()) {
    const std::vector<uint8_t> png = qel::EncodePng(screen.width, screen.height, screen.pixels);
    std::wstring writeError;
    if (!qel::platform::WriteFileReplacing(qel::Utf8ToWide(options.frameFile), png, writeError)) {
      return UsageError("cannot write " + options.frameFile + ": " + qel::WideToUtf8(writeError));
    }
  }
  if (options.stats) {
    const uint64_t instructions = machine.cpu.instructions;
    std::printf("instructions: %llu\nseconds: %.3f\ninstructions per second: %.0f\n",
                static_cast<unsigned long long>(instructions), seconds,
                seconds > 0 ? static_cast<double>(instructions) / seconds : 0.0);
    if (endedByItself) std::printf("status: %s\n", qel::WideToUtf8(machine.StatusText()).c_str());
  }
  if (met) return 0;
  if (endedByItself && !options.stats) {
    std::fprintf(stderr, "qel-headless: the machine stopped: %s\n", qel::WideToUtf8(machine.StatusText()).c_str());
  }
  return 1;
}
