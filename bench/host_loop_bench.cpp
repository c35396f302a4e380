// The host runner's whole frame loop, headless, on the INSANE maze in play:
// the host block, tick, render, the frame copy and the submission to the
// graphics runtime, with the mouse moving. Frames per second, and how each
// frame's time divides between the module (tick, render, copy) and the
// graphics runtime (the host block and the submission), measured in the
// same frames.
//
// The game is driven there the way a player gets there: the autoplay bot
// completes the EASY level and picks INSANE in the picker.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "autoplay.hpp"
#include "frame_loop.hpp"
#include "game_view.hpp"

namespace {

using namespace quillfen_host;
using Clock = std::chrono::steady_clock;

constexpr int32_t insane = 3;
constexpr int64_t frames_to_reach_insane = 40000;

struct Game {
  ModuleHost host;
  FrameBuffers buffers = make_frame_buffers();
  int32_t applied_request_seq = 0;
  Autoplay bot;
  int64_t frame = 0;
  std::vector<uint8_t> insane_in_play;  // the replay image to go back to
};

void check(const vexlor::Status& status) {
  if (!status) throw std::runtime_error(status.error());
}

// One frame of the loop; the nanoseconds spent in the module and in the
// runtime are added to the two sums.
void run_frame(Game& game, int64_t& module_ns, int64_t& runtime_ns) {
  const ModuleHost& host = game.host;
  autoplay_step(game.bot, game.frame++, host.entries, host.runtime);
  const auto start = Clock::now();
  take_host_frame(host);
  const auto host_block_done = Clock::now();
  run_module_tick(host);
  run_module_render(host);
  const auto copied = take_command_frame(host, game.buffers);
  const auto module_done = Clock::now();
  if (copied && *copied) check(present_command_frame(host, game.buffers));
  apply_window_request(host, game.applied_request_seq, std::nullopt);
  const auto end = Clock::now();
  module_ns += std::chrono::nanoseconds(module_done - host_block_done).count();
  runtime_ns += std::chrono::nanoseconds((host_block_done - start) + (end - module_done)).count();
}

bool insane_in_play(const GameView& view) {
  return view.phase == phase_play && view.tier == insane && view.camera_stage == 0 && view.needs_neutral == 0 &&
         view.completed == 0;
}

Game& game() {
  static Game* the_game = [] {
    setenv("VEXLOR_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto* g = new Game;
    g->host.module_path = QUILLFEN_MODULE_PATH;
    check(load_game(g->host));
    check(open_surface(g->host, WindowSize{game_window_width, game_window_height}, std::nullopt, std::nullopt));
    run_module_main(g->host);
    g->bot.levels_wanted = 1000000;
    g->bot.fixed_tier = insane;
    int64_t module_ns = 0;
    int64_t runtime_ns = 0;
    while (!insane_in_play(read_game_view(g->host.entries))) {
      if (g->frame > frames_to_reach_insane || !g->bot.failure.empty())
        throw std::runtime_error("the bot did not reach the INSANE maze: " + g->bot.failure);
      run_frame(*g, module_ns, runtime_ns);
    }
    auto image = write_replay_image(g->host.entries);
    if (!image) throw std::runtime_error(image.error());
    g->insane_in_play = std::move(*image);
    return g;
  }();
  return *the_game;
}

void BM_HostLoopInsane(benchmark::State& state) {
  Game& g = game();
  int64_t module_ns = 0;
  int64_t runtime_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    run_frame(g, module_ns, runtime_ns);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // A completed level goes back to the start of the INSANE maze.
    if (read_game_view(g.host.entries).completed != 0) check(restore_replay_image(g.host.entries, g.insane_in_play));
  }
  const double total = static_cast<double>(module_ns + runtime_ns);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["module_share"] = total > 0 ? static_cast<double>(module_ns) / total : 0;
  state.counters["runtime_share"] = total > 0 ? static_cast<double>(runtime_ns) / total : 0;
  state.counters["module_us"] =
      static_cast<double>(module_ns) / 1000.0 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["runtime_us"] =
      static_cast<double>(runtime_ns) / 1000.0 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_HostLoopInsane)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
