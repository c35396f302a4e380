// Writes WAV files in memory for the audio tests and benchmarks: canonical
// RIFF/WAVE with one "fmt " and one "data" chunk, in the common encodings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wav_file.hpp"

// Builds WAV files in memory. info_of gives each encoding its format tag and bit depth: tag 1 for
// the integer encodings, tag 3 for float. wav_bytes takes the header for that format and data
// size, then appends each sample through put_sample. put_sample scales and clamps integer samples,
// or keeps the float's bit pattern.
enum class Encoding { u8, s16, s24, s32, f32 };

struct EncodingInfo {
  uint16_t format_tag;
  uint16_t bits;
};

inline EncodingInfo info_of(Encoding encoding) {
  switch (encoding) {
    case Encoding::u8:
      return {1, 8};
    case Encoding::s16:
      return {1, 16};
    case Encoding::s24:
      return {1, 24};
    case Encoding::s32:
      return {1, 32};
    case Encoding::f32:
      return {3, 32};
  }
  // Reached only for a value outside the enumerators; it falls back to 16-bit integer.
  return {1, 16};
}

inline void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) { vexlor::put_little_endian(out, value, bytes); }

inline int64_t scaled(double value, double scale, int64_t low, int64_t high) {
  // Clamping keeps full scale in range: 1.0 × 32768 = 32768 becomes 32767.
  return std::clamp<int64_t>(int64_t(std::lround(value * scale)), low, high);
}

inline void put_sample(std::vector<uint8_t>& out, Encoding encoding, double value) {
  switch (encoding) {
    case Encoding::u8:
      // 8-bit samples are unsigned around 128: −1.0 gives 0, 0.0 gives 128 and 1.0 gives 127 + 128
      // = 255.
      put_le(out, uint64_t(scaled(value, 128, -128, 127) + 128), 1);
      return;
    case Encoding::s16:
      put_le(out, uint64_t(scaled(value, 32768, -32768, 32767)), 2);
      return;
    case Encoding::s24:
      put_le(out, uint64_t(scaled(value, 8388608, -8388608, 8388607)), 3);
      return;
    case Encoding::s32:
      put_le(out, uint64_t(scaled(value, 2147483648.0, INT32_MIN, INT32_MAX)), 4);
      return;
    case Encoding::f32: {
      const float sample = float(value);
      uint32_t bits = 0;
      // memcpy copies the float's bits into an integer without breaking aliasing rules.
      std::memcpy(&bits, &sample, 4);
      put_le(out, bits, 4);
      return;
    }
  }
}

// The whole file holding the interleaved samples (values in -1 … 1).
inline std::vector<uint8_t> wav_bytes(Encoding encoding, int channels, int rate, const std::vector<double>& samples) {
  const EncodingInfo info = info_of(encoding);
  // This counts every interleaved sample of every channel. For example, 1000 s24 samples take 1000
  // × 24 / 8 = 3000 bytes.
  const uint32_t data_bytes = uint32_t(samples.size()) * info.bits / 8;
  std::vector<uint8_t> out =
      vexlor::wav_header({info.format_tag, uint16_t(channels), uint32_t(rate), info.bits}, data_bytes);
  for (double sample : samples) put_sample(out, encoding, sample);
  return out;
}
