/*
 * Keeps the audio stream record and the sound records in step with the JIT audio and asset-task
 * calls, storing every value as an i32 field under the record's key. Starting a stream shuts down
 * any active one, zeroes the record, opens the backend and reads its values back through
 * refresh_audio_stream. A sound goes from request_sound through repeated sound_state polls to
 * play_sound. Once a poll reports the task finished, sound_state takes the handle and clears the
 * request. release_sound cancels or frees whatever the record still holds.
 */
#include "audio_resources.hpp"

#include <cstdint>

#include "game_kit.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

// Zeroes every value that refresh_audio_stream reads from the backend and leaves .active as it is,
// so callers set .active themselves.
void clear_stream_values(int32_t stream) {
  store_field_i32(stream, ".available", 0);
  store_field_i32(stream, ".sample_rate", 0);
  store_field_i32(stream, ".channels", 0);
  store_field_i32(stream, ".queued_frames", 0);
  store_field_i32(stream, ".underruns", 0);
}

}  // namespace

int32_t start_audio_stream(int32_t stream, int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  if (load_field_i32(stream, ".active") != 0) vexlor_jit_audio_shutdown();
  // The record reads inactive between the shutdown and the new init.
  store_field_i32(stream, ".active", 0);
  clear_stream_values(stream);
  // The init result itself becomes .active, so a 0 from the backend leaves the stream inactive and
  // the refresh below zeroes the values again.
  store_field_i32(stream, ".active", vexlor_jit_audio_init(sample_rate, channels, frames_per_buffer));
  refresh_audio_stream(stream);
  // Both flags are needed: for example, init 1 with the backend reporting 0 availability returns
  // 0.
  return load_field_i32(stream, ".active") != 0 && load_field_i32(stream, ".available") != 0 ? 1 : 0;
}

void refresh_audio_stream(int32_t stream) {
  if (load_field_i32(stream, ".active") == 0) {
    clear_stream_values(stream);
    return;
  }
  store_field_i32(stream, ".available", vexlor_jit_audio_is_available());
  store_field_i32(stream, ".sample_rate", vexlor_jit_audio_get_sample_rate());
  store_field_i32(stream, ".channels", vexlor_jit_audio_get_channels());
  store_field_i32(stream, ".queued_frames", vexlor_jit_audio_get_queued_frames());
  store_field_i32(stream, ".underruns", vexlor_jit_audio_get_underruns());
}

void release_sound(int32_t sound) {
  const int32_t request = load_field_i32(sound, ".request");
  // Only positive ids are open tasks; request_sound may store a non-positive id, which is never
  // cancelled.
  if (request > 0) vexlor_jit_asset_task_cancel(request);
  const int32_t handle = load_field_i32(sound, ".handle");
  if (handle != 0) vexlor_jit_audio_release(handle);
  store_field_i32(sound, ".request", 0);
  store_field_i32(sound, ".handle", 0);
  store_field_i32(sound, ".state", sound_state_none);
}

void request_sound(int32_t sound, int32_t path) {
  release_sound(sound);
  const int32_t request = vexlor_jit_asset_request_audio(path);
  store_field_i32(sound, ".request", request);
  // A non-positive id means no task was made, so the sound fails at once and sound_state returns
  // this stored state without polling.
  store_field_i32(sound, ".state", request > 0 ? sound_state_requested : sound_state_failed);
}

int32_t sound_state(int32_t sound) {
  const int32_t request = load_field_i32(sound, ".request");
  if (request <= 0) return load_field_i32(sound, ".state");
  int32_t state = vexlor_jit_asset_task_poll(request);
  // On a finished task the handle is taken once and the request cleared, so later calls return the
  // stored state without polling; a 0 handle turns the result into failed.
  if (state == sound_state_loaded) {
    const int32_t handle = vexlor_jit_asset_task_take_handle(request);
    store_field_i32(sound, ".handle", handle);
    store_field_i32(sound, ".request", 0);
    if (handle == 0) state = sound_state_failed;
  }
  store_field_i32(sound, ".state", state);
  return state;
}

int32_t state_is_loaded(int32_t state) { return state == sound_state_loaded ? 1 : 0; }

// A cancelled task counts as failed.
int32_t state_is_failed(int32_t state) { return state == sound_state_failed || state == sound_state_cancelled ? 1 : 0; }

// Not settled are the states none and requested, and any other poll result.
int32_t state_is_settled(int32_t state) { return state_is_loaded(state) | state_is_failed(state); }

int32_t sound_loaded(int32_t sound) { return state_is_loaded(sound_state(sound)); }

int32_t play_sound(int32_t sound, float volume, float pan) {
  return vexlor_jit_audio_play(load_field_i32(sound, ".handle"), 0, volume, pan);
}

}  // namespace quillfen
