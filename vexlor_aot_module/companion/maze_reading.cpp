/*
 * Reads the game's state through the host's load calls by the game's own keys. read_maze builds
 * one MazeReading from single i32 loads, and the status line and the bot decide from it. live_wall
 * reads a cell's wall word from whichever wall array is active, so paths follow the walls now in
 * effect. screen_name and tier_name turn a reading or tier into the names shown to the host.
 */
#include "maze_reading.hpp"

#include "state_keys.hpp"

namespace maze_companion {

namespace {

namespace keys = state_keys::app;

}  // namespace

MazeReading read_maze(const VexlorCompanionHostV1& host) {
  const auto load = host.i32_load;
  // Value-initialised, so any field not loaded below is 0.
  MazeReading reading{};
  reading.phase = load(keys::flow::phase);
  reading.modal = load(keys::flow::modal);
  reading.levels_completed = load(keys::level::index);
  reading.tier = load(keys::level::selected_difficulty);
  reading.player_cell = load(keys::player::cell);
  reading.player_moves = load(keys::player::moves);
  reading.completed = load(keys::player::completed);
  reading.camera_stage = load(keys::camera::stage);
  reading.needs_neutral = load(keys::camera::needs_neutral);
  reading.maze_ready = load(keys::maze::ready);
  reading.maze_revision = load(keys::maze::revision);
  reading.maze_width = load(keys::maze::width);
  reading.maze_height = load(keys::maze::height);
  reading.goal_cell = load(keys::maze::goal_cell);
  reading.alternate_walls_active = load(keys::maze::alternate_walls_active);
  return reading;
}

int32_t live_wall(const VexlorCompanionHostV1& host, const MazeReading& reading, int32_t cell) {
  return host.i32_array_load(reading.alternate_walls_active != 0 ? keys::maze::alternate_walls : keys::maze::walls, 0,
                             cell);
}

const char* screen_name(const MazeReading& reading) {
  switch (reading.phase) {
    case phase_loading:
      return "loading";
    case phase_loading_failed:
      return "loading failed";
    case phase_play:
      // Only a menu value of exactly 1 counts as the menu, as in the bot's screen packing.
      if (reading.modal == 1) return "play menu";
      return reading.completed != 0 ? "level complete" : "play";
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
    // Any tier outside 0..2, negative ones included, is named INSANE.
    default:
      return "INSANE";
  }
}

}  // namespace maze_companion
