#pragma once
#include <cstdint>

namespace platform {

// Monotonic milliseconds cut to 32 bits; elapsed time is always an unsigned difference,
// so the wrap after 49.7 days does no harm.
uint32_t TickCount();

}  // namespace platform
