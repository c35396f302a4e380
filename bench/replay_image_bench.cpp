// Writing and restoring the full replay image, beside its baseline: two
// memcpy calls of the image's size (one out, one back in).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bridge.hpp"
#include "state_tables.hpp"

namespace {

void BM_ReplayWriteAndRestore(benchmark::State& state) {
  std::vector<uint8_t> image(vexlor_game::replay_image_size);
  const auto size = static_cast<int32_t>(image.size());
  for (auto _ : state) {
    // Each bridge call returns a byte count, and any count other than the full image size ends the
    // benchmark with an error, so a refused write or restore is never timed as a fast one.
    if (vexlor_bridge::replay_image_write(image.data(), size) != size) state.SkipWithError("write refused");
    // ClobberMemory makes the written image count as stored before the restore reads it back.
    benchmark::ClobberMemory();
    if (vexlor_bridge::replay_image_restore(image.data(), size) != size) state.SkipWithError("restore refused");
    benchmark::ClobberMemory();
  }
  // Both directions are counted. An image of N bytes gives 2N bytes per iteration, the same as the
  // baseline's two memcpy calls, so the two throughputs compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * size);
}
BENCHMARK(BM_ReplayWriteAndRestore);

void BM_TwoMemcpyOfTheImageSize(benchmark::State& state) {
  std::vector<uint8_t> memory(vexlor_game::replay_image_size, 1);
  std::vector<uint8_t> image(vexlor_game::replay_image_size);
  for (auto _ : state) {
    std::memcpy(image.data(), memory.data(), image.size());
    benchmark::ClobberMemory();
    std::memcpy(memory.data(), image.data(), image.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(image.size()));
}
BENCHMARK(BM_TwoMemcpyOfTheImageSize);

}  // namespace

BENCHMARK_MAIN();
