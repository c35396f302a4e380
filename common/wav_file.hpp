// RIFF/WAVE files as this project writes them: one "fmt " chunk and one
// "data" chunk, the samples interleaved.
#pragma once

#include <cstdint>
#include <span>

#include "little_endian.hpp"

namespace vexlor {

struct WavFormat {
  uint16_t format_tag;  // 1 integer PCM, 3 IEEE float
  uint16_t channels;
  uint32_t sample_rate;
  uint16_t bits_per_sample;
};

inline constexpr uint16_t wav_pcm = 1;
inline constexpr uint16_t wav_float = 3;

// The 44 bytes before `data_bytes` of samples.
Bytes wav_header(const WavFormat& format, uint32_t data_bytes);

// A whole file of signed 16-bit samples.
Bytes wav_pcm16(std::span<const int16_t> samples, uint16_t channels, uint32_t sample_rate);

// A sample from -1 … 1 as signed 16 bits (clamped; not a number is silence).
int16_t pcm16_of(double sample);

}  // namespace vexlor
