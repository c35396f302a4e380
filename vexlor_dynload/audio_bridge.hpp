// The game's audio calls, forwarded to the installed audio host table when it
// has the operation, else to the graphics runtime's audio entries, else
// answered with 0.
#pragma once

#include <cstdint>
#include <optional>

#include "vexlor_audio_host_api.h"
#include "vexlor_export.h"

namespace vexlor {

// Replaces the installed table with a copy of `table`, or removes it.
void install_audio_host_api(const std::optional<VexlorAudioHostApi>& table);
std::optional<VexlorAudioHostApi> current_audio_host_api();

}  // namespace vexlor

extern "C" {
VEXLOR_EXPORT int32_t vexlor_jit_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_shutdown() noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_is_available() noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_sample_rate() noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_channels() noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_queued_frames() noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_underruns() noexcept;
// `samples` is the first key of a registered f32 array (second key 0) holding
// at least channels × frames interleaved samples.
VEXLOR_EXPORT int32_t vexlor_jit_audio_push_f32_interleaved(int32_t samples, int32_t frames) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_wav(int32_t path) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_release(int32_t sound) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play(int32_t sound, int32_t mode, float volume, float pan) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_stop(int32_t voice) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_voice_is_playing(int32_t voice) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_voice_set_paused(int32_t voice, int32_t paused) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_music(int32_t path) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_effect(int32_t path) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play_music(int32_t music, int32_t loop, float volume) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_stop_music(int32_t music) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_pause_music(int32_t music, int32_t paused) noexcept;
VEXLOR_EXPORT void vexlor_jit_audio_set_music_volume(int32_t music, float volume) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play_effect(int32_t effect, float volume) noexcept;
}
