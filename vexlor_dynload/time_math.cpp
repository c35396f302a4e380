#include "time_math.hpp"

#include <math.h>
#include <time.h>

#include "recording_clock.hpp"

namespace vexlor {

namespace {

WallClockReading read_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

bool before_epoch(WallClockReading reading) { return reading.seconds < 0 || reading.nanoseconds < 0; }

// Unsigned arithmetic wraps without undefined behaviour; the conversion back
// to a signed value is modular.
int32_t wrapped(WallClockReading reading, uint32_t units_per_second, int64_t nanoseconds_per_unit) {
  if (before_epoch(reading)) return 0;
  const auto low_seconds = static_cast<uint32_t>(static_cast<uint64_t>(reading.seconds));
  const auto fraction = static_cast<uint32_t>(reading.nanoseconds / nanoseconds_per_unit);
  return static_cast<int32_t>(low_seconds * units_per_second + fraction);
}

}  // namespace

int32_t wrapped_milliseconds(WallClockReading reading) { return wrapped(reading, 1000, 1000000); }

int32_t wrapped_microseconds(WallClockReading reading) { return wrapped(reading, 1000000, 1000); }

}  // namespace vexlor

using namespace vexlor;

extern "C" {

int32_t vexlor_get_time_ms(void) noexcept {
  if (auto recorded = recording_clock_ms()) return *recorded;
  return wrapped_milliseconds(read_wall_clock());
}

int32_t vexlor_get_time_us(void) noexcept {
  if (auto recorded = recording_clock_us()) return *recorded;
  return wrapped_microseconds(read_wall_clock());
}

// Game code must never block its frame, so the request is ignored.
void vexlor_jit_sleep_ms(int32_t) noexcept {}

float vexlor_jit_sin_fast(float radians) noexcept { return sinf(radians); }

float vexlor_jit_cos_fast(float radians) noexcept { return cosf(radians); }

}  // extern "C"
