// qel-headless: boots a disk image without a window, types keys, moves and
// clicks the mouse, stops on screen text, on a halt, once the guest has run
// a given time after its input or when time runs out,
// and writes the screen and the picture. Used by the integration tests and the benchmarks.
//
// Without a disk image the machine starts with no media: the BIOS finds
// nothing to boot and shows its own message, and the runner writes that
// screen. A state saved then holds that stopped machine.
//
// A saved machine given with --load-state brings its own media and machine,
// so the options that would set those are refused beside it rather than
// dropped. The runner holds every disk in memory (its private copies), and
// a save state embeds such a disk whole; a disk too large for a state is
// refused before the run when a state is to be saved.
//
// Exit status: 0 the stop condition was met (or, with no media, no --until
// was asked or its text is there), 1 the time ran out or the machine stopped
// by itself, 2 a usage or media error or an output that could not be
// written. A run that ends with 1 says why on standard error, and every
// file it is to write is tried before the guest starts, so a name that
// cannot be written costs no run.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/png.h"
#include "common/text.h"
#include "guest_clock.h"
#include "key_map.h"
#include "local_time_option.h"
#include "machine/machine.h"
#include "options.h"
#include "output_files.h"
#include "platform/file.h"
#include "platform/wave_output.h"
#include "screen.h"
#include "storage/file_block_device.h"
#include "storage/folder_fat16.h"

namespace {

using qel::headless::KeyStroke;
using qel::headless::Options;
using qel::headless::TypedKey;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qel-headless: %s\n", message.c_str());
  return 2;
}

// The largest disk the runner holds in memory, as a raw file or as the disk
// a VHD decodes to: a VHD's footer may claim any size, however small its
// file.
constexpr uint64_t kLargestDisk = uint64_t{4} << 30;

// The runner works on a private copy of each image, so a guest can write to
// its disks without changing the files it was started from; the files are
// only ever opened for reading. A fixed or dynamic VHD is decoded into the
// disk it holds, as the window's drives read it, and a VHD the window
// refuses is refused here with the same words. Any other file is a raw
// image, taken whole. When a state is to be saved, a disk too large for the
// state to embed is refused before it is read.
std::shared_ptr<qel::BlockDevice> OpenImage(const std::string& path, bool stateToSave, std::string& error,
                                            bool readOnly = false) {
  const std::wstring widePath = qel::Utf8ToWide(path);
  std::wstring name = widePath;
  if (const size_t slash = name.find_last_of(L"/\\"); slash != std::wstring::npos) name = name.substr(slash + 1);
  std::error_code sizeError;
  const uint64_t size = std::filesystem::file_size(std::filesystem::path(widePath), sizeError);
  auto refusedForState = [&](uint64_t diskBytes) {
    if (!stateToSave) return false;
    const std::string refusal = qel::EmbeddedDiskRefusal(name, diskBytes);
    if (!refusal.empty()) error = "--save-state: " + refusal;
    return !refusal.empty();
  };
  // A file shorter than a sector cannot hold a VHD's footer; unless its
  // name says it is a VHD it goes in whole as a raw image.
  if (!sizeError && (size >= qel::kSectorSize || qel::HasVhdExtension(widePath))) {
    try {
      qel::FileBlockDevice image(widePath, true);
      if (image.IsDynamic() || image.IsFixedVhd()) {
        if (refusedForState(image.SectorCount() * qel::kSectorSize)) return nullptr;
        std::vector<uint8_t> disk = qel::ReadWholeDisk(image, kLargestDisk);
        return std::make_shared<qel::MemoryBlockDevice>(std::move(disk), std::move(name), readOnly);
      }
    } catch (const std::exception& e) {
      error = path + ": " + e.what();
      return nullptr;
    }
  }
  if (!sizeError && refusedForState(size)) return nullptr;
  std::vector<uint8_t> bytes;
  std::wstring wideError;
  if (!qel::platform::ReadWholeFile(widePath, bytes, wideError, kLargestDisk)) {
    error = "cannot read " + path + ": " + qel::WideToUtf8(wideError);
    return nullptr;
  }
  if (bytes.empty()) {
    error = path + " is empty";
    return nullptr;
  }
  return std::make_shared<qel::MemoryBlockDevice>(std::move(bytes), std::move(name), readOnly);
}

// Writes the text to the file, or to standard output for "-"; on failure
// error holds the host's reason.
bool WriteText(const std::string& file, const std::string& text, std::string& error) {
  errno = 0;
  if (file == "-") {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written) return true;
  } else {
    std::ofstream out(std::filesystem::path(qel::Utf8ToWide(file)), std::ios::binary);
    if (out) {
      out << text;
      out.close();
      if (out) return true;
    }
  }
  error = errno != 0 ? qel::headless::ErrnoText(errno) : "the write failed";
  return false;
}

// Writes the screen text and the picture that the options ask for; returns 0
// or the usage-error status.
int WriteOutputs(qel::Machine& machine, const Options& options) {
  const qel::headless::Screen screen = qel::headless::CaptureScreen(machine, !options.frameFile.empty());
  std::string error;
  if (!options.screenFile.empty() && !WriteText(options.screenFile, qel::headless::JoinLines(screen), error)) {
    const std::string name = options.screenFile == "-" ? "standard output" : options.screenFile;
    return UsageError("--screen: cannot write " + name + ": " + error);
  }
  if (!options.frameFile.empty()) {
    const std::vector<uint8_t> png = qel::EncodePng(screen.width, screen.height, screen.pixels);
    std::wstring writeError;
    if (!qel::platform::WriteFileReplacing(qel::Utf8ToWide(options.frameFile), png, writeError)) {
      return UsageError("--frame: cannot write " + options.frameFile + ": " + qel::WideToUtf8(writeError));
    }
  }
  return 0;
}

// Every file the run is to write, tried before the guest starts; returns 0
// or the usage-error status, naming the option and the file.
int CheckOutputs(const Options& options) {
  using qel::headless::OutputWrite;
  const struct {
    const char* option;
    const std::string& file;
    OutputWrite how;
  } outputs[] = {
      {"--save-state", options.saveState, OutputWrite::kReplacing},
      {"--screen", options.screenFile, OutputWrite::kInPlace},
      {"--frame", options.frameFile, OutputWrite::kReplacing},
      {"--wav", options.wavFile, OutputWrite::kReplacing},
  };
  for (const auto& output : outputs) {
    if (output.file.empty() || (output.file == "-" && std::string(output.option) == "--screen")) continue;
    if (const std::string problem = qel::headless::OutputFileProblem(output.file, output.how); !problem.empty()) {
      return UsageError(std::string(output.option) + ": " + problem);
    }
  }
  return 0;
}

// The sound is written under FILE.tmp and moved over FILE once it is whole,
// so a run that fails before its end (a state that does not load, say)
// leaves a file of that name as it was.
std::wstring WavTemporary(const Options& options) { return qel::Utf8ToWide(options.wavFile + ".tmp"); }

// Closes the sound file of a run that failed and removes it.
void DiscardWav(qel::platform::WaveCapture* wav, const Options& options) {
  if (!wav) return;
  wav->Finish();
  std::error_code ec;
  std::filesystem::remove(qel::PathFromWide(WavTemporary(options)), ec);
}

// Finishes the sound file and puts it in place; returns 0 or the
// usage-error status.
int FinishWav(qel::platform::WaveCapture* wav, const Options& options) {
  if (!wav) return 0;
  if (!wav->Finish()) {
    const std::string reason = qel::WideToUtf8(qel::WindowsErrorText(wav->FileError()));
    DiscardWav(wav, options);
    return UsageError("--wav: cannot write " + options.wavFile + ": " + reason);
  }
  std::wstring error;
  if (!qel::platform::MoveFileReplacing(WavTemporary(options), qel::Utf8ToWide(options.wavFile), error)) {
    DiscardWav(wav, options);
    return UsageError("--wav: cannot write " + options.wavFile + ": " + qel::WideToUtf8(error));
  }
  return 0;
}

// Why a machine that is not running stopped: its status line, or for a
// state that was saved stopped (as one saved without media is) and says no
// more, that it was.
std::string StopReason(qel::Machine& machine, bool loadedStopped) {
  const std::string status = qel::WideToUtf8(machine.StatusText());
  return status.empty() && loadedStopped ? "it was saved stopped" : status;
}

// Prints what --stats reports of a run that took the given host seconds and
// ended as status says.
void PrintStats(qel::Machine& machine, double seconds, const std::string& status) {
  const uint64_t instructions = machine.cpu.instructions;
  std::printf("instructions: %llu\nseconds: %.3f\ninstructions per second: %.0f\n",
              static_cast<unsigned long long>(instructions), seconds,
              seconds > 0 ? static_cast<double>(instructions) / seconds : 0.0);
  std::printf("careful steps: %llu\n", static_cast<unsigned long long>(machine.cpu.carefulSteps));
  std::printf("status: %s\n", status.c_str());
}

// Standard output takes the screen with --screen - and the figures of
// --stats; one that could not take them is an output that failed.
int FlushStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return UsageError("cannot write standard output: " +
                    (errno != 0 ? qel::headless::ErrnoText(errno) : std::string("the write failed")));
}

// What a run whose time ran out was still waiting for, from the first thing
// not done: the text --after waits for, the keys, the pointer states, and
// then the stop condition.
std::string TimeOutReason(const Options& options, bool typing, size_t keysTyped, size_t keys, size_t pointersGiven) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", options.seconds);
  const std::string ranOut = std::string("the time ran out (") + seconds + " s)";
  if (!typing) return ranOut + " before the screen showed '" + options.after + "', so the keys were never typed";
  if (keysTyped < keys) {
    return ranOut + " before the guest took every key (" + std::to_string(keysTyped) + " of " +
           std::to_string(keys) + " strokes typed)";
  }
  if (pointersGiven < options.pointers.size()) {
    return ranOut + " before the guest took every pointer state (" + std::to_string(pointersGiven) + " of " +
           std::to_string(options.pointers.size()) + " given)";
  }
  if (!options.until.empty()) return ranOut + " before the screen showed '" + options.until + "'";
  if (options.untilHalt) return ranOut + " before the processor halted with interrupts disabled";
  return ranOut + "; no stop condition was given";
}

// With no disk to boot the machine stops where a PC's BIOS does when no
// drive holds a boot sector: it calls INT 18h, which reports that there is
// no ROM BASIC and halts. That stopped machine is what --save-state saves;
// loaded again, it stays stopped.
int RunWithoutMedia(qel::Machine& machine, const Options& options) {
  {
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    machine.ServiceNoRomBasic();
  }
  std::wstring wideError;
  if (!options.saveState.empty() && !machine.SaveState(qel::Utf8ToWide(options.saveState), wideError)) {
    return UsageError(qel::WideToUtf8(wideError));
  }
  if (const int status = WriteOutputs(machine, options); status != 0) return status;
  const std::string reason = StopReason(machine, false);
  if (options.stats) PrintStats(machine, 0.0, reason);
  if (const int status = FlushStandardOutput(); status != 0) return status;
  if (options.until.empty()) return 0;
  const std::string text = qel::headless::JoinLines(qel::headless::CaptureScreen(machine, false));
  if (text.find(options.until) != std::string::npos) return 0;
  std::fprintf(stderr, "qel-headless: the machine stopped before the screen showed '%s': %s\n",
               options.until.c_str(), reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!qel::headless::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    const int status = UsageError(error);
    std::fputs("Run qel-headless --help for the options.\n", stderr);
    return status;
  }
  if (options.help) {
    std::fputs(qel::headless::UsageText().c_str(), stdout);
    return 0;
  }

  if (const int status = CheckOutputs(options); status != 0) return status;

  qel::Machine machine(options.ramMegabytes);
  std::wstring wideError;
  if (!machine.Reconfigure(static_cast<int>(options.ramMegabytes), options.adapter, wideError)) {
    return UsageError(qel::WideToUtf8(wideError));
  }
  const bool stateToSave = !options.saveState.empty();
  if (!options.floppy.empty() &&
      !(machine.floppyA = OpenImage(options.floppy, stateToSave, error, options.floppyReadOnly))) {
    return UsageError(error);
  }
  if (!options.hdd.empty() && !(machine.diskC = OpenImage(options.hdd, stateToSave, error))) return UsageError(error);
  if (!options.hdd2.empty() && !(machine.diskD = OpenImage(options.hdd2, stateToSave, error))) return UsageError(error);
  if (!options.folder.empty()) {
    try {
      qel::FolderFat16Result folder = qel::BuildFolderFat16(qel::Utf8ToWide(options.folder));
      std::fprintf(stderr, "qel-headless: %s\n", qel::WideToUtf8(folder.summary).c_str());
      for (const qel::FolderSkippedFile& skipped : folder.skipped) {
        std::fprintf(stderr, "qel-headless: skipped %s (%s)\n", qel::WideToUtf8(skipped.path).c_str(),
                     qel::WideToUtf8(skipped.reason).c_str());
      }
      machine.MountHddD(std::move(folder.device));
    } catch (const std::exception& e) {
      return UsageError(options.folder + ": " + e.what());
    }
  }
  // The CD-ROM drive only ever reads its image, so the file itself is used.
  if (!options.cdrom.empty() && !machine.MountCdromIso(qel::Utf8ToWide(options.cdrom), wideError)) {
    return UsageError("--cdrom " + options.cdrom + ": " + qel::WideToUtf8(wideError));
  }
  machine.cpuMegahertz.store(options.megahertz);
  // The disks are all known now and keep their sizes: a state that could
  // not hold one (a folder disk included) is refused before the guest runs,
  // and nothing is written.
  if (stateToSave) {
    for (const std::shared_ptr<qel::BlockDevice>& disk : {machine.floppyA, machine.diskC, machine.diskD}) {
      if (!disk) continue;
      if (const std::string refusal = qel::StateDiskRefusal(*disk); !refusal.empty()) {
        return UsageError("--save-state: " + refusal);
      }
    }
  }
  if (options.localTimeGiven) {
    // The clock starts at the given time and runs with the host's.
    const auto clockStart = std::chrono::steady_clock::now();
    machine.SetLocalTimeSource([start = options.localTime, clockStart] {
      const auto elapsed = std::chrono::steady_clock::now() - clockStart;
      return qel::headless::AdvanceLocalTime(
          start, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    });
  }
  // The sound goes to the file in place of the host's output, started as
  // late as can be, once the machine is ready to run. A loaded state starts
  // running as it loads, so there it is started before, and a state that
  // does not load discards it.
  qel::platform::WaveCapture* wav = nullptr;
  auto startWav = [&] {
    if (options.wavFile.empty()) return true;
    auto capture = std::make_unique<qel::platform::WaveCapture>(0);
    if (!capture->StartFile(WavTemporary(options), wideError)) {
      error = "--wav: " + qel::WideToUtf8(wideError);
      return false;
    }
    wav = capture.get();
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    machine.soundBlaster.SetWaveOutput(std::move(capture));
    return true;
  };
  if (options.loadState.empty() && !machine.floppyA && !machine.FirstHardDisk()) {
    // The machine never runs, so its sound file holds no samples; it is
    // still a whole WAV file, and one that could not be written is an error.
    if (!startWav()) return UsageError(error);
    const int status = RunWithoutMedia(machine, options);
    if (const int wavStatus = FinishWav(wav, options); wavStatus != 0) return wavStatus;
    return status;
  }

  const auto start = std::chrono::steady_clock::now();
  // A state saved while its machine was stopped loads stopped, and the run
  // ends at once as one whose machine stopped by itself.
  bool loadedStopped = false;
  if (!options.loadState.empty()) {
    // The saved machine brings its own disks and run state. Disk images
    // written after the save are named, and the state loads all the same.
    auto warnChangedDisks = [](const std::vector<std::wstring>& images) {
      for (const std::wstring& image : images) {
        std::fprintf(stderr, "qel-headless: %s\n", qel::WideToUtf8(qel::ChangedDiskWarning(image)).c_str());
      }
      return true;
    };
    if (!startWav()) return UsageError(error);
    if (!machine.LoadState(qel::Utf8ToWide(options.loadState), wideError, warnChangedDisks)) {
      DiscardWav(wav, options);
      return UsageError(qel::WideToUtf8(wideError));
    }
    // A clock rate given here is the run's choice; without one the state's
    // own rate holds.
    if (options.speedGiven) machine.cpuMegahertz.store(options.megahertz);
    loadedStopped = !machine.IsRunning();
  } else {
    if (!machine.Boot(options.bootFloppy, wideError)) return UsageError(qel::WideToUtf8(wideError));
    if (!startWav()) return UsageError(error);
    machine.StartThread();
  }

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
  // Every wait below is counted on the guest clock, so a guest slowed down
  // by a loaded host gets as far in them as on an idle one.
  qel::headless::GuestClock guestClock;
  {
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    guestClock.Start(0, machine.cpu.cycles);
  }
  using GuestNs = int64_t;
  constexpr GuestNs kMillisecond = 1'000'000;
  constexpr GuestNs kScreenStill = 150 * kMillisecond;
  constexpr GuestNs kBiosBufferWait = 3000 * kMillisecond;
  constexpr GuestNs kGraphicsSettleWait = 2000 * kMillisecond;
  constexpr GuestNs kPointerGap = 100 * kMillisecond;
  constexpr GuestNs kPointerWait = 1000 * kMillisecond;
  GuestNs lastStroke = 0;
  bool graphicsScreen = false;
  uint64_t servicesAtStroke = 0;
  size_t nextStroke = 0;
  // Pointer states follow the keys, one at a time: each once the guest has
  // taken the last key or state before (its driver callback made, the
  // serial packets read) and the screen has been still for a moment, but
  // never later than a guest second after that input, so a screen that keeps
  // changing (a clock) does not hold the pointer up.
  size_t nextPointer = 0;
  GuestNs lastInput = 0;
  bool typing = options.after.empty();
  std::string lastText;
  GuestNs lastChange = 0;
  // With --settle, the guest time at which the last input was given.
  bool settling = false;
  GuestNs settleStart = 0;

  bool met = false;
  bool endedByItself = false;
  bool stopSeen = false;
  const auto deadline = start + std::chrono::duration<double>(options.seconds);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    // The screen is read only when something waits for text on it: a
    // snapshot holds the machine lock, which would slow a benchmark down.
    const bool needScreen = !options.until.empty() || !typing || nextStroke < strokes.size() ||
                            nextPointer < options.pointers.size();
    // The guest clock is read under the machine lock, and only while
    // something waits on it, for the same reason.
    if (needScreen || options.settleMilliseconds != 0) {
      std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
      guestClock.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(),
                         machine.cpu.cycles, machine.cpu.halted != 0, machine.cpuMegahertz.load());
    }
    const GuestNs guestNow = guestClock.NowNs();
    std::string text = lastText;
    if (needScreen) {
      const qel::headless::Screen screen = qel::headless::CaptureScreen(machine, false);
      text = qel::headless::JoinLines(screen);
      graphicsScreen = screen.graphics;
    }
    if (text != lastText) {
      lastText = text;
      lastChange = guestNow;
    }
    if (!typing && text.find(options.after) != std::string::npos) typing = true;
    if (typing && nextStroke < strokes.size()) {
      bool ready;
      {
        std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
        std::lock_guard<std::mutex> keys(machine.keyboardLock);
        // A stroke that adds a keystroke to the BIOS buffer also waits until
        // the guest has read the ones before from it (DOS drops keys typed
        // ahead of a busy command beyond the buffer's 15), for three guest
        // seconds at most, and only when the BIOS keyboard interrupt took the last
        // stroke: a guest that takes scan codes itself, or reads the keys
        // some other way, never empties that buffer.
        const bool biosTookIt = machine.keyboardInterruptServices.load() != servicesAtStroke;
        ready = machine.kbcOutputQueue.empty() &&
                (machine.biosKeyQueue.empty() || !biosTookIt || !qel::headless::AddsBiosKey(strokes[nextStroke]) ||
                 guestNow - lastStroke >= kBiosBufferWait);
      }
      // Text read from a graphics picture may never settle (a running
      // clock in a game); there the wait is two guest seconds at most.
      if (ready && afterEnter[nextStroke] && guestNow - lastChange < kScreenStill &&
          (!graphicsScreen || guestNow - lastStroke < kGraphicsSettleWait)) {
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
        lastInput = guestNow;
        lastStroke = guestNow;
      }
    }
    const bool keysDone = nextStroke >= strokes.size();
    if (typing && keysDone && nextPointer < options.pointers.size()) {
      bool taken;
      {
        std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
        std::lock_guard<std::mutex> keys(machine.keyboardLock);
        taken = machine.kbcOutputQueue.empty() && machine.biosKeyQueue.empty() && !machine.mousePendingValid &&
                !machine.mouseCallbackActive && machine.uartRxFifo.empty() && machine.serialMoveQueue.empty();
      }
      const GuestNs sinceLast = guestNow - lastInput;
      const bool settled = guestNow - lastChange >= kScreenStill;
      if (sinceLast >= kPointerGap && ((taken && settled) || sinceLast >= kPointerWait)) {
        const qel::headless::PointerState& p = options.pointers[nextPointer];
        machine.PointerInput(p.x, p.y, p.buttons, nextPointer == 0);
        ++nextPointer;
        lastInput = guestNow;
      }
    }
    const bool inputDone = keysDone && nextPointer >= options.pointers.size();
    if (options.settleMilliseconds != 0 && typing && inputDone) {
      if (!settling) {
        settling = true;
        settleStart = nextStroke == 0 && nextPointer == 0 ? guestNow : lastInput;
      }
      if (guestNow - settleStart >= options.settleMilliseconds * kMillisecond) {
        met = true;
        break;
      }
    }
    if (inputDone && !options.until.empty() && typing) {
      // With keys or pointer states to give, the text must appear after the
      // last of them.
      if (text.find(options.until) != std::string::npos) {
        met = true;
        break;
      }
    }
    if (options.untilHalt) {
      // A machine stopped with a reason (the BIOS's "No ROM BASIC", a
      // failed reboot) is halted too, but that is no halt of the guest's.
      std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
      if (machine.cpu.halted && (machine.cpu.eflags & 0x200) == 0 && machine.cpu.stopText.empty()) {
        met = true;
        break;
      }
    }
    if (!machine.IsRunning()) {
      // The machine may have stopped after the screen above was read: the
      // screen it stopped with is read once more before the run ends.
      if (!stopSeen) {
        stopSeen = true;
        continue;
      }
      endedByItself = true;
      break;
    }
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(inputDone ? 5 : 1));
  }
  if (!options.saveState.empty() && !machine.SaveState(qel::Utf8ToWide(options.saveState), wideError)) {
    machine.StopThread();
    // The sound of the run is whole all the same.
    FinishWav(wav, options);
    return UsageError(qel::WideToUtf8(wideError));
  }
  machine.StopThread();
  if (const int status = FinishWav(wav, options); status != 0) return status;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (const int status = WriteOutputs(machine, options); status != 0) return status;
  std::string reason;
  if (met) {
    reason = "the stop condition was met";
  } else if (endedByItself) {
    reason = "the machine stopped: " + StopReason(machine, loadedStopped);
  } else {
    reason = TimeOutReason(options, typing, nextStroke, strokes.size(), nextPointer);
  }
  if (options.stats) PrintStats(machine, seconds, met || !endedByItself ? reason : StopReason(machine, loadedStopped));
  if (const int status = FlushStandardOutput(); status != 0) return status;
  if (met) return 0;
  std::fprintf(stderr, "qel-headless: %s\n", reason.c_str());
  return 1;
}
