/*
 * Builds the 44-byte header: a RIFF size of 36 plus the data bytes, a 16-byte fmt chunk, and the
 * data chunk's length. wav_pcm16 then appends the samples as little-endian 16-bit values.
 */
#include "wav_file.hpp"

#include <algorithm>
#include <cmath>

namespace vexlor {

Bytes wav_header(const WavFormat& format, uint32_t data_bytes) {
  // Bytes per frame: for example, 2 channels of 16 bits give 4, and at 48000 Hz the byte rate is
  // 192000.
  const uint32_t block_align = uint32_t{format.channels} * format.bits_per_sample / 8;
  Bytes out;
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVEfmt ");
  put_u32(out, 16);
  put_u16(out, format.format_tag);
  put_u16(out, format.channels);
  put_u32(out, format.sample_rate);
  put_u32(out, format.sample_rate * block_align);
  put_u16(out, static_cast<uint16_t>(block_align));
  put_u16(out, format.bits_per_sample);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  return out;
}

Bytes wav_pcm16(std::span<const int16_t> samples, uint16_t channels, uint32_t sample_rate) {
  Bytes out = wav_header(WavFormat{wav_pcm, channels, sample_rate, 16}, static_cast<uint32_t>(samples.size() * 2));
  out.reserve(out.size() + samples.size() * 2);
  for (int16_t sample : samples) put_u16(out, static_cast<uint16_t>(sample));
  return out;
}

int16_t pcm16_of(double sample) {
  const double clamped = std::isfinite(sample) ? std::clamp(sample, -1.0, 1.0) : 0.0;
  // Non-finite input becomes 0, and 1.0 maps to 32767, so -1.0 gives -32767 and never -32768.
  return static_cast<int16_t>(std::lround(clamped * 32767.0));
}

}  // namespace vexlor
