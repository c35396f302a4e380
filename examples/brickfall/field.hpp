// The field Brickfall is played on, in field units (the view fits the field
// into the window): its walls, the wall of bricks, the paddle and the ball,
// and the phases of a game. The game plays by it and its companion's bot
// aims by it.
#pragma once

#include <cstdint>

namespace brickfall {

inline constexpr float field_width = 480.0f;
inline constexpr float field_height = 640.0f;
inline constexpr float wall_top = 56.0f;  // the score bar is above it

inline constexpr int32_t brick_columns = 8;
inline constexpr int32_t brick_rows = 6;
inline constexpr int32_t brick_count = brick_columns * brick_rows;
inline constexpr float brick_width = 52.0f;
inline constexpr float brick_height = 20.0f;
inline constexpr float brick_gap = 4.0f;
inline constexpr float bricks_left = 18.0f;
inline constexpr float bricks_top = 104.0f;

inline constexpr float paddle_width = 84.0f;
inline constexpr float paddle_height = 16.0f;
inline constexpr float paddle_top = 592.0f;
inline constexpr float ball_radius = 7.0f;
// The sideways share of the ball's speed a bounce off the paddle's very end
// gives; nearer the middle, proportionally less, but never under the
// flattest share, so that no bounce goes straight up and down for ever.
inline constexpr float steepest_share = 0.8f;
inline constexpr float flattest_share = 0.05f;

enum Phase : int32_t { phase_serve = 0, phase_play = 1, phase_cleared = 2, phase_over = 3 };

struct Rect {
  float x, y, width, height;
};

// The place of a brick in the wall, row by row from the top left.
constexpr Rect brick_rect(int32_t brick) {
  const auto column = static_cast<float>(brick % brick_columns);
  const auto row = static_cast<float>(brick / brick_columns);
  return {bricks_left + column * (brick_width + brick_gap), bricks_top + row * (brick_height + brick_gap), brick_width,
          brick_height};
}

}  // namespace brickfall
