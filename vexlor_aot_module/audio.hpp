// The game's sound: loading the three sounds anew for every level, the
// sound cues, and the progress records through which the loading screen and
// the flow follow the art, text and audio loading.
#pragma once

#include <cstdint>

#include "state_keys.hpp"

namespace quillfen {

// Progress records (total_count, loaded_count, failed_count,
// in_progress_count, percent, displayed_percent), by storage key.
inline constexpr int32_t audio_progress_key = state_keys::app::audio::progress::key;
inline constexpr int32_t art_progress_key = state_keys::app::render::progress::key;
inline constexpr int32_t text_progress_key = state_keys::app::fonts::text_progress::key;

inline constexpr int32_t audio_item_count = 3;
inline constexpr int32_t art_item_count = 18;
inline constexpr int32_t text_item_count = 17;
// render.asset_stage once every sprite was requested and the texts prepared.
inline constexpr int32_t art_stage_finished = 5;

inline constexpr int32_t sound_event_move = 0;
inline constexpr int32_t sound_event_start = 1;
inline constexpr int32_t sound_event_cheese = 2;
inline constexpr int32_t sound_event_ui = 3;

void reset_progress(int32_t progress);
// A new load of `total` items: reset, then updated with nothing settled.
void restart_progress(int32_t progress, int32_t total);
// Stores the counts (negative ones as 0) and the percentage done; the
// displayed percentage climbs toward it by one point per update and falls to
// it at once.
void update_progress(int32_t progress, int32_t total, int32_t loaded, int32_t failed);
// 1 when the total is 0 or loaded + failed reaches it.
int32_t progress_complete(int32_t progress);
// 1 when complete without failures.
int32_t progress_all_loaded(int32_t progress);
// The art loader's report: settled of the 18 sprites, the failures counted in
// app::render::progress.failed_count, and the stage it moves to.
void set_art_progress(int32_t settled, int32_t stage);

// At game start and at each level start.
void reset_audio_loading();
// Once per loading tick: issues the three requests on the first admitted
// tick, then measures them.
void audio_loading_step();
// Once per play tick: reads the stream's values.
void update_audio();
// 1 when the cue played a sound.
int32_t play_sound_event(int32_t cue);

// The loading verdicts on the art, text and audio loads (the flow adds its
// time-out and the maze): failed once all three are complete and one of them
// counted a failure; ready once all three loaded everything.
int32_t content_loading_failed();
int32_t content_loading_ready();

}  // namespace quillfen
