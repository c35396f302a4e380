/*
 * Loads the game's three sounds, plays the cue sounds, and keeps the progress records that the
 * art, text and audio loads report into. Each progress record is a set of named i32 fields under
 * one key: update_progress stores the counts and derives the in-progress count and percentages
 * from them. audio_loading_step waits for content loading to start, requests all sounds on its
 * first admitted tick, then tallies their states each tick until the audio record is complete.
 * reset_audio_loading clears the flags so the next load requests them again, and the two verdict
 * functions read all three records.
 */
#include "audio.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "audio_resources.hpp"
#include "literals.hpp"
#include "state_tree.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

// Pairs the record key that sound_state and sound_loaded take with the asset path passed to
// request_sound.
struct GameSound {
  int32_t record;
  int32_t path;
};

// In the order of their requests.
constexpr GameSound game_sounds[audio_item_count] = {
    {start_sound_key, lit::asset_sound_start},
    {cheese_sound_key, lit::asset_sound_cheese},
    {ui_sound_key, lit::asset_sound_ui},
};

constexpr float start_volume = 0.22f;
constexpr float cheese_volume = 0.24f;
constexpr float ui_volume = 0.16f;
constexpr float centre_pan = 0.0f;

void begin_audio_loading() {
  refresh_audio_stream(audio_stream_key);
  // Stream availability is sampled once per load; every cue returns 0 while it is 0.
  app::audio::available = app::audio_resources::stream::available != 0 ? 1 : 0;
  app::audio::started = 0;
  // Total 3 with nothing settled keeps the record incomplete, so audio_loading_step keeps
  // measuring.
  restart_progress(audio_progress_key, audio_item_count);
  for (const GameSound& sound : game_sounds) request_sound(sound.record, sound.path);
  // Set last, so begin_audio_loading runs only once per load.
  app::audio::loading_started = 1;
}

void measure_audio_loading() {
  int32_t settled = 0;
  int32_t failed = 0;
  for (const GameSound& sound : game_sounds) {
    const int32_t state = sound_state(sound.record);
    settled += state_is_settled(state);
    failed += state_is_failed(state);
  }
  // Loaded is passed as settled minus failed: 3 settled with 1 failed stores loaded 2, failed 1,
  // percent 100, complete but not all loaded.
  update_progress(audio_progress_key, audio_item_count, settled - failed, failed);
}

int32_t play_start_cue() {
  // The start cue plays at most once per load; started is set even when play_sound returns no
  // voice, so there is no retry.
  if (app::audio::started != 0 || app::audio::available == 0 || sound_loaded(start_sound_key) == 0) return 0;
  const int32_t voice = play_sound(start_sound_key, start_volume, centre_pan);
  app::audio::started = 1;
  return voice > 0 ? 1 : 0;
}

// The cheese sound restarts: a voice still playing from the last cue is
// stopped first.
int32_t play_cheese_cue() {
  if (app::audio::available == 0 || sound_loaded(cheese_sound_key) == 0) return 0;
  namespace cheese_voice = app::audio_resources::cheese_voice;
  // A handle of 0 or less means no cheese voice is held.
  if (cheese_voice::handle > 0) {
    vexlor_jit_audio_stop(cheese_voice::handle);
    cheese_voice::handle = 0;
  }
  cheese_voice::handle = play_sound(cheese_sound_key, cheese_volume, centre_pan);
  return cheese_voice::handle > 0 ? 1 : 0;
}

int32_t play_ui_cue() {
  if (app::audio::available == 0 || sound_loaded(ui_sound_key) == 0) return 0;
  return play_sound(ui_sound_key, ui_volume, centre_pan) > 0 ? 1 : 0;
}

int32_t art_finished() { return app::render::asset_stage == art_stage_finished ? 1 : 0; }

}  // namespace

void reset_progress(int32_t progress) {
  for (const char* field :
       {".total_count", ".loaded_count", ".failed_count", ".in_progress_count", ".percent", ".displayed_percent"}) {
    store_field_i32(progress, field, 0);
  }
}

// Counts are widened so that no sum or product of restored values overflows.
void update_progress(int32_t progress, int32_t total, int32_t loaded, int32_t failed) {
  total = std::max(total, 0);
  loaded = std::max(loaded, 0);
  failed = std::max(failed, 0);
  store_field_i32(progress, ".total_count", total);
  store_field_i32(progress, ".loaded_count", loaded);
  store_field_i32(progress, ".failed_count", failed);
  // Done is capped at total, so in-progress never goes negative and percent never exceeds 100:
  // total 3, loaded 2, failed 2 gives done 3, in-progress 0.
  const int64_t done = std::min<int64_t>(int64_t{loaded} + failed, total);
  store_field_i32(progress, ".in_progress_count", static_cast<int32_t>(total - done));
  // Integer division truncates: done 2 of total 3 gives 66.
  const int32_t percent = total == 0 ? 0 : static_cast<int32_t>(done * 100 / total);
  store_field_i32(progress, ".percent", percent);
  const int32_t displayed = load_field_i32(progress, ".displayed_percent");
  // Rising from 0 to 100 takes 100 updates; a drop, such as a restart to 0, applies at once.
  if (percent > displayed) {
    store_field_i32(progress, ".displayed_percent", displayed + 1);
  } else if (percent < displayed) {
    store_field_i32(progress, ".displayed_percent", percent);
  }
}

void restart_progress(int32_t progress, int32_t total) {
  reset_progress(progress);
  update_progress(progress, total, 0, 0);
}

int32_t progress_complete(int32_t progress) {
  const int32_t total = load_field_i32(progress, ".total_count");
  const int64_t done = int64_t{load_field_i32(progress, ".loaded_count")} + load_field_i32(progress, ".failed_count");
  // An empty load (total 0) counts as complete.
  return total == 0 || done >= total ? 1 : 0;
}

int32_t progress_all_loaded(int32_t progress) {
  return progress_complete(progress) != 0 && load_field_i32(progress, ".failed_count") == 0 ? 1 : 0;
}

void set_art_progress(int32_t settled, int32_t stage) {
  // Failures are clamped into 0..settled so the loaded count is never negative: settled 5 with
  // failed_count 7 gives failed 5, loaded 0.
  const int32_t failed = std::min(std::max(app::render::progress::failed_count, 0), std::max(settled, 0));
  update_progress(art_progress_key, art_item_count, wrapping_sub(settled, failed), failed);
  app::render::asset_stage = stage;
}

void reset_audio_loading() {
  app::audio::available = 0;
  app::audio::started = 0;
  restart_progress(audio_progress_key, audio_item_count);
  app::audio::loading_started = 0;
}

void audio_loading_step() {
  // Does nothing until content loading has started, and stops measuring once every sound has
  // settled.
  if (progress_complete(audio_progress_key) != 0 || app::loading::content_started == 0) return;
  if (app::audio::loading_started == 0) begin_audio_loading();
  measure_audio_loading();
}

void update_audio() { refresh_audio_stream(audio_stream_key); }

int32_t play_sound_event(int32_t cue) {
  switch (cue) {
    case sound_event_start:
      return play_start_cue();
    case sound_event_cheese:
      return play_cheese_cue();
    case sound_event_ui:
      return play_ui_cue();
    // Any other cue, sound_event_move included, plays nothing.
    default:
      return 0;
  }
}

int32_t content_loading_failed() {
  const bool art_complete = art_finished() != 0 && progress_complete(art_progress_key) != 0;
  // Text completeness is gated on the art stage, not on the font flag that content_loading_ready
  // uses.
  const bool text_complete = art_finished() != 0 && progress_complete(text_progress_key) != 0;
  const bool audio_complete = app::audio::loading_started != 0 && progress_complete(audio_progress_key) != 0;
  // While any load is still pending the verdict is 0, so a failure is reported only after all
  // three have finished.
  if (!art_complete || !text_complete || !audio_complete) return 0;
  const bool all_loaded = progress_all_loaded(art_progress_key) != 0 && progress_all_loaded(text_progress_key) != 0 &&
                          progress_all_loaded(audio_progress_key) != 0;
  return all_loaded ? 0 : 1;
}

int32_t content_loading_ready() {
  const bool audio_ready = app::audio::loading_started != 0 && progress_all_loaded(audio_progress_key) != 0;
  const bool art_ready = art_finished() != 0 && progress_all_loaded(art_progress_key) != 0;
  const bool text_ready = app::fonts::text_runs_loaded != 0 && progress_all_loaded(text_progress_key) != 0;
  return audio_ready && art_ready && text_ready ? 1 : 0;
}

}  // namespace quillfen
