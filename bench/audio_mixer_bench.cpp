// Mixing 32 voices into one 512-frame stereo block at 48 kHz, beside a baseline
// from the same run: a plain loop that sums the same 32 converted sounds into
// the block. The mixer adds the lock, per-voice volume and pan, the push queue,
// loop wrap-around, removal of finished voices and the final clamp.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/wav_encodings.hpp"
#include "audio_decode.hpp"
#include "audio_mixer.hpp"

using namespace graphics_audio;

namespace {

constexpr int voice_count = 32;
constexpr int32_t block_frames = 512;
constexpr StreamFormat stream{48000, 2};

struct Sounds {
  std::vector<int32_t> handles;  // loaded into the mixer
  std::vector<Clip> clips;       // the same files converted the same way, for the baseline
};

// 32 one-second 44.1 kHz mono tones, each loaded into the mixer and converted for the baseline.
const Sounds& sounds() {
  static const Sounds loaded = [] {
    Sounds result;
    open_stream(stream, block_frames);
    char pattern[] = "/tmp/audio_mixer_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (int i = 0; i < voice_count; ++i) {
      std::vector<double> tone(44100);
      for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = 0.02 * std::sin(2 * M_PI * (200.0 + 37.0 * i) * double(k) / 44100);
      const std::vector<uint8_t> bytes = wav_bytes(Encoding::s16, 1, 44100, tone);
      const std::string path = dir + "/tone" + std::to_string(i) + ".wav";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      result.handles.push_back(load_sound_from_file(path.c_str(), SoundKind::clip));
      result.clips.push_back(convert_to_stream(*read_wav_file(path.c_str()), stream).value());
    }
    std::filesystem::remove_all(dir);
    return result;
  }();
  return loaded;
}

void BM_Mix32Voices(benchmark::State& state) {
  const Sounds& loaded = sounds();
  std::vector<int32_t> voices;
  for (int i = 0; i < voice_count; ++i) {
    voices.push_back(mixer_play_sound(loaded.handles[size_t(i)], 1, 0.5f, float(i) / (voice_count - 1) * 2 - 1));
  }
  if (std::count(voices.begin(), voices.end(), 0) != 0) state.SkipWithError("a voice did not start");
  std::vector<float> block(size_t{block_frames} * 2);
  for (auto _ : state) {
    mix(block.data(), block_frames);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  for (int32_t voice : voices) stop_voice(voice);
}

void BM_BaselineSum32Buffers(benchmark::State& state) {
  const Sounds& loaded = sounds();
  std::vector<int64_t> positions(voice_count, 0);
  std::vector<float> block(size_t{block_frames} * 2);
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    for (size_t v = 0; v < loaded.clips.size(); ++v) {
      const Clip& clip = loaded.clips[v];
      for (int64_t done = 0; done < block_frames;) {
        const int64_t count = std::min<int64_t>(block_frames - done, clip.frames - positions[v]);
        const float* in = clip.samples.data() + positions[v] * 2;
        float* out = block.data() + done * 2;
        for (int64_t k = 0; k < count * 2; ++k) out[k] += in[k];
        positions[v] = (positions[v] + count) % clip.frames;
        done += count;
      }
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_BaselineSum32Buffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mix32Voices)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
