// A bot that plays Brickfall as a player would, through the game's own keys:
// Space to serve and to go on to the next board, the arrow keys to bring the
// paddle to where the falling ball will meet it, a little off its middle so
// that the ball rises toward the lowest standing brick.
#pragma once

#include <cstdint>
#include <string>

#include "vexlor_game_companion.h"

namespace brickfall_companion {

struct Bot {
  int32_t boards_wanted = 1;
  // Frames without a brick broken, or a change of phase, before it gives up.
  int64_t stall_frames = 20000;
  // Frames it lets the serve screen show before it serves.
  int32_t serve_wait = 20;
  // Frames it looks at the last screen before it calls the game played.
  int32_t dwell_frames = 60;
  // Frames without a brick broken after which it aims at another brick.
  int64_t turn_frames = 600;

  int32_t boards_cleared = 0;
  int32_t last_phase = -1;
  int32_t last_standing = -1;
  int64_t progress_frame = 0;
  int32_t held_arrow = 0;  // the scancode held, 0 for none
  bool space_held = false;
  bool finished = false;  // it cleared the boards it was asked for, or the game is over
  std::string failure;    // why it gave up, empty while it plays
};

// Holds the keys for the next frame, from the state after the last one.
void autoplay_step(Bot& bot, int64_t frame, const VexlorCompanionHostV1& host);

// Where a ball at (x, y) moving by (vx, vy) a tick, vy above 0, reaches the
// paddle, off the side walls on the way.
float landing_x(float x, float y, float vx, float vy);

// Where the paddle's middle should meet a ball coming down at landing so
// that it leaves toward (target_x, target_y).
float paddle_aim(float landing, float target_x, float target_y);

}  // namespace brickfall_companion
