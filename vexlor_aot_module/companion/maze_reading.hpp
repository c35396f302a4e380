// The parts of the live maze game a host shows or a bot plays by (the flow,
// the level, the player, the camera and the maze), read by key through the
// host's view of the module's registry.
#pragma once

#include <cstdint>

#include "vexlor_game_companion.h"

namespace maze_companion {

enum GamePhase : int32_t { phase_loading = 0, phase_loading_failed = 1, phase_play = 2, phase_picker = 3 };

inline constexpr int32_t tier_count = 4;

struct MazeReading {
  int32_t phase;
  int32_t modal;
  int32_t levels_completed;  // app.level.index
  int32_t tier;
  int32_t player_cell;
  int32_t player_moves;
  int32_t completed;
  int32_t camera_stage;
  int32_t needs_neutral;
  int32_t maze_ready;
  int32_t maze_revision;
  int32_t maze_width;
  int32_t maze_height;
  int32_t goal_cell;
  int32_t alternate_walls_active;
};

MazeReading read_maze(const VexlorCompanionHostV1& host);

// The wall word of a cell of the live maze (wall bits 1 N, 2 E, 4 S, 8 W).
int32_t live_wall(const VexlorCompanionHostV1& host, const MazeReading& reading, int32_t cell);

// "loading", "loading failed", "play", "level complete", "play menu", "picker".
const char* screen_name(const MazeReading& reading);
// "EASY" .. "INSANE".
const char* tier_name(int32_t tier);

}  // namespace maze_companion
