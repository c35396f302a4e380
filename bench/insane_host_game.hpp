// The host runner's frame loop, headless, on the INSANE maze in play, with
// the module given: the game is driven there the way a player gets there,
// the autoplay bot completing the EASY level and picking INSANE in the
// picker; it then walks the maze, and a completed maze goes back to its
// start.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "maze_bot.hpp"
#include "maze_reading.hpp"
#include "frame_stages.hpp"
#include "game_companion.hpp"

namespace insane_host {

using Clock = std::chrono::steady_clock;

inline constexpr int32_t insane = 3;
inline constexpr int32_t game_window_width = 405;  // what the game asks for in main
inline constexpr int32_t game_window_height = 900;
inline constexpr int64_t frames_to_reach_insane = 40000;

struct Game {
  quillfen_host::ModuleHost host;
  quillfen_host::FrameBuffers buffers;
  int32_t applied_request_seq = 0;
  maze_companion::Autoplay bot;
  int64_t frame = 0;
  std::vector<uint8_t> insane_in_play;  // the replay image to go back to
};

// Where one frame's time went: the host block, the module's tick and
// render, the copy of the command frame out of the module, and the
// submission to the graphics runtime with the window request.
struct FrameTimes {
  int64_t host_block_ns;
  int64_t tick_render_ns;
  int64_t copy_ns;
  int64_t present_ns;
};

inline void check(const vexlor::Status& status) {
  if (!status) throw std::runtime_error(status.error());
}

inline FrameTimes run_frame(Game& game) {
  const quillfen_host::ModuleHost& host = game.host;
  maze_companion::autoplay_step(game.bot, game.frame++, quillfen_host::companion_host(host));
  const auto start = Clock::now();
  quillfen_host::take_host_frame(host);
  const auto host_block_done = Clock::now();
  quillfen_host::run_module_tick(host);
  quillfen_host::run_module_render(host);
  const auto rendered = Clock::now();
  const auto copied = quillfen_host::take_command_frame(host, game.buffers);
  const auto copy_done = Clock::now();
  if (copied && *copied && **copied) {
    const auto presented = quillfen_host::present_command_frame(host, game.buffers);
    if (presented) check(*presented);
  }
  quillfen_host::apply_window_request(host, game.applied_request_seq, std::nullopt);
  const auto end = Clock::now();
  const auto ns = [](Clock::duration d) { return std::chrono::nanoseconds(d).count(); };
  return {ns(host_block_done - start), ns(rendered - host_block_done), ns(copy_done - rendered), ns(end - copy_done)};
}

inline maze_companion::MazeReading read_maze(const quillfen_host::ModuleHost& host) {
  return maze_companion::read_maze(quillfen_host::companion_host(host));
}

inline bool insane_in_play(const maze_companion::MazeReading& view) {
  return view.phase == maze_companion::phase_play && view.tier == insane && view.camera_stage == 0 &&
         view.needs_neutral == 0 && view.completed == 0;
}

inline std::unique_ptr<Game> reach_insane(const std::string& module_path) {
  setenv("VEXLOR_HEADLESS", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto game = std::make_unique<Game>();
  game->host.module_path = module_path;
  check(quillfen_host::load_game(game->host));
  check(quillfen_host::open_surface(game->host, quillfen_host::WindowSize{game_window_width, game_window_height},
                                    "Quillfen Maze 3", std::nullopt, std::nullopt));
  // The graphics runtime outlives a game in this process: no key is held
  // from an earlier one.
  game->host.runtime.headless_clear_safe_area();
  for (int32_t scancode = 0; scancode < 512; ++scancode) game->host.runtime.headless_set_key(scancode, 0);
  quillfen_host::run_module_main(game->host);
  game->bot.levels_wanted = 1000000;
  game->bot.fixed_tier = insane;
  while (!insane_in_play(read_maze(game->host))) {
    if (game->frame > frames_to_reach_insane || !game->bot.failure.empty())
      throw std::runtime_error("the bot did not reach the INSANE maze: " + game->bot.failure);
    run_frame(*game);
  }
  auto image = quillfen_host::write_replay_image(game->host.entries);
  if (!image) throw std::runtime_error(image.error());
  game->insane_in_play = std::move(*image);
  return game;
}

// A completed maze goes back to the start of the INSANE maze.
inline void keep_in_play(Game& game) {
  if (read_maze(game.host).completed != 0)
    check(quillfen_host::restore_replay_image(game.host.entries, game.insane_in_play));
}

}  // namespace insane_host
