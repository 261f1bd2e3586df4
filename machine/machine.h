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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "debugger/debug_types.h"
#include "machine/boot_fallback.h"
#include "machine/dma.h"
#include "machine/frame_snapshot.h"
#include "machine/guest_ram.h"
#include "machine/interrupt_backlog.h"
#include "machine/irq_callbacks.h"
#include "machine/machine_mutex.h"
#include "machine/pacer.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/shadow_ram.h"
#include "machine/upper_memory.h"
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
  bool fromSlave = false;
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

// What the status bar shows of the media slots (media.cpp).
struct MediaActivityState {
  bool floppyPresent = false;
  bool diskPresent = false;
  bool floppyActive = false;
  bool diskActive = false;
  // D: holds a disk and C: none, so the BIOS makes D: its first hard disk
  // (80h) and DOS calls it C:.
  bool diskDFirst = false;
  // The slot holds a write-protected disk (asked so, or the host allowed
  // only reading).
  bool floppyReadOnly = false;
  bool diskCReadOnly = false;
  bool diskDReadOnly = false;
};

// One motion waiting to be paced out to the serial mouse in packets of at
// most step counts per axis; a home move is never merged with another.
struct SerialMouseMove {
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t step = 127;
  bool homeFlag = false;
};

// The processor state a mouse-driver callback interrupted, put back when the
// guest's handler returns.
struct MouseSavedCpu {
  x86::TransferSnapshot registers{};
  uint8_t keyboardWait = 0;
};

// True for the RAM sizes a machine can have (1, 2, 4, ... 64 MB). The
// constructor, Reconfigure and the state loader all use this one test.
bool IsSupportedRamSize(uint32_t megabytes);

// ---- save_state.cpp: the disk records of a save state ----
class SaveStateReader;
class SaveStateWriter;
class StateCodec;
struct BlockDeviceRecord {
  uint8_t type = 0;  // 0 no disk, 1 file-backed, 2 held in memory (embedded)
  std::wstring path;
  std::wstring displayName;
  bool readOnly = false;
  uint64_t sectorCount = 0;
  std::vector<uint8_t> image;
};
// The largest disk a state carries inside itself (a disk that lives only in
// memory). Loading holds the whole file and then the disk in host memory,
// so the bound is kept low, and saving refuses a larger disk rather than
// write a file that no load would take.
constexpr uint64_t kLargestEmbeddedDisk = uint64_t{512} << 20;
// Why a state cannot keep this device (a disk in memory larger than
// kLargestEmbeddedDisk, or a kind of device a state has no record for), as
// a sentence in UTF-8; empty when it can.
std::string StateDiskRefusal(BlockDevice& device);
// The same for a disk of `bytes` that is to be held in memory under that
// name, before it is read.
std::string EmbeddedDiskRefusal(const std::wstring& displayName, uint64_t bytes);
// Writes the record, or throws the refusal above before writing anything.
void WriteBlockDeviceRecord(SaveStateWriter& writer, const std::shared_ptr<BlockDevice>& device);
BlockDeviceRecord ReadBlockDeviceRecord(SaveStateReader& reader);
// Turns a record into a device; a file-backed disk that is already mounted
// with the same path, size and read-only flag is kept. The record's image
// is moved out.
std::shared_ptr<BlockDevice> RestoreBlockDevice(BlockDeviceRecord& record, const std::shared_ptr<BlockDevice>& mounted);
// The image files a state's file-backed disk records name that were
// written after the state was saved: those whose last write time is later
// than stateWriteTime, the state file's own (it is written once, whole,
// when the state is saved). Each image once, in record order; an image the
// host cannot look at is not named (opening it will fail on its own).
std::vector<std::wstring> ChangedDiskImages(std::span<const BlockDeviceRecord> records, int64_t stateWriteTime);
// "<image> changed after this state was saved; loading may damage it."
std::wstring ChangedDiskWarning(const std::wstring& image);
// Asked by a load once the state file has proved sound and before the
// machine changes, with the images ChangedDiskImages names (never with none);
// the load goes on only when it answers true.
using ChangedDisksQuestion = std::function<bool(const std::vector<std::wstring>& images)>;

// ---- key_input.cpp: one scan-code byte from the host keyboard ----
// How the BIOS keystroke of a make code is made: by the BIOS's own
// translation under the shift state the byte finds (as INT 09h will see
// it), from a character the host's keyboard layout composed, or not at all
// (prefixes, the Pause and Break sequences, a dead key).
enum class Keystroke : uint8_t { kTranslated, kCharacter, kNone };
// What a scan-code byte makes INT 09h do besides keeping the shift state:
// nothing more, end a pause (the byte's key is used up by that), begin a
// pause (Pause), take Ctrl+Break, or restart the machine (Ctrl+Alt+Del).
enum class KeyboardEffect : uint8_t { kNone, kPauseEnded, kPause, kBreak, kRestart };
struct KeyCode {
  uint8_t code = 0;  // the byte for port 60h: set 1, bit 7 for a break
  Keystroke keystroke = Keystroke::kTranslated;
  uint8_t character = 0;  // code page 850, for kCharacter
  bool operator==(const KeyCode&) const = default;
};

class Machine {
 public:
  // ---- machine.cpp: lifecycle ----
  explicit Machine(unsigned ramMegabytes);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool Initialize(std::wstring& error);
  bool Boot(bool fromFloppy, std::wstring& error);
  // Whether Boot would find a disk that can start, and if not why, in
  // Boot's own words; the running guest is not touched.
  bool CanBoot(bool fromFloppy, std::wstring& error);
  // What the last boot started in place of the disk it was asked for.
  BootOutcome LastBootOutcome();
  bool Reconfigure(int ramMegabytes, int adapterType, std::wstring& error);
  void StartThread();
  // Starts the machine thread parked in the pause handshake: it
  // acknowledges the pause before its first step, and the call returns once
  // it has, so the guest is inspected and stepped from the very instruction
  // it stands on. True when the thread is parked (false only when it ended
  // at once). Not to be called with the machine lock held.
  bool StartThreadPaused();
  void StopThread();
  void SetStatusText(const std::string& utf8);
  std::wstring StatusText();
  void RaiseIrq(unsigned line);
  void LowerIrq(unsigned line);
  void SetIdeIrqCallback(IrqLineCallback callback);

  // Replaceable host time sources (tests drive these by hand).
  void SetClock(platform::Clock* newClock) {
    clock = newClock ? newClock : &platform::SystemClock();
    pit.SetClock(clock);
    video.SetClock(clock);
    soundBlaster.SetClock(clock);
    hostNat.SetClock(clock);
  }
  platform::Clock& HostClock() { return *clock; }
  void SetLocalTimeSource(platform::LocalTimeSource source) { localTime = std::move(source); }
  platform::LocalTime LocalNow() { return localTime ? localTime() : platform::SystemLocalTime(); }

  // ---- run_loop.cpp: machine thread, pacing and the pause handshake ----
  void RunLoop();
  void SetPaused(bool paused);
  bool WaitPauseAck(std::unique_lock<std::mutex>& lock, double timeoutSeconds);
  void TimerTick();
  // Refuses a speed that is not finite or outside 0.25..100 MHz; 0 or less
  // selects full speed.
  bool SetCpuMegahertz(double mhz);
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
  // Whether `count` bytes from `start` are installed RAM that reads and
  // writes as plain bytes: none of them in the adapter's legacy windows or
  // the upper memory area (A0000h-EFFFFh) unless shadow RAM is on there for
  // both reads and writes, nor in a window the adapter has opened elsewhere.
  bool IsPlainRam(uint32_t start, uint32_t count);
  // IsPlainRam for one whole 4 KiB page at physical address `page`, without
  // a call in the common case: the shadow map is asked only inside the
  // hole, the adapter's windows only while one beyond the legacy hole is
  // open.
  bool IsPlainRamPage(uint32_t page) {
    if (uint64_t{page} + 4096 > ram.size()) return false;
    if (InNoPlainRam(page) && !IsPlainShadowRange(page, uint64_t{page} + 4096)) return false;
    return !video.ClaimsBeyondLegacyHole() || IsPlainRam(page, 4096);
  }
  // The host bytes of `count` bytes at physical address `a` (A20 already
  // applied) when all of them read and write as plain memory: installed RAM
  // no window claims, or display memory behind one of the adapter's direct
  // windows. Null for anything else.
  uint8_t* PlainBytes(uint32_t a, uint32_t count);
  // PlainBytes for one whole 4 KiB page, without a call for plain RAM.
  uint8_t* PlainPageHost(uint32_t page) {
    if (IsPlainRamPage(page)) return ram.data() + page;
    return video.DirectWindowBytes(page, 4096);
  }
  // Whether [start, end) inside A0000h-EFFFFh is plain RAM: shadow RAM on
  // for both reads and writes. The three below stay out of line, so the
  // common paths that test for the area keep small.
  bool IsPlainShadowRange(uint32_t start, uint64_t end) const;
  // What the upper memory area answers at `a`, an address inside it that
  // the adapter's windows do not claim: the DRAM beneath where shadow read
  // is on, else the S3 option ROM's byte, or FFh where no card is.
  uint8_t UpperAreaByte(uint32_t a) const;
  // A write into the upper memory area at `a` (not claimed by the adapter):
  // it reaches the DRAM beneath where shadow write is on and is lost
  // elsewhere.
  void WriteUpperArea(uint32_t a, uint8_t value);
  bool IsVideoPlanar();
  bool FastCopyPhysical(uint32_t destination, uint32_t source, uint32_t count);
  bool FastFillPhysical(uint32_t destination, uint32_t count, uint32_t value, uint32_t elementSize);
  int ResolveNotPresentPage(uint32_t linear, uint32_t entryAddress, bool directoryLevel) { return -1; }

  // ---- debug_services.cpp: run control, breakpoints, registers, freezes ----
  bool AddBreakpoint(uint32_t linear, std::wstring& error);
  void RemoveBreakpoint(uint32_t linear);
  std::vector<uint32_t> GetBreakpoints() const;
  bool IsInspectable() const;
  bool BeginInspection(bool& pausedByThisCall, std::wstring& error);
  void EndInspection(bool pausedByThisCall);
  void BreakExecution(const std::wstring& reason);
  void SetBreakMessage(const std::wstring& text);
  void ContinueExecution();
  bool SingleStep(std::wstring& error);
  // One bare processor step under the machine lock, for tests and tools
  // that drive a machine without its thread.
  int SingleStep();
  DebugCpuSnapshot GetDebugSnapshot();
  bool SetRegister(const std::wstring& name, uint32_t value, std::wstring& error);
  bool SetFreeze(uint32_t physical, uint8_t value, std::wstring& error);
  bool RemoveFreeze(uint32_t physical, std::wstring& error);
  bool ClearFreezes(std::wstring& error);
  std::vector<FreezeEntry> GetFreezes() const;
  bool IsFrozenRange(uint32_t start, uint32_t count) const;
  bool IsFrozen(uint32_t physical, uint8_t& value) const;
  // Keeps the freezes acting on a machine whose memory was built anew (a
  // boot, a reset, new RAM or adapter, a loaded state): a freeze whose
  // address the machine no longer has is dropped, every other one writes
  // its value again. Called with the machine thread stopped or on it.
  void ReapplyFreezes();
  bool FreezeCanHold(uint32_t physical) const;
  // How often the machine was built anew (initialised or loaded from a
  // state), so a view of its memory knows when to read it again.
  uint64_t RebuildCount() const { return rebuilds.load(); }

  // ---- debug_memory.cpp: debugger memory access and address translation ----
  bool DebugReadMemory(uint32_t address, bool linear, uint8_t* buffer, uint64_t count, std::wstring& error);
  bool DebugWriteMemory(uint32_t address, bool linear, const uint8_t* bytes, uint64_t count, std::wstring& error);
  bool LinearToPhysical(uint32_t linear, uint32_t& physical, std::wstring& error);
  bool TranslateInAddressSpace(uint32_t cr3, uint32_t linear, uint32_t& physical, std::wstring& error);
  bool FindLinearAlias(uint32_t physical, uint32_t& linear, std::wstring& error);
  bool EnumeratePageMappings(uint32_t cr3, std::vector<PageMapping>& out, std::wstring& error);
  bool EnumerateCurrentPageMappings(std::vector<PageMapping>& out, std::wstring& error);
  bool CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error);
  bool EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring& error);
  uint8_t PeekPhysical8(uint32_t physical);
  void PokePhysical8(uint32_t physical, uint8_t value, bool keepFrozen);
  uint32_t ReadPageTableDword(uint32_t physical);
  bool TryReadPageTableDword(uint32_t physical, uint32_t& value);
  bool TranslateLinear(uint32_t linear, uint32_t& physical, std::wstring& error);
  bool TranslateWithCr3(uint32_t cr3, uint32_t linear, uint32_t& physical, std::wstring& error);
  bool ReadLinearDwordInAddressSpace(uint32_t cr3, uint32_t linear, uint32_t& value);
  void BuildSelectorList(uint32_t tableBase, uint32_t tableLimit, uint8_t table, std::vector<SelectorInfo>& out);

  // ---- debug_recorders.cpp: page activity, CALL edges, execution contexts ----
  void SetPageTracking(bool on);
  void RefreshDebugHooks();
  void SetCallTracing(bool on);
  void NoteInstructionAddress(uint32_t linear);
  void RecordExecute(uint32_t physical, uint32_t linear);
  void RecordReads(uint32_t physical, uint32_t size);
  void RecordWrites(uint32_t physical, uint32_t size);
  void RecordAccess(uint32_t physical, uint32_t size, bool write);
  void TrackExecutionContext(uint32_t linear, uint32_t physical, uint32_t cr3, uint16_t tr, uint8_t cpl,
                             uint32_t fsBase);
  void RecordCallEdge(uint32_t callLinear, uint32_t targetLinear, uint32_t callPhysical, uint32_t cr3, uint16_t tr,
                      uint8_t cpl, uint16_t cs, uint16_t ds, uint16_t ss, uint16_t newCs, bool indirect, bool farCall);
  void ResetPageActivity();
  bool ResetCallTrace(std::wstring& error);
  void ResetCallTrace();
  std::vector<PageActivity> CopyPageActivity();
  bool CopyCallEdges(std::vector<CallEdge>& out, std::wstring& error);
  bool CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring& error);

  // ---- ports.cpp: the I/O port map and PCI configuration ----
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);
  uint8_t ReadPciConfig(uint8_t bus, uint8_t devfn, uint8_t reg);
  bool WritePciConfig(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value);
  // Shadow RAM off everywhere, as power-on and every boot leave the host
  // bridge.
  void ResetShadowRam();

  // ---- timer_tick.cpp: timer channel 0 and the speaker gate ----
  void UpdateSpeakerGate();
  // TimerTick's work for a caller that holds the machine lock: raises the
  // periods of timer channel 0 and of the clock chip that fell due.
  void ServeDueTimerPeriods();
  // The acknowledge of IRQ 0 or IRQ 8 hands over the next owed period.
  void RaiseOwedPeriod(uint32_t line);
  void NoteTimerPeriods(uint64_t periods);
  // Clears the owed periods and turns the clock chip's periodic interrupt
  // off (construction, boot, a loaded state).
  void ResetPeriodicInterrupts();
  void AdvanceBiosTicks(uint32_t ticks, uint64_t advance);

  // ---- keyboard_controller.cpp, cmos.cpp, game_port.cpp: ports 60h-92h, 201h ----
  uint8_t ReadKeyboardData();
  uint8_t ReadKeyboardStatus();
  void WriteKeyboardData(uint8_t value);
  void WriteKeyboardCommand(uint8_t value);
  uint8_t ReadPort61();
  void WritePort61(uint8_t value);
  // Every change of the A20 gate goes through here.
  void SetA20Gate(bool enabled);
  uint8_t ReadCmosRegister(uint8_t index);
  void WriteCmosRegister(uint8_t index, uint8_t value);
  // The CMOS shutdown byte (0Fh) as the guest left it (00h when unwritten),
  // cleared by the reading.
  uint8_t TakeShutdownByte();
  // The clock chip's periodic interrupt: its rate (0 while off) and the
  // periods due since the last call.
  double RtcPeriodicHz() const;
  uint64_t TakeRtcPeriods();
  void SetJoystickState(bool present, uint16_t x, uint16_t y, uint8_t buttons);
  uint8_t ReadGamePort();
  void WriteGamePort();

  // ---- video_ports.cpp, serial_mouse.cpp, bios/int33_mouse.cpp: the
  // display adapter, the serial mouse and the mouse driver as the port map
  // and the run loop reach them ----
  uint32_t ReadVideoPort(uint16_t port, uint32_t width);
  void WriteVideoPort(uint16_t port, uint32_t value, uint32_t width);
  bool IsVideoEnginePort(uint16_t port);
  uint8_t ReadVideoPciConfig(uint8_t reg);
  void WriteVideoPciConfig(uint8_t reg, uint8_t value);
  uint32_t VideoBitsPerPixel();
  void VideoVbeSetBank(uint16_t bank);
  void VideoVbeSetDisplayStart(uint32_t start);
  void SetVideoRunLoopTime(int64_t nowNs);
  void ShiftVideoClock(int64_t pausedNs);
  void PumpSerialMouse();
  void InjectMouseCallback();
  void EnsureMouseVector(bool force);

  // ---- interrupts.cpp: interrupt controllers as the processor sees them ----
  std::optional<InterruptAcknowledge> AcknowledgeInterrupt();
  void CountInterrupt(uint32_t irq);

  // ---- bios/*.cpp: the BIOS performed in host code ----
  void RunBiosPost();
  bool IsHostServicedVector(uint8_t vector) const;
  int BiosTrapVector(uint16_t cs, uint32_t eip) const;
  bool ServiceBiosTrap(uint16_t cs, uint32_t eip);
  bool ServiceBiosInterrupt(int vector);
  uint16_t EquipmentWord() const;
  void ServiceTimerInt08();
  void ServiceSerialInt14();
  void ServiceNoRomBasic();
  bool ServiceBootstrapInt19();
  bool ServiceSystemInt15();
  bool ServiceKeyboardInt16();
  bool ServiceTimeInt1A();
  void ServicePciBios();
  bool BlockMove();
  void ServiceKeyboardInt09();
  uint16_t ProcessKeyboardScanCode(uint8_t code, bool reply = false, KeyboardEffect* effect = nullptr);
  bool ContinueKeyboardInterrupt(KeyboardEffect effect, bool framePushed);
  bool StoreBiosKey(uint16_t key);
  std::optional<uint16_t> TakeBiosKey(bool remove);
  bool KeyboardInterceptHooked();
  void EndKeyboardInterrupt();
  bool IsKeyboardInterceptReturn(uint16_t cs, uint32_t eip) const;
  void FinishKeyboardIntercept();
  void ReplaceKeystroke(uint8_t code, uint16_t key);
  void WaitForKey();
  void EndKeyboardWait();
  bool DetectWin95SoftRestart(x86::Cpu& processor, uint16_t segment, uint16_t offset);
  void HaltAfterFailedReboot(const std::wstring& error);
  uint8_t ReadUart(uint8_t reg);
  void WriteUart(uint8_t reg, uint8_t value);
  bool IsSoftRestartPending() const { return softRestartPending.load(); }
  void PerformSoftRestart();
  // Pulses the board's reset line (keyboard controller, port 92h, a
  // processor shutdown, Ctrl+Alt+Del). Callable on the machine thread from
  // inside an instruction or a BIOS service: it only requests the reset,
  // which the next step takes. The reason becomes the status text.
  void RequestBoardReset(std::string reason);
  // What the BIOS start-up does after the reset line: a resume through
  // 0040:0067h when the CMOS shutdown byte asks for one, else a boot.
  void PerformBoardReset();
  // Empties every queue a key waits in on its way to the guest: the
  // controller's bytes, the BIOS buffer and the keyboard's interrupt line.
  void FlushKeyboard();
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

  // ---- bios/int10_video.cpp, bios/int10_vbe.cpp: INT 10h video services ----
  bool ServiceVideoInt10(x86::Cpu& processor);
  bool ServiceVideoInt10() { return ServiceVideoInt10(cpu); }
  void RefreshBdaVideo();
  void ProgramCursorShape();
  uint8_t VgaWriteMode() const;

  // ---- frame_snapshot.cpp: what the screen window draws ----
  FrameSnapshot SnapshotFrame();
  // The same into a snapshot the caller keeps, so that a window painting 60
  // times a second allocates nothing once its buffers have grown.
  void SnapshotFrame(FrameSnapshot& snapshot);
  ScreenDimensions ScreenSize();


  // ---- serial_mouse.cpp: COM1 and the serial mouse on it ----
  void UpdateUartInterrupt();
  void SendMouseIdentification();
  void SerialMouseMotion(int32_t dx, int32_t dy, uint8_t buttons);
  bool SerialMouseListening() const { return (uartModemControl & 0x03) == 0x03; }
  void ResetSerialMouse();

  // ---- bios/int33_mouse.cpp: the INT 33h mouse driver ----
  // x and y are fractions of the screen, buttons bit 0 left, bit 1 right,
  // bit 2 middle; home takes the point as a fresh absolute position.
  void PointerInput(double x, double y, uint8_t buttons, bool home);
  void MoveMouse(double x, double y, uint8_t buttons, bool home);
  void ResetMouseDriver();
  void ClampMousePosition();

  // ---- key_input.cpp: host key input ----
  // One scan code (bit 7 set for a release) and, for a key press, its
  // character; never throws.
  void KeyInput(uint8_t scanCode, uint8_t ascii);
  // The same for a front end that knows only the key's make code.
  void KeyInput(uint8_t scanCode, bool pressed, bool extended);
  // Scan-code bytes of one host key event, all queued or (when the
  // controller has no room for all of them) none; never throws.
  void KeyCodesInput(const KeyCode* codes, size_t count);
  void NoteKeyInputFailure(const char* what) noexcept;
  void QueueKey(uint8_t scanCode, uint16_t biosKey);
  // Raises IRQ 1 while the controller holds a byte the guest is to take,
  // lowers it otherwise. Called with keyboardLock held.
  void UpdateKeyboardIrq();

  // ---- save_state.cpp: save states ----
  bool SaveState(const std::wstring& path, std::wstring& error);
  bool LoadState(const std::wstring& path, std::wstring& error);
  // As above; a load the question turns down returns false with error empty
  // and the machine as it was.
  bool LoadState(const std::wstring& path, std::wstring& error, const ChangedDisksQuestion& askChangedDisks);
  void TransferState(StateCodec& codec);

  // ---- media.cpp: media slots ----
  void MountFloppy(std::shared_ptr<BlockDevice> device);
  void MountHddC(std::shared_ptr<BlockDevice> device);
  void MountHddD(std::shared_ptr<BlockDevice> device);
  bool MountCdromIso(const std::wstring& path, std::wstring& error);
  void EjectCdrom();
  MediaActivityState MediaActivity();
  void NoteFloppyAccess();
  void NoteDiskAccess();
  // The BIOS numbers only the hard disks that hold an image: 80h is C:, or
  // D: while C: is empty, and 81h is D: behind a C:. The IDE channel keeps
  // C: as master and D: as slave whatever the numbering. These give the
  // media slot (1 C:, 2 D:) a BIOS drive number names, -1 for none, and the
  // device the BIOS boots from or counts; the caller holds the machine lock.
  int HardDiskSlot(uint8_t drive) const;
  const std::shared_ptr<BlockDevice>& FirstHardDisk() const { return diskC ? diskC : diskD; }
  uint8_t HardDiskCount() const { return static_cast<uint8_t>((diskC ? 1 : 0) + (diskD ? 1 : 0)); }

  // ---- bios/int13_disk.cpp: INT 13h disk services ----
  bool ServiceDiskInt13(x86::Cpu& processor);

  // ---- floppy_controller.cpp: floppy disk controller ----
  void ResetFdc();
  uint8_t ReadFdcPort(uint16_t port);
  void WriteFdcPort(uint16_t port, uint8_t value);
  // Bit 7 of port 3F7h: the disk-change line of the drive the DOR selects.
  uint8_t FloppyChangeLine() const;

  // ---------------------------------------------------------------------
  // State, in construction order.
  std::array<uint64_t, kStatCounterCount> statCounters{};
  uint32_t ramMegabytes;
  GuestRam ram;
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

  MachineMutex machineLock;
  std::mutex keyboardLock;
  std::mutex statusLock;
  std::condition_variable keyboardCondition;

  // Keyboard controller, port 61h, A20 and game port.
  // Guest-fed queues have fixed capacities so no guest loop grows host memory.
  static constexpr size_t kScanCodeQueueCapacity = 64;
  static constexpr size_t kReplyQueueCapacity = 16;
  static constexpr size_t kBiosKeyQueueCapacity = 15;  // a PC BIOS buffer's 15 keys
  std::deque<uint16_t> biosKeyQueue;
  std::deque<uint8_t> kbcOutputQueue;
  std::deque<uint8_t> kbcReplyQueue;
  uint8_t port61Value = 0;
  uint8_t refreshToggle = 0;
  uint8_t kbcCommandByte = 0x45;
  uint8_t kbcOutputPort = 0xDF;
  bool kbcAwaitCommandByte = false;
  bool kbcAwaitOutputPort = false;
  bool kbcAwaitAuxByte = false;  // D4h: the next port 60h byte goes to the auxiliary device
  bool kbcAuxTimeout = false;    // the auxiliary device did not answer; its FEh waits
  uint8_t kbcLastData = 0;  // what port 60h reads once both queues are empty
  bool kbcLastDataIsReply = false;  // kbcLastData came from the reply queue
  bool a20Enabled = true;
  bool port92Reset = false;  // bit 0 of port 92h as last written; a reset clears it
  // Bumped on every change of a20Enabled or of the shadow RAM map; the
  // processor drops its cached host pointers when it differs from the value
  // they were made under.
  uint32_t memoryMapGeneration = 0;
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
  // Linear-address breakpoints, edited on the window thread while the
  // machine thread reads them before every instruction, neither holding the
  // machine lock: the used slots are the first `breakpointCount`, an edit
  // stores its slots before it publishes the new count, and a reader takes
  // the count first. FFFFFFFFh marks an empty slot and "no pass-once
  // address"; it is never a breakpoint.
  std::array<std::atomic<uint32_t>, kBreakpointSlots> breakpoints{};
  std::atomic<uint32_t> breakpointCount{0};
  // The address the run loop lets execute once without stopping (set when
  // the guest continues from a breakpoint, written only while paused).
  std::atomic<uint32_t> passOnceAddress{0xFFFFFFFFu};
  std::mutex breakMessageLock;
  std::wstring breakMessage;
  // Trainer freezes: edited only while the machine thread is parked or
  // stopped, read on every guest write; an edit stores its entry before it
  // publishes a larger count.
  std::array<FreezeEntry, kFreezeSlots> freezes{};
  std::atomic<uint32_t> freezeCount{0};
  std::atomic<uint64_t> rebuilds{0};
  // The freezes and recorder switches as the processor tests them before
  // every instruction, in one byte (RefreshDebugHooks keeps it after every
  // change of them): bit 0 stores take the full path, bit 1 loads too,
  // bit 2 every instruction is recorded.
  std::atomic<uint8_t> debugHooks{0};
  // Recorders. The switches are written by the window thread; the tables
  // are filled on the machine thread and copied under the machine lock.
  std::atomic<bool> pageTrackingEnabled{false};
  uint32_t currentInstructionAddress = 0xFFFFFFFFu;
  std::vector<PageActivity> pageActivity;
  std::atomic<bool> callTracingEnabled{false};
  std::vector<ExecutionContext> executionContexts;
  std::vector<CallEdge> callEdges;
  std::unordered_map<CallEdgeKey, size_t, CallEdgeKeyHash> callEdgeIndex;
  std::unordered_map<uint64_t, uint32_t> processCache;
  uint32_t currentContextId = 0;
  uint64_t lastContextIndex = ~uint64_t{0};
  uint32_t lastCr3 = 0xFFFFFFFFu;
  uint32_t lastProcessDatabase = 0xFFFFFFFFu;
  uint16_t lastTr = 0xFFFF;
  uint8_t lastCpl = 0xFF;

  std::atomic<uint8_t> interruptPending{0};
  std::wstring statusText;
  std::wstring bootText;
  bool lastBootFromFloppy = false;
  BootOutcome lastBootOutcome;
  std::array<uint8_t, 3> int13Status{};
  int64_t lastFloppyAccessMs = -1000000;
  int64_t lastDiskAccessMs = -1000000;

  // Floppy controller.
  uint8_t floppyDiskChanged = 0;
  uint8_t fdcDor = 0x0C;
  std::vector<uint8_t> fdcCommandBytes;
  std::deque<uint8_t> fdcResults;
  uint32_t fdcExpectedLength = 0;
  uint64_t fdcReadTrackCount = 0;
  // Present cylinder of each drive, and the ST0 that SENSE INTERRUPT STATUS
  // reports for it after a seek or a reset (0: nothing to report).
  std::array<uint8_t, 4> fdcCylinder{};
  std::array<uint8_t, 4> fdcSenseStatus{};

  uint8_t cmosIndex = 0;
  // The CMOS memory the guest wrote (registers 0Eh-7Fh): a written register
  // reads back its byte. Kept across boots, as the battery keeps it.
  static constexpr uint8_t kCmosShutdownStatus = 0x0F;
  std::array<uint8_t, 128> cmosBytes{};
  std::array<bool, 128> cmosWritten{};
  uint32_t pciAddress = 0;
  std::atomic<uint32_t> lastBiosVector{0xFFFFFFFFu};
  std::atomic<uint64_t> biosServiceCount{0};
  // Runs of the BIOS keyboard interrupt (INT 09h), so a key feeder can tell
  // a guest that takes keys through the BIOS from one that reads port 60h
  // itself. Not part of a save state.
  std::atomic<uint64_t> keyboardInterruptServices{0};
  std::array<std::atomic<uint64_t>, 16> irqCounters{};
  std::atomic<bool> softRestartPending{false};
  std::string softRestartReason;
  // The pending restart is the board's reset line rather than a plain boot.
  bool boardResetPending = false;

  // INT 16h wait (the processor sits on the INT 16h entry) and the timer
  // tick.
  int parkedTrapVector = -1;
  bool keyboardWaitActive = false;
  uint32_t lastTickValue = 0;
  bool lastTickValid = false;
  // Timer periods owed to the guest, and the fraction of a BIOS tick that
  // dropped periods left over; neither is saved.
  InterruptBacklog timerBacklog;
  double droppedTickFraction = 0.0;
  // The clock chip's status registers A and B as written (the date mode
  // bits of B always read as BCD, 24-hour), its interrupt flags (register
  // C) and its periodic interrupt's count; not saved, so a loaded machine
  // starts with the periodic interrupt off.
  uint8_t rtcRegisterA = 0x26;
  uint8_t rtcRegisterB = 0x02;
  uint8_t rtcFlags = 0;
  int64_t rtcPeriodicStart = 0;
  uint64_t rtcPeriodsTaken = 0;
  InterruptBacklog rtcBacklog;
  // Set by a BIOS service that rebooted the machine, so that the host IRET
  // which would follow it does not pop a frame off the new boot's memory.
  bool iretAfterServiceCancelled = false;

  // PCI bridges.
  uint16_t hostBridgeCommand = 0x0006;
  uint8_t hostBridgeLatency = 0x20;
  // The host bridge's shadow RAM attribute registers and the map they make.
  ShadowRam shadowRam;
  // The S3 adapter's option ROM, answering at C0000h-C7FFFh where shadow
  // read is off; the same image for every machine, never in guest RAM. Held
  // on the heap so that a machine on a thread's stack stays small.
  const std::unique_ptr<const OptionRomImage> videoOptionRom =
      std::make_unique<const OptionRomImage>(BuildVideoOptionRom());
  uint16_t isaBridgeCommand = 0x0007;
  uint8_t isaBridgeLatency = 0x20;

  // COM1 and the serial mouse (serial_mouse.cpp).
  static constexpr size_t kUartFifoCapacity = 250;
  static constexpr size_t kSerialMoveQueueCapacity = 16;
  std::deque<uint8_t> uartRxFifo;
  uint8_t uartDivisorLow = 0x60;
  uint8_t uartDivisorHigh = 0;
  uint8_t uartInterruptEnable = 0;
  uint8_t uartInterruptId = 0x01;
  uint8_t uartLineControl = 0;
  uint8_t uartModemControl = 0;
  uint8_t uartLineStatus = 0x60;
  uint8_t uartModemStatus = 0xB0;
  uint8_t uartScratch = 0;
  uint8_t uartFifoControl = 0;
  bool uartIdentArmed = true;
  int32_t serialPendingX = 0;
  int32_t serialPendingY = 0;
  uint8_t serialButtons = 0;
  uint8_t serialSentButtons = 0;
  bool serialHaveLastPoint = false;
  int32_t serialLastX = 0;
  int32_t serialLastY = 0;
  double serialAccumX = 0.0;
  double serialAccumY = 0.0;
  double serialScaleX = 2.0 / 3.0;
  double serialScaleY = 2.0 / 3.0;
  std::deque<SerialMouseMove> serialMoveQueue;

  // The INT 33h mouse driver (bios/int33_mouse.cpp).
  int32_t mouseX = 320;
  int32_t mouseY = 100;
  int32_t mouseMinX = 0, mouseMaxX = 639, mouseMinY = 0, mouseMaxY = 199;
  uint16_t mouseButtons = 0;
  int16_t mouseCursorCount = -1;
  std::array<uint16_t, 3> mousePressCount{}, mouseReleaseCount{};
  std::array<uint16_t, 3> mousePressX{}, mousePressY{}, mouseReleaseX{}, mouseReleaseY{};
  int32_t mouseMickeysX = 0, mouseMickeysY = 0;
  uint32_t mouseMickeyRatioX = 8, mouseMickeyRatioY = 16;
  uint32_t mouseSpeedX = 50, mouseSpeedY = 50;
  uint32_t mouseDoubleSpeed = 1;
  uint16_t mouseCallMask = 0;
  uint16_t mouseHandlerSegment = 0, mouseHandlerOffset = 0;
  uint16_t mousePendingMask = 0;
  int32_t mousePendingMickeysX = 0, mousePendingMickeysY = 0;
  bool mousePendingValid = false;
  MouseSavedCpu mouseSavedCpu{};
  bool mouseSavedCpuValid = false;
  bool mouseCallbackActive = false;
  uint64_t mouseCallbackCount = 0;
  uint8_t mouseCrtPage = 0;

  // Private VBE ports, text cursor shape.
  uint16_t vbeStartX = 0;
  uint64_t vbePortWrites = 0;
  uint16_t cursorShape = 0x0706;

  // INT 10h: VBE palette width and the cursor shape as function 01h set it.
  uint8_t dacWidthBits = 6;
  uint8_t cursorStartLine = 0x06;
  uint8_t cursorEndLine = 0x07;

 private:
  // INT 10h helpers (bios/int10_video.cpp, bios/int10_vbe.cpp).
  uint8_t BdaRead8(uint32_t address) const;
  void BdaWrite8(uint32_t address, uint8_t value);
  void BdaWrite16(uint32_t address, uint16_t value);
  // The caller's ES-relative buffers, through the processor's checks.
  uint8_t ReadGuestBuffer8(x86::Cpu& processor, uint32_t offset);
  void WriteGuestBuffer8(x86::Cpu& processor, uint32_t offset, uint8_t value);
  void WriteGuestBuffer16(x86::Cpu& processor, uint32_t offset, uint16_t value);
  void WriteGuestBuffer32(x86::Cpu& processor, uint32_t offset, uint32_t value);
  void ServiceVbe(x86::Cpu& processor);
  void ServicePalette(x86::Cpu& processor, uint8_t al, uint8_t bl, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh,
                      uint16_t cx, uint16_t dx, bool cga, bool vgaClass);

  // floppy_controller.cpp
  void ExecuteFdcCommand();
  void FinishFdcCommand(const std::vector<uint8_t>& results, bool raise);
  void TransferFdcSectors();
  void FormatFdcTrack();

  // The disk a boot starts from, and what it stands in for.
  struct BootChoice {
    std::shared_ptr<BlockDevice> device;
    uint8_t drive = 0;
    BootOutcome outcome;
    // Put before any reason the disk cannot start, when it stands in for
    // the one asked for.
    std::wstring fallbackNote;
  };
  // A: when asked for and there, else the first hard disk, else A:. A first
  // hard disk that is only a mapped folder (its boot record is the one the
  // folder builder writes, whose only code is INT 18h) can never start and
  // counts as none. False with the reason when there is nothing to try.
  // The caller holds machineLock.
  bool ChooseBootDisk(bool fromFloppy, BootChoice& choice, std::wstring& error) const;
  bool BootInternal(bool fromFloppy, std::wstring& error);
  bool AllClaimed(uint32_t address, uint32_t size) const;
  void InstallIdeIrq();
  void ResetTimersAndControllers();
  void ResetPortLatches();

  // run_loop.cpp
  void RunPasses();
  void ServePause(Pacer& pacer);
  bool StopAtBreakpoint();
  bool InterruptWakesProcessor() const;

  platform::Clock* clock = &platform::SystemClock();
  platform::LocalTimeSource localTime;
};

}  // namespace qel
