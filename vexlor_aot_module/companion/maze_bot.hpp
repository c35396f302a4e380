// A bot that plays as a player would, through the game's own keys only: it
// reads the live maze through the registry, holds the arrow key toward the
// next cell of a shortest path to the cheese, presses Enter on the
// completion screen and a digit key in the picker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maze_reading.hpp"
#include "vexlor_game_companion.h"

namespace maze_companion {

struct Autoplay {
  int32_t levels_wanted = 1;
  // The tier to pick in the picker; -1 picks the next one (after INSANE,
  // EASY again).
  int32_t fixed_tier = -1;
  // Frames the bot allows from the start, or from the last completed level,
  // to the next completion before it gives up.
  int64_t frames_per_level = 20000;
  // Frames the bot looks at the completion screen and the picker before it
  // presses a key.
  int64_t dwell_frames = 60;
  // Failed loads of a level the bot retries before it gives up.
  int32_t load_retries = 2;

  int32_t levels_completed = 0;
  int32_t failed_loads = 0;  // of the level being loaded, in a row
  int32_t held_key = 0;      // the scancode held now, 0 for none
  int64_t screen_started = 0;
  int32_t screen = -1;  // phase, completion and menu of the last frame, packed
  int64_t progress_frame = 0;
  bool finished = false;
  std::string failure;  // why the bot gave up, empty while it plays

  // The last path computed, kept while the player and the maze stay.
  int32_t route_cell = -1;
  int32_t route_revision = -1;
  int32_t route_direction = 0;
  std::vector<int32_t> walls;
};

// Chooses and holds the keys for the next frame, from the state after the
// last one. Call before the frame's host block is taken.
void autoplay_step(Autoplay& bot, int64_t frame, const VexlorCompanionHostV1& host);

// The direction (1 N, 2 E, 3 S, 4 W) of the first step of a shortest path
// from one cell to another over the wall words (bits 1 N, 2 E, 4 S, 8 W), or
// 0 when there is no path or the cells are the same.
int32_t first_step_toward(const std::vector<int32_t>& walls, int32_t width, int32_t height, int32_t from, int32_t to);

}  // namespace maze_companion
