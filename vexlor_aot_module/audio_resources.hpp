// The audio stream record and the three sound resources. A sound is loaded
// as an asset task of the graphics runtime: requested, polled until the task
// finishes, then its sound number taken once. Every operation takes its
// record by storage key.
#pragma once

#include <cstdint>

#include "state_keys.hpp"
#include "vexlor_graphics_abi.h"

namespace quillfen {

inline constexpr int32_t audio_stream_key = state_keys::app::audio_resources::stream::key;
inline constexpr int32_t start_sound_key = state_keys::app::audio_resources::start::key;
inline constexpr int32_t cheese_sound_key = state_keys::app::audio_resources::cheese::key;
inline constexpr int32_t ui_sound_key = state_keys::app::audio_resources::ui::key;

inline constexpr int32_t game_sample_rate = 48000;
inline constexpr int32_t game_channels = 1;
inline constexpr int32_t game_frames_per_buffer = 512;

// A sound's state: 0 nothing requested, 1 requested, the asset task's last
// poll result while the request is open; loaded once the task finished,
// failed when the task failed or was cancelled.
inline constexpr int32_t sound_state_none = 0;
inline constexpr int32_t sound_state_requested = 1;
inline constexpr int32_t sound_state_loaded = VEXLOR_ASSET_TASK_FINISHED;
inline constexpr int32_t sound_state_failed = VEXLOR_ASSET_TASK_FAILED;
inline constexpr int32_t sound_state_cancelled = VEXLOR_ASSET_TASK_CANCELLED;

// Shuts down a stream that is active, opens a new one and reads its record
// back. 1 when the stream is active and available.
int32_t start_audio_stream(int32_t stream, int32_t sample_rate, int32_t channels, int32_t frames_per_buffer);
// Reads the backend's values into the stream record (all 0 while inactive).
void refresh_audio_stream(int32_t stream);

// Cancels an open request, releases a held sound and empties the record.
void release_sound(int32_t sound);
// Releases the record, then requests the file; a request that cannot be
// made fails the sound at once.
void request_sound(int32_t sound, int32_t path);
// Polls an open request, taking the sound when its task has finished; the
// stored state otherwise.
int32_t sound_state(int32_t sound);

int32_t state_is_loaded(int32_t state);
int32_t state_is_failed(int32_t state);
int32_t state_is_settled(int32_t state);
int32_t sound_loaded(int32_t sound);

// The voice number, or the backend's result (not above 0) when nothing played.
int32_t play_sound(int32_t sound, float volume, float pan);

}  // namespace quillfen
