#include "audio_decode.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "little_endian.hpp"

namespace graphics_audio {
namespace {

// A sound file is read whole and decoded, then converted into a buffer of
// 32-bit floats: both are bounded, so a file lying about its length or its
// rate cannot take unbounded memory. 128 MiB is over ten minutes of CD audio.
constexpr uintmax_t max_sound_file_bytes = uintmax_t{128} << 20;
constexpr size_t max_conversion_bytes = size_t{512} << 20;

// SDL picks its converter routines on first use without a lock; that first use
// happens once here before any two threads can convert at the same time.
void choose_converters_once() {
  static std::once_flag chosen;
  std::call_once(chosen, [] {
    SDL_AudioCVT probe;
    SDL_BuildAudioCVT(&probe, AUDIO_S16SYS, 1, 44100, AUDIO_F32SYS, 2, 48000);
  });
}

// SDL works out the processor's features and picks its audio converters on
// first use, in process-wide variables without a lock. Under load a restore's
// sounds have failed to convert for the rest of a run ("No conversion from
// source format to float available") while other threads (the asset worker,
// image decoding) made SDL's first uses beside it; so both are settled when
// the library is loaded, before any thread of its own exists.
[[gnu::constructor]] void settle_sdl_first_uses() {
  SDL_HasSSE2();
  choose_converters_once();
}

vexlor::Result<std::vector<uint8_t>> read_whole_file(const char* path) {
  std::error_code failure;
  const bool regular = std::filesystem::is_regular_file(path, failure);
  if (failure) return vexlor::error(failure.message());
  if (!regular) return vexlor::error("not a file");
  const uintmax_t size = std::filesystem::file_size(path, failure);
  if (failure) return vexlor::error(failure.message());
  if (size == 0) return vexlor::error("the file is empty");
  if (size > max_sound_file_bytes) return vexlor::error("the file is larger than 128 MiB");
  std::vector<uint8_t> bytes(size);
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
    return vexlor::error(std::strerror(errno));
  return bytes;
}

// SDL decodes whatever part of a cut-off data chunk is there; a cut-off file is
// corrupt here. Walks the RIFF chunks to the data chunk and checks its length.
bool data_chunk_complete(const std::vector<uint8_t>& file) {
  constexpr size_t riff_header_bytes = 12;
  constexpr size_t chunk_header_bytes = 8;
  uint64_t position = riff_header_bytes;
  while (position + chunk_header_bytes <= file.size()) {
    const uint8_t* header = file.data() + position;
    const uint64_t length = vexlor::read_little_endian(header + 4, 4);
    const uint64_t payload = position + chunk_header_bytes;
    if (std::memcmp(header, "data", 4) == 0) return payload + length <= file.size();
    position = payload + length + (length & 1);
  }
  return false;
}

struct WavBufferFree {
  void operator()(Uint8* buffer) const { SDL_FreeWAV(buffer); }
};

}  // namespace

vexlor::Result<SourcePcm> read_wav_file(const char* path) {
  const vexlor::Result<std::vector<uint8_t>> file = read_whole_file(path);
  if (!file) return vexlor::error(file.error());
  if (!data_chunk_complete(*file)) return vexlor::error("not a WAV file, or its sound data is cut off");
  SDL_RWops* memory = SDL_RWFromConstMem(file->data(), int(file->size()));
  if (memory == nullptr) return vexlor::error(SDL_GetError());
  SDL_AudioSpec spec{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(memory, 1, &spec, &buffer, &length) == nullptr) return vexlor::error(SDL_GetError());
  const std::unique_ptr<Uint8, WavBufferFree> owned(buffer);

  const uint32_t frame_bytes = static_cast<uint32_t>(SDL_AUDIO_BITSIZE(spec.format)) / 8 * spec.channels;
  if (spec.freq <= 0 || frame_bytes == 0 || length < frame_bytes) return vexlor::error("it holds no sound");
  SourcePcm source;
  source.bytes.assign(buffer, buffer + (length - length % frame_bytes));
  source.format = spec.format;
  source.channels = spec.channels;
  source.sample_rate = spec.freq;
  return source;
}

vexlor::Result<Clip> convert_to_stream(const SourcePcm& source, StreamFormat format) {
  choose_converters_once();
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, source.format, Uint8(source.channels), source.sample_rate, AUDIO_F32SYS,
                        Uint8(format.channels), format.sample_rate) < 0) {
    return vexlor::error(SDL_GetError());
  }
  const size_t length = source.bytes.size();
  if (length == 0) return vexlor::error("it holds no sound");
  if (cvt.len_mult < 1 || length > max_conversion_bytes / size_t(cvt.len_mult))
    return vexlor::error("converting it from " + std::to_string(source.sample_rate) + " Hz would take more than 512 MiB");

  std::vector<uint8_t> work(length * size_t(cvt.len_mult));
  std::memcpy(work.data(), source.bytes.data(), length);
  cvt.buf = work.data();
  cvt.len = int(length);
  if (SDL_ConvertAudio(&cvt) != 0) return vexlor::error(SDL_GetError());

  const int64_t frames = cvt.len_cvt / int64_t(sizeof(float) * size_t(format.channels));
  if (frames <= 0) return vexlor::error("it is shorter than one frame at " + std::to_string(format.sample_rate) + " Hz");
  Clip clip;
  clip.samples.resize(size_t(frames) * size_t(format.channels));
  std::memcpy(clip.samples.data(), work.data(), clip.samples.size() * sizeof(float));
  // A float file may hold samples that are not numbers, infinite or far past
  // full scale: not numbers play as silence, the others at most eight times
  // full scale, so that any sum of voices the mixer makes stays finite.
  constexpr float loudest_sample = 8.0f;
  for (float& sample : clip.samples)
    sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -loudest_sample, loudest_sample);
  clip.frames = frames;
  clip.channels = format.channels;
  return clip;
}

}  // namespace graphics_audio
