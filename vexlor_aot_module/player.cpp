/*
 * Moves the player one cell per accepted input intent, gated by a cooldown, by level completion
 * and by the camera stage. Each intent is evaluated into the shared movement outcome.
 * apply_movement_outcome checks that outcome against the current player state and re-evaluates it,
 * then commit_move updates the cell, the counters and the view's glide target.
 */
#include "player.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "camera.hpp"
#include "input.hpp"
#include "layout.hpp"
#include "movement_outcome.hpp"
#include "player_view.hpp"
#include "state_tree.hpp"

namespace quillfen {

namespace {

namespace player = app::player;
namespace outcome = app::movement_outcome;

// The stored outcome is used only if it was accepted for the player's current cell and the current
// maze revision, and only while the player can still move.
bool outcome_still_applies() {
  return outcome::accepted == 1 && outcome::direction != 0 && outcome::source_cell == player::cell &&
         outcome::topology_revision == app::maze::revision && player::cooldown == 0 && player::completed == 0 &&
         app::maze::ready == 1;
}

void commit_move(int32_t next_cell, int32_t direction, int32_t reached_goal) {
  player::cell = next_cell;
  player::moves = wrapping_add(player::moves, 1);
  // Because update_player decrements the cooldown before it processes intents, a cooldown of N
  // allows the next move exactly N ticks later.
  player::cooldown = player_move_cooldown_ticks;
  player::completed = reached_goal;
  start_player_view_move(next_cell, direction);
}

}  // namespace

void reset_player() {
  compute_layout();
  player::cell = 0;
  player::cooldown = 0;
  player::moves = 0;
  player::completed = 0;
  reset_player_view();
  release_pointer();
  fit_camera(camera_key, app::maze::width, app::maze::height);
  app::camera::stage = camera_stage_normal;
  app::camera::stage_ticks = 0;
  app::camera::needs_neutral = 0;
}

bool apply_movement_outcome() {
  const int32_t index = outcome::intent_index;
  // The intent slot is marked used before any check, so an intent that is rejected is not tried
  // again.
  if (index >= 0 && index < intent_slot_count) app::input::intents::valid.set(index, 0);
  if (!outcome_still_applies()) return false;
  const int32_t next_cell = outcome::next_cell;
  const int32_t direction = outcome::direction;
  const int32_t reached_goal = outcome::reached_goal;
  // The verdict must not have changed since the intent was evaluated.
  evaluate_move(direction);
  if (outcome::accepted != 1 || outcome::next_cell != next_cell || outcome::reached_goal != reached_goal) {
    return false;
  }
  commit_move(next_cell, direction, reached_goal);
  return true;
}

void process_intents() {
  const int32_t count = std::clamp(app::input::intent_count, 0, intent_slot_count);
  bool moved = false;
  // At most one move happens per tick: the loop stops after the first committed move, and the
  // remaining intents are cleared.
  for (int32_t i = 0; i < count && !moved; ++i) {
    evaluate_intent(i);
    if (outcome::accepted == 1) moved = apply_movement_outcome();
  }
  clear_intents();
}

void update_player() {
  // While the camera stage reports nonzero, input is dropped and nothing else updates, including
  // the cooldown and the glide.
  if (update_camera_stage(camera_key) != 0) {
    clear_intents();
    return;
  }
  if (player::cooldown > 0) player::cooldown -= 1;
  // The position before gliding gives the per-tick displacement that drives the animation.
  const float before_x = app::player_view::x;
  const float before_y = app::player_view::y;
  glide_player_view();
  animate_player_view(before_x, before_y);
  if (player::cooldown == 0 && player::completed == 0) {
    process_intents();
  } else {
    clear_intents();
  }
}

}  // namespace quillfen
