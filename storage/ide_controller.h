// The primary IDE channel with its master (C:) and slave (D:) ATA disks.
// Until the channel is built it holds the drives and its IRQ 14 line and
// decodes no register.
#pragma once
#include <cstdint>
#include <memory>

#include "machine/irq_callbacks.h"
#include "storage/block_device.h"

namespace qel {

struct IdeDrive {
  std::shared_ptr<BlockDevice> device;
};

class IdeController {
 public:
  void Reset() {}
  void AttachMaster(std::shared_ptr<BlockDevice> device) { drives[0].device = std::move(device); }
  void AttachSlave(std::shared_ptr<BlockDevice> device) { drives[1].device = std::move(device); }
  void SetIrqCallback(IrqLineCallback callback) { irq = std::move(callback); }
  const IdeDrive& Drive(int index) const { return drives[index & 1]; }

 private:
  IdeDrive drives[2];
  IrqLineCallback irq;
};

}  // namespace qel
