/*
 * Each tick, update_flow reads the tick's copy of the host keys and pointers, decides what should
 * happen from the phase and the modal, and returns an action code that run_flow_action then
 * carries out. tick_game chains the two after refitting the camera and texts on a layout change.
 * Shared state lives in the app registry: the phase and modal, the level's counters, and latches
 * in app::input that turn held keys into down edges. Input is ignored while the layout is not
 * normal, but the restart latch is still refreshed, so a key held through that time does not fire
 * afterwards.
 */
#include "flow.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "audio.hpp"
#include "audio_resources.hpp"
#include "camera.hpp"
#include "fonts.hpp"
#include "host.hpp"
#include "input.hpp"
#include "layout.hpp"
#include "level.hpp"
#include "literals.hpp"
#include "loading.hpp"
#include "maze_generation.hpp"
#include "maze_wall_cache.hpp"
#include "player.hpp"
#include "state_tree.hpp"
#include "ui.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

namespace flow = app::flow;
namespace level = app::level;
namespace pointers = app::host::frame::pointers;

// The budget given to each incremental maze-generation and wall-cache step on one tick, so no
// single tick does a whole build.
constexpr int32_t maze_step_budget = 32;

bool key_held(int32_t key) { return app::host::frame::keys.get(key) != 0; }

// Reads a key into its latch; true when it went down since the last check.
bool key_edge(int32_t key, int32_t& latch) {
  const bool held = key_held(key);
  // Only a held key whose latch was 0 makes an edge: a key held for three ticks gives true, false,
  // false, and it must be released before it can fire again.
  const bool edge = held && latch == 0;
  latch = held ? 1 : 0;
  return edge;
}

// Clamped so that a host count outside 0..VEXLOR_HOST_POINTER_SLOTS never indexes past the pointer
// arrays.
int32_t reported_pointer_count() { return std::clamp(app::host::frame::pointer_count, 0, VEXLOR_HOST_POINTER_SLOTS); }

bool pointer_went_down(int32_t slot) { return pointers::went_down.get(slot) != 0; }

// 1 when a reported pointer went down this tick on a point `hit` accepts.
template <typename Hit>
int32_t tapped(Hit hit) {
  const int32_t count = reported_pointer_count();
  for (int32_t slot = 0; slot < count; ++slot) {
    if (pointer_went_down(slot) && hit(pointers::x_logical.get(slot), pointers::y_logical.get(slot)) == 1) return 1;
  }
  return 0;
}

void build_wall_cache_if_stale() {
  // Outside loading, a ready maze whose cache is out of date gets one budgeted step per tick;
  // during loading, update_loading drives the cache itself.
  if (flow::phase != flow_phase_loading && app::maze::ready == 1 && wall_cache_is_current() == 0) {
    build_wall_cache_step(maze_step_budget);
  }
}

int32_t update_loading() {
  const int32_t admitted = admit_loading();
  // Generation begins only on the first tick that loading admits, using the level's seed; the
  // started flag keeps later admitted ticks from beginning it again.
  if (admitted == 1 && flow::maze_generation_started == 0) {
    begin_maze_generation(level::seed, app::maze_generation::width, app::maze_generation::height);
    flow::maze_generation_started = 1;
  }
  // Once generation has begun, it and the wall cache advance on every loading tick, whether or not
  // that tick was admitted.
  if (flow::maze_generation_started == 1) {
    generate_maze_step(maze_step_budget);
    build_wall_cache_step(maze_step_budget);
  }
  // An admitted tick leaves asset loading and its resolve to run_flow_action; any other tick
  // resolves here.
  if (admitted == 1) return flow_action_loading_admitted;
  resolve_loading();
  return flow_action_none;
}

int32_t update_play(bool restart_pressed) {
  update_audio();
  // Play time counts only while the camera is in its normal stage and is not waiting for neutral
  // input.
  if (app::camera::stage == camera_stage_normal && app::camera::needs_neutral == 0) {
    level::elapsed_ticks = wrapping_add(level::elapsed_ticks, 1);
  }
  // Restart is ignored once the level is complete, and it returns before this tick's input moves
  // the mouse.
  if (restart_pressed && app::player::completed == 0) return flow_action_restart;
  // Captured before update_player runs, so a move that completes the level on this tick cannot
  // also count as the tap that continues.
  const bool completion_shown = app::player::completed == 1;
  collect_intents();
  update_player();
  // At most one move sound per tick: if moves go from 4 to 6 in one tick, one sound plays and the
  // counter becomes 6.
  if (app::player::moves > level::last_move_count) {
    play_sound_event(sound_event_move);
    level::last_move_count = app::player::moves;
  }
  // completed stays 1 for the rest of the level, so the flag keeps the cheese sound to a single
  // play.
  if (app::player::completed == 1 && level::cheese_sound_played == 0) {
    play_sound_event(sound_event_cheese);
    level::cheese_sound_played = 1;
  }
  // Continuing unlocks picker choices, preselects the current tier and counts the level before the
  // picker shows.
  if (app::player::completed == 1 && completion_continue_pressed(completion_shown) == 1) {
    level::difficulty_unlocked = 1;
    level::picker_selection = level::selected_difficulty;
    level::index = wrapping_add(level::index, 1);
    flow::phase = flow_phase_picker;
  }
  return flow_action_none;
}

// Until a level has been completed the picker cannot start one, so any answer
// to it (a pick, Enter, an Escape edge) leads back to the level in progress;
// the pick still moves the selection first.
int32_t update_picker() {
  const bool picked = picker_input() == 1;
  if (level::difficulty_unlocked != 0) return picked ? flow_action_picker_choice : flow_action_none;
  // This shares its latch with the play menu's Escape, so one press is seen by only one of the
  // two.
  const bool escape_edge = key_edge(VEXLOR_KEY_ESCAPE, app::input::modal_cancel_key_down);
  return picked || escape_edge || key_held(VEXLOR_KEY_ENTER) ? flow_action_return_to_level : flow_action_none;
}

}  // namespace

void start_game() {
  request_window_size(405, 900);
  start_audio_stream(audio_stream_key, game_sample_rate, game_channels, game_frames_per_buffer);
  reset_loading();
  reset_audio_loading();
  // Every level and input record is zeroed before start_level, so the first level starts with tier
  // 0, empty latches and a reset player.
  level::index = 0;
  level::selected_difficulty = 0;
  level::picker_selection = 0;
  level::difficulty_unlocked = 0;
  app::input::restart_key_down = 0;
  app::input::footer_link_key_down = 0;
  app::input::modal_cancel_key_down = 0;
  release_pointer();
  app::player::cell = 0;
  app::player::moves = 0;
  app::player::cooldown = 0;
  app::player::completed = 0;
  app::schema_version = schema_version;
  start_level(first_level_seed);
}

void tick_game() {
  // A layout change seen while the layout is not normal does not refit anything on this tick.
  if (app::layout::changed == 1 && layout_is_normal() == 1) {
    refit_camera(camera_key);
    relayout_texts();
  }
  run_flow_action(update_flow());
}

int32_t update_flow() {
  // Runs before any early return, so the wall cache keeps advancing while the layout is abnormal
  // or the menu is open.
  build_wall_cache_if_stale();
  const int32_t r = key_held(VEXLOR_KEY_R) ? 1 : 0;
  int32_t& restart_latch = app::input::restart_key_down;
  // Each early return still stores R's state, so an R held through it does not read as a new press
  // later.
  if (layout_is_normal() == 0) {
    restart_latch = r;
    return flow_action_none;
  }
  // While the play menu is open it takes all input; the pointer is released so the tap that
  // answered the menu does not steer the mouse.
  if (flow::phase == flow_phase_play && flow::modal == modal_play_menu) {
    restart_latch = r;
    const int32_t choice = play_menu_input();
    release_pointer();
    if (choice == play_menu_back) return flow_action_back_to_picker;
    if (choice == play_menu_cancel) flow::modal = modal_none;
    return flow_action_none;
  }
  if (open_play_menu_requested() == 1) {
    flow::modal = modal_play_menu;
    restart_latch = r;
    release_pointer();
    return flow_action_none;
  }
  if (footer_link_activated() == 1) {
    restart_latch = r;
    return flow_action_open_footer_link;
  }
  // This is the only place a restart edge is computed; only loading-failed and play use it.
  const bool restart_pressed = r == 1 && restart_latch == 0;
  restart_latch = r;
  switch (flow::phase) {
    case flow_phase_loading:
      return update_loading();
    case flow_phase_loading_failed:
      return restart_pressed ? flow_action_restart : flow_action_none;
    case flow_phase_picker:
      return update_picker();
    case flow_phase_play:
      return update_play(restart_pressed);
    // An unknown phase does nothing.
    default:
      return flow_action_none;
  }
}

// Restart and picker choice reset the text transition before a level starts.
void run_flow_action(int32_t action) {
  switch (action) {
    case flow_action_open_footer_link:
      vexlor_jit_open_external_url(lit::publisher_url);
      return;
    case flow_action_loading_admitted:
      advance_asset_loading();
      audio_loading_step();
      resolve_loading();
      return;
    case flow_action_restart:
      reset_text_transition();
      restart_level();
      return;
    case flow_action_picker_choice:
      reset_text_transition();
      confirm_picker();
      return;
    case flow_action_back_to_picker:
      back_to_picker();
      return;
    case flow_action_return_to_level:
      return_to_level();
      return;
    default:
      return;
  }
}

// The stored seed and tier are reused, so the same maze is built again.
void restart_level() { start_level(level::seed); }

void confirm_picker() {
  // Guards the direct path too: before any level is completed, a picker choice starts nothing.
  if (level::difficulty_unlocked == 0) return;
  level::selected_difficulty = level::picker_selection;
  play_sound_event(sound_event_ui);
  start_level(next_level_seed());
}

void back_to_picker() {
  flow::modal = modal_none;
  // The picker opens with the current tier preselected, not with an earlier unconfirmed pick.
  level::picker_selection = level::selected_difficulty;
  flow::phase = flow_phase_picker;
}

void return_to_level() {
  flow::modal = modal_none;
  level::picker_selection = level::selected_difficulty;
  // The tap that answered the picker must not steer the mouse once play
  // resumes, however long it is held.
  release_pointer();
  flow::phase = flow_phase_play;
}

int32_t footer_link_activated() {
  // The Space edge is read before the layout check, so its latch stays current while input is
  // ignored.
  const bool space_edge = key_edge(VEXLOR_KEY_SPACE, app::input::footer_link_key_down);
  if (layout_is_normal() == 0) return 0;
  if (space_edge) return 1;
  return tapped(hit_footer_link);
}

int32_t open_play_menu_requested() {
  if (flow::phase != flow_phase_play || flow::modal != modal_none || app::player::completed != 0 ||
      layout_is_normal() == 0)
    return 0;
  return tapped(hit_gear_button);
}

int32_t play_menu_input() {
  if (flow::phase != flow_phase_play || flow::modal != modal_play_menu || layout_is_normal() == 0) return 0;
  // Escape wins over any tap made on the same tick.
  if (key_edge(VEXLOR_KEY_ESCAPE, app::input::modal_cancel_key_down)) return play_menu_cancel;
  const int32_t count = reported_pointer_count();
  // The first slot that went down and hits a button decides; where both buttons would accept the
  // same point, back is tested first.
  for (int32_t slot = 0; slot < count; ++slot) {
    if (!pointer_went_down(slot)) continue;
    const float x = pointers::x_logical.get(slot);
    const float y = pointers::y_logical.get(slot);
    if (hit_play_menu_back(x, y) == 1) return play_menu_back;
    if (hit_play_menu_cancel(x, y) == 1) return play_menu_cancel;
  }
  return 0;
}

int32_t picker_input() {
  if (layout_is_normal() == 0) return 0;
  for (int32_t option = 0; option < difficulty_count; ++option) {
    // Digits are tested while held, not as edges: a held digit answers on every tick, and the
    // lowest held digit wins.
    if (key_held(VEXLOR_KEY_DIGIT_1 + option)) {
      level::picker_selection = option;
      return 1;
    }
  }
  const int32_t count = reported_pointer_count();
  for (int32_t slot = 0; slot < count; ++slot) {
    if (!pointer_went_down(slot)) continue;
    // The first slot that went down and lands on any option decides.
    for (int32_t option = 0; option < difficulty_count; ++option) {
      if (hit_picker_option(option, pointers::x_logical.get(slot), pointers::y_logical.get(slot)) == 1) {
        level::picker_selection = option;
        return 1;
      }
    }
  }
  return 0;
}

int32_t completion_continue_pressed(bool taps_count) {
  // Enter counts while it is held, not as an edge, so a held Enter continues immediately.
  if (key_held(VEXLOR_KEY_ENTER)) return 1;
  if (!taps_count) return 0;
  const int32_t count = reported_pointer_count();
  for (int32_t slot = 0; slot < count; ++slot) {
    if (pointer_went_down(slot)) return 1;
  }
  return 0;
}

}  // namespace quillfen
