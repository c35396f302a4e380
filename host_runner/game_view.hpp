// The parts of the live game state the host looks at (the flow, the level,
// the player, the camera and the maze), read by key through the module's
// registry.
#pragma once

#include <cstdint>

#include "module_host.hpp"

namespace quillfen_host {

enum GamePhase : int32_t { phase_loading = 0, phase_loading_failed = 1, phase_play = 2, phase_picker = 3 };

inline constexpr int32_t tier_count = 4;

struct GameView {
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

GameView read_game_view(const ModuleEntries& entries);

// The wall word of a cell of the live maze (wall bits 1 N, 2 E, 4 S, 8 W).
int32_t live_wall(const ModuleEntries& entries, const GameView& view, int32_t cell);

int32_t read_phase(const ModuleEntries& entries);

// "loading", "loading failed", "play", "level complete", "play menu", "picker".
const char* screen_name(const GameView& view);
// "EASY" .. "INSANE".
const char* tier_name(int32_t tier);

}  // namespace quillfen_host
