// Sound files read into memory and converted to the mixer's stream format.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "result.hpp"

namespace graphics_audio {

// The rate and channel count the mixer renders and every sound is converted to.
struct StreamFormat {
  int32_t sample_rate = 48000;
  int32_t channels = 2;

  bool operator==(const StreamFormat&) const = default;
};

// PCM exactly as the file decoder produced it, kept so that a sound can be
// converted again when the stream format changes.
struct SourcePcm {
  std::vector<uint8_t> bytes;
  SDL_AudioFormat format = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

// Interleaved 32-bit float frames in one stream format; never empty.
struct Clip {
  std::vector<float> samples;
  int64_t frames = 0;
  int32_t channels = 0;
};

// Reads a WAV file in any encoding SDL decodes (PCM 8/16/24/32-bit, float,
// IMA and MS ADPCM, A-law, mu-law). Says why not for a missing, unreadable,
// corrupt, cut-off or empty file, or one above 128 MiB.
vexlor::Result<SourcePcm> read_wav_file(const char* path);

// Converts to 32-bit float at the stream's rate and channel count in one pass
// (SDL_AudioCVT: N source frames become floor(N × rate ratio) frames). Says
// why not when SDL cannot convert, the result would be empty, or the
// conversion buffer would pass 512 MiB.
vexlor::Result<Clip> convert_to_stream(const SourcePcm& source, StreamFormat format);

}  // namespace graphics_audio
