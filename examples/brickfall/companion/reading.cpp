/*
 * Reads the live game through the host by the game's own state keys. read_game loads each scalar
 * the bot and the observer use, and counts standing bricks by calling brick_standing once per
 * brick, one i32 array load each. screen_name turns a phase into the label used for the screen
 * name and the status line.
 */
#include "reading.hpp"

#include "../field.hpp"
#include "state_keys.hpp"

namespace brickfall_companion {

namespace keys = state_keys::app;

bool brick_standing(const VexlorCompanionHostV1& host, int32_t brick) {
  return host.i32_array_load(keys::bricks::key, keys::bricks::alive, brick) != 0;
}

GameReading read_game(const VexlorCompanionHostV1& host) {
  GameReading reading{};
  reading.phase = host.i32_load(keys::phase);
  reading.phase_ticks = host.i32_load(keys::phase_ticks);
  reading.score = host.i32_load(keys::score);
  reading.lives = host.i32_load(keys::lives);
  reading.board = host.i32_load(keys::board);
  // Counted afresh on each reading, so a caller comparing counts between frames sees any brick
  // that broke.
  for (int32_t brick = 0; brick < brickfall::brick_count; ++brick)
    reading.bricks_standing += brick_standing(host, brick) ? 1 : 0;
  reading.ball_x = host.f32_load(keys::ball::x);
  reading.ball_y = host.f32_load(keys::ball::y);
  reading.ball_vx = host.f32_load(keys::ball::vx);
  reading.ball_vy = host.f32_load(keys::ball::vy);
  reading.paddle_x = host.f32_load(keys::paddle::x);
  return reading;
}

const char* screen_name(int32_t phase) {
  switch (phase) {
    case brickfall::phase_serve:
      return "serve";
    case brickfall::phase_play:
      return "play";
    case brickfall::phase_cleared:
      return "board cleared";
    case brickfall::phase_over:
      return "game over";
    // Any phase outside the four, which the state may hold, gets this label.
    default:
      return "unknown";
  }
}

}  // namespace brickfall_companion
