// The media commands: mounting disk images on A:, C: and D:, mapping a host
// folder as D:, mounting an ISO as the CD-ROM, ejecting each, and creating
// blank floppy and hard-disk images. They reach the machine through
// MediaMounts and the user through MediaDialogs, so tests drive them with
// fakes; what the window must redraw or save comes back as effects.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/commands.h"
#include "frontend/settings.h"

namespace qel {

class BlockDevice;
class FileBlockDevice;
class Machine;
struct MediaActivityState;

// "%.1f GB", "%.1f MB", "%.1f KB" or "N bytes".
std::wstring FormatByteSize(uint64_t bytes);

struct BlankImageSize {
  const wchar_t* label;
  uint64_t bytes;
};
extern const std::array<BlankImageSize, 20> kBlankFloppyTable;
extern const std::array<BlankImageSize, 10> kBlankHddTable;
// "blank_1440KB.img", "blank_4096MB.hdd".
std::wstring SuggestedBlankFloppyName(uint64_t bytes);
std::wstring SuggestedBlankHddName(uint64_t bytes);

// True when an opened image may go on A:: a flat image (no VHD of either
// kind) that passes IsSupportedFloppyImage.
bool IsFloppyDevice(const FileBlockDevice& device);

// What the user should hear about an image that opened, but not as asked:
// the image's own notice (a damaged image opened read-only), or that the
// host allowed only reading; empty when it opened as asked.
std::wstring ImageOpenNotice(FileBlockDevice& device, bool askedReadOnly);

struct FolderFat16Result;

// The box shown after a folder is mapped: what it holds, and the files left
// out because they could not be read (the first few by name, then how many
// more).
std::wstring FolderMappedText(const FolderFat16Result& result, uint64_t imageBytes);

// While C: holds no image the BIOS numbers D: as its first hard disk, so
// the guest's DOS calls it C:. The boxes after mounting or mapping D: add
// this line then, and the status strip's disk lamp says it in short.
inline const wchar_t kDiskDFirstNote[] =
    L"C: holds no image, so D: is the BIOS's first hard disk: C: in DOS.";
// The labels of the status strip's drive lamps. The floppy lamp reads "FDD",
// or "FDD RO" while A: holds a write-protected disk. The disk lamp reads
// "HDD", or "HDD (D: is C: in DOS)" while D: is the first hard disk, and
// names the write-protected disks: "HDD (C: RO)", "HDD (D: RO)",
// "HDD (C: and D: RO)", "HDD (D: is C: in DOS, RO)".
std::wstring FloppyLampLabel(const MediaActivityState& media);
std::wstring HardDiskLampLabel(const MediaActivityState& media);
// Every label the disk lamp can show: the window is kept wide enough for
// the widest.
std::vector<std::wstring> HardDiskLampLabels();

// The drive slots of the machine, as the media commands use them.
class MediaMounts {
 public:
  virtual ~MediaMounts() = default;
  virtual void MountFloppy(std::shared_ptr<BlockDevice> device) = 0;
  virtual void MountHddC(std::shared_ptr<BlockDevice> device) = 0;
  virtual void MountHddD(std::shared_ptr<BlockDevice> device) = 0;
  virtual bool MountCdromIso(const std::wstring& path, std::wstring& error) = 0;
  virtual void EjectCdrom() = 0;
  // True while D: holds a disk and C: none (see kDiskDFirstNote).
  virtual bool DiskDFirst() = 0;
};

class MachineMounts final : public MediaMounts {
 public:
  explicit MachineMounts(Machine& machine) : machine(machine) {}
  void MountFloppy(std::shared_ptr<BlockDevice> device) override;
  void MountHddC(std::shared_ptr<BlockDevice> device) override;
  void MountHddD(std::shared_ptr<BlockDevice> device) override;
  bool MountCdromIso(const std::wstring& path, std::wstring& error) override;
  void EjectCdrom() override;
  bool DiskDFirst() override;

 private:
  Machine& machine;
};

enum class ImageDialog { kFloppyA, kHddC, kHddD, kCdrom, kBlankFloppy, kBlankHdd };

// Whether the dialog offers "Open as read-only": only the disk images on A:,
// C: and D: do. A CD is read-only anyway and a blank image is made to be
// written, so their dialogs hide the box, as do the dialogs of files the
// program only reads whole or writes whole (states, trainer scans).
constexpr bool OffersReadOnlyChoice(ImageDialog kind) {
  return kind == ImageDialog::kFloppyA || kind == ImageDialog::kHddC || kind == ImageDialog::kHddD;
}

// The image the user chose, and for A:, C: and D: whether "Open as
// read-only" was ticked in the open dialog; the path is empty on cancel.
struct ImageChoice {
  std::wstring path;
  bool readOnly = false;
};

class MediaDialogs : public CommandDialogs {
 public:
  // The image to open (or, for the blank kinds, to create).
  virtual ImageChoice AskImagePath(ImageDialog kind, const std::wstring& suggestion) = 0;
  // The host folder to map; empty on cancel.
  virtual std::wstring AskFolder() = 0;
};

enum class MediaDrive { kFloppyA, kHddC, kHddD, kCdrom };

inline const wchar_t kCaptionMountFailed[] = L"QEL 486 Emulator - Mount failed";
// Captions of the warnings about an image that opened, but not as asked.
inline const wchar_t kCaptionFloppyNotice[] = L"QEL 486 Emulator - Floppy A:";
inline const wchar_t kCaptionHddCNotice[] = L"QEL 486 Emulator - HDD C:";
inline const wchar_t kCaptionHddDNotice[] = L"QEL 486 Emulator - HDD D:";
inline const wchar_t kFloppyRefusal[] =
    L"A: accepts flat 512-byte-sector floppy images up to 4 MiB (IMG/IMA/FLP/RAW/BIN), including non-standard DOS "
    L"capacities.";
// The same refusal when the write policy changes under a mounted image.
inline const wchar_t kFloppyPolicyRefusal[] = L"A: image is not a supported raw floppy image";

// Every change of the media is written to the settings file the moment it
// is made, through saveSettings, before any box tells of it: a user who
// leaves a box open, or a program that ends meanwhile, loses nothing. Each
// change is told in the status text as well.
class MediaCommands {
 public:
  MediaCommands(MediaMounts& mounts, MediaDialogs& dialogs, EmulatorSettings& settings, MediaPaths& media,
                std::function<void()> saveSettings = {})
      : mounts(mounts), dialogs(dialogs), settings(settings), media(media), saveSettings(std::move(saveSettings)) {}

  // A:, C: or D:. An image mounted with "Open as read-only" ticked is
  // write-protected for the guest until the drive is ejected or mounted
  // again; the choice is kept with the image's path. On A: the settings'
  // write policy may protect it too.
  CommandEffects MountDisk(MediaDrive drive);
  CommandEffects MapFolder();
  CommandEffects MountCdrom();
  CommandEffects Eject(MediaDrive drive);
  CommandEffects CreateBlankFloppy(int index);
  CommandEffects CreateBlankHdd(int index);
  // Opens the A: image again under the current write policy (after the
  // policy changed), keeping the image's own read-only choice; nothing when
  // A: is empty. When the image cannot be opened so, it is opened again as
  // it was, the policy goes back to previousReadOnly and the user is told;
  // returns false then.
  bool RemountFloppy(bool previousReadOnly);

 private:
  // Mounts path on A: in place of what is there, read-only when readOnly
  // (the image's own choice) or the write policy asks: the old image is
  // released first (a writable image is opened without sharing, so the same
  // file could not be opened twice) and opened again, read-only when
  // restoreReadOnly, when the new one fails. Returns false with error set
  // when the new image cannot be mounted; notice is what the user should
  // hear about an image that opened, but not as asked. refusal is the text
  // for an image A: does not take.
  bool SwapFloppy(const std::wstring& path, bool readOnly, bool restoreReadOnly, const wchar_t* refusal,
                  std::wstring& error, std::wstring& notice);
  // The media record changed: it is written, and told in the status text
  // when there is a message.
  void MediaChanged(const StatusMessage& message = {});
  // Whether the image now on A: was asked to be read-only.
  bool FloppyOpenedReadOnly() const { return settings.floppy_read_only || media.floppy_a_read_only; }

  MediaMounts& mounts;
  MediaDialogs& dialogs;
  EmulatorSettings& settings;
  MediaPaths& media;
  std::function<void()> saveSettings;
};

}  // namespace qel
