// The library's audio entries (the 22 audio operations, the master volume and
// the device check) and its offline recording entries, over the mixer.
#include <optional>

#include "audio_device.hpp"
#include "audio_mixer.hpp"
#include "audio_recording.hpp"
#include "exports.hpp"
#include "runtime_lock.hpp"

using namespace graphics_audio;

extern "C" {

// Returns 1 only when the mixer stream and either the SDL device or the null output opened. A
// refused format returns 0 and leaves an open output as it was.
int32_t vexlor_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) noexcept {
  return open_output(sample_rate, channels, frames_per_buffer) ? 1 : 0;
}

void vexlor_audio_shutdown(void) noexcept { close_output(); }

// True on the null output too; vexlor_audio_output_is_device tells the two apart.
int32_t vexlor_audio_is_available(void) noexcept { return open_stream_format() ? 1 : 0; }

// 0 while no stream is open, as with the channel count below.
int32_t vexlor_audio_get_sample_rate(void) noexcept {
  const std::optional<StreamFormat> format = open_stream_format();
  return format ? format->sample_rate : 0;
}

int32_t vexlor_audio_get_channels(void) noexcept {
  const std::optional<StreamFormat> format = open_stream_format();
  return format ? format->channels : 0;
}

// Frames pushed but not yet mixed; 0 while the stream is closed.
int32_t vexlor_audio_get_queued_frames(void) noexcept { return queued_frames(); }

// One count per push run that ran short. The count stops at INT32_MAX and goes back to 0 only when
// a stream is opened.
int32_t vexlor_audio_get_underruns(void) noexcept { return underrun_count(); }

// samples must hold frames × channels floats. Returns the frames accepted, fewer when the ring is
// full, and 0 for null input, frames ≤ 0 or a closed stream.
int32_t vexlor_audio_push_f32_interleaved(const float* samples, int32_t frames) noexcept {
  return push_frames(samples, frames);
}

// Returns a handle above 0, or 0. Clip, music and effect handles are kinds apart: each play entry
// refuses a handle loaded as another kind.
int32_t vexlor_audio_load_wav(const char* path) noexcept { return load_sound_from_file(path, SoundKind::clip); }

void vexlor_audio_release(int32_t sound) noexcept { mixer_release_sound(sound); }

// Returns 0 for a mode other than 0 or 1, or for a non-finite volume or pan. Finite values outside
// the range are clamped.
int32_t vexlor_audio_play(int32_t sound, int32_t mode, float volume, float pan) noexcept {
  return mixer_play_sound(sound, mode, volume, pan);
}

// Only clip and effect voices are reached by voice id; music is addressed by its music handle.
void vexlor_audio_stop(int32_t voice) noexcept { stop_voice(voice); }

int32_t vexlor_audio_voice_is_playing(int32_t voice) noexcept { return voice_is_playing(voice) ? 1 : 0; }

void vexlor_audio_voice_set_paused(int32_t voice, int32_t paused) noexcept { set_voice_paused(voice, paused != 0); }

void vexlor_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) noexcept {
  set_voice_volume_pan(voice, volume, pan);
}

int32_t vexlor_audio_load_music(const char* path) noexcept { return load_sound_from_file(path, SoundKind::music); }

int32_t vexlor_audio_load_effect(const char* path) noexcept { return load_sound_from_file(path, SoundKind::effect); }

// Any voice already playing this music is removed, so the music restarts from its first frame.
int32_t vexlor_audio_play_music(int32_t music, int32_t loop, float volume) noexcept {
  return play_music(music, loop != 0, volume);
}

void vexlor_audio_stop_music(int32_t music) noexcept { stop_music(music); }

void vexlor_audio_pause_music(int32_t music, int32_t paused) noexcept { set_music_paused(music, paused != 0); }

void vexlor_audio_set_music_volume(int32_t music, float volume) noexcept { set_music_volume(music, volume); }

int32_t vexlor_audio_play_effect(int32_t effect, float volume) noexcept { return play_effect(effect, volume); }

// Returns 0 only for a non-finite volume; anything else is clamped to 0…1.
int32_t vexlor_audio_set_master_volume(float volume) noexcept { return set_master_volume(volume) ? 1 : 0; }

int32_t vexlor_audio_output_is_device(void) noexcept { return output_is_device() ? 1 : 0; }

int32_t vexlor_set_recording_audio_config(int32_t enabled) noexcept {
  return set_recording_audio_enabled(enabled != 0) ? 1 : 0;
}

int32_t vexlor_recording_audio_pull_f32_interleaved(float* out, int32_t frames) noexcept {
  return pull_recording_frames(out, frames);
}

int32_t vexlor_recording_audio_configure_device_v1(const VexlorRecordingAudioDeviceConfigV1* config) noexcept {
  return configure_recording_device(config) ? 1 : 0;
}

int32_t vexlor_recording_audio_set_device_state_v1(int32_t connected, int32_t paused) noexcept {
  return set_recording_device_state(connected != 0, paused != 0) ? 1 : 0;
}

uint32_t vexlor_recording_audio_advance_v1(float* out, uint32_t frames) noexcept {
  return advance_recording_device(out, frames);
}

int32_t vexlor_recording_audio_get_health_v1(VexlorRecordingAudioHealthV1* record) noexcept {
  return write_recording_health(record) ? 1 : 0;
}

}  // extern "C"
