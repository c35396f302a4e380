/*
 * Drives the game through simulated keys. Each frame autoplay_step reads the maze and tracks
 * screen changes to count completed levels and failed loads. It gives up after too many failed
 * loads or too long without a completion; otherwise it acts by phase. In play it holds the arrow
 * for the first step of a breadth-first shortest path to the goal, cached per mouse cell and maze
 * revision. On the completion screen and in the picker it waits dwell_frames before pressing Enter
 * or a digit key. Every key change goes through hold, which keeps at most one key down and records
 * it in held_key.
 */
#include "maze_bot.hpp"
#include "vexlor_host_frame.h"

#include <deque>

namespace maze_companion {

namespace {

// Arrow keys by direction code 1 N, 2 E, 3 S, 4 W.
constexpr int32_t arrow_keys[5] = {0, VEXLOR_KEY_UP, VEXLOR_KEY_RIGHT, VEXLOR_KEY_DOWN, VEXLOR_KEY_LEFT};
// Indexed by direction 1..4, with 0 unused; y grows downward, so north steps -1.
constexpr int32_t wall_bits[5] = {0, 1, 2, 4, 8};
constexpr int32_t step_x[5] = {0, 0, 1, 0, -1};
constexpr int32_t step_y[5] = {0, -1, 0, 1, 0};

int32_t neighbour(int32_t cell, int32_t direction, int32_t width, int32_t height) {
  // Cells are numbered y * width + x; width must be positive, which first_step_toward checks
  // before any call.
  const int32_t x = cell % width + step_x[direction];
  const int32_t y = cell / width + step_y[direction];
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  return y * width + x;
}

void hold(Autoplay& bot, const VexlorCompanionHostV1& host, int32_t key) {
  // The old key is released before the new one is pressed, so at most one key is down.
  if (bot.held_key == key) return;
  if (bot.held_key != 0) host.set_key(bot.held_key, 0);
  if (key != 0) host.set_key(key, 1);
  bot.held_key = key;
}

// A key that acts on the moment it goes down: pressed on one frame,
// released on the next.
void tap(Autoplay& bot, const VexlorCompanionHostV1& host, int32_t key) {
  // Example: the first frame presses the key, the next finds it held and releases it.
  hold(bot, host, bot.held_key == key ? 0 : key);
}

int32_t screen_of(const MazeReading& view) {
  // Packs phase * 4 + completed * 2 + menu: phase 2, completed with the menu open, gives 11.
  return view.phase * 4 + (view.completed != 0 ? 2 : 0) + (view.modal == 1 ? 1 : 0);
}

int32_t route_direction(Autoplay& bot, const VexlorCompanionHostV1& host, const MazeReading& view) {
  // The alternate-walls flag is folded into the revision, so a wall swap invalidates the cached
  // route.
  const int32_t revision = view.maze_revision * 2 + (view.alternate_walls_active != 0 ? 1 : 0);
  // The cached direction is reused while the mouse cell and revision are unchanged.
  if (bot.route_cell == view.player_cell && bot.route_revision == revision) return bot.route_direction;
  const int32_t cells = view.maze_width * view.maze_height;
  // A non-positive cell count gives an empty wall list.
  bot.walls.assign(static_cast<size_t>(cells > 0 ? cells : 0), 0);
  for (int32_t cell = 0; cell < cells; ++cell) bot.walls[static_cast<size_t>(cell)] = live_wall(host, view, cell);
  bot.route_cell = view.player_cell;
  bot.route_revision = revision;
  bot.route_direction =
      first_step_toward(bot.walls, view.maze_width, view.maze_height, view.player_cell, view.goal_cell);
  return bot.route_direction;
}

void play_maze(Autoplay& bot, int64_t frame, const VexlorCompanionHostV1& host, const MazeReading& view) {
  if (view.modal == 1) return tap(bot, host, VEXLOR_KEY_ESCAPE);
  if (view.completed != 0) {
    const bool looked = frame - bot.screen_started >= bot.dwell_frames;
    // Enter is held, not tapped, once the dwell time has passed.
    return hold(bot, host, looked ? VEXLOR_KEY_ENTER : 0);
  }
  // The camera's intro takes no input, and afterwards waits for all keys to
  // be up before the mouse may move.
  if (view.camera_stage != 0 || view.needs_neutral != 0 || view.maze_ready == 0) return hold(bot, host, 0);
  hold(bot, host, arrow_keys[route_direction(bot, host, view)]);
}

void pick_tier(Autoplay& bot, int64_t frame, const VexlorCompanionHostV1& host, const MazeReading& view) {
  if (frame - bot.screen_started < bot.dwell_frames) return hold(bot, host, 0);
  if (bot.levels_completed >= bot.levels_wanted) {
    bot.finished = true;
    return hold(bot, host, 0);
  }
  // Without a fixed tier the next one is picked: tier 3 wraps to 0.
  const int32_t tier = bot.fixed_tier >= 0 ? bot.fixed_tier : (view.tier + 1) % tier_count;
  // Tier 0 is the 1 key.
  tap(bot, host, VEXLOR_KEY_DIGIT_1 + tier);
}

}  // namespace

int32_t first_step_toward(const std::vector<int32_t>& walls, int32_t width, int32_t height, int32_t from, int32_t to) {
  const int32_t cells = width > 0 && height > 0 ? width * height : 0;
  // No path for an empty maze, a short wall list, cells out of range or the same cell.
  if (static_cast<size_t>(cells) > walls.size() || from < 0 || to < 0 || from >= cells || to >= cells || from == to)
    return 0;
  // Searched from the goal, so the first step is read off at the start.
  std::vector<int32_t> distance(static_cast<size_t>(cells), -1);
  // Distances count steps to the goal, starting from 0 at the goal.
  std::deque<int32_t> queue{to};
  distance[static_cast<size_t>(to)] = 0;
  while (!queue.empty()) {
    const int32_t cell = queue.front();
    queue.pop_front();
    for (int32_t direction = 1; direction <= 4; ++direction) {
      const int32_t next = neighbour(cell, direction, width, height);
      if (next < 0 || (walls[static_cast<size_t>(cell)] & wall_bits[direction]) != 0) continue;
      if (distance[static_cast<size_t>(next)] >= 0) continue;
      distance[static_cast<size_t>(next)] = distance[static_cast<size_t>(cell)] + 1;
      queue.push_back(next);
    }
  }
  const int32_t here = distance[static_cast<size_t>(from)];
  // -1 means the goal cannot be reached from here.
  if (here <= 0) return 0;
  for (int32_t direction = 1; direction <= 4; ++direction) {
    const int32_t next = neighbour(from, direction, width, height);
    if (next < 0 || (walls[static_cast<size_t>(from)] & wall_bits[direction]) != 0) continue;
    // Takes the first open neighbour one step closer, trying N, E, S, W in that order.
    if (distance[static_cast<size_t>(next)] == here - 1) return direction;
  }
  return 0;
}

void autoplay_step(Autoplay& bot, int64_t frame, const VexlorCompanionHostV1& host) {
  if (bot.finished || !bot.failure.empty()) return;
  const MazeReading view = read_maze(host);
  const int32_t screen = screen_of(view);
  // Counters change only on the frame a new screen appears, not on every frame it is shown.
  if (screen != bot.screen) {
    const bool completed_now = view.phase == phase_play && view.completed != 0;
    if (completed_now) bot.levels_completed += 1;
    // A completion restarts the progress window.
    if (completed_now) bot.progress_frame = frame;
    if (view.phase == phase_play) bot.failed_loads = 0;
    // Reaching play clears the failed-load count; each new failed-load screen adds one.
    if (view.phase == phase_loading_failed) bot.failed_loads += 1;
    bot.screen = screen;
    bot.screen_started = frame;
  }
  // With load_retries 2, the third failure in a row ends the run.
  if (bot.failed_loads > bot.load_retries) {
    bot.failure = "the level failed to load " + std::to_string(bot.failed_loads) + " times";
    return hold(bot, host, 0);
  }
  if (frame - bot.progress_frame > bot.frames_per_level) {
    bot.failure = "no level completed within " + std::to_string(bot.frames_per_level) + " frames (the game is on the " +
                  screen_name(view) + " screen)";
    return hold(bot, host, 0);
  }
  switch (view.phase) {
    case phase_loading:
      return hold(bot, host, 0);
    case phase_loading_failed:
      // R is tapped to retry the load.
      return tap(bot, host, VEXLOR_KEY_R);
    case phase_play:
      return play_maze(bot, frame, host, view);
    case phase_picker:
      return pick_tier(bot, frame, host, view);
    default:
      return hold(bot, host, 0);
  }
}

}  // namespace maze_companion
