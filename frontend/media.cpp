// The media commands and the blank-image tables.
#include "frontend/media.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "frontend/saved_media.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"
#include "storage/folder_fat16.h"

namespace qel {

// Each entry's byte count is tracks × heads × sectors per track × 512, e.g. the 1.44 MB entry is
// 80 × 2 × 18 × 512 = 1474560. CreateBlankFloppy takes an index into this table, so the order of
// entries decides which size an index picks.
const std::array<BlankImageSize, 20> kBlankFloppyTable = {{
    {L"160 KB (40 tracks, 1 head, 8 spt)", 163840},
    {L"180 KB (40 tracks, 1 head, 9 spt)", 184320},
    {L"200 KB (40 tracks, 1 head, 10 spt)", 204800},
    {L"320 KB (40 tracks, 2 heads, 8 spt)", 327680},
    {L"360 KB (40 tracks, 2 heads, 9 spt)", 368640},
    {L"400 KB (40 tracks, 2 heads, 10 spt)", 409600},
    {L"640 KB (80 tracks, 2 heads, 8 spt)", 655360},
    {L"720 KB (80 tracks, 2 heads, 9 spt)", 737280},
    {L"800 KB (80 tracks, 2 heads, 10 spt)", 819200},
    {L"1.20 MB (80 tracks, 2 heads, 15 spt)", 1228800},
    {L"1.232 MB (77 tracks, 2 heads, 16 spt)", 1261568},
    {L"1.44 MB (80 tracks, 2 heads, 18 spt)", 1474560},
    {L"1.60 MB (80 tracks, 2 heads, 20 spt)", 1638400},
    {L"1.68 MB DMF (80 tracks, 2 heads, 21 spt)", 1720320},
    {L"1.722 MB (82 tracks, 2 heads, 21 spt)", 1763328},
    {L"1.743 MB (83 tracks, 2 heads, 21 spt)", 1784832},
    {L"1.764 MB (84 tracks, 2 heads, 21 spt)", 1806336},
    {L"1.80 MB (80 tracks, 2 heads, 23 spt)", 1884160},
    {L"1.875 MB (80 tracks, 2 heads, 24 spt)", 1966080},
    {L"2.88 MB (80 tracks, 2 heads, 36 spt)", 2949120},
}};

// Each size is n << 20, so "MB" and "GB" here are binary: 4096ull << 20 is 4294967296 bytes. The
// 64-bit literal keeps the shift from overflowing an int. CreateBlankHdd indexes this table as
// CreateBlankFloppy does the floppy one.
const std::array<BlankImageSize, 10> kBlankHddTable = {{
    {L"10 MB", 10ull << 20},
    {L"20 MB", 20ull << 20},
    {L"32 MB", 32ull << 20},
    {L"64 MB", 64ull << 20},
    {L"128 MB", 128ull << 20},
    {L"256 MB", 256ull << 20},
    {L"512 MB", 512ull << 20},
    {L"1 GB", 1024ull << 20},
    {L"2 GB", 2048ull << 20},
    {L"4 GB", 4096ull << 20},
}};

// Binary units with one decimal, tested from the largest down: 1474560 is at least 1 << 20, so it
// prints "1.4 MB" (1.40625 rounded). 163840 prints "160.0 KB". 1023 falls through to "1023 bytes".
std::wstring FormatByteSize(uint64_t bytes) {
  char text[64];
  const double value = static_cast<double>(bytes);
  if (bytes >= (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof(text), "%.1f GB", value / 1073741824.0);
  } else if (bytes >= (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof(text), "%.1f MB", value / 1048576.0);
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof(text), "%.1f KB", value / 1024.0);
  } else {
    std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return Utf8ToWide(text);
}

// The byte count is divided by 1024 with truncation: 1474560 gives "blank_1440KB.img".
std::wstring SuggestedBlankFloppyName(uint64_t bytes) {
  return L"blank_" + std::to_wstring(bytes / 1024) + L"KB.img";
}

// Divides by 1048576: 10 << 20 gives "blank_10MB.hdd".
std::wstring SuggestedBlankHddName(uint64_t bytes) {
  return L"blank_" + std::to_wstring(bytes / 1048576) + L"MB.hdd";
}

// Both VHD kinds are refused before the size test, so a VHD whose size happens to match a floppy
// never passes.
bool IsFloppyDevice(const FileBlockDevice& device) {
  return !device.IsDynamic() && !device.IsFixedVhd() &&
         IsSupportedFloppyImage(device.FileSize(), const_cast<FileBlockDevice&>(device).SectorCount());
}

// The image's own notice wins over the write-access check. A read-only device reported for a
// read-only request gives no text, because it opened as asked.
std::wstring ImageOpenNotice(FileBlockDevice& device, bool askedReadOnly) {
  if (!device.OpenNotice().empty()) return Utf8ToWide(device.OpenNotice());
  if (device.IsReadOnly() && !askedReadOnly) {
    return L"The image was mounted read-only: the host refused write access to it.";
  }
  return {};
}

// Each member forwards to the machine. A null device empties the slot, which the commands use both
// to eject and to release an image before reopening it.
void MachineMounts::MountFloppy(std::shared_ptr<BlockDevice> device) { machine.MountFloppy(std::move(device)); }
void MachineMounts::MountHddC(std::shared_ptr<BlockDevice> device) { machine.MountHddC(std::move(device)); }
void MachineMounts::MountHddD(std::shared_ptr<BlockDevice> device) { machine.MountHddD(std::move(device)); }
bool MachineMounts::MountCdromIso(const std::wstring& path, std::wstring& error) {
  return machine.MountCdromIso(path, error);
}
void MachineMounts::EjectCdrom() { machine.EjectCdrom(); }
// Read from the machine's media activity state, so it reflects the slots as they are at the moment
// of the call.
bool MachineMounts::DiskDFirst() { return machine.MediaActivity().diskDFirst; }

std::wstring FloppyLampLabel(const MediaActivityState& media) { return media.floppyReadOnly ? L"FDD RO" : L"FDD"; }

// diskDFirst is tested first, so its two labels never mention C:. While C: holds no image, C:'s
// read-only flag has nothing to describe.
std::wstring HardDiskLampLabel(const MediaActivityState& media) {
  if (media.diskDFirst) return media.diskDReadOnly ? L"HDD (D: is C: in DOS, RO)" : L"HDD (D: is C: in DOS)";
  if (media.diskCReadOnly && media.diskDReadOnly) return L"HDD (C: and D: RO)";
  if (media.diskCReadOnly) return L"HDD (C: RO)";
  if (media.diskDReadOnly) return L"HDD (D: RO)";
  return L"HDD";
}

// Runs through all 8 combinations of the three flags and keeps each label once, in the order first
// seen. The diskDFirst cases share labels whatever C:'s flag is, so six distinct labels result.
std::vector<std::wstring> HardDiskLampLabels() {
  std::vector<std::wstring> labels;
  for (int flags = 0; flags < 8; ++flags) {
    MediaActivityState media;
    media.diskDFirst = (flags & 1) != 0;
    media.diskCReadOnly = (flags & 2) != 0;
    media.diskDReadOnly = (flags & 4) != 0;
    std::wstring label = HardDiskLampLabel(media);
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  return labels;
}

namespace {

// The settings file is written by the command itself (MediaChanged), not
// left to the window.
constexpr CommandEffects kMediaChanged = kEffectInvalidateStatus | kEffectInvalidateScreen;

// Drive kCdrom, or any value outside the listed enumerators, leaves the switch and gets the CD-ROM
// event. Every path therefore returns a value.
StatusEvent MountedEvent(MediaDrive drive) {
  switch (drive) {
    case MediaDrive::kFloppyA:
      return StatusEvent::kFloppyMounted;
    case MediaDrive::kHddC:
      return StatusEvent::kHddCMounted;
    case MediaDrive::kHddD:
      return StatusEvent::kHddDMounted;
    case MediaDrive::kCdrom:
      break;
  }
  return StatusEvent::kCdromMounted;
}

// Same shape as MountedEvent: the CD-ROM event is the fall-through for anything not listed.
StatusEvent EjectedEvent(MediaDrive drive) {
  switch (drive) {
    case MediaDrive::kFloppyA:
      return StatusEvent::kFloppyEjected;
    case MediaDrive::kHddC:
      return StatusEvent::kHddCEjected;
    case MediaDrive::kHddD:
      return StatusEvent::kHddDEjected;
    case MediaDrive::kCdrom:
      break;
  }
  return StatusEvent::kCdromEjected;
}

// The file is opened before the check, because the floppy test needs its size and sector count.
// When the test fails, the refusal text becomes the exception message that callers pass to
// ErrorText.
std::shared_ptr<FileBlockDevice> OpenFloppy(const std::wstring& path, bool readOnly, const wchar_t* refusal) {
  auto device = std::make_shared<FileBlockDevice>(path, readOnly);
  if (!IsFloppyDevice(*device)) throw std::runtime_error(WideToUtf8(refusal));
  return device;
}

// The same file under two names counts as one.
bool SameHostFile(const std::wstring& a, const std::wstring& b) {
  // Identical strings match without touching the disk. Otherwise both files must be identified; if
  // either identification fails, they count as different files.
  if (a == b) return true;
  platform::FileIdentity first, second;
  return platform::IdentifyFile(a, first) && platform::IdentifyFile(b, second) && first == second;
}

// The skipped files a box names before it only counts the rest.
constexpr size_t kSkippedFilesNamed = 10;

}  // namespace

// With 12 skipped files, the first 10 are listed as "path (reason)" followed by "... and 2 more".
// With exactly one skipped file, the singular wording is used.
std::wstring FolderMappedText(const FolderFat16Result& result, uint64_t imageBytes) {
  std::wstring text = L"Mapped " + std::to_wstring(result.fileCount) + L" files / " +
                      std::to_wstring(result.directoryCount) + L" directories as IDE D: FAT16 snapshot (" +
                      FormatByteSize(imageBytes) + L")";
  if (result.skipped.empty()) return text;
  text += L"\n\nSkipped " + std::to_wstring(result.skipped.size()) +
          (result.skipped.size() == 1 ? L" file that could not be read:" : L" files that could not be read:");
  for (size_t i = 0; i < result.skipped.size() && i < kSkippedFilesNamed; ++i) {
    text += L"\n" + result.skipped[i].path + L" (" + result.skipped[i].reason + L")";
  }
  if (result.skipped.size() > kSkippedFilesNamed) {
    text += L"\n... and " + std::to_wstring(result.skipped.size() - kSkippedFilesNamed) + L" more";
  }
  return text;
}

// The settings are saved before any status is shown, as the class comment asks. An empty
// saveSettings skips the save. A default message with empty text saves without telling.
void MediaCommands::MediaChanged(const StatusMessage& message) {
  if (saveSettings) saveSettings();
  if (!message.text.empty()) dialogs.ShowStatus(message);
}

bool MediaCommands::SwapFloppy(const std::wstring& path, bool readOnly, bool restoreReadOnly,
                               const wchar_t* refusal, std::wstring& error, std::wstring& notice) {
  // Copied rather than referenced, because media.floppy_a is overwritten on success and the copy
  // is needed for the restore.
  const std::wstring oldPath = media.floppy_a;
  // The write policy can force read-only, but only the caller's own choice is stored at 232. That
  // lets RemountFloppy later apply a changed policy without losing the image's choice.
  const bool openReadOnly = readOnly || settings.floppy_read_only;
  // The old image is released before the open. Once this line runs, A: is empty until one of the
  // mounts below succeeds.
  mounts.MountFloppy(nullptr);
  try {
    auto device = OpenFloppy(path, openReadOnly, refusal);
    notice = ImageOpenNotice(*device, openReadOnly);
    mounts.MountFloppy(device);
    media.floppy_a = path;
    media.floppy_a_read_only = readOnly;
    return true;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  }
  // With no previous image, A: stays empty and the record keeps its empty path. After a successful
  // restore, the record still names oldPath with its old flag, because neither was changed.
  if (!oldPath.empty()) {
    try {
      mounts.MountFloppy(OpenFloppy(oldPath, restoreReadOnly, refusal));
    } catch (const std::exception& e) {
      media.floppy_a.clear();
      media.floppy_a_read_only = false;
      error += L"\n\nThe previous A: image could not be opened again: " + ErrorText(e);
    }
  }
  return false;
}

CommandEffects MediaCommands::MountDisk(MediaDrive drive) {
  // Only kFloppyA and kHddC are named; every other drive value picks the D: dialog.
  const ImageDialog kind = drive == MediaDrive::kFloppyA ? ImageDialog::kFloppyA
                           : drive == MediaDrive::kHddC  ? ImageDialog::kHddC
                                                         : ImageDialog::kHddD;
  const ImageChoice choice = dialogs.AskImagePath(kind, {});
  const std::wstring& path = choice.path;
  // An empty path means the dialog was cancelled: nothing was touched, so there is nothing to
  // redraw or save.
  if (path.empty()) return kEffectNone;
  std::wstring error;
  if (drive == MediaDrive::kFloppyA) {
    std::wstring notice;
    // FloppyOpenedReadOnly is evaluated before SwapFloppy changes the record, so it describes the
    // image being replaced, which is the one to restore on failure.
    if (!SwapFloppy(path, choice.readOnly, FloppyOpenedReadOnly(), kFloppyRefusal, error, notice)) {
      // The old image went back in, or could not and left A: empty.
      MediaChanged();
      dialogs.ShowMessage(kCaptionMountFailed, error, MessageIcon::kError);
      // The failure still returns kMediaChanged. A: was emptied and then restored or cleared, so
      // the status and screen must be redrawn.
      return kMediaChanged;
    }
    MediaChanged(StatusFor(StatusEvent::kFloppyMounted, path));
    if (!notice.empty()) dialogs.ShowMessage(kCaptionFloppyNotice, notice, MessageIcon::kWarning);
    return kMediaChanged;
  }
  const bool hddC = drive == MediaDrive::kHddC;
  auto mountSlot = [&](std::shared_ptr<BlockDevice> device) {
    if (hddC) {
      mounts.MountHddC(std::move(device));
    } else {
      mounts.MountHddD(std::move(device));
    }
  };
  // The image already in the slot holds its file's one writer: it lets go
  // first, so that mounting it again opens it writable as before. When the
  // new open fails, the slot gets its image back.
  const std::wstring& current = hddC ? media.hdd_c : media.hdd_d;
  // This binds to the slot's own flag in the media record, so the assignment at 296 and the clear
  // at 304 update the right drive.
  bool& currentReadOnly = hddC ? media.hdd_c_read_only : media.hdd_d_read_only;
  // A different file is not unmounted first. If the new image then fails, the old one is still
  // mounted and the record is untouched.
  const bool sameImage = !current.empty() && SameHostFile(current, path);
  if (sameImage) mountSlot(nullptr);
  std::wstring notice;
  try {
    auto device = std::make_shared<FileBlockDevice>(path, choice.readOnly);
    notice = ImageOpenNotice(*device, choice.readOnly);
    if (drive == MediaDrive::kHddC) {
      mounts.MountHddC(device);
      media.hdd_c = path;
    } else {
      mounts.MountHddD(device);
      media.hdd_d = path;
      // D: holds either an image path or a mapped folder; mounting an image ends the mapping in
      // the record.
      media.mapped_folder_d.clear();
    }
    currentReadOnly = choice.readOnly;
  } catch (const std::exception& e) {
    std::wstring failure = ErrorText(e);
    // current still names the old image with its old flag, since the try block failed before
    // changing the record. It is reopened as it was before.
    if (sameImage) {
      try {
        mountSlot(std::make_shared<FileBlockDevice>(current, currentReadOnly));
      } catch (const std::exception& lost) {
        (hddC ? media.hdd_c : media.hdd_d).clear();
        currentReadOnly = false;
        failure += L"\n\nThe previous image could not be opened again: " + ErrorText(lost);
        MediaChanged();
        dialogs.ShowMessage(kCaptionMountFailed, failure, MessageIcon::kError);
        return kMediaChanged;
      }
    }
    // Either the restore worked or the old image was never released, so the record is unchanged
    // and kEffectNone is correct.
    dialogs.ShowMessage(kCaptionMountFailed, failure, MessageIcon::kError);
    return kEffectNone;
  }
  MediaChanged(StatusFor(MountedEvent(drive), path));
  // A D: image the guest will see as its first hard disk is worth a word:
  // the window calls it D: everywhere, DOS calls it C:.
  const bool firstDisk = !hddC && mounts.DiskDFirst();
  if (!notice.empty()) {
    if (firstDisk) notice += std::wstring(L"\n\n") + kDiskDFirstNote;
    dialogs.ShowMessage(hddC ? kCaptionHddCNotice : kCaptionHddDNotice, notice, MessageIcon::kWarning);
  } else if (firstDisk) {
    dialogs.ShowMessage(kCaptionHddDNotice, L"Mounted " + path + L" as HDD D:.\n\n" + kDiskDFirstNote,
                        MessageIcon::kInformation);
  }
  return kMediaChanged;
}

CommandEffects MediaCommands::MapFolder() {
  const std::wstring folder = dialogs.AskFolder();
  if (folder.empty()) return kEffectNone;
  try {
    FolderFat16Result result = BuildFolderFat16(folder);
    // SectorCount × 512 bytes: a snapshot of 131072 sectors is reported as "64.0 MB".
    const uint64_t bytes = result.device->SectorCount() * 512;
    // The snapshot replaces whatever D: held. The record then names the folder and clears hdd_d,
    // keeping the two mutually exclusive.
    mounts.MountHddD(result.device);
    media.mapped_folder_d = folder;
    media.hdd_d.clear();
    media.hdd_d_read_only = false;
    MediaChanged(StatusFor(StatusEvent::kFolderMapped, folder));
    std::wstring text = FolderMappedText(result, bytes);
    if (mounts.DiskDFirst()) text += std::wstring(L"\n\n") + kDiskDFirstNote;
    // The icon becomes a warning whenever any file was skipped, even though the mapping succeeded.
    dialogs.ShowMessage(L"QEL 486 Emulator - Folder mapped", text,
                        result.skipped.empty() ? MessageIcon::kInformation : MessageIcon::kWarning);
  } catch (const std::exception& e) {
    dialogs.ShowMessage(L"Folder mapping failed", ErrorText(e), MessageIcon::kError);
    return kEffectNone;
  }
  return kMediaChanged;
}

CommandEffects MediaCommands::MountCdrom() {
  const std::wstring path = dialogs.AskImagePath(ImageDialog::kCdrom, {}).path;
  if (path.empty()) return kEffectNone;
  std::wstring error;
  // The machine validates the ISO and fills error. The record is set only after it accepts the
  // image.
  if (!mounts.MountCdromIso(path, error)) {
    dialogs.ShowMessage(L"QEL 486 Emulator - CD-ROM mount failed", error, MessageIcon::kError);
    return kEffectNone;
  }
  media.cdrom_iso = path;
  MediaChanged(StatusFor(StatusEvent::kCdromMounted, path));
  std::wstring text = L"Mounted CD-ROM ISO as secondary IDE master\nI/O 170h-177h / 376h, IRQ 15";
  std::error_code sizeError;
  // The error_code overload reports failure instead of throwing, and a size that cannot be read
  // just leaves out the "Image size" line.
  const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), sizeError);
  if (!sizeError) text += L"\nImage size: " + FormatByteSize(size);
  text += L"\n\nDOS requires an ATAPI CD-ROM driver plus MSCDEX. Windows 95 can use its native ATAPI support.";
  dialogs.ShowMessage(L"QEL 486 Emulator - CD-ROM mounted", text, MessageIcon::kInformation);
  return kMediaChanged;
}

// Ejecting an empty drive still clears the record, saves and reports. D: also drops a mapped
// folder. The CD-ROM record has no read-only flag to reset.
CommandEffects MediaCommands::Eject(MediaDrive drive) {
  switch (drive) {
    case MediaDrive::kFloppyA:
      mounts.MountFloppy(nullptr);
      media.floppy_a.clear();
      media.floppy_a_read_only = false;
      break;
    case MediaDrive::kHddC:
      mounts.MountHddC(nullptr);
      media.hdd_c.clear();
      media.hdd_c_read_only = false;
      break;
    case MediaDrive::kHddD:
      mounts.MountHddD(nullptr);
      media.hdd_d.clear();
      media.hdd_d_read_only = false;
      media.mapped_folder_d.clear();
      break;
    case MediaDrive::kCdrom:
      mounts.EjectCdrom();
      media.cdrom_iso.clear();
      break;
  }
  MediaChanged(StatusFor(EjectedEvent(drive)));
  return kMediaChanged;
}

CommandEffects MediaCommands::CreateBlankFloppy(int index) {
  // An index outside the table is ignored, before any dialog opens.
  if (index < 0 || index >= static_cast<int>(kBlankFloppyTable.size())) return kEffectNone;
  const BlankImageSize& format = kBlankFloppyTable[index];
  const std::wstring path =
      dialogs.AskImagePath(ImageDialog::kBlankFloppy, SuggestedBlankFloppyName(format.bytes)).path;
  if (path.empty()) return kEffectNone;
  std::wstring error;
  // The file is created at exactly format.bytes and left unformatted.
  if (!platform::CreateSizedImageFile(path, format.bytes, error)) {
    dialogs.ShowMessage(L"Create floppy image failed", error, MessageIcon::kError);
    return kEffectNone;
  }
  // Declining leaves the new file on disk and the media record untouched, so there is nothing to
  // save.
  if (!dialogs.AskYesNo(L"Blank floppy image created", L"Created an unformatted blank floppy image.\n\n" +
                                                            std::wstring(format.label) + L"\n" + path +
                                                            L"\n\nMount it as A: now?")) {
    return kEffectNone;
  }
  // A blank floppy is mounted to be formatted: it is never read-only by
  // choice.
  std::wstring notice;
  // Passing false covers only the image's own choice. The write policy can still open it read-only
  // through SwapFloppy.
  if (!SwapFloppy(path, false, FloppyOpenedReadOnly(), kFloppyRefusal, error, notice)) {
    MediaChanged();
    dialogs.ShowMessage(L"Mount blank floppy failed", error, MessageIcon::kError);
    return kMediaChanged;
  }
  MediaChanged(StatusFor(StatusEvent::kFloppyMounted, path));
  if (!notice.empty()) dialogs.ShowMessage(kCaptionFloppyNotice, notice, MessageIcon::kWarning);
  return kMediaChanged;
}

CommandEffects MediaCommands::CreateBlankHdd(int index) {
  // Same bounds rule as the floppy table.
  if (index < 0 || index >= static_cast<int>(kBlankHddTable.size())) return kEffectNone;
  const BlankImageSize& size = kBlankHddTable[index];
  const std::wstring path = dialogs.AskImagePath(ImageDialog::kBlankHdd, SuggestedBlankHddName(size.bytes)).path;
  if (path.empty()) return kEffectNone;
  std::wstring error;
  if (!platform::CreateSizedImageFile(path, size.bytes, error)) {
    dialogs.ShowMessage(L"Create HDD image failed", error, MessageIcon::kError);
    return kEffectNone;
  }
  if (!dialogs.AskYesNo(L"Blank HDD image created",
                        L"Created an unpartitioned blank raw HDD image.\n\n" + std::wstring(size.label) + L"\n" +
                            path +
                            L"\n\nUse DOS FDISK/FORMAT (or another guest disk utility) after mounting."
                            L"\n\nMount it as HDD C: now?")) {
    return kEffectNone;
  }
  std::wstring notice;
  // The blank image goes on C: without the same-file check MountDisk makes. The old C: image stays
  // mounted until the new one opens, so a failure changes nothing and returns kEffectNone.
  try {
    auto device = std::make_shared<FileBlockDevice>(path, false);
    notice = ImageOpenNotice(*device, false);
    mounts.MountHddC(device);
    media.hdd_c = path;
    media.hdd_c_read_only = false;
  } catch (const std::exception& e) {
    dialogs.ShowMessage(L"Mount blank HDD failed", ErrorText(e), MessageIcon::kError);
    return kEffectNone;
  }
  MediaChanged(StatusFor(StatusEvent::kHddCMounted, path));
  if (!notice.empty()) dialogs.ShowMessage(kCaptionHddCNotice, notice, MessageIcon::kWarning);
  return kMediaChanged;
}

bool MediaCommands::RemountFloppy(bool previousReadOnly) {
  // An empty A: has nothing to reopen, which counts as success.
  if (media.floppy_a.empty()) return true;
  std::wstring error;
  // Only the image's own choice is passed as readOnly. SwapFloppy adds the write policy, which the
  // caller has already set to its new value.
  const bool imageReadOnly = media.floppy_a_read_only;
  std::wstring notice;
  // The restore flag is read-only if the image was opened so before: either by the old policy or
  // by its own choice.
  if (SwapFloppy(media.floppy_a, imageReadOnly, previousReadOnly || imageReadOnly, kFloppyPolicyRefusal, error,
                 notice)) {
    if (!notice.empty()) dialogs.ShowMessage(kCaptionFloppyNotice, notice, MessageIcon::kWarning);
    return true;
  }
  // The image was reopened under the old policy, or A: ended up empty. The setting goes back so
  // that the policy matches what is mounted.
  settings.floppy_read_only = previousReadOnly;
  dialogs.ShowMessage(L"Could not change floppy write policy", error, MessageIcon::kError);
  return false;
}

}  // namespace qel
