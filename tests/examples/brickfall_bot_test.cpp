// Brickfall's bot: where it expects the ball to come down, off the side
// walls, and where it puts the paddle to send the ball at a brick, checked
// against the game's own rule for a bounce off the paddle.
#include <gtest/gtest.h>

#include <cmath>

#include "bot.hpp"
#include "field.hpp"

namespace {

using namespace brickfall;
using brickfall_companion::landing_x;
using brickfall_companion::paddle_aim;

TEST(BrickfallBot, FindsWhereTheBallComesDownOffTheWalls) {
  struct Case {
    const char* what;
    float x, y, vx, vy;
    float landing;
  };
  // The ball's middle reaches the paddle at y 585 and turns at x 7 and 473.
  const Case cases[] = {
      {"straight down", 100, 300, 0, 5, 100},
      {"drifting right", 100, 300, 1, 5, 157},
      {"off the right wall", 400, 300, 4, 5, 318},
      {"off the left wall", 50, 285, -3, 5, 144},
      {"off both walls", 240, 85, 2, 1, 308},
  };
  for (const Case& c : cases) EXPECT_NEAR(landing_x(c.x, c.y, c.vx, c.vy), c.landing, 0.01f) << c.what;
}

// Where a ball bounced off the paddle at `paddle` crosses the height y,
// by the game's rule: the sideways share grows with the distance from the
// paddle's middle.
float crossing(float landing, float paddle, float y) {
  const float share = steepest_share * (landing - paddle) / (paddle_width / 2 + ball_radius);
  return landing + share / std::sqrt(1 - share * share) * (paddle_top - ball_radius - y);
}

TEST(BrickfallBot, PutsThePaddleWhereTheBounceSendsTheBallAtTheTarget) {
  struct Case {
    const char* what;
    float landing, target_x, target_y;
  };
  const Case cases[] = {
      {"straight above", 240, 240, 131},
      {"up and to the left", 300, 100, 131},
      {"up and to the right", 60, 290, 203},
      {"far to the side, high up", 400, 130, 131},
  };
  for (const Case& c : cases) {
    const float paddle = paddle_aim(c.landing, c.target_x, c.target_y);
    EXPECT_LE(std::fabs(paddle - c.landing), paddle_width / 2 + ball_radius) << c.what << ": the paddle meets the ball";
    EXPECT_NEAR(crossing(c.landing, paddle, c.target_y), c.target_x, 0.5f) << c.what;
  }
}

TEST(BrickfallBot, AimsAsSteepAsItDaresAtATargetOutOfReach) {
  const float reach = paddle_width / 2 + ball_radius;
  const float right = paddle_aim(20, 460, 500);
  const float left = paddle_aim(460, 20, 500);
  EXPECT_LT(right, 20.0f) << "the ball leaves to the right off the paddle's left part";
  EXPECT_GT(left, 460.0f);
  EXPECT_NEAR(20 - right, left - 460, 0.01f);
  EXPECT_LT(20 - right, reach * 0.9f) << "short of the paddle's very end";
}

}  // namespace
