// The display adapter: one object that behaves as a CGA, an EGA, a VGA or an
// S3 Trio64 with 4 MiB of display memory, chosen at run time. The machine
// calls in under its lock from four directions: the port map (registers and
// DAC), the memory bus (A0000h-BFFFFh and, on the S3, its own windows), the
// BIOS (mode sets, VBE, text and pixel primitives) and the frame snapshot
// (rendering). The adapter has no lock, no virtual calls and no pointers
// into the rest of the machine; host time comes from the clock it is given.
//
// Declarations are grouped by the file that defines them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace qel {

enum class AdapterType : int { kCga = 0, kEga = 1, kVga = 2, kS3 = 3 };

// One rendered picture: 0xFFRRGGBB pixels, top row first.
struct VideoFrame {
  uint32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  bool cursorDrawn = false;
};

// Timing of the display as the beam model sees it, in lines and character
// clocks.
struct CrtcTiming {
  double refresh = 70.087;
  double totalLines = 449;
  double visibleLines = 400;
  double blankStart = 400;
  double blankEnd = 449;
  double retraceStart = 412;
  double retraceEnd = 414;
  double horizontalTotal = 100;
  double horizontalDisplay = 80;
  bool doubleScan = false;
};

// The text cursor as the CRTC shapes it: scan lines start to end of a
// character cell of cellHeight lines, or nothing when the guest hides it.
struct TextCursorShape {
  bool visible = true;
  uint8_t startLine = 13;
  uint8_t endLine = 14;
  uint8_t cellHeight = 16;
};

// How the BIOS lays character cells over the current mode: text modes use
// the text buffer, graphics modes draw glyphs of cellHeight lines.
struct CharacterGrid {
  uint32_t columns = 80;
  uint32_t rows = 25;
  uint32_t cellHeight = 16;
  bool graphics = false;
};

struct VbeModeInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t biosMode = 0;
  uint8_t bitsPerPixel = 0;
  bool valid = false;
};

constexpr uint32_t kVramSize = 4u * 1024 * 1024;
constexpr uint32_t kPlaneSize = 0x10000;
constexpr uint32_t kTextBufferSize = 0x8000;
constexpr uint32_t kCgaBufferSize = 0x4000;

class VideoAdapter {
 public:
  // ---- video_adapter.cpp: state, reset and register defaults ----
  VideoAdapter();
  void SetClock(platform::Clock* hostClock) { clock = hostClock ? hostClock : &platform::SystemClock(); }
  void Reset();
  void ResetRegisterFiles();
  void LoadTextModeRegisters(uint8_t mode);
  void LoadDefaultDac();
  void LoadStandardDac256();
  void SetAdapterType(int type);
  int Type() const { return static_cast<int>(adapterType); }
  // The EGA/VGA planes are kept interleaved: byte 4 x offset + p is plane p
  // at offset, so one 32-bit word holds the four planes of an address.
  uint8_t PlaneByte(uint32_t plane, uint32_t offset) const { return planes[((offset & 0xFFFF) << 2) | (plane & 3)]; }
  void SetPlaneByte(uint32_t plane, uint32_t offset, uint8_t value) {
    planes[((offset & 0xFFFF) << 2) | (plane & 3)] = value;
  }

  // ---- register_ports.cpp: CRTC, sequencer, graphics, attribute, DAC ----
  uint32_t ReadPort(uint16_t port, uint32_t size = 1);
  void WritePort(uint16_t port, uint32_t value, uint32_t size = 1);
  void WriteS3Crtc(uint8_t index, uint8_t value);
  void UpdateSvgaGeometry(bool force);
  void UpdateEnhancedMode();
  void RecomputeDisplayStart();

  // ---- palette_split.cpp: DAC bursts become split palettes ----
  void TrackPaletteSplit();

  // ---- s3_engine.cpp and s3_engine_draw.cpp: the 2D engine ----
  static int32_t EngineRegisterIndex(uint16_t port);
  bool IsEnginePort(uint16_t port) const { return adapterType == 3 && EngineRegisterIndex(port) >= 0; }
  uint8_t ReadEngineRegister8(uint16_t port);
  uint32_t ReadEngineRegister(uint16_t port, uint32_t bits);
  void WriteEngineRegister8(uint16_t port, uint8_t value);
  void WriteEngineRegister(uint16_t port, uint32_t value, uint32_t size);
  uint8_t ReadMultifunction(bool highByte);
  void WriteMultifunction(uint16_t value);
  void ExecuteEngineCommand(uint16_t cmd);
  void EnginePutPixel(int32_t x, int32_t y, uint32_t colour, uint8_t mix, uint32_t host, bool use);
  void WritePixelTransfer(uint32_t data, uint32_t widthBytes);
  bool ColorComparePasses(uint32_t value) const;
  uint32_t EngineScreenWidth() const;
  uint32_t EngineBytesPerPixel() const { return ((s3cr[0x50] >> 4) & 3) + 1; }
  uint32_t EnginePixelMask() const;
  int64_t EnginePixelAddress(int32_t x, int32_t y) const;
  uint32_t ReadEnginePixel(int32_t x, int32_t y) const;
  uint32_t EngineRegister16(uint16_t port) const {
    return engineImage[port] | (uint32_t{engineImage[port + 1u]} << 8);
  }
  uint32_t EngineRegister32(uint16_t port) const {
    return EngineRegister16(port) | (EngineRegister16(static_cast<uint16_t>(port + 2)) << 16);
  }

  // ---- s3_mmio.cpp: the memory-mapped register windows ----
  int32_t OldMmioOffset(uint32_t address) const;
  int32_t NewMmioOffset(uint32_t address) const;
  uint8_t ReadOldMmio8(uint32_t offset);
  void WriteOldMmio8(uint32_t offset, uint8_t value);
  uint8_t ReadNewMmio8(uint32_t offset);
  void WriteNewMmio8(uint32_t offset, uint8_t value);
  bool WriteMmio32(uint16_t offset, uint32_t value, uint32_t size);
  static int32_t MmioRegisterPort(uint32_t offset);
  static int32_t MmioMultifunctionIndex(uint32_t offset);

  // ---- s3_linear_window.cpp: the S3 linear window ----
  uint32_t LinearWindowSize() const;
  void UpdateLinearBase();
  int64_t LinearWindowOffset(uint32_t address) const;
  bool InLinearWindow(uint32_t address) const { return LinearWindowOffset(address) >= 0; }

  // ---- pci_config.cpp: PCI configuration space of the S3 ----
  uint8_t ReadPciConfig(uint32_t reg) const;
  void WritePciConfig(uint8_t reg, uint8_t value);

  // ---- memory_windows.cpp: the guest's view of display memory ----
  // Whether any window above the legacy A0000h-BFFFFh hole is open (the S3
  // linear window or its memory-mapped registers): while none is, every
  // address outside the hole is the board's.
  bool ClaimsBeyondLegacyHole() const {
    return adapterType == 3 && ((s3cr[0x58] & 0x10) || (s3cr[0x53] & 0x08));
  }
  bool ClaimsAddress(uint32_t physical) const {
    // Every guest memory access asks this, so the linear window's enable bit
    // is tested inline before the full window check.
    return (physical >= 0xA0000 && physical < 0xC0000) ||
           (adapterType == 3 && (((s3cr[0x58] & 0x10) && InLinearWindow(physical)) ||
                                 ((s3cr[0x53] & 0x08) && NewMmioOffset(physical) >= 0)));
  }
  uint8_t ReadMemory8(uint32_t address);
  // What a read of the address would return, without the read's effects on
  // the adapter (latches, read-select index, status counters): for the
  // debugger and the recorders. The register windows read as FFh.
  uint8_t PeekMemory8(uint32_t address);
  void WriteMemory8(uint32_t address, uint8_t value);
  uint32_t ReadMemoryWide(uint32_t address, uint32_t size);
  void WriteMemoryWide(uint32_t address, uint32_t value, uint32_t size);
  int32_t MapWindowOffset(uint32_t address) const;
  // The host bytes behind `count` bytes of guest-physical memory that lie
  // in one window reading and writing display memory as plain bytes: the S3
  // linear window, or the bank window while an SVGA mode is set. Neither
  // has planes, latches or registers behind it, so the processor may keep
  // the host address and move bytes through it; the frame is rendered from
  // the same bytes. Null for anything else.
  uint8_t* DirectWindowBytes(uint32_t address, uint32_t count);
  // Everything DirectWindowBytes depends on besides the address, packed into
  // one value: whoever keeps host addresses it gave drops them once this
  // changes.
  uint64_t DirectWindowKey() const {
    return (uint64_t{linearBase} << 32) | (uint64_t{bank & 0x7Fu} << 16) | (uint64_t{s3cr[0x58] & 0x13u} << 8) |
           (svgaActive ? 0x80u : 0u) | ((pciCommand & 0x02) ? 0x40u : 0u) | (adapterType == 3 ? 0x20u : 0u) |
           (s3cr[0x53] & 0x18u);
  }
  uint8_t ReadPlanar(uint16_t offset);
  void WritePlanar(uint16_t offset, uint8_t value, int32_t planeMask);
  bool IsChain4() const { return (sr[4] & 0x08) != 0; }
  bool IsPlanarMode() const { return biosMode >= 0x0D && biosMode <= 0x12; }
  // Anyone who changes the graphics controller or map mask registers
  // without going through the ports (the save-state loader) calls this so
  // the next planar write rebuilds its plan.
  void InvalidateWritePlan() { planDirty = true; }
  uint8_t GraphicsWriteMode() const { return gr[5] & 3; }

  // ---- retrace.cpp: beam model and input status 1 ----
  uint8_t ReadInputStatus1();
  CrtcTiming ComputeCrtcTiming() const;
  CrtcTiming NominalTiming() const;
  static bool InBeamWindow(double line, double start, double end, double total);
  void SetRunLoopTime(uint64_t ns) { runLoopTime = ns; }
  // The run loop moves the beam's origin past a pause so the pause does not
  // count as display time.
  void ShiftBeamClock(uint64_t pausedNs) {
    if (lastClock != 0) lastClock += pausedNs;
  }

  // ---- mode_set.cpp: BIOS and VBE mode sets, VBE window operations ----
  bool SetBiosMode(uint8_t mode);
  bool VbeSetMode(uint32_t width, uint32_t height, uint8_t modeByte, uint16_t vbeNumber, uint8_t bits, bool keep,
                  bool linear);
  bool VbeSetBank(uint16_t window);
  bool VbeSetDisplayStart(uint32_t offset);
  bool VbeSetScanLineLength(uint32_t bytes);
  static VbeModeInfo VbeGetModeInfo(uint16_t mode);
  static uint16_t VbeModeNumberFor(uint32_t width, uint32_t height, uint32_t bits);
  void ProgramCrtcTiming(uint32_t width, uint32_t height);
  uint32_t BytesPerPixel() const;
  uint32_t LineBytes() const;

  // ---- render.cpp and render_svga.cpp: frames for the window ----
  void RenderFrame(VideoFrame& frame);
  uint32_t PixelToRgb(uint32_t value) const;
  std::array<uint8_t, 16> BuildAttributeMap() const;
  uint32_t DisplayWidth() const;
  uint32_t DisplayHeight() const;
  // The text screen as the CRTC shows it: the cell at the start address,
  // the cursor relative to it, and the cursor's shape.
  uint32_t TextStartCell() const { return ((uint32_t{cr[0x0C]} << 8) | cr[0x0D]) % (kTextBufferSize / 2); }
  void CopyVisibleText(uint8_t* out) const;
  uint16_t VisibleCursorCell() const;
  TextCursorShape CursorShape() const;
  uint32_t DacColor(uint32_t index) const {
    const uint32_t i = index & dacMask;
    return 0xFF000000u | (uint32_t{dac[i][0]} << 16) | (uint32_t{dac[i][1]} << 8) | dac[i][2];
  }

  // ---- bios_text.cpp and bios_pixels.cpp: INT 10h primitives ----
  CharacterGrid Grid() const;
  bool HasCharacterGrid() const { return biosMode <= 6 || (biosMode >= 0x0D && biosMode <= 0x13); }
  void ScrollWindow(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    bool down);
  void TeletypeText(uint8_t character, uint8_t attribute, bool withAttribute);
  void TeletypeGraphics(uint8_t character, uint8_t colour);
  void WriteTextCells(uint8_t character, uint8_t attribute, uint16_t count, bool withAttribute);
  void WriteCharGraphics(uint8_t character, uint8_t colour, uint16_t count);
  uint16_t ReadCharAttr() const;
  void WritePixel(uint32_t x, uint32_t y, uint8_t colour, bool xorMode);
  uint8_t ReadPixel(uint32_t x, uint32_t y) const;
  void SetPaletteRegister(uint8_t index, uint8_t value) { ar[index & 0x1F] = value & 0x3F; }
  void SetOverscanColor(uint8_t value) { ar[0x11] = value & 0x3F; }
  void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  void SetCgaColor(uint8_t selector, uint8_t value);
  static uint8_t ExpandDac6(uint8_t v) { return static_cast<uint8_t>((v << 2) | ((v >> 4) & 3)); }

  // ---------------------------------------------------------------------
  // State, in declaration order.
  uint32_t adapterType = 3;
  std::vector<uint8_t> planes;      // 4 x 64 KiB, interleaved (see PlaneByte)
  std::vector<uint8_t> textBuffer;  // 32 KiB of character/attribute pairs
  std::vector<uint8_t> cgaBuffer;   // 16 KiB, even lines first
  std::array<uint8_t, 256> sr{};
  std::array<uint8_t, 256> gr{};
  std::array<uint8_t, 256> cr{};
  std::array<uint8_t, 32> ar{};
  std::array<std::array<uint8_t, 3>, 256> dac{};
  uint32_t latches = 0;  // plane p in byte p
  uint8_t srIndex = 0, grIndex = 0, crIndex = 0, arIndex = 0;
  uint8_t arFlipFlop = 0;
  uint8_t dacWriteIndex = 0, dacWriteComponent = 0, dacReadIndex = 0, dacReadComponent = 0;

  // Palette burst and split tracking (the tracker itself arrives later).
  uint8_t burstOpen = 0;
  uint32_t burstCount = 0;
  uint8_t burstFirstIndex = 0;
  int32_t burstLine = -1;
  uint8_t burstInVerticalBlank = 0;
  uint32_t burstFrame = 0;
  uint32_t frameCounter = 0;
  uint8_t lastRetraceBit = 0;
  std::array<std::array<uint8_t, 3>, 256> topPalette{}, bottomPalette{}, lastPalette{};
  uint8_t topValid = 0, bottomValid = 0, lastValid = 0;
  int32_t splitLine = -1;
  int32_t lastBurstFrame = -1;
  uint32_t lastBurstCount = 0;
  std::array<std::array<uint8_t, 3>, 8> firstColourSet{}, secondColourSet{}, thirdColourSet{};
  uint8_t splitEnabled = 0, splitArmed = 0, splitPending = 0, splitStartSeen = 0;

  // External registers.
  uint8_t dacMask = 0xFF;
  uint8_t miscOutput = 0x01;
  uint8_t paletteAddressSource = 1;
  uint8_t cgaMode = 0x29;
  uint8_t cgaColour = 0x00;

  // The BIOS view of the current mode.
  uint8_t biosMode = 0x03;
  uint16_t cursorCell = 0;
  uint32_t columns = 80, rows = 25;
  uint32_t charHeight = 16;
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0;
  uint32_t colours = 16;

  // Beam clock.
  uint64_t lastClock = 0;
  uint64_t runLoopTime = 0;
  double lineAccumulator = 0.0;
  double lineStepPerRead = 0.03125;

  // SVGA.
  std::vector<uint8_t> vram;
  uint8_t svgaActive = 0;
  uint16_t bank = 0;
  uint16_t vbeWindow = 0;
  uint32_t logicalLineBytes = 0;
  uint32_t displayStart = 0;
  uint16_t vbeModeNumber = 0x0003;
  uint8_t svgaBiosMode = 0;
  uint8_t bitsPerPixel = 8;
  uint8_t linearFlag = 0;
  uint8_t keepFlag = 0;

  // S3 extended registers.
  std::array<uint8_t, 256> s3cr{};
  std::array<uint8_t, 256> s3sr{};
  uint8_t cr38Key = 0, cr39Key = 0;
  uint8_t sr17ReadCounter = 0;
  uint32_t startHighBits = 0;
  uint32_t offsetHighBits = 0;
  uint8_t cr31Bit3Clear = 1;
  uint8_t enhancedRegisterAccess = 0;
  uint8_t advancedFunctionControl = 0;
  uint32_t linearBase = 0xE0000000u;
  uint8_t linearEnable = 0;

  // PCI configuration.
  uint16_t pciCommand = 0x0023;
  uint32_t bar0Base = 0xE0000000u;
  uint32_t bar0Raw = 0xE0000008u;
  uint8_t bar0Sizing = 0;
  uint32_t romBar = 0x000C0000u;
  uint8_t romSizing = 0;
  uint8_t interruptLine = 0xFF;
  uint32_t startRegister = 0;

  // Hardware cursor colours.
  uint32_t cursorForeground = 0x000000FFu, cursorBackground = 0;
  uint8_t foregroundStackPointer = 0, backgroundStackPointer = 0;

  // 2D engine register image, kept at the engine's port numbers.
  std::vector<uint8_t> engineImage;
  std::array<uint16_t, 16> multifunction{};
  uint64_t statusReads = 0;

  // 2D engine state beside the register image.
  uint16_t subsystemControl = 0;
  uint8_t interruptEnable = 0;
  uint8_t interruptStatus = 0;
  uint16_t register46E8 = 0;
  uint8_t readSelect = 0;
  uint16_t lastCommand = 0;
  struct ImageTransfer {
    uint8_t active = 0;
    uint16_t command = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t pixelCounter = 0;
    int32_t xStep = 1, yStep = 1;
    uint16_t foregroundMix = 0, backgroundMix = 0;
    uint16_t pixelControl = 0;
    uint8_t hostSelectsMix = 0;
    uint32_t busWidth = 1;
    uint8_t byteSwap = 0;
    uint32_t pendingHalf = 0, pendingHalfValid = 0;
    int32_t column = 0, row = 0;
    uint32_t bytesPerPixel = 1;
    uint32_t assemblyCount = 0, assemblyValue = 0;
  };
  ImageTransfer transfer;

 private:
  // The planar write path is driven by a plan built from the graphics and
  // sequencer registers the first time a write follows a register change.
  struct WritePlan {
    uint8_t mode = 0;
    uint8_t rotate = 0;
    uint8_t function = 0;
    uint8_t bitMask = 0xFF;
    uint32_t enable32 = 0;    // set/reset enable, one byte per plane
    uint32_t setReset32 = 0;  // set/reset value, one byte per plane
    uint32_t mapMask32 = 0xFFFFFFFFu;
    bool direct = true;  // mode 0 without set/reset, function or bit mask
  };
  void RebuildWritePlan();
  void ResetS3State();
  void ResetEngine();
  uint64_t NowNs() { return static_cast<uint64_t>(clock->NowNs()); }
  uint8_t ReadPortByte(uint16_t port);
  void WritePortByte(uint16_t port, uint8_t value);
  uint8_t ReadCrtcData();
  void WriteCrtcData(uint8_t value);
  uint8_t ReadSequencerData();
  void WriteSequencerData(uint8_t value);
  void SampleBeamForBurst(uint8_t index);
  void RenderCga(VideoFrame& frame) const;
  void RenderChained256(VideoFrame& frame) const;
  void RenderPlanar(VideoFrame& frame) const;
  void RenderSvga(VideoFrame& frame) const;
  void DrawHardwareCursor(VideoFrame& frame) const;
  uint32_t Chained256Height() const;
  uint32_t StartAddressMultiplier() const;
  uint32_t LineCompareRow(uint32_t scanLinesPerRow) const;
  void DrawGlyphGraphics(uint8_t character, uint8_t colour, uint32_t column, uint32_t row);
  void ScrollText(uint32_t lines, uint8_t attribute, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right,
                  bool down);
  void ScrollGraphics(uint32_t lines, uint8_t colour, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right,
                      bool down);
  void CopyCellRow(uint32_t to, uint32_t from, uint32_t left, uint32_t right);
  void FillCellRow(uint32_t row, uint32_t left, uint32_t right, uint8_t colour);
  void LeaveEnhancedMode();
  void EngineLine(uint16_t cmd);
  void EngineRectFill(uint16_t cmd, int32_t x, int32_t y, int32_t width, int32_t height);
  void EngineBitBlt(uint16_t cmd);
  bool FastBlitCopy(int32_t x, int32_t y, int32_t destX, int32_t destY, int32_t width, int32_t height);
  void EnginePatternFill(uint16_t cmd);
  void BeginImageTransfer(uint16_t cmd);
  bool PlaceTransferPixel(uint32_t host, uint8_t mix);
  void WriteEnginePixel(int64_t address, uint32_t value);
  uint8_t ChooseCopyMix(uint32_t pixel, uint8_t& mix) const;
  uint32_t MixSourceValue(uint8_t mix, uint32_t pixel) const;
  uint8_t ReadMmioCommon(uint32_t offset, bool oldWindow);
  void WriteMmioCommon(uint32_t offset, uint8_t value, bool oldWindow);
  void ClearPaletteTracking();

  platform::Clock* clock = &platform::SystemClock();
  WritePlan plan;
  bool planDirty = true;
  std::vector<uint32_t> copyScratch;  // source pixels of a copy, read before any is drawn
};

}  // namespace qel
