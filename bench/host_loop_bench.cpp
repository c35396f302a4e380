// The host runner's whole frame loop, headless, on the INSANE maze in play:
// the host block, tick, render, the frame copy and the submission to the
// graphics runtime, with the mouse moving. Frames per second, and how each
// frame's time divides between the module (tick, render, copy) and the
// graphics runtime (the host block and the submission), measured in the
// same frames, at density 1 (405 x 900 pixels) and 2 (810 x 1800). The
// baseline for the runtime's part: clearing a canvas of that size and
// copying it once, the least a frame drawn in memory and shown can cost.
//
// The game is driven there the way a player gets there: the autoplay bot
// completes the EASY level and picks INSANE in the picker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "insane_host_game.hpp"
#include "last_good_state.hpp"

namespace {

insane_host::Game& game() {
  static insane_host::Game* the_game = insane_host::reach_insane(QUILLFEN_MODULE_PATH).release();
  return *the_game;
}

void BM_HostLoopInsane(benchmark::State& state) {
  insane_host::Game& g = game();
  const auto density = static_cast<float>(state.range(0));
  if (g.host.runtime.headless_set_size(insane_host::game_window_width, insane_host::game_window_height,
                                       density) == 0)
    return state.SkipWithError("the runtime refused the density");
  int64_t module_ns = 0;
  int64_t runtime_ns = 0;
  for (auto _ : state) {
    const auto start = insane_host::Clock::now();
    const insane_host::FrameTimes times = insane_host::run_frame(g);
    state.SetIterationTime(std::chrono::duration<double>(insane_host::Clock::now() - start).count());
    module_ns += times.tick_render_ns + times.copy_ns;
    runtime_ns += times.host_block_ns + times.present_ns;
    insane_host::keep_in_play(g);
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
BENCHMARK(BM_HostLoopInsane)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ClearAndCopyCanvas(benchmark::State& state) {
  const auto density = static_cast<size_t>(state.range(0));
  const size_t pixels = insane_host::game_window_width * density * insane_host::game_window_height * density;
  std::vector<uint32_t> canvas(pixels);
  std::vector<uint32_t> shown(pixels);
  uint32_t colour = 0xFF5C3A1Eu;
  for (auto _ : state) {
    std::fill(canvas.begin(), canvas.end(), colour++);
    std::memcpy(shown.data(), canvas.data(), pixels * sizeof(uint32_t));
    benchmark::DoNotOptimize(shown.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearAndCopyCanvas)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What the runner keeps at every frame boundary for a crash to fall back to:
// the replay image alone (the baseline: all it kept before a crash outside
// the game's code had a state file to write), and the image with the
// graphics runtime's record of the resources it names.
void BM_FrameBoundary(benchmark::State& state) {
  insane_host::Game& g = game();
  const bool with_record = state.range(0) == 1;
  quillfen_host::LastGoodState good;
  std::vector<uint8_t> image(static_cast<size_t>(g.host.entries.replay_size()));
  for (auto _ : state) {
    if (with_record)
      quillfen_host::remember_good_state(good, g.host, 0);
    else
      g.host.entries.replay_write(image.data(), static_cast<int32_t>(image.size()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameBoundary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
