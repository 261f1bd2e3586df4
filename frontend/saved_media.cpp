// Restoring the saved media, drive by drive; one drive's failure never stops
// the next.
#include "frontend/saved_media.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "frontend/media.h"
#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "storage/folder_fat16.h"

namespace qel {

namespace {

// The error_code overload of exists does not throw, so a path that cannot be checked (for example,
// one whose folder is unreadable) counts as absent and is reported as not found.
bool PathPresent(const std::wstring& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::path(path), error);
  return exists && !error;
}

// Each problem is one line, "label: reason" ending in a newline; the caller treats a report that
// stays empty as every named medium mounted.
void AddProblem(std::wstring& report, const wchar_t* label, const std::wstring& reason) {
  report += label;
  report += L": ";
  report += reason;
  report += L"\n";
}

}  // namespace

// A 1,474,560-byte file of 2,880 sectors passes; the same file with a 512-byte footer fails,
// because 2,880 × 512 no longer equals its size. The bounds are 64 to 8,192 sectors.
bool IsSupportedFloppyImage(uint64_t fileSize, uint64_t sectorCount) {
  return fileSize >= 32768 && fileSize <= 4194304 && fileSize % 512 == 0 && sectorCount <= fileSize / 512 &&
         sectorCount * 512 == fileSize;
}

// Wraps the machine in MachineMounts so the restore steps below are written once, against
// MediaMounts.
std::wstring RestoreSavedMedia(const MediaPaths& media, bool floppyReadOnly, Machine& machine) {
  MachineMounts mounts(machine);
  return RestoreSavedMedia(media, floppyReadOnly, mounts);
}

// Drives are tried in the order A, C, D, CD-ROM. Each one has its own existence check and its own
// try block, so an open or mount that throws adds a line and the next drive is still tried.
std::wstring RestoreSavedMedia(const MediaPaths& media, bool floppyReadOnly, MediaMounts& machine) {
  std::wstring report;
  if (!media.floppy_a.empty()) {
    if (!PathPresent(media.floppy_a)) {
      AddProblem(report, L"Floppy A", L"saved image was not found");
    } else {
      try {
        // Either the write policy or the image's own saved choice is enough to open A: read-only.
        const bool readOnly = floppyReadOnly || media.floppy_a_read_only;
        auto device = std::make_shared<FileBlockDevice>(media.floppy_a, readOnly);
        // The check comes before MountFloppy, so an image that is not a floppy never reaches the
        // machine; the throw is caught below and reported as a Floppy A line.
        if (!IsFloppyDevice(*device)) {
          throw std::runtime_error("saved A: image is not a supported raw 512-byte-sector floppy image");
        }
        // The notice is added only after the mount returns; a mount that throws reports its error
        // instead of the notice.
        const std::wstring notice = ImageOpenNotice(*device, readOnly);
        machine.MountFloppy(device);
        if (!notice.empty()) AddProblem(report, L"Floppy A", notice);
      } catch (const std::exception& e) {
        AddProblem(report, L"Floppy A", ErrorText(e));
      }
    }
  }
  if (!media.hdd_c.empty()) {
    if (!PathPresent(media.hdd_c)) {
      AddProblem(report, L"HDD C", L"saved image was not found");
    } else {
      try {
        auto device = std::make_shared<FileBlockDevice>(media.hdd_c, media.hdd_c_read_only);
        const std::wstring notice = ImageOpenNotice(*device, media.hdd_c_read_only);
        machine.MountHddC(device);
        if (!notice.empty()) AddProblem(report, L"HDD C", notice);
      } catch (const std::exception& e) {
        AddProblem(report, L"HDD C", ErrorText(e));
      }
    }
  }
  // A mapped folder takes D: ahead of an image, and in that case hdd_d is not looked at.
  if (!media.mapped_folder_d.empty()) {
    if (!PathPresent(media.mapped_folder_d)) {
      AddProblem(report, L"Folder D", L"saved folder was not found");
    } else {
      try {
        // Files the builder could not read are only counted in the report; they do not fail the
        // mount.
        FolderFat16Result folder = BuildFolderFat16(media.mapped_folder_d);
        machine.MountHddD(folder.device);
        if (!folder.skipped.empty()) {
          AddProblem(report, L"Folder D",
                     std::to_wstring(folder.skipped.size()) + L" files could not be read and were left out");
        }
      } catch (const std::exception& e) {
        AddProblem(report, L"Drive D", ErrorText(e));
      }
    }
  } else if (!media.hdd_d.empty()) {
    if (!PathPresent(media.hdd_d)) {
      AddProblem(report, L"HDD D", L"saved image was not found");
    } else {
      try {
        auto device = std::make_shared<FileBlockDevice>(media.hdd_d, media.hdd_d_read_only);
        const std::wstring notice = ImageOpenNotice(*device, media.hdd_d_read_only);
        machine.MountHddD(device);
        if (!notice.empty()) AddProblem(report, L"HDD D", notice);
      } catch (const std::exception& e) {
        AddProblem(report, L"Drive D", ErrorText(e));
      }
    }
  }
  // The CD-ROM mount reports failure through its return value and error text, so this branch has
  // no try block.
  if (!media.cdrom_iso.empty()) {
    if (!PathPresent(media.cdrom_iso)) {
      AddProblem(report, L"CD-ROM", L"saved ISO image was not found");
    } else {
      std::wstring error;
      if (!machine.MountCdromIso(media.cdrom_iso, error)) AddProblem(report, L"CD-ROM", error);
    }
  }
  return report;
}

}  // namespace qel
