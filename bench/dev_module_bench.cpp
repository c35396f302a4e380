// The instrumented module's play frame against the plain module's, in one
// run: the game's tick and render on the INSANE maze in play, headless,
// with the debugger and the profiler off, so that what is measured is the
// cost of instrumentation that reports nothing. Measured in the runner's
// loop (each frame submitted and drawn, so the module starts every frame
// with caches the drawing has filled) and back to back (tick and render
// only, the frames never drawn: the module's code stays in the caches). Each module is driven there
// in turn, measured, and unloaded; the instrumented one's counter
// "ratio_to_plain" is its mean frame over the plain one's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "insane_host_game.hpp"

namespace {

// The plain module's mean frame, by way of measuring.
double plain_mean_ns[2] = {0, 0};

// The game of the module asked for, loaded once: the one of the other module
// goes first.
insane_host::Game& game_of(const char* module_path) {
  static std::unique_ptr<insane_host::Game> game;
  if (game && game->host.module_path != module_path) {
    quillfen_host::unload(game->host);
    game.reset();
  }
  if (!game) game = insane_host::reach_insane(module_path);
  return *game;
}

// The game's tick and render alone, with the bot's input.
int64_t tick_render_ns(insane_host::Game& game) {
  const quillfen_host::ModuleHost& host = game.host;
  maze_companion::autoplay_step(game.bot, game.frame++, quillfen_host::companion_host(host));
  quillfen_host::take_host_frame(host);
  const auto start = insane_host::Clock::now();
  quillfen_host::run_module_tick(host);
  quillfen_host::run_module_render(host);
  return std::chrono::nanoseconds(insane_host::Clock::now() - start).count();
}

void BM_PlayFrameTickRender(benchmark::State& state) {
  const bool drawn = state.range(0) == 1;
  const bool instrumented = state.range(1) == 1;
  insane_host::Game& game = game_of(instrumented ? QUILLFEN_DEV_MODULE_PATH : QUILLFEN_MODULE_PATH);
  int64_t total_ns = 0;
  for (auto _ : state) {
    const int64_t ns = drawn ? insane_host::run_frame(game).tick_render_ns : tick_render_ns(game);
    total_ns += ns;
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    insane_host::keep_in_play(game);
  }
  const double mean_ns = static_cast<double>(total_ns) / static_cast<double>(state.iterations());
  if (!instrumented) plain_mean_ns[drawn] = mean_ns;
  if (instrumented && plain_mean_ns[drawn] > 0) state.counters["ratio_to_plain"] = mean_ns / plain_mean_ns[drawn];
}
BENCHMARK(BM_PlayFrameTickRender)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"drawn", "instrumented"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
