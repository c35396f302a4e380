/*
 * Reads the game's state through the module's i32 load entries by registry key and turns the phase
 * and tier numbers into names for the host's output. read_game_view takes each field with its own
 * load, and live_wall relies on a view taken from it to pick which wall array to read.
 */
#include "game_view.hpp"

#include "state_keys.hpp"

namespace quillfen_host {

namespace {

namespace keys = state_keys::app;

}  // namespace

// Every field is loaded on each call; read_phase below loads only the phase when that is all a
// caller needs.
GameView read_game_view(const ModuleEntries& e) {
  GameView view{};
  view.phase = e.i32_load(keys::flow::phase);
  view.modal = e.i32_load(keys::flow::modal);
  view.levels_completed = e.i32_load(keys::level::index);
  view.tier = e.i32_load(keys::level::selected_difficulty);
  view.player_cell = e.i32_load(keys::player::cell);
  view.player_moves = e.i32_load(keys::player::moves);
  view.completed = e.i32_load(keys::player::completed);
  view.camera_stage = e.i32_load(keys::camera::stage);
  view.needs_neutral = e.i32_load(keys::camera::needs_neutral);
  view.maze_ready = e.i32_load(keys::maze::ready);
  view.maze_revision = e.i32_load(keys::maze::revision);
  view.maze_width = e.i32_load(keys::maze::width);
  view.maze_height = e.i32_load(keys::maze::height);
  view.goal_cell = e.i32_load(keys::maze::goal_cell);
  view.alternate_walls_active = e.i32_load(keys::maze::alternate_walls_active);
  return view;
}

int32_t live_wall(const ModuleEntries& e, const GameView& view, int32_t cell) {
  // The view's alternate_walls_active, not a fresh load, picks the array, so a stale view reads
  // whichever array was live when it was taken.
  return e.i32_array_load(view.alternate_walls_active != 0 ? keys::maze::alternate_walls : keys::maze::walls, 0, cell);
}

int32_t read_phase(const ModuleEntries& e) { return e.i32_load(keys::flow::phase); }

const char* screen_name(const GameView& view) {
  switch (view.phase) {
    case phase_loading:
      return "loading";
    case phase_loading_failed:
      return "loading failed";
    case phase_play:
      // Modal 1 wins over completion: a finished level with the menu open reports play menu.
      if (view.modal == 1) return "play menu";
      return view.completed != 0 ? "level complete" : "play";
    case phase_picker:
      return "picker";
    default:
      return "unknown";
  }
}

const char* tier_name(int32_t tier) {
  switch (tier) {
    case 0:
      return "EASY";
    case 1:
      return "MODERATE";
    case 2:
      return "CHALLENGING";
    default:
      // Every value outside 0 to 2, negatives included, is named INSANE.
      return "INSANE";
  }
}

}  // namespace quillfen_host
