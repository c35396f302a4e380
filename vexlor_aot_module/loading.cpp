/*
 * Runs one loading attempt. reset_loading clears every loading record, the text and art progress
 * and the sprite ready flags, and it advances the attempt counter. resolve_loading is then called
 * until it ends the phase. It checks failure before success, so a time-out or a content failure
 * wins even when the maze and content are also ready. Waiting ticks count only after the loading
 * screen was presented, and a tick that reaches the limit fails the load.
 */
#include "loading.hpp"

#include <cstdint>

#include "game_kit.hpp"
#include "audio.hpp"
#include "camera.hpp"
#include "flow.hpp"
#include "fonts.hpp"
#include "maze_wall_cache.hpp"
#include "player.hpp"
#include "state_tree.hpp"
#include "ui.hpp"

namespace quillfen {

namespace {

namespace loading = app::loading;

// With these flags at 0, the maze view draws its plain fallback shapes for the cheese and the
// mouse until the art marks each sprite ready again.
void clear_sprite_ready_flags() {
  namespace render = app::render;
  render::general_background_ready = 0;
  render::maze_surface_ready = 0;
  render::player_sprite_ready = 0;
  render::mouse_idle_frame_0_ready = 0;
  render::mouse_idle_frame_1_ready = 0;
  render::mouse_scurry_frame_0_ready = 0;
  render::mouse_scurry_frame_1_ready = 0;
  render::cheese_goal_ready = 0;
}

// The phase switches to play first, then the player is reset, the camera intro starts on
// camera_key and the start sound plays.
void begin_play() {
  app::flow::phase = flow_phase_play;
  reset_player();
  start_camera_intro(camera_key);
  play_sound_event(sound_event_start);
}

}  // namespace

void reset_loading() {
  configure_labels(label_target_live);
  app::fonts::transition::failed = 0;
  app::fonts::transition::ready = 0;
  clear_sprite_ready_flags();
  loading::frame_submitted = 0;
  loading::submitted_tick = -1;
  loading::content_started = 0;
  loading::admission_count = 0;
  loading::wait_ticks = 0;
  // The counter wraps instead of overflowing, so it changes on every call to reset_loading.
  loading::attempt = wrapping_add(loading::attempt, 1);
  loading::timed_out = 0;
  loading::failed = 0;
  restart_progress(text_progress_key, text_item_count);
  app::fonts::text_runs_loaded = 0;
  app::render::asset_stage = asset_stage_not_started;
  restart_progress(art_progress_key, art_item_count);
}

void resolve_loading() {
  if (loading_failed() == 1) {
    app::flow::phase = flow_phase_loading_failed;
  } else if (loading_succeeded() == 1) {
    begin_play();
  } else {
    // The failure check is repeated after the tick is counted, so the tick that reaches the
    // time-out ends the phase in this same call rather than the next one.
    count_loading_wait();
    if (loading_failed() == 1) app::flow::phase = flow_phase_loading_failed;
  }
}

// This check has a side effect: it latches app::loading::failed to 1, and only reset_loading sets
// it back to 0.
int32_t loading_failed() {
  if (loading::timed_out != 0 || content_loading_failed() == 1) {
    loading::failed = 1;
    return 1;
  }
  return 0;
}

int32_t loading_succeeded() {
  return loading_failed() == 0 && app::maze::ready == 1 && wall_cache_is_current() == 1 && content_loading_ready() == 1
             ? 1
             : 0;
}

void count_loading_wait() {
  // The wait is not counted before the loading screen is shown or once the load has already failed
  // or timed out, so the time-out fires at most once per attempt.
  if (loading_screen_presented() == 0 || loading::failed != 0 || loading::timed_out != 0) return;
  loading::wait_ticks = wrapping_add(loading::wait_ticks, 1);
  // With loading_timeout_ticks at 600, the tick that raises wait_ticks from 599 to 600 sets both
  // timed_out and failed.
  if (loading::wait_ticks > loading_timeout_ticks - 1) {
    loading::timed_out = 1;
    loading::failed = 1;
  }
}

}  // namespace quillfen
