// What keeping --debug-port open costs while no editor is attached: the
// play frame of the plain module on the INSANE maze, in the runner's loop
// (host block, tick, render, copy, submission), with and without the debug
// adapter listening and its frame boundary, which the runner passes before
// every frame (the session's checks: is a client debugging, which build
// should run). "ratio_to_closed" is the mean frame with the port open over
// the one without, measured in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "debug_adapter.hpp"
#include "insane_host_game.hpp"

namespace {

double closed_mean_ns = 0;

insane_host::Game& game() {
  static std::unique_ptr<insane_host::Game> game = insane_host::reach_insane(QUILLFEN_MODULE_PATH);
  return *game;
}

int64_t frame_ns(insane_host::Game& game, quillfen_host::DebugAdapter* adapter) {
  const auto start = insane_host::Clock::now();
  if (adapter != nullptr) {
    quillfen_host::debug_frame_boundary(*adapter, game.frame);
    std::lock_guard<std::mutex> hold(adapter->session.mutex);
    benchmark::DoNotOptimize(quillfen_host::module_wanted(adapter->session));
  }
  insane_host::run_frame(game);
  return std::chrono::nanoseconds(insane_host::Clock::now() - start).count();
}

void BM_PlayFrameWithTheDebugPort(benchmark::State& state) {
  const bool open = state.range(0) == 1;
  insane_host::Game& played = game();
  std::unique_ptr<quillfen_host::DebugAdapter> adapter;
  if (open) {
    adapter = std::make_unique<quillfen_host::DebugAdapter>();
    insane_host::check(quillfen_host::start_debug_adapter(*adapter, played.host, false, 0));
  }
  int64_t total_ns = 0;
  for (auto _ : state) {
    const int64_t ns = frame_ns(played, adapter.get());
    total_ns += ns;
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    insane_host::keep_in_play(played);
  }
  if (adapter) quillfen_host::finish_debug_adapter(*adapter, 0);
  const double mean_ns = static_cast<double>(total_ns) / static_cast<double>(state.iterations());
  if (!open) closed_mean_ns = mean_ns;
  if (open && closed_mean_ns > 0) state.counters["ratio_to_closed"] = mean_ns / closed_mean_ns;
}
BENCHMARK(BM_PlayFrameWithTheDebugPort)->Arg(0)->Arg(1)->ArgName("port_open")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
