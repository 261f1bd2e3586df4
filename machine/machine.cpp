// Lifecycle of the machine: construction and wiring of the devices,
// initialisation, boot from a disk, reconfiguration, the machine thread's
// start and stop, and the status text.
#include "machine/machine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "storage/folder_fat16.h"

namespace qel {

bool IsSupportedRamSize(uint32_t megabytes) {
  switch (megabytes) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64:
      return true;
    default:
      return false;
  }
}

namespace {

// The constructor accepts any value; it keeps to the sizes the rest of the
// system knows (the settings window, Reconfigure and the state loader), so
// a machine never runs with RAM its own state file could not restore.
uint32_t ClampRamMegabytes(unsigned megabytes) {
  if (megabytes <= kMinRamMegabytes) return kMinRamMegabytes;
  if (megabytes >= kMaxRamMegabytes) return kMaxRamMegabytes;
  uint32_t size = kMinRamMegabytes;
  while (size * 2 <= megabytes) size *= 2;
  return size;
}

// Put before the reason A: could not start when Boot HDD found no hard disk
// and tried A: in its place.
constexpr wchar_t kFloppyTriedForHdd[] = L"C: holds no image, so A: was tried: ";
constexpr wchar_t kNothingToBoot[] = L"Mount a floppy or HDD image first.";

// The words for a machine whose only hard disk is a mapped folder.
std::wstring FolderCannotStart(const std::wstring& folderName) {
  return L"C: holds no image and the mapped folder " + folderName + L" cannot start";
}

// Whether the disk's boot record is the folder builder's, which can never
// start. A disk whose sector 0 cannot be read is left to the boot to report.
bool IsFolderDisk(BlockDevice& device) {
  uint8_t sector[kSectorSize] = {};
  return device.Read(0, 1, sector) && IsFolderBootRecord(sector);
}

}  // namespace

Machine::Machine(unsigned megabytes)
    : ramMegabytes(ClampRamMegabytes(megabytes)),
      dma(&ram,
          [this](uint32_t physical, uint8_t value) {
            if (kDebugHooks && freezeCount.load(std::memory_order_relaxed) != 0) IsFrozen(physical, value);
            return value;
          },
          [this](uint32_t physical) { return UpperAreaByte(physical); },
          [this](uint32_t physical, uint8_t value) { WriteUpperArea(physical, value); }),
      soundBlaster(
          &dma, [this](unsigned line) { RaiseIrq(line); }, [this](unsigned line) { LowerIrq(line); }),
      ne2000([this](std::span<const uint8_t> frame) { hostNat.HandleGuestFrame(frame); },
             [this](unsigned line) { RaiseIrq(line); }, [this](unsigned line) { LowerIrq(line); }),
      cpu(this) {
  pic.master.vectorBase = 0x08;
  pic.slave.vectorBase = 0x08;
  for (auto& slot : breakpoints) slot.store(0xFFFFFFFFu, std::memory_order_relaxed);
}

Machine::~Machine() {
  StopThread();
  hostNat.Stop();
}

void Machine::RaiseIrq(unsigned line) {
  pic.RaiseLine(line);
  interruptPending.store(1, std::memory_order_release);
}

void Machine::LowerIrq(unsigned line) {
  pic.LowerLine(line);
  interruptPending.store(pic.HasPending() ? 1 : 0, std::memory_order_release);
}

void Machine::SetIdeIrqCallback(IrqLineCallback callback) { ide.SetIrqCallback(std::move(callback)); }

void Machine::InstallIdeIrq() {
  SetIdeIrqCallback([this](bool level) { level ? RaiseIrq(14) : LowerIrq(14); });
}

// The devices both initialisation and every boot reset, in that order.
void Machine::ResetTimersAndControllers() {
  pic.Reset();
  interruptPending.store(0);
  pit.Reset();
  ResetPeriodicInterrupts();
  dma.Reset();
  ResetFdc();
  soundBlaster.Reset();
}

// Port 61h, the refresh toggle and the game port start over, and the
// speaker follows the (now silent) gate.
void Machine::ResetPortLatches() {
  port61Value = 0;
  port92Reset = false;
  refreshToggle = 0;
  gamePortStampCycles = 0;
  gamePortReads = 0;
  soundBlaster.SetSpeakerTone((port61Value & 3) == 3, pit.ChannelFrequency(2));
}

bool Machine::Initialize(std::wstring& error) {
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    rebuilds.fetch_add(1);
    ram.assign(size_t{ramMegabytes} * kMegabyte, 0);
    pageActivity.assign((ram.size() + 4095) / 4096, PageActivity{});
    currentInstructionAddress = 0xFFFFFFFFu;
    ResetCallTrace();

    ResetTimersAndControllers();
    ResetPortLatches();
    ResetShadowRam();
    soundBlaster.OpenAudioOutput();

    ne2000.Reset();
    std::wstring natError;
    if (!hostNat.Start([this](std::span<const uint8_t> frame) { ne2000.ReceiveFrame(frame); }, natError)) {
      throw std::runtime_error("NE2000 host NAT initialization failed: " + WideToUtf8(natError));
    }

    video.Reset();
    ide.Reset();
    ide.AttachMaster(diskC);
    ide.AttachSlave(diskD);
    InstallIdeIrq();
    atapi.Reset();
    atapi.SetIrqCallback([this](bool level) { level ? RaiseIrq(15) : LowerIrq(15); });

    cpu.Reset();
    RunBiosPost();
    // The trainer's freezes outlive a reset: the start-up has cleared RAM,
    // so they write their values again.
    ReapplyFreezes();
    return true;
  } catch (const std::exception& e) {
    error = L"Initialization failed: " + Utf8ToWide(e.what());
    return false;
  }
}

bool Machine::Boot(bool fromFloppy, std::wstring& error) {
  StopThread();
  if (!Initialize(error)) return false;
  return BootInternal(fromFloppy, error);
}

bool Machine::ChooseBootDisk(bool fromFloppy, BootChoice& choice, std::wstring& error) const {
  const bool folderOnly = !diskC && diskD && IsFolderDisk(*diskD);
  const std::shared_ptr<BlockDevice> hardDisk = folderOnly ? nullptr : FirstHardDisk();
  const std::wstring folderName = folderOnly ? FolderNameOfDisk(diskD->DisplayName()) : std::wstring();
  if (fromFloppy && floppyA) {
    choice.device = floppyA;
    choice.drive = 0x00;
  } else if (hardDisk) {
    choice.device = hardDisk;
    choice.drive = 0x80;
    // A reset of a floppy session after A: was ejected.
    if (fromFloppy) choice.outcome.fallback = diskC ? BootFallback::kHddCForFloppy : BootFallback::kHddDForFloppy;
  } else if (floppyA) {
    choice.device = floppyA;
    choice.drive = 0x00;
    // Boot HDD without a hard disk that can start tries A:; when that fails
    // too, its reason must not read as if A: had been asked for.
    if (!fromFloppy) {
      choice.outcome.fallback = folderOnly ? BootFallback::kFloppyForFolder : BootFallback::kFloppyForHdd;
      choice.outcome.folderName = folderName;
      choice.fallbackNote = folderOnly ? FolderCannotStart(folderName) + L", so A: was tried: " : kFloppyTriedForHdd;
    }
  } else {
    error = folderOnly ? FolderCannotStart(folderName) + L". " + kNothingToBoot : kNothingToBoot;
    return false;
  }
  return true;
}

namespace {

// Reads sector 0 of the boot disk and tells whether it can start: a hard
// disk's ends in 55h AAh; a floppy's needs only one byte other than zero,
// since old DOS disks carry no signature.
bool ReadBootSector(BlockDevice& device, uint8_t drive, uint8_t (&sector)[kSectorSize], std::wstring& error) {
  if (!device.Read(0, 1, sector)) {
    error = L"Could not read boot sector from " + device.DisplayName();
    return false;
  }
  const bool signature = sector[510] == 0x55 && sector[511] == 0xAA;
  const bool anyByte = std::any_of(std::begin(sector), std::end(sector), [](uint8_t b) { return b != 0; });
  if (!signature && !(drive == 0x00 && anyByte)) {
    error = drive == 0x00 ? L"The floppy image has an empty boot sector."
                          : L"The HDD image does not contain a 55 AA boot signature in sector 0.";
    return false;
  }
  return true;
}

}  // namespace

bool Machine::CanBoot(bool fromFloppy, std::wstring& error) {
  std::lock_guard<MachineMutex> guard(machineLock);
  BootChoice choice;
  if (!ChooseBootDisk(fromFloppy, choice, error)) return false;
  uint8_t sector[kSectorSize] = {};
  if (ReadBootSector(*choice.device, choice.drive, sector, error)) return true;
  error = choice.fallbackNote + error;
  return false;
}

BootOutcome Machine::LastBootOutcome() {
  std::lock_guard<MachineMutex> guard(machineLock);
  return lastBootOutcome;
}

bool Machine::BootInternal(bool fromFloppy, std::wstring& error) {
  BootChoice choice;
  {
    std::lock_guard<MachineMutex> guard(machineLock);
    if (!ChooseBootDisk(fromFloppy, choice, error)) return false;
  }
  const uint8_t drive = choice.drive;

  std::lock_guard<MachineMutex> guard(machineLock);
  // The BIOS start-up clears all of RAM by handing its pages back when there
  // is a megabyte of it; only a smaller RAM, where it does not run, has its
  // low 640 KiB written with zeros here.
  if (ram.size() < kMegabyte) std::fill(ram.begin(), ram.begin() + std::min<size_t>(ram.size(), 0xA0000), 0);
  // The reset turns shadow RAM off before the freezes are laid again.
  ResetShadowRam();
  video.Reset();
  RunBiosPost();
  ReapplyFreezes();

  ResetTimersAndControllers();
  ne2000.Reset();
  hostNat.Reset();
  ResetPortLatches();

  kbcCommandByte = 0x45;
  kbcOutputPort = 0xDF;
  kbcAwaitCommandByte = false;
  kbcAwaitOutputPort = false;
  kbcAwaitAuxByte = false;
  // Keys typed for the old run go with it, and the shutdown byte has had
  // its say.
  FlushKeyboard();
  TakeShutdownByte();
  SetA20Gate(true);

  ide.Reset();
  ide.AttachMaster(diskC);
  ide.AttachSlave(diskD);
  InstallIdeIrq();

  if (drive == 0x00) {
    lastFloppyAccessMs = clock->NowMs();
  } else {
    lastDiskAccessMs = clock->NowMs();
  }

  uint8_t sector[kSectorSize] = {};
  if (!ReadBootSector(*choice.device, drive, sector, error)) {
    error = choice.fallbackNote + error;
    return false;
  }
  if (ram.size() >= 0x7C00 + kSectorSize) std::memcpy(ram.data() + 0x7C00, sector, kSectorSize);

  cpu.Reset();
  for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
  cpu.eip = 0x7C00;
  cpu.regs[x86::kEsp] = (cpu.regs[x86::kEsp] & 0xFFFF0000u) | 0x7C00;
  cpu.regs[x86::kEdx] = (cpu.regs[x86::kEdx] & 0xFFFF0000u) | drive;
  cpu.eflags = 0x00000202;
  cpu.halted = 0;
  cpu.keyboardWait = 0;

  lastBootFromFloppy = fromFloppy;
  lastBootOutcome = choice.outcome;
  bootText = choice.device->DisplayName();

  softRestartPending.store(false);
  softRestartReason.clear();
  boardResetPending = false;
  parkedTrapVector = -1;
  keyboardWaitActive = false;
  lastTickValid = false;
  lastBiosVector.store(0xFFFFFFFFu);
  biosServiceCount.store(0);
  for (auto& counter : irqCounters) counter.store(0);

  // The boot sector went into RAM past the freezes.
  ReapplyFreezes();
  {
    std::lock_guard<std::mutex> status(statusLock);
    statusText.clear();
  }
  return true;
}

bool Machine::Reconfigure(int megabytes, int adapterType, std::wstring& error) {
  if (megabytes < 0 || !IsSupportedRamSize(static_cast<uint32_t>(megabytes))) {
    error = L"RAM must be 1, 2, 4, 8, 16, 32, or 64 MB.";
    return false;
  }
  StopThread();
  {
    std::lock_guard<MachineMutex> guard(machineLock);
    ramMegabytes = static_cast<uint32_t>(megabytes);
    video.SetAdapterType(adapterType);
    ram.clear();
    bootText.clear();
  }
  {
    std::lock_guard<std::mutex> status(statusLock);
    statusText.clear();
  }
  return Initialize(error);
}

void Machine::StartThread() {
  if (running.load()) return;
  // A thread that ended by itself is still joinable: join it before the
  // thread object is reused.
  if (machineThread.joinable() && machineThread.get_id() != std::this_thread::get_id()) machineThread.join();
  {
    std::lock_guard<std::mutex> guard(runControlLock);
    stopRequested.store(false);
    running.store(true);
  }
  try {
    machineThread = std::thread([this] { RunLoop(); });
  } catch (...) {
    running.store(false);
    throw;
  }
}

bool Machine::StartThreadPaused() {
  if (running.load()) {
    SetPaused(true);
    return IsPauseAcknowledged();
  }
  {
    std::lock_guard<std::mutex> guard(runControlLock);
    pauseRequested.store(true);
  }
  StartThread();
  // The thread serves the request before it takes a single step, so the
  // wait needs no deadline: it ends with the acknowledgement or with the
  // thread.
  std::unique_lock<std::mutex> lock(runControlLock);
  runControlCondition.wait(lock, [this] { return pauseAcknowledged.load() || !running.load(); });
  return pauseAcknowledged.load();
}

void Machine::StopThread() {
  {
    // Changed under the run-control lock so a waiting machine thread cannot
    // miss the request between its test and its wait.
    std::lock_guard<std::mutex> guard(runControlLock);
    stopRequested.store(true);
  }
  runControlCondition.notify_all();
  {
    std::lock_guard<std::mutex> keys(keyboardLock);
  }
  keyboardCondition.notify_all();
  if (machineThread.joinable() && machineThread.get_id() != std::this_thread::get_id()) machineThread.join();
  running.store(false);
  pauseAcknowledged.store(false);
  pauseRequested.store(false);
}

void Machine::SetStatusText(const std::string& utf8) {
  std::lock_guard<std::mutex> guard(statusLock);
  statusText = Utf8ToWide(utf8);
}

std::wstring Machine::StatusText() {
  std::lock_guard<std::mutex> guard(statusLock);
  return statusText;
}

}  // namespace qel
