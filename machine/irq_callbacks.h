// The three function-object types through which devices outside the machine
// core drive interrupt lines and exchange network frames.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

namespace qel {

using IrqCallback = std::function<void(unsigned line)>;
using IrqLineCallback = std::function<void(bool level)>;
using FrameCallback = std::function<void(std::span<const uint8_t> frame)>;

}  // namespace qel
