// The emulated PC as one object: guest RAM, every device model, the
// processor, the locks and the machine thread. Devices outside the machine
// core reach interrupt lines and each other only through the callbacks the
// machine hands them.
//
// Declarations are grouped by the file that defines them.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "debugger/debug_types.h"
#include "machine/dma.h"
#include "machine/irq_callbacks.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "net/host_nat.h"
#include "net/ne2000.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "sound/sound_blaster.h"
#include "storage/atapi_cdrom.h"
#include "storage/block_device.h"
#include "storage/ide_controller.h"
#include "video/video_adapter.h"
#include "x86/cpu.h"

namespace qel {

constexpr uint32_t kMegabyte = 1024 * 1024;
constexpr uint32_t kMinRamMegabytes = 1;
constexpr uint32_t kMaxRamMegabytes = 64;

// What the interrupt controllers hand the processor on an acknowledge.
struct InterruptAcknowledge {
  uint32_t irq = 0;
  uint8_t vector = 0;
};

// Statistics counters the processor increments, by index.
enum StatCounter : int {
  kStatLockPrefixes = 0,
  kStatCmpxchg = 1,
  kStatCmpxchgMemory = 2,
  kStatCmpxchgLocked = 3,
  kStatCmpxchgMismatch = 4,
  kStatFlagsRestoredTwoByte = 5,
  kStatXadd = 6,
  kStatXaddMemory = 7,
  kStatXaddLocked = 8,
  kStatXchgMemory = 9,
  kStatBulkStringBytes = 10,
  kStatPlanarStringBytes = 11,
  kStatPageProtectionFaults = 12,
  kStatFlagsRestored = 13,
  kStatSplitWrites = 14,
  kStatPopStackRestored = 15,
  kStatCounterCount = 16,
};

// True for the RAM sizes a machine can have (1, 2, 4, ... 64 MB). The
// constructor, Reconfigure and the state loader all use this one test.
bool IsSupportedRamSize(uint32_t megabytes);

class Machine {
 public:
  // ---- machine.cpp: lifecycle ----
  explicit Machine(unsigned ramMegabytes);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool Initialize(std::wstring& error);
  bool Boot(bool fromFloppy, std::wstring& error);
  bool Reconfigure(int ramMegabytes, int adapterType, std::wstring& error);
  void StartThread();
  void StopThread();
  void SetStatusText(const std::string& utf8);
  std::wstring StatusText();
  void RaiseIrq(unsigned line);
  void LowerIrq(unsigned line);
  void SetIdeIrqCallback(IrqLineCallback callback);

  // Replaceable host time sources (tests drive these by hand).
  void SetClock(platform::Clock* newClock) { clock = newClock ? newClock : &platform::SystemClock(); }
  platform::Clock& HostClock() { return *clock; }
  void SetLocalTimeSource(platform::LocalTimeSource source) { localTime = std::move(source); }
  platform::LocalTime LocalNow() { return localTime ? localTime() : platform::SystemLocalTime(); }

  // ---- run_loop.cpp: machine thread, pacing and the pause handshake ----
  void RunLoop();
  void SetPaused(bool paused);
  bool WaitPauseAck(std::unique_lock<std::mutex>& lock, double timeoutSeconds);
  void TimerTick();
  bool IsRunning() const { return running.load(); }
  bool IsPauseAcknowledged() const { return pauseAcknowledged.load(); }

  // ---- memory_bus.cpp: guest-physical memory ----
  uint32_t ApplyA20Mask(uint32_t physical) const { return a20Enabled ? physical : (physical & 0x000FFFFFu); }
  uint8_t ReadPhysical8(uint32_t physical);
  uint16_t ReadPhysical16(uint32_t physical);
  uint32_t ReadPhysical32(uint32_t physical);
  void WritePhysical8(uint32_t physical, uint8_t value);
  void WritePhysical16(uint32_t physical, uint16_t value);
  void WritePhysical32(uint32_t physical, uint32_t value);
  bool IsPlainRam(uint32_t start, uint32_t count);
  bool IsVideoPlanar();
  bool FastCopyPhysical(uint32_t destination, uint32_t source, uint32_t count);
  bool FastFillPhysical(uint32_t destination, uint32_t count, uint32_t value, uint32_t elementSize);
  int ResolveNotPresentPage(uint32_t linear, uint32_t entryAddress, bool directoryLevel) { return -1; }

  // ---- debug_services.cpp: recorders, freezes, breakpoints ----
  void NoteInstructionAddress(uint32_t linear);
  void RecordExecute(uint32_t physical, uint32_t linear);
  void RecordReads(uint32_t physical, uint32_t size);
  void RecordWrites(uint32_t physical, uint32_t size);
  void TrackExecutionContext(uint32_t linear, uint32_t physical, uint32_t cr3, uint16_t tr, uint8_t cpl,
                             uint32_t fsBase);
  void RecordCallEdge(uint32_t callLinear, uint32_t targetLinear, uint32_t callPhysical, uint32_t cr3, uint16_t tr,
                      uint8_t cpl, uint16_t cs, uint16_t ds, uint16_t ss, uint16_t newCs, bool indirect, bool far);
  void ResetPageActivity();
  void ResetCallTrace();
  bool IsFrozenRange(uint32_t start, uint32_t count) const;
  void ContinueExecution();
  int SingleStep();

  // ---- ports.cpp: the I/O port map and PCI configuration ----
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);

  // ---- interrupts.cpp: interrupt controllers as the processor sees them ----
  std::optional<InterruptAcknowledge> AcknowledgeInterrupt();
  void CountInterrupt(uint32_t irq);

  // ---- bios/*.cpp: the BIOS performed in host code ----
  void RunBiosPost();
  bool IsHostServicedVector(uint8_t vector) const;
  int BiosTrapVector(uint16_t cs, uint32_t eip) const;
  bool ServiceBiosInterrupt(int vector);
  //   bios_dispatch.cpp, int15_system.cpp, int16_keyboard.cpp, int1a_time.cpp: the services
  uint16_t EquipmentWord() const;
  void ServiceTimerInt08();
  void ServiceSerialInt14();
  void ServiceNoRomBasic();
  bool ServiceBootstrapInt19();
  bool ServiceSystemInt15();
  bool BlockMove();
  void ServiceKeyboardInt09();
  void ProcessKeyboardScanCode(uint8_t code);
  void EnterGuestCode(int trapVector, uint16_t segment, uint16_t offset);
  void RunUserBreakHandler();
  bool StoreBiosKey(uint16_t key);
  std::optional<uint16_t> TakeBiosKey(bool remove);
  std::optional<uint16_t> ReadKeyFor(bool enhanced, bool remove);
  void StartKeyboardWait();
  bool ServiceKeyboardInt16();
  bool ServiceTimeInt1A();
  void ServicePciBios();
  //   bios_traps.cpp: the waiting keyboard read, host IRET and reboots
  bool CompleteKeyboardWait();
  void CheckHaltedIrqReturn(x86::Cpu& processor);
  bool DetectWin95SoftRestart(x86::Cpu& processor, uint16_t segment, uint16_t offset);
  void HaltAfterFailedReboot(const std::wstring& error);
  void CancelIretOfThisStep();
  bool IsSoftRestartPending() const { return softRestartPending.load(); }
  void PerformSoftRestart();
  bool IsResetVector(uint16_t cs, uint32_t eip) const;
  bool IsEoiReturnStub(uint16_t cs, uint32_t eip) const;
  void EoiAndIret();
  bool IsMouseCallbackReturn(uint16_t cs, uint32_t eip) const;
  void RestoreAfterMouseCallback();
  void EmulateIret(int vector);
  bool FastSetVideoModeV86(uint8_t mode);
  void RedirectToIrqStub(int vector);
  void NoteHaltedIrqEntry(x86::Cpu& processor, uint8_t vector);
  void ServiceMouseInt33();

  // ---- services the BIOS dispatcher calls (video/, storage/, COM1) ----
  void ServiceVideoInt10();
  void ServiceDiskInt13();
  uint8_t ReadUart(uint8_t reg);
  void WriteUart(uint8_t reg, uint8_t value);

  // ---- keyboard.cpp: host key input ----
  void KeyInput(uint8_t scanCode, bool pressed, bool extended);

  // ---- media.cpp: media slots ----
  void NoteFloppyAccess();

  // ---------------------------------------------------------------------
  // State, in construction order.
  std::array<uint64_t, kStatCounterCount> statCounters{};
  uint32_t ramMegabytes;
  std::vector<uint8_t> ram;
  Dma8237 dma;
  SoundBlaster soundBlaster;
  HostNat hostNat;
  Ne2000 ne2000;
  std::shared_ptr<BlockDevice> floppyA;
  std::shared_ptr<BlockDevice> diskC;
  std::shared_ptr<BlockDevice> diskD;
  Pic8259Pair pic;
  Pit8254 pit;
  IdeController ide;
  AtapiCdrom atapi;
  VideoAdapter video;
  x86::Cpu cpu;

  std::recursive_mutex machineLock;
  std::mutex keyboardLock;
  std::mutex statusLock;
  std::condition_variable keyboardCondition;

  // Keyboard controller, port 61h, A20 and game port.
  std::deque<uint16_t> biosKeyQueue;
  std::deque<uint8_t> kbcOutputQueue;
  std::deque<uint8_t> kbcReplyQueue;
  uint8_t port61Value = 0;
  uint8_t refreshToggle = 0;
  uint8_t kbcCommandByte = 0x45;
  uint8_t kbcOutputPort = 0xDF;
  bool kbcAwaitCommandByte = false;
  bool kbcAwaitOutputPort = false;
  bool a20Enabled = true;
  bool joystickPresent = false;
  uint16_t joystickX = 0x8000;
  uint16_t joystickY = 0x8000;
  uint8_t joystickButtons = 0;
  uint64_t gamePortStampCycles = 0;
  uint32_t gamePortReads = 0;

  // Run control.
  std::thread machineThread;
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> pauseRequested{false};
  std::atomic<bool> pauseAcknowledged{false};
  std::mutex runControlLock;
  std::condition_variable runControlCondition;
  std::atomic<double> cpuMegahertz{0.0};

  // Debugger and trainer.
  std::array<uint32_t, kBreakpointSlots> breakpoints{};
  uint32_t breakpointCount = 0;
  uint32_t skipBreakpointOnce = 0xFFFFFFFFu;
  std::mutex breakMessageLock;
  std::wstring breakMessage;
  std::array<FreezeEntry, kFreezeSlots> freezes{};
  uint32_t freezeCount = 0;
  bool pageTrackingEnabled = false;
  uint32_t currentInstructionAddress = 0xFFFFFFFFu;
  std::vector<PageActivity> pageActivity;
  bool callTracingEnabled = false;
  std::vector<ExecutionContext> executionContexts;
  std::vector<CallEdge> callEdges;
  std::unordered_map<uint64_t, size_t> callEdgeIndex;
  int currentExecutionContext = -1;

  std::atomic<uint8_t> interruptPending{0};
  std::wstring statusText;
  std::wstring bootText;
  bool lastBootFromFloppy = false;
  std::array<uint8_t, 3> int13Status{};
  int64_t lastFloppyAccessMs = -1000000;
  int64_t lastDiskAccessMs = -1000000;

  // Floppy controller.
  uint8_t floppyDiskChanged = 0;
  uint8_t fdcDor = 0x0C;
  std::vector<uint8_t> fdcCommandBytes;
  std::deque<uint8_t> fdcResults;
  uint32_t fdcExpectedLength = 0;

  uint8_t cmosIndex = 0;
  uint32_t pciAddress = 0;
  std::atomic<uint32_t> lastBiosVector{0xFFFFFFFFu};
  std::atomic<uint64_t> biosServiceCount{0};
  std::array<std::atomic<uint64_t>, 16> irqCounters{};
  std::atomic<bool> softRestartPending{false};
  std::string softRestartReason;

  // INT 16h wait and the timer tick.
  int parkedTrapVector = -1;
  bool keyboardWaitActive = false;
  uint16_t stashedKey = 0;
  bool stashedKeyValid = false;
  uint32_t waitReturnFrame[3] = {};
  bool waitReturnFrameValid = false;
  uint32_t lastTickValue = 0;
  bool lastTickValid = false;
  // Set by a BIOS service that rebooted the machine or returned to the guest
  // itself, so that a host IRET the processor makes in the same step does not
  // pop a second frame; stamped with the step's counters so it never
  // outlives that step.
  bool iretAfterServiceCancelled = false;
  uint64_t iretCancelStamp[2] = {};

  // PCI bridges.
  uint16_t hostBridgeCommand = 0x0006;
  uint8_t hostBridgeLatency = 0x20;
  uint16_t isaBridgeCommand = 0x0007;
  uint8_t isaBridgeLatency = 0x20;

  // COM1, INT 33h mouse driver, private VBE ports, text cursor shape.
  std::deque<uint8_t> uartRxFifo;
  std::deque<std::array<int8_t, 3>> serialMoveQueue;
  int mouseX = 320;
  int mouseY = 100;
  int mouseMinX = 0, mouseMaxX = 639, mouseMinY = 0, mouseMaxY = 199;
  uint8_t mouseButtons = 0;
  int mouseCursorCount = -1;
  bool mouseCallbackActive = false;
  uint16_t vbeStartX = 0;
  uint64_t vbePortWrites = 0;
  uint16_t cursorShape = 0x0706;

 private:
  bool BootInternal(bool fromFloppy, std::wstring& error);
  void InstallIdeIrq();

  platform::Clock* clock = &platform::SystemClock();
  platform::LocalTimeSource localTime;
};

}  // namespace qel
