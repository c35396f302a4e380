// The game's clock functions (wall clock or recording clock), sleep and the
// two trigonometric functions.
#pragma once

#include <cstdint>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

// A wall-clock reading as a duration since the Unix epoch.
struct WallClockReading {
  int64_t seconds;
  int64_t nanoseconds;  // 0 to 999999999
};

// The low 32 bits of the seconds scaled to the unit, plus the fraction, in
// wrapping 32-bit arithmetic; 0 for a reading before the epoch. Differences
// of two readings stay right across a wrap.
int32_t wrapped_milliseconds(WallClockReading reading);
int32_t wrapped_microseconds(WallClockReading reading);

}  // namespace vexlor
