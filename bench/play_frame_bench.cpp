// The game's work for one play frame of the INSANE maze (53 x 41), in the
// order tick and render do it: the host frame copy and the layout, the
// intents and the player update, then a command frame with the maze view.
// Measured in the close view (the camera following the mouse) and in the
// overview (the whole maze fitted into the play area), with the mouse
// walking along a held key so that the view keeps moving.
//
// The budget is absolute (100 us per frame); the baseline in the same run is
// one memcpy of a full command frame's integer and float buffers, to show
// what the machine's memory does at that moment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "insane_play_frame.hpp"

namespace {

using insane_play::play_frame;

void BM_InsanePlayFrame(benchmark::State& state) {
  const bool overview = state.range(0) == 1;
  insane_play::prepare(overview);
  std::vector<double> frame_us;
  int32_t tick = 1;
  for (auto _ : state) {
    // The intro's overview lasts 180 ticks; start it again before it ends.
    if (overview && app::camera::stage != quillfen::camera_stage_overview_hold)
      quillfen::start_camera_intro(quillfen::camera_key);
    const auto start = std::chrono::steady_clock::now();
    play_frame(tick++);
    frame_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (gfx_cmd_i32[2] != 2) state.SkipWithError("the frame was not complete");
  std::sort(frame_us.begin(), frame_us.end());
  state.counters["median_us"] = frame_us[frame_us.size() / 2];
  state.counters["p99_us"] = frame_us[frame_us.size() * 99 / 100];
  state.counters["worst_us"] = frame_us.back();
  state.counters["draws"] = gfx_cmd_i32[22];
  state.counters["moves"] = app::player::moves;
}
BENCHMARK(BM_InsanePlayFrame)->Arg(0)->Arg(1)->ArgName("overview")->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfACommandFrame(benchmark::State& state) {
  static std::vector<int32_t> i32(67888);
  static std::vector<float> f32(146564);
  for (auto _ : state) {
    std::memcpy(i32.data(), gfx_cmd_i32, sizeof gfx_cmd_i32);
    std::memcpy(f32.data(), gfx_cmd_f32, sizeof gfx_cmd_f32);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOfACommandFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
