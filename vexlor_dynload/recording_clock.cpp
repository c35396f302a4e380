/*
 * Converts the host's recorded frame number and frame rate into a time position, so clock readers
 * get recorded time while the rate is non-zero. The setters write the two atomics, and both
 * readers go through recorded_microseconds, which reads the rate first and gives nothing while it
 * is 0.
 */
#include "recording_clock.hpp"

#include <algorithm>
#include <limits>

namespace vexlor {

std::atomic<uint64_t> RECORDING_CLOCK_FPS{0};
std::atomic<uint64_t> RECORDING_CLOCK_FRAME{0};

namespace {

constexpr uint64_t microseconds_per_second = 1000000;

// frame x 1000000 / fps, the product saturating; nothing while the clock is off.
std::optional<uint64_t> recorded_microseconds() {
  const uint64_t fps = RECORDING_CLOCK_FPS.load(std::memory_order_acquire);
  if (fps == 0) return std::nullopt;
  const uint64_t frame = RECORDING_CLOCK_FRAME.load(std::memory_order_acquire);
  uint64_t product = 0;
  // At frame 90 and 30 fps the product is 90000000, giving 3000000 microseconds; a frame above
  // about 1.8e13 overflows, becomes UINT64_MAX, and is then divided by fps.
  if (__builtin_mul_overflow(frame, microseconds_per_second, &product)) product = std::numeric_limits<uint64_t>::max();
  return product / fps;
}

int32_t clamp_to_i32(uint64_t value) {
  // Anything above 2147483647 is capped there, which is about 35.8 minutes when counted in
  // microseconds.
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void set_recording_clock(uint32_t frames_per_second, uint64_t frame) {
  // The frame is stored before the rate, so a reader whose acquire load sees this rate also sees
  // this frame.
  RECORDING_CLOCK_FRAME.store(frame, std::memory_order_release);
  RECORDING_CLOCK_FPS.store(frames_per_second, std::memory_order_release);
}

void set_recording_clock_frame(uint64_t frame) { RECORDING_CLOCK_FRAME.store(frame, std::memory_order_release); }

void clear_recording_clock() {
  RECORDING_CLOCK_FPS.store(0, std::memory_order_release);
  RECORDING_CLOCK_FRAME.store(0, std::memory_order_release);
}

std::optional<int32_t> recording_clock_us() {
  const auto microseconds = recorded_microseconds();
  if (!microseconds) return std::nullopt;
  return clamp_to_i32(*microseconds);
}

std::optional<int32_t> recording_clock_ms() {
  const auto microseconds = recorded_microseconds();
  if (!microseconds) return std::nullopt;
  // Milliseconds come from the whole microsecond count before clamping, so 3000000 us gives 3000
  // ms.
  return clamp_to_i32(*microseconds / 1000);
}

}  // namespace vexlor
