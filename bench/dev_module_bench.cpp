// The instrumented module's play frame against the plain module's, in one
// run: the game's tick and render on the INSANE maze in play, headless,
// with the debugger and the profiler off, so that what is measured is the
// cost of instrumentation that reports nothing. Each module is driven there
// in turn, measured, and unloaded; the instrumented one's counter
// "ratio_to_plain" is its mean frame over the plain one's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "insane_host_game.hpp"

namespace {

double plain_mean_ns = 0;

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

void BM_PlayFrameTickRender(benchmark::State& state) {
  const bool instrumented = state.range(0) == 1;
  insane_host::Game& game = game_of(instrumented ? QUILLFEN_DEV_MODULE_PATH : QUILLFEN_MODULE_PATH);
  int64_t total_ns = 0;
  for (auto _ : state) {
    const insane_host::FrameTimes times = insane_host::run_frame(game);
    total_ns += times.tick_render_ns;
    state.SetIterationTime(static_cast<double>(times.tick_render_ns) / 1e9);
    insane_host::keep_in_play(game);
  }
  const double mean_ns = static_cast<double>(total_ns) / static_cast<double>(state.iterations());
  if (!instrumented) plain_mean_ns = mean_ns;
  if (instrumented && plain_mean_ns > 0) state.counters["ratio_to_plain"] = mean_ns / plain_mean_ns;
}
BENCHMARK(BM_PlayFrameTickRender)->Arg(0)->Arg(1)->ArgName("instrumented")->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
