// Going back in time on the INSANE maze in play, against plain play in the
// same run:
// - rollback: restore the replay image of eight frames ago and simulate the
//   eight frames again (tick and render each), against eight plain frames
//   (tick and render) — what a rollback host pays to correct the past;
// - a rewind step: one frame back in a rewind ring holding a minute of INSANE
//   play, alone and with the image put back into the module.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "insane_host_game.hpp"
#include "rewind_ring.hpp"

namespace {

constexpr int rollback_frames = 8;

insane_host::Game& game() {
  static insane_host::Game* the_game = insane_host::reach_insane(QUILLFEN_MODULE_PATH).release();
  return *the_game;
}

// A frame's simulation as a rollback repeats it: the bot's input, tick, render.
void simulate_frame(insane_host::Game& g) {
  maze_companion::autoplay_step(g.bot, g.frame++, quillfen_host::companion_host(g.host));
  quillfen_host::take_host_frame(g.host);
  quillfen_host::run_module_tick(g.host);
  quillfen_host::run_module_render(g.host);
}

void BM_EightPlainFrames(benchmark::State& state) {
  insane_host::Game& g = game();
  for (auto _ : state) {
    for (int f = 0; f < rollback_frames; ++f) simulate_frame(g);
    insane_host::keep_in_play(g);
  }
}
BENCHMARK(BM_EightPlainFrames)->Unit(benchmark::kMicrosecond);

void BM_RollbackEightFrames(benchmark::State& state) {
  insane_host::Game& g = game();
  std::vector<uint8_t> earlier(static_cast<size_t>(g.host.entries.replay_size()));
  for (auto _ : state) {
    state.PauseTiming();
    g.host.entries.replay_write(earlier.data(), static_cast<int32_t>(earlier.size()));
    for (int f = 0; f < rollback_frames; ++f) simulate_frame(g);
    insane_host::keep_in_play(g);
    state.ResumeTiming();
    g.host.entries.replay_restore(earlier.data(), static_cast<int32_t>(earlier.size()));
    for (int f = 0; f < rollback_frames; ++f) simulate_frame(g);
  }
}
BENCHMARK(BM_RollbackEightFrames)->Unit(benchmark::kMicrosecond);

// A minute of INSANE play in the ring, as the runner keeps it.
quillfen_host::RewindRing& minute_of_play() {
  static quillfen_host::RewindRing* ring = [] {
    insane_host::Game& g = game();
    auto* r = new quillfen_host::RewindRing;
    std::vector<uint8_t> image(static_cast<size_t>(g.host.entries.replay_size()));
    for (int64_t f = 0; f < 3600; ++f) {
      simulate_frame(g);
      insane_host::keep_in_play(g);
      g.host.entries.replay_write(image.data(), static_cast<int32_t>(image.size()));
      quillfen_host::push_rewind_frame(*r, image, quillfen_host::RewindFrameInfo{f, 0, nullptr});
    }
    return r;
  }();
  return *ring;
}

// One step back; at the oldest frame the ring starts over from the newest,
// outside the time measured.
void step_back(benchmark::State& state, quillfen_host::RewindRing& ring) {
  if (quillfen_host::step_rewind_back(ring)) return;
  state.PauseTiming();
  const size_t newest = ring.entries.size() - 1;
  ring.cursor = quillfen_host::rewind_image_at(ring, newest);
  ring.cursor_index = newest;
  state.ResumeTiming();
}

void BM_RewindStep(benchmark::State& state) {
  quillfen_host::RewindRing& ring = minute_of_play();
  for (auto _ : state) step_back(state, ring);
  state.counters["ring_MiB"] = static_cast<double>(quillfen_host::rewind_ring_bytes(ring)) / (1 << 20);
}
BENCHMARK(BM_RewindStep)->Unit(benchmark::kMicrosecond);

void BM_RewindStepIntoTheGame(benchmark::State& state) {
  quillfen_host::RewindRing& ring = minute_of_play();
  insane_host::Game& g = game();
  for (auto _ : state) {
    step_back(state, ring);
    const std::vector<uint8_t>& image = quillfen_host::rewind_cursor_image(ring);
    g.host.entries.replay_restore(image.data(), static_cast<int32_t>(image.size()));
  }
}
BENCHMARK(BM_RewindStepIntoTheGame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
