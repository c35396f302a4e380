// The live game as its companion sees it: read by key through the host's
// view of the module's registry after a frame.
#pragma once

#include <cstdint>

#include "vexlor_game_companion.h"

namespace brickfall_companion {

struct GameReading {
  int32_t phase;  // a brickfall::Phase
  int32_t phase_ticks;
  int32_t score;
  int32_t lives;
  int32_t board;
  int32_t bricks_standing;
  float ball_x;
  float ball_y;
  float ball_vx;
  float ball_vy;
  float paddle_x;
};

GameReading read_game(const VexlorCompanionHostV1& host);

bool brick_standing(const VexlorCompanionHostV1& host, int32_t brick);

// "serve", "play", "board cleared", "game over".
const char* screen_name(int32_t phase);

}  // namespace brickfall_companion
