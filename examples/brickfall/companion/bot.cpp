#include "bot.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../field.hpp"
#include "reading.hpp"
#include "vexlor_host_frame.h"

namespace brickfall_companion {

namespace {

using namespace brickfall;

// The paddle is close enough to its mark within this many field units, and
// near enough to be nudged rather than run within the other.
constexpr float dead_band = 1.0f;
constexpr float nudge_band = 12.0f;
// The steepest departure it aims for, as a share of the ball's speed.
constexpr float aim_share = 0.7f;

void hold_arrow(Bot& bot, const VexlorCompanionHostV1& host, int32_t arrow) {
  if (bot.held_arrow == arrow) return;
  if (bot.held_arrow != 0) host.set_key(bot.held_arrow, 0);
  if (arrow != 0) host.set_key(arrow, 1);
  bot.held_arrow = arrow;
}

// Space goes down on one frame and up on the next: the game acts on a press.
void press_space(Bot& bot, const VexlorCompanionHostV1& host) {
  bot.space_held = !bot.space_held;
  host.set_key(VEXLOR_KEY_SPACE, bot.space_held ? 1 : 0);
}

void release_space(Bot& bot, const VexlorCompanionHostV1& host) {
  if (bot.space_held) press_space(bot, host);
}

// The brick to aim for: the lowest standing one nearest to x, or, once the
// ball has missed for a while (turn above 0), each standing brick in turn,
// so that no bounce pattern repeats for ever. False when none stands.
bool pick_target(const VexlorCompanionHostV1& host, float x, int64_t turn, Rect& target) {
  std::vector<int32_t> standing;
  for (int32_t brick = brick_count - 1; brick >= 0; --brick)
    if (brick_standing(host, brick)) standing.push_back(brick);
  if (standing.empty()) return false;
  const auto nearer = [x](int32_t a, int32_t b) {
    const Rect ra = brick_rect(a);
    const Rect rb = brick_rect(b);
    if (ra.y != rb.y) return ra.y > rb.y;
    return std::fabs(ra.x + ra.width / 2 - x) < std::fabs(rb.x + rb.width / 2 - x);
  };
  std::sort(standing.begin(), standing.end(), nearer);
  target = brick_rect(standing[static_cast<size_t>(turn % static_cast<int64_t>(standing.size()))]);
  return true;
}

// Where the paddle's middle should be for the ball as it moves now.
float paddle_mark(const Bot& bot, const GameReading& game, const VexlorCompanionHostV1& host, int64_t frame) {
  // On the way up, stay under the ball.
  if (game.ball_vy <= 0.0f) return game.ball_x;
  const float landing = landing_x(game.ball_x, game.ball_y, game.ball_vx, game.ball_vy);
  Rect target{};
  if (!pick_target(host, landing, (frame - bot.progress_frame) / bot.turn_frames, target)) return landing;
  // The ball's middle touches the brick's underside one radius below it.
  return paddle_aim(landing, target.x + target.width / 2, target.y + target.height + ball_radius);
}

// Far from its mark the paddle is held on its way; near it, nudged a tap at
// a time (a key down for one frame and up the next).
void steer(Bot& bot, const GameReading& game, const VexlorCompanionHostV1& host, int64_t frame) {
  const float off = paddle_mark(bot, game, host, frame) - game.paddle_x;
  const int32_t arrow = off > dead_band ? VEXLOR_KEY_RIGHT : off < -dead_band ? VEXLOR_KEY_LEFT : 0;
  const bool tapping = std::fabs(off) < nudge_band && bot.held_arrow != 0;
  hold_arrow(bot, host, tapping ? 0 : arrow);
}

void note_progress(Bot& bot, const GameReading& game, int64_t frame) {
  if (game.phase == phase_cleared && bot.last_phase != phase_cleared) ++bot.boards_cleared;
  if (game.phase != bot.last_phase || game.bricks_standing != bot.last_standing) bot.progress_frame = frame;
  bot.last_phase = game.phase;
  bot.last_standing = game.bricks_standing;
  if (frame - bot.progress_frame > bot.stall_frames)
    bot.failure = "no brick broken in " + std::to_string(bot.stall_frames) + " frames";
}

}  // namespace

float landing_x(float x, float y, float vx, float vy) {
  const float ticks = (paddle_top - ball_radius - y) / vy;
  // The walls mirror the path: fold the straight path back into the room the
  // ball's middle has between them.
  const float room = field_width - 2 * ball_radius;
  const float folded = std::fmod(std::fabs(x - ball_radius + vx * ticks), 2 * room);
  return ball_radius + (folded > room ? 2 * room - folded : folded);
}

float paddle_aim(float landing, float target_x, float target_y) {
  const float slope = (target_x - landing) / (paddle_top - ball_radius - target_y);
  const float share = std::clamp(slope / std::sqrt(1 + slope * slope), -aim_share, aim_share);
  return landing - share * (paddle_width / 2 + ball_radius) / steepest_share;
}

void autoplay_step(Bot& bot, int64_t frame, const VexlorCompanionHostV1& host) {
  const GameReading game = read_game(host);
  note_progress(bot, game, frame);
  if (!bot.failure.empty()) return;
  switch (game.phase) {
    case phase_serve:
      hold_arrow(bot, host, 0);
      if (game.phase_ticks >= bot.serve_wait) press_space(bot, host);
      break;
    case phase_play:
      release_space(bot, host);
      steer(bot, game, host, frame);
      break;
    case phase_cleared:
      hold_arrow(bot, host, 0);
      if (bot.boards_cleared < bot.boards_wanted)
        press_space(bot, host);
      else
        bot.finished = game.phase_ticks >= bot.dwell_frames;
      break;
    default:  // the game is over
      hold_arrow(bot, host, 0);
      bot.finished = game.phase_ticks >= bot.dwell_frames;
      break;
  }
}

}  // namespace brickfall_companion
