// The recording clock: while a host records frame by frame, the module's
// clock functions report the recorded position instead of the wall clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace vexlor {

// Frames per second, 0 while the clock is off, and the recorded frame
// number. Written by the host between frames, read by the game's clock.
extern std::atomic<uint64_t> RECORDING_CLOCK_FPS;
extern std::atomic<uint64_t> RECORDING_CLOCK_FRAME;

void set_recording_clock(uint32_t frames_per_second, uint64_t frame);
void set_recording_clock_frame(uint64_t frame);
void clear_recording_clock();

// The recorded position in microseconds or milliseconds, clamped to the
// largest signed 32-bit value; nothing while the clock is off.
std::optional<int32_t> recording_clock_us();
std::optional<int32_t> recording_clock_ms();

}  // namespace vexlor
