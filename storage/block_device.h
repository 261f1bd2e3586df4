// A disk of fixed 512-byte sectors addressed by a 64-bit LBA, with the CHS
// geometry the controllers and the BIOS translate with. Always owned through
// std::shared_ptr; one device is shared by a media slot, an IDE drive and the
// save-state writer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

constexpr uint32_t kSectorSize = 512;

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual uint64_t SectorCount() = 0;
  virtual bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) = 0;
  virtual bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool Flush() = 0;
  virtual std::wstring DisplayName() = 0;
  virtual std::wstring Path() = 0;
  virtual uint32_t Heads() = 0;
  virtual uint32_t SectorsPerTrack() = 0;
};

// True when [lba, lba + count) lies inside a device of sectorCount sectors;
// written so that no sum can wrap.
inline bool SectorRangeInside(uint64_t lba, uint32_t count, uint64_t sectorCount) {
  return lba <= sectorCount && count <= sectorCount - lba;
}

// ---- disk_copy.cpp ----
// Every sector of device, in order, as the guest reads them: for a VHD the
// disk it decodes to, not the bytes of its file. Throws std::runtime_error
// with UTF-8 text when the disk is larger than largest bytes (checked
// before anything is allocated), memory runs out or a sector cannot be
// read.
std::vector<uint8_t> ReadWholeDisk(BlockDevice& device, uint64_t largest);

// A disk held in memory: the mapped host folder and devices rebuilt from a
// save state. Writes change the vector and are never written anywhere else.
class MemoryBlockDevice final : public BlockDevice {
 public:
  MemoryBlockDevice(std::vector<uint8_t>&& bytes, std::wstring&& displayName, bool readOnly);

  uint64_t SectorCount() override { return data.size() / kSectorSize; }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
  bool IsReadOnly() override { return readOnlyFlag; }
  bool Flush() override { return true; }
  std::wstring DisplayName() override { return name; }
  std::wstring Path() override { return {}; }
  uint32_t Heads() override { return 16; }
  uint32_t SectorsPerTrack() override { return 63; }

  const std::vector<uint8_t>& Bytes() const { return data; }

 private:
  std::vector<uint8_t> data;
  std::wstring name;
  bool readOnlyFlag;
};

}  // namespace qel
