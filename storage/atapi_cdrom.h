// The ATAPI CD-ROM on the secondary IDE channel. Until the drive is built it
// holds no image and its IRQ 15 line.
#pragma once
#include "machine/irq_callbacks.h"

namespace qel {

class AtapiCdrom {
 public:
  void Reset() {}
  void SetIrqCallback(IrqLineCallback callback) { irq = std::move(callback); }

 private:
  IrqLineCallback irq;
};

}  // namespace qel
