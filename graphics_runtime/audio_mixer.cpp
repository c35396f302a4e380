/*
 * Keeps loaded sounds, playing voices and a ring of pushed frames in one process-wide MixerState,
 * and mixes them into interleaved float blocks. Each sound keeps its decoded source PCM plus a
 * clip converted to the current stream format, and its voices share that clip. open_stream sets
 * the format, converts every loaded sound again when the format differs, and bumps
 * format_generation. load_sound_from_file checks that counter to redo a conversion it did outside
 * the lock. Every entry, including the device's mix, takes the single mutex, so changes never
 * interleave with a mix.
 */
#include "audio_mixer.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "asset_root.hpp"

namespace graphics_audio {
namespace {

struct Sound {
  // Each play entry accepts only a sound of its own kind.
  SoundKind kind = SoundKind::clip;
  std::string path;  // as requested
  SourcePcm source;
  std::shared_ptr<const Clip> clip;  // null when it cannot be converted to the stream format
};

struct Voice {
  int32_t id = 0;
  int32_t sound = 0;
  std::shared_ptr<const Clip> clip;
  // Reset to 0 when a looping voice reaches the clip's end.
  int64_t position = 0;  // next clip frame to mix
  float volume = 1;
  // -1 … 1, used only on a stereo stream.
  float pan = 0;
  bool paused = false;
  bool loop = false;
  bool music = false;  // addressed by its music handle, not by its voice id
};

// Pushed frames not yet mixed, held in a ring.
struct PushQueue {
  // capacity_frames × channels floats; head_frame is the ring index of the oldest queued frame,
  // and queued never exceeds capacity_frames.
  std::vector<float> samples;
  int64_t capacity_frames = 0;
  int64_t head_frame = 0;
  int64_t queued = 0;
  // Set by a push of at least one frame, cleared by the first short mix that follows.
  bool active = false;
  int32_t underruns = 0;
};

struct MixerState {
  std::mutex mutex;
  StreamFormat format;
  // Bumped only when open_stream changes the format.
  uint64_t format_generation = 0;
  bool stream_open = false;
  // When false, mix_device_block writes silence and leaves voices and queue where they are; mix
  // ignores it.
  bool device_output_connected = true;
  float master_volume = 1.0f;
  std::unordered_map<int32_t, Sound> sounds;
  std::vector<Voice> voices;  // capacity max_voices reserved up front: mixing never allocates
  PushQueue queue;
  // The last handles handed out; next_handle continues after them, and sound_table and
  // replace_sounds save and restore them.
  int32_t last_sound = 0;
  int32_t last_voice = 0;
};

// Never destroyed: SDL's audio thread may still be mixing while the process exits.
MixerState& mixer() {
  static MixerState* const state = [] {
    auto* created = new MixerState;
    created->voices.reserve(max_voices);
    return created;
  }();
  return *state;
}

// The next positive handle after `last` that is not in use, wrapping before INT32_MAX overflows.
template <class InUse>
int32_t next_handle(int32_t& last, InUse in_use) {
  // Example: with last at INT32_MAX the next candidate is 1, and handles still in use are skipped,
  // so the result is never 0 or negative.
  do {
    last = last == INT32_MAX ? 1 : last + 1;
  } while (in_use(last));
  return last;
}

std::optional<float> clamped(float value, float low, float high) {
  // NaN and infinities are refused; a finite value is clamped, so a volume of 1.5 becomes 1.0.
  if (!std::isfinite(value)) return std::nullopt;
  return std::clamp(value, low, high);
}

std::optional<float> checked_volume(float volume) { return clamped(volume, 0.0f, 1.0f); }
std::optional<float> checked_pan(float pan) { return clamped(pan, -1.0f, 1.0f); }

// The sound's clip in the stream format, or "cannot convert sound FILE to
// RATE Hz: reason".
vexlor::Result<std::shared_ptr<const Clip>> stream_clip(const std::string& path, const SourcePcm& source,
                                                        StreamFormat format) {
  vexlor::Result<Clip> clip = convert_to_stream(source, format);
  if (!clip)
    return vexlor::error("cannot convert sound " + vexlor_graphics::resolve_asset_path(path.c_str()) + " to " +
                         std::to_string(format.sample_rate) + " Hz: " + clip.error());
  return std::make_shared<const Clip>(std::move(*clip));
}

// The same when the stream format changes under loaded sounds: a sound that
// cannot be converted is left without a clip, and play refuses it.
std::shared_ptr<const Clip> clip_or_none(vexlor::Result<std::shared_ptr<const Clip>> clip) {
  return clip ? std::move(*clip) : nullptr;
}

// "cannot load sound FILE: reason" when the file cannot be read as a sound.
vexlor::Result<SourcePcm> read_sound_file(const char* path) {
  const std::string full_path = vexlor_graphics::resolve_asset_path(path);
  vexlor::Result<SourcePcm> source = read_wav_file(full_path.c_str());
  if (!source) return vexlor::error("cannot load sound " + full_path + ": " + source.error());
  return source;
}

// Runs with the mutex held. The clip is reset first, so a conversion that throws leaves the sound
// without a clip rather than with one in the old format.
void convert_loaded_sounds(MixerState& m) {
  for (auto& [handle, sound] : m.sounds) {
    sound.clip.reset();
    try {
      sound.clip = clip_or_none(stream_clip(sound.path, sound.source, m.format));
    } catch (const std::exception&) {
      // Left unplayable: play refuses a sound without a clip.
    }
  }
}

// Matches only non-music voices: play_music returns 1, not an id, so music voices are found by
// their sound handle instead.
Voice* find_voice(MixerState& m, int32_t id) {
  for (Voice& voice : m.voices) {
    if (voice.id == id && !voice.music) return &voice;
  }
  return nullptr;
}

Voice* find_music_voice(MixerState& m, int32_t music) {
  for (Voice& voice : m.voices) {
    if (voice.sound == music && voice.music) return &voice;
  }
  return nullptr;
}

// Returns 0 for an unknown handle, the wrong kind, a sound without a clip or max_voices reached.
// Otherwise it returns the new voice's id. Music voices draw from the same id sequence, so ids
// stay unique across all voices.
int32_t start_voice(MixerState& m, int32_t sound, SoundKind kind, float volume, float pan, bool loop) {
  const auto found = m.sounds.find(sound);
  // Reaching the cap returns 0, so push_back never grows past the reserved capacity.
  if (found == m.sounds.end() || found->second.kind != kind || !found->second.clip) return 0;
  if (m.voices.size() >= size_t(max_voices)) return 0;
  Voice voice;
  voice.id = next_handle(m.last_voice, [&](int32_t id) {
    return std::any_of(m.voices.begin(), m.voices.end(), [id](const Voice& v) { return v.id == id; });
  });
  voice.sound = sound;
  voice.clip = found->second.clip;
  voice.volume = volume;
  voice.pan = pan;
  voice.loop = loop;
  voice.music = kind == SoundKind::music;
  m.voices.push_back(std::move(voice));
  return m.voices.back().id;
}

void add_scaled(float* out, const float* in, int64_t samples, float gain) {
  for (int64_t i = 0; i < samples; ++i) out[i] += in[i] * gain;
}

void add_stereo(float* out, const float* in, int64_t frames, float left_gain, float right_gain) {
  for (int64_t i = 0; i < frames; ++i) {
    out[2 * i] += in[2 * i] * left_gain;
    out[2 * i + 1] += in[2 * i + 1] * right_gain;
  }
}

void add_voice_frames(const Voice& voice, float* out, const float* in, int64_t frames, int32_t channels) {
  if (channels == 1) {
    add_scaled(out, in, frames, voice.volume);
    return;
  }
  // Pan 0 keeps full volume on both sides. Pan 0.5 leaves left at volume × 0.5 and right at volume
  // × 1, because min caps each factor at 1.
  const float left = voice.volume * std::min(1.0f, 1.0f - voice.pan);
  const float right = voice.volume * std::min(1.0f, 1.0f + voice.pan);
  add_stereo(out, in, frames, left, right);
}

// A paused voice neither advances nor adds. Example: a 100-frame looping clip at position 90 and a
// 32-frame block mixes 10 frames, wraps, mixes 22 more and ends at position 22. A clip is never
// empty, so the loop always progresses.
void mix_voice(Voice& voice, float* out, int64_t frames, int32_t channels) {
  if (voice.paused) return;
  const Clip& clip = *voice.clip;
  int64_t done = 0;
  while (done < frames) {
    if (voice.position >= clip.frames) {
      // A non-looping voice stops adding at its end; voice_finished then removes it.
      if (!voice.loop) return;
      voice.position = 0;
    }
    const int64_t count = std::min(frames - done, clip.frames - voice.position);
    add_voice_frames(voice, out + done * channels, clip.samples.data() + voice.position * channels, count, channels);
    voice.position += count;
    done += count;
  }
}

bool voice_finished(const Voice& voice) { return !voice.loop && voice.position >= voice.clip->frames; }

// An underrun is counted once per run of pushes: the first mix after a push that finds fewer
// queued frames than the block counts one and clears active. Reads wrap in at most two runs. With
// capacity 48000, head 47900 and 256 frames taken, it copies 100 then 156, and head becomes 156.
void mix_queue(PushQueue& queue, float* out, int64_t frames, int32_t channels) {
  if (queue.active && queue.queued < frames) {
    if (queue.underruns < INT32_MAX) ++queue.underruns;
    queue.active = false;
  }
  const int64_t taken = std::min(frames, queue.queued);
  for (int64_t done = 0; done < taken;) {
    const int64_t count = std::min(taken - done, queue.capacity_frames - queue.head_frame);
    add_scaled(out + done * channels, queue.samples.data() + queue.head_frame * channels, count * channels, 1.0f);
    done += count;
    queue.head_frame = (queue.head_frame + count) % queue.capacity_frames;
  }
  queue.queued -= taken;
}

// Order: silence, pushed frames, voices, removal of finished voices, then master volume with each
// sample clamped to -1 … 1.
void mix_locked(MixerState& m, float* out, int32_t frames) {
  const int32_t channels = m.format.channels;
  const size_t samples = size_t(frames) * size_t(channels);
  std::fill_n(out, samples, 0.0f);
  mix_queue(m.queue, out, frames, channels);
  for (Voice& voice : m.voices) mix_voice(voice, out, frames, channels);
  std::erase_if(m.voices, voice_finished);
  for (size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i] * m.master_volume, -1.0f, 1.0f);
}

}  // namespace

bool open_stream(StreamFormat format, int32_t frames_per_buffer) {
  MixerState& m = mixer();
  try {
    PushQueue queue;
    // At least one second or four buffers: 48000 Hz with 512 frames gives max(48000, 2048) = 48000
    // frames.
    queue.capacity_frames = std::max<int64_t>(format.sample_rate, 4 * int64_t{frames_per_buffer});
    queue.samples.resize(size_t(queue.capacity_frames) * size_t(format.channels));
    // The allocation above runs before the lock, so a failed allocation returns false and leaves
    // the mixer unchanged.
    std::lock_guard lock(m.mutex);
    // Every open drops playing voices and, through the new queue, any queued frames and the
    // underrun count.
    m.voices.clear();
    if (m.format != format) {
      m.format = format;
      ++m.format_generation;
      convert_loaded_sounds(m);
    }
    m.queue = std::move(queue);
    m.stream_open = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Sounds, format, the queue buffer and the underrun count stay; pushes are refused until the next
// open_stream.
void close_stream() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  m.voices.clear();
  m.queue.queued = 0;
  m.queue.head_frame = 0;
  m.queue.active = false;
  m.stream_open = false;
}

std::optional<StreamFormat> open_stream_format() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (!m.stream_open) return std::nullopt;
  return m.format;
}

// Returns the last format even while the stream is closed.
StreamFormat stream_format() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return m.format;
}

// Reads and converts outside the lock. Failures go to stderr and return 0, as do thrown
// exceptions.
int32_t load_sound_from_file(const char* path, SoundKind kind) {
  if (path == nullptr || *path == '\0') return 0;
  MixerState& m = mixer();
  try {
    vexlor::Result<SourcePcm> source = read_sound_file(path);
    if (!source) {
      std::fprintf(stderr, "vexlor graphics: %s\n", source.error().c_str());
      return 0;
    }
    for (;;) {
      StreamFormat format;
      uint64_t generation = 0;
      {
        std::lock_guard lock(m.mutex);
        format = m.format;
        generation = m.format_generation;
      }
      vexlor::Result<std::shared_ptr<const Clip>> clip = stream_clip(path, *source, format);
      if (!clip) {
        std::fprintf(stderr, "vexlor graphics: %s\n", clip.error().c_str());
        return 0;
      }
      std::lock_guard lock(m.mutex);
      // The generation is compared under the same lock that inserts the sound, so the stored clip
      // always matches the current format.
      if (generation != m.format_generation) continue;  // the stream format changed meanwhile: convert again
      const int32_t handle = next_handle(m.last_sound, [&](int32_t h) { return m.sounds.count(h) != 0; });
      // The path is stored as given, not resolved; prepare_sound and later conversions resolve it
      // again.
      m.sounds.emplace(handle, Sound{kind, path, std::move(*source), std::move(*clip)});
      return handle;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

void mixer_release_sound(int32_t sound) {
  MixerState& m = mixer();
  // Declared before the lock scope, so the sound's buffers are destroyed after the mutex is
  // released and a waiting mix is not held up.
  Sound released;  // its buffers are freed after the lock is dropped
  {
    std::lock_guard lock(m.mutex);
    const auto found = m.sounds.find(sound);
    if (found == m.sounds.end()) return;
    // This sound's voices go first, so no voice outlives its sound's entry.
    std::erase_if(m.voices, [sound](const Voice& voice) { return voice.sound == sound; });
    released = std::move(found->second);
    m.sounds.erase(found);
  }
}

int32_t mixer_play_sound(int32_t sound, int32_t mode, float volume, float pan) {
  const std::optional<float> gain = checked_volume(volume);
  const std::optional<float> balance = checked_pan(pan);
  if (!gain || !balance || (mode != 0 && mode != 1)) return 0;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return start_voice(m, sound, SoundKind::clip, *gain, *balance, mode == 1);
}

int32_t play_effect(int32_t effect, float volume) {
  const std::optional<float> gain = checked_volume(volume);
  if (!gain) return 0;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return start_voice(m, effect, SoundKind::effect, *gain, 0.0f, false);
}

void stop_voice(int32_t voice) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.voices, [voice](const Voice& v) { return v.id == voice && !v.music; });
}

bool voice_is_playing(int32_t voice) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return find_voice(m, voice) != nullptr;
}

void set_voice_paused(int32_t voice, bool paused) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (Voice* found = find_voice(m, voice)) found->paused = paused;
}

void set_voice_volume_pan(int32_t voice, float volume, float pan) {
  const std::optional<float> gain = checked_volume(volume);
  const std::optional<float> balance = checked_pan(pan);
  if (!gain || !balance) return;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (Voice* found = find_voice(m, voice)) {
    found->volume = *gain;
    found->pan = *balance;
  }
}

// Returns 1 or 0, not a voice id. Old voices of this music are removed first, so play_music keeps
// at most one voice per music handle.
int32_t play_music(int32_t music, bool loop, float volume) {
  const std::optional<float> gain = checked_volume(volume);
  if (!gain) return 0;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.voices, [music](const Voice& v) { return v.sound == music && v.music; });
  return start_voice(m, music, SoundKind::music, *gain, 0.0f, loop) > 0 ? 1 : 0;
}

void stop_music(int32_t music) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.voices, [music](const Voice& v) { return v.sound == music && v.music; });
}

void set_music_paused(int32_t music, bool paused) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (Voice* found = find_music_voice(m, music)) found->paused = paused;
}

void set_music_volume(int32_t music, float volume) {
  const std::optional<float> gain = checked_volume(volume);
  if (!gain) return;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (Voice* found = find_music_voice(m, music)) found->volume = *gain;
}

// Accepts only what fits. With capacity 48000 and 47800 queued, a push of 500 accepts 200 and
// drops the rest. The tail is (head + queued) mod capacity, and writes wrap in at most two runs.
int32_t push_frames(const float* samples, int32_t frames) {
  if (samples == nullptr || frames <= 0) return 0;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (!m.stream_open) return 0;
  PushQueue& queue = m.queue;
  const int32_t channels = m.format.channels;
  const int64_t accepted = std::min<int64_t>(frames, queue.capacity_frames - queue.queued);
  int64_t tail = (queue.head_frame + queue.queued) % queue.capacity_frames;
  for (int64_t done = 0; done < accepted;) {
    const int64_t count = std::min(accepted - done, queue.capacity_frames - tail);
    std::copy_n(samples + done * channels, count * channels, queue.samples.data() + tail * channels);
    done += count;
    tail = (tail + count) % queue.capacity_frames;
  }
  queue.queued += accepted;
  if (accepted > 0) queue.active = true;
  return int32_t(accepted);
}

int32_t queued_frames() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return m.stream_open ? int32_t(m.queue.queued) : 0;
}

int32_t underrun_count() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return m.stream_open ? m.queue.underruns : 0;
}

int32_t playing_voice_count() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  return int32_t(m.voices.size());
}

// Handles sorted ascending, with both counters. replace_sounds takes the same fields back.
SoundTable sound_table() {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  SoundTable table{m.last_sound, m.last_voice, {}};
  for (const auto& [handle, sound] : m.sounds) table.sounds.push_back(SoundRecord{handle, sound.kind, sound.path});
  std::sort(table.sounds.begin(), table.sounds.end(),
            [](const SoundRecord& a, const SoundRecord& b) { return a.handle < b.handle; });
  return table;
}

// Reads and converts outside the mixer lock. On failure the reason is written through error, which
// must be non-null. The format is recorded so replace_sounds can tell a stale clip.
std::optional<PreparedSound> prepare_sound(const SoundRecord& record, std::string* error) {
  vexlor::Result<SourcePcm> source = read_sound_file(record.path.c_str());
  if (!source) {
    *error = source.error();
    return std::nullopt;
  }
  const StreamFormat format = stream_format();
  vexlor::Result<std::shared_ptr<const Clip>> clip = stream_clip(record.path, *source, format);
  if (!clip) {
    *error = clip.error();
    return std::nullopt;
  }
  return PreparedSound{record, std::move(*source), std::move(*clip), format};
}

// Replaces every sound and stops every voice. released is declared before the lock, so the old
// sounds are freed after the mutex is released.
void replace_sounds(std::vector<PreparedSound> sounds, int32_t last_sound, int32_t last_voice) {
  MixerState& m = mixer();
  std::unordered_map<int32_t, Sound> released;  // freed after the lock is dropped
  std::lock_guard lock(m.mutex);
  m.voices.clear();
  released.swap(m.sounds);
  for (PreparedSound& prepared : sounds) {
    // The stream was opened in another format since the sound was prepared.
    if (prepared.format != m.format)
      prepared.clip = clip_or_none(stream_clip(prepared.record.path, prepared.source, m.format));
    SoundRecord& record = prepared.record;
    m.sounds.emplace(record.handle,
                     Sound{record.kind, std::move(record.path), std::move(prepared.source), std::move(prepared.clip)});
  }
  m.last_sound = last_sound;
  m.last_voice = last_voice;
}

// Returns the channel count even when nothing is mixed, and mixes regardless of stream_open and
// device_output_connected.
int32_t mix(float* out, int32_t frames) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (out != nullptr && frames > 0) mix_locked(m, out, frames);
  return m.format.channels;
}

void mix_device_block(float* out, int32_t frames) {
  if (out == nullptr || frames <= 0) return;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  if (m.device_output_connected) {
    mix_locked(m, out, frames);
  } else {
    std::fill_n(out, size_t(frames) * size_t(m.format.channels), 0.0f);
  }
}

bool set_master_volume(float volume) {
  if (!std::isfinite(volume)) return false;
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  m.master_volume = std::clamp(volume, 0.0f, 1.0f);
  return true;
}

void set_device_output_connected(bool connected) {
  MixerState& m = mixer();
  std::lock_guard lock(m.mutex);
  m.device_output_connected = connected;
}

}  // namespace graphics_audio

// Loads a clip, the same as vexlor_audio_load_wav.
int32_t graphics_audio_load_sound(const char* path) {
  return graphics_audio::load_sound_from_file(path, graphics_audio::SoundKind::clip);
}
