// The graphics runtime's audio entries: the 22 audio operations and the
// offline recording operations, with C linkage.
#pragma once

#include <cstdint>

#include "vexlor_export.h"

extern "C" {
VEXLOR_EXPORT int32_t vexlor_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) noexcept;
VEXLOR_EXPORT void vexlor_audio_shutdown(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_is_available(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_get_sample_rate(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_get_channels(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_get_queued_frames(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_get_underruns(void) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_push_f32_interleaved(const float* samples, int32_t frames) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_load_wav(const char* path) noexcept;
VEXLOR_EXPORT void vexlor_audio_release(int32_t sound) noexcept;
// mode 0 plays once, 1 loops. Returns the voice (> 0), or 0.
VEXLOR_EXPORT int32_t vexlor_audio_play(int32_t sound, int32_t mode, float volume, float pan) noexcept;
VEXLOR_EXPORT void vexlor_audio_stop(int32_t voice) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_voice_is_playing(int32_t voice) noexcept;
VEXLOR_EXPORT void vexlor_audio_voice_set_paused(int32_t voice, int32_t paused) noexcept;
VEXLOR_EXPORT void vexlor_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_load_music(const char* path) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_load_effect(const char* path) noexcept;
// loop nonzero repeats the music. Returns 1 when it started, else 0.
VEXLOR_EXPORT int32_t vexlor_audio_play_music(int32_t music, int32_t loop, float volume) noexcept;
VEXLOR_EXPORT void vexlor_audio_stop_music(int32_t music) noexcept;
VEXLOR_EXPORT void vexlor_audio_pause_music(int32_t music, int32_t paused) noexcept;
VEXLOR_EXPORT void vexlor_audio_set_music_volume(int32_t music, float volume) noexcept;
// Returns the effect's voice (> 0), or 0.
VEXLOR_EXPORT int32_t vexlor_audio_play_effect(int32_t effect, float volume) noexcept;

// The desktop host's volume switch and device check (desktop_host.h).
VEXLOR_EXPORT int32_t vexlor_audio_set_master_volume(float volume) noexcept;
VEXLOR_EXPORT int32_t vexlor_audio_output_is_device(void) noexcept;

VEXLOR_EXPORT int32_t vexlor_set_recording_audio_config(int32_t enabled) noexcept;
VEXLOR_EXPORT int32_t vexlor_recording_audio_pull_f32_interleaved(float* out, int32_t frames) noexcept;
VEXLOR_EXPORT int32_t vexlor_recording_audio_configure_device_v1(const void* config) noexcept;
// first: connected, second: paused.
VEXLOR_EXPORT int32_t vexlor_recording_audio_set_device_state_v1(int32_t first, int32_t second) noexcept;
VEXLOR_EXPORT uint32_t vexlor_recording_audio_advance_v1(float* out, uint32_t frames) noexcept;
VEXLOR_EXPORT int32_t vexlor_recording_audio_get_health_v1(void* record) noexcept;
}
