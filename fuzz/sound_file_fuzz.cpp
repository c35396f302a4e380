// Fuzzes the graphics runtime's sound loading with whole files: the first
// byte picks how the sound is loaded and played (a clip, an effect, music),
// the rest is the file, WAV or anything else. The file is loaded twice, by
// the loading call and through an asset task on the runtime's worker; both
// must agree. What loaded is played and a tenth of a second of the mix is
// rendered, which must hold finite samples within -1..1; then every voice
// stops and both sounds are released again.
// Seeds: the game's own three sounds (./fuzz.sh puts them in the corpus).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "asset_fuzz_runtime.hpp"

namespace {

using namespace asset_fuzz;

constexpr int32_t mix_frames = 4800;

const AssetFile& sound_file() {
  static const AssetFile file = [] {
    AssetFile started = start_runtime();
    check(ASSET_FUZZ_ENTRY(audio_init)(48000, 1, 1024) == 1);
    check(ASSET_FUZZ_ENTRY(set_recording_audio_config)(1) == 1);
    return started;
  }();
  return file;
}

enum class Kind { clip, effect, music };

int32_t load(Kind kind, const char* path) {
  switch (kind) {
    case Kind::clip: return ASSET_FUZZ_ENTRY(audio_load_wav)(path);
    case Kind::effect: return ASSET_FUZZ_ENTRY(audio_load_effect)(path);
    case Kind::music: return ASSET_FUZZ_ENTRY(audio_load_music)(path);
  }
  return 0;
}

int32_t play(Kind kind, int32_t sound) {
  switch (kind) {
    case Kind::clip: return ASSET_FUZZ_ENTRY(audio_play)(sound, 0, 0.8f, -0.5f);
    case Kind::effect: return ASSET_FUZZ_ENTRY(audio_play_effect)(sound, 1.0f);
    case Kind::music: return ASSET_FUZZ_ENTRY(audio_play_music)(sound, 1, 1.0f);
  }
  return 0;
}

void check_mix() {
  static float samples[2 * mix_frames];
  check(ASSET_FUZZ_ENTRY(recording_audio_pull_f32_interleaved)(samples, mix_frames) == mix_frames);
  for (float sample : samples) check(std::isfinite(sample) && sample >= -1.0f && sample <= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sound_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const AssetFile& file = sound_file();
  const Kind kind = static_cast<Kind>(data[0] % 3);
  file.write(data + 1, size - 1);

  const int32_t loaded = load(kind, file.name.c_str());
  const int32_t tasked = finished_task_handle(ASSET_FUZZ_ENTRY(asset_request_audio)(file.name.c_str()));
  check((loaded > 0) == (tasked > 0));
  if (loaded > 0) {
    const int32_t voice = play(kind, loaded);
    const int32_t clip_voice = ASSET_FUZZ_ENTRY(audio_play)(tasked, 1, 0.5f, 0.5f);
    check(voice > 0 && clip_voice > 0);
    check_mix();
    if (kind == Kind::music)
      ASSET_FUZZ_ENTRY(audio_stop_music)(loaded);
    else
      ASSET_FUZZ_ENTRY(audio_stop)(voice);
    ASSET_FUZZ_ENTRY(audio_stop)(clip_voice);
  }
  ASSET_FUZZ_ENTRY(audio_release)(loaded);
  ASSET_FUZZ_ENTRY(audio_release)(tasked);
  check_nothing_held();
  return 0;
}
