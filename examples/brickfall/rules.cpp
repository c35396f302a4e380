// The game: a serve from the paddle, the ball bouncing off the walls, the
// paddle and the bricks, a life lost when it falls out, a new board when the
// wall is down.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "brickfall.hpp"
#include "state_tree.hpp"

namespace brickfall {

namespace {

namespace ball = app::ball;
namespace bricks = app::bricks;

static_assert(brick_count == decltype(bricks::alive)::capacity, "the wall fills the bricks collection");

constexpr int32_t starting_lives = 3;
// Held arrow keys speed the paddle up, so that a tap nudges it and a hold
// crosses the field in about a second.
constexpr float paddle_nudge = 2.0f;
constexpr float paddle_key_speed = 10.0f;
constexpr int32_t longest_run = 60;
constexpr float paddle_pointer_speed = 20.0f;  // toward the pointer, so a far tap glides rather than jumps
constexpr float first_speed = 5.0f;
constexpr float speed_per_board = 0.6f;
constexpr float speed_per_break = 0.03f;
constexpr float top_speed = 9.0f;
// The ball moves in steps shorter than its radius, so it never passes a brick.
constexpr float step_length = 3.0f;
constexpr int32_t most_steps = 16;
// The sideways share of the speed at a serve.
constexpr float serve_share = 0.45f;

struct Intent {
  float move;  // -1 left, 1 right, 0 neither
  bool pointer_held;
  float pointer_x;  // field units
  bool action;      // serve, next board, play again
  bool restart;
};

// True on the tick the key goes down; was_down keeps it for the next tick.
bool pressed(int32_t scancode, int32_t& was_down) {
  const bool held = key_held(scancode);
  const bool down_now = held && was_down == 0;
  was_down = held ? 1 : 0;
  return down_now;
}

Intent read_intent() {
  const bool left = key_held(VEXLOR_KEY_LEFT) || key_held(VEXLOR_KEY_A);
  const bool right = key_held(VEXLOR_KEY_RIGHT) || key_held(VEXLOR_KEY_D);
  const Pointer touch = pointer(0);
  const float scale = app::view::scale > 0.0f ? app::view::scale : 1.0f;
  return {static_cast<float>(right) - static_cast<float>(left), touch.is_down,
          (touch.x - app::view::origin_x) / scale,
          pressed(VEXLOR_KEY_SPACE, app::input::launch_down) || touch.went_down,
          pressed(VEXLOR_KEY_R, app::input::restart_down)};
}

void set_phase(Phase phase) {
  app::phase = phase;
  app::phase_ticks = 0;
}

// The run of ticks the arrow key of this move has been held, this one included.
int32_t next_run(int32_t run, float move) {
  const int32_t held = std::clamp(run, -longest_run, longest_run);
  if (move > 0.0f) return held > 0 ? std::min(held + 1, longest_run) : 1;
  if (move < 0.0f) return held < 0 ? std::max(held - 1, -longest_run) : -1;
  return 0;
}

void move_paddle(const Intent& intent) {
  namespace paddle = app::paddle;
  paddle::run = intent.pointer_held ? 0 : next_run(paddle::run, intent.move);
  const float key_move = std::min(paddle_nudge * static_cast<float>(std::abs(paddle::run)), paddle_key_speed);
  const float moved =
      intent.pointer_held ? paddle::x + within(intent.pointer_x - paddle::x, -paddle_pointer_speed, paddle_pointer_speed)
                          : paddle::x + intent.move * key_move;
  paddle::x = within(moved, paddle_width / 2, field_width - paddle_width / 2);
}

void hold_ball_on_paddle() {
  ball::x = app::paddle::x;
  ball::y = paddle_top - ball_radius;
  ball::vx = 0.0f;
  ball::vy = 0.0f;
}

// Sends the ball upward at its speed, the given share of it sideways.
void send_up(float share) {
  ball::vx = ball::speed * share;
  ball::vy = -std::sqrt(std::max(ball::speed * ball::speed - ball::vx * ball::vx, 0.0f));
}

void serve() {
  set_phase(phase_serve);
  hold_ball_on_paddle();
}

void launch() {
  send_up(app::paddle::x < field_width / 2 ? serve_share : -serve_share);
  set_phase(phase_play);
  play_sound(sound_paddle, ball::x);
}

void build_wall(int32_t board) {
  // The top row takes two hits; from the second board two rows do, from the
  // third three.
  const int32_t tough_rows = 1 + std::clamp(board, 0, 2);
  for (int32_t brick = 0; brick < brick_count; ++brick) {
    const int32_t row = brick / brick_columns;
    bricks::alive.set(brick, 1);
    bricks::hits.set(brick, row < tough_rows ? 2 : 1);
    bricks::colour.set(brick, row);
    bricks::glow.set(brick, 0);
  }
  app::bricks_length = brick_count;
}

void start_board(int32_t board) {
  app::board = board;
  build_wall(board);
  ball::speed = std::min(first_speed + speed_per_board * static_cast<float>(std::clamp(board, 0, 100)), top_speed);
  serve();
}

int32_t bricks_standing() {
  int32_t standing = 0;
  for (int32_t brick = 0; brick < brick_count; ++brick) standing += bricks::alive.get(brick) != 0 ? 1 : 0;
  return standing;
}

// The board cleared or the game over.
void finish(Phase phase) {
  app::best = std::max(app::best, app::score);
  set_phase(phase);
}

void hit_brick(int32_t brick) {
  bricks::glow.set(brick, glow_ticks);
  const int32_t hits = wrapping_sub(bricks::hits.get(brick), 1);
  bricks::hits.set(brick, hits);
  if (hits > 0) {
    play_sound(sound_wall, ball::x);
    return;
  }
  bricks::alive.set(brick, 0);
  // Higher rows are worth more.
  app::score = wrapping_add(app::score, (brick_rows - brick / brick_columns) * 10);
  ball::speed = std::min(ball::speed + speed_per_break, top_speed);
  if (bricks_standing() > 0) {
    play_sound(sound_brick, ball::x);
    return;
  }
  finish(phase_cleared);
  play_sound(sound_clear, ball::x);
}

bool overlaps(const Rect& r) {
  return ball::x + ball_radius > r.x && ball::x - ball_radius < r.x + r.width && ball::y + ball_radius > r.y &&
         ball::y - ball_radius < r.y + r.height;
}

// The first standing brick the ball overlaps, or -1.
int32_t brick_touched() {
  for (int32_t brick = 0; brick < brick_count; ++brick)
    if (bricks::alive.get(brick) != 0 && overlaps(brick_rect(brick))) return brick;
  return -1;
}

bool on_paddle() {
  const float bottom = ball::y + ball_radius;
  return bottom >= paddle_top && bottom <= paddle_top + paddle_height &&
         std::fabs(ball::x - app::paddle::x) <= paddle_width / 2 + ball_radius;
}

// Where the ball meets the paddle decides where it goes: the further out,
// the steeper to that side.
void bounce_off_paddle() {
  // Back along its path to where it met the paddle.
  const float overshoot = ball::y + ball_radius - paddle_top;
  ball::x = within(ball::x - ball::vx / ball::vy * overshoot, ball_radius, field_width - ball_radius);
  ball::y = paddle_top - ball_radius;
  const float share = steepest_share * (ball::x - app::paddle::x) / (paddle_width / 2 + ball_radius);
  send_up(std::fabs(share) >= flattest_share ? share : std::copysign(flattest_share, share));
  play_sound(sound_paddle, ball::x);
}

// The ball moves along one axis at a time, so a bounce reverses the axis it
// met the brick or wall on. Off a wall it goes on mirrored, as if it had
// turned where it met the wall.
void step_across(float dx) {
  constexpr float left = ball_radius;
  constexpr float right = field_width - ball_radius;
  ball::x += dx;
  if (ball::x < left || ball::x > right) {
    const bool left_wall = ball::x < left;
    ball::x = within(left_wall ? 2 * left - ball::x : 2 * right - ball::x, left, right);
    ball::vx = left_wall ? std::fabs(ball::vx) : -std::fabs(ball::vx);
    play_sound(sound_wall, ball::x);
    return;
  }
  const int32_t brick = brick_touched();
  if (brick < 0) return;
  ball::x -= dx;
  ball::vx = -ball::vx;
  hit_brick(brick);
}

void step_down(float dy) {
  constexpr float top = wall_top + ball_radius;
  ball::y += dy;
  if (ball::y < top) {
    ball::y = within(2 * top - ball::y, top, field_height);
    ball::vy = std::fabs(ball::vy);
    play_sound(sound_wall, ball::x);
    return;
  }
  if (ball::vy > 0.0f && on_paddle()) {
    bounce_off_paddle();
    return;
  }
  const int32_t brick = brick_touched();
  if (brick < 0) return;
  ball::y -= dy;
  ball::vy = -ball::vy;
  hit_brick(brick);
}

void lose_ball() {
  app::lives = wrapping_sub(app::lives, 1);
  play_sound(sound_lose, ball::x);
  if (app::lives > 0)
    serve();
  else
    finish(phase_over);
}

void move_ball() {
  const float reach = std::max(std::fabs(ball::vx), std::fabs(ball::vy));
  const int32_t steps = std::clamp(truncate_to_i32(reach / step_length) + 1, 1, most_steps);
  for (int32_t step = 0; step < steps && app::phase == phase_play; ++step) {
    step_across(ball::vx / static_cast<float>(steps));
    step_down(ball::vy / static_cast<float>(steps));
  }
  if (app::phase == phase_play && ball::y - ball_radius > field_height) lose_ball();
}

void fade_glows() {
  for (int32_t brick = 0; brick < brick_count; ++brick) {
    const int32_t glow = bricks::glow.get(brick);
    if (glow > 0) bricks::glow.set(brick, glow - 1);
  }
}

}  // namespace

void new_game() {
  app::score = 0;
  app::lives = starting_lives;
  app::paddle::x = field_width / 2;
  app::paddle::run = 0;
  start_board(0);
}

void step_game() {
  const Intent intent = read_intent();
  app::phase_ticks = wrapping_add(app::phase_ticks, 1);
  fade_glows();
  if (intent.restart) {
    new_game();
    return;
  }
  move_paddle(intent);
  const bool settled = app::phase_ticks > settle_ticks;
  switch (app::phase) {
    case phase_serve:
      hold_ball_on_paddle();
      if (intent.action) launch();
      break;
    case phase_play:
      move_ball();
      break;
    case phase_cleared:
      if (intent.action && settled) start_board(wrapping_add(app::board, 1));
      break;
    default:  // game over, or a phase no code sets
      if (intent.action && settled) new_game();
      break;
  }
}

}  // namespace brickfall
