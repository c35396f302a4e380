// The audio output: the SDL audio device, or a clock-driven null output on a
// machine without one.
#pragma once

#include <cstdint>

namespace graphics_audio {

// Opens the mixer's stream and starts playing it. Accepts 8000 … 384000 Hz,
// 1 or 2 channels and 16 … 32768 frames per buffer; anything else is refused.
// The SDL device is opened for 32-bit float at exactly that format (SDL
// converts to what the hardware takes). When SDL has no real device (no
// driver, or only its "dummy" or "disk" driver) a null output consumes one
// buffer per buffer period in real time instead, so voices progress and the
// push queue drains as they would on a device. An output already open is
// closed first.
bool open_output(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer);
void close_output();
// Whether the open output plays on a sound device (not the null output).
bool output_is_device();

}  // namespace graphics_audio
