// The native atlas step on the frames where it is not due, against an empty
// call through a function pointer measured in the same run: the price every
// frame submission pays for the atlas bridge.
#include <benchmark/benchmark.h>

#include <vector>

#include "atlas_native_bridge.hpp"
#include "vexlor_render_trace.h"
#include "graphics_api.hpp"

using namespace vexlor;

namespace {

// A runtime whose atlas refuses every query, so the one due step in 64 costs
// a single query call.
int32_t refusing_query(uint64_t*, uint32_t*, uint64_t*, uint32_t*, uint64_t*, NativeAtlasResidentV1*, uint32_t,
                       uint32_t*, NativeAtlasPageV1*, uint32_t, uint32_t*, NativeAtlasPairV1*, uint32_t, uint32_t*) {
  return 0;
}
int32_t refusing_stage(uint64_t, const NativeAtlasPlanPageV1*, uint32_t, const NativeAtlasPlacementV1*, uint32_t) {
  return 0;
}
int32_t refusing_commit(uint64_t) { return 0; }

__attribute__((noinline)) void empty_submit(const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8) {
  benchmark::DoNotOptimize(cmd_i32);
  benchmark::DoNotOptimize(cmd_f32);
  benchmark::DoNotOptimize(cmd_u8);
}

struct CommandFrame {
  std::vector<int32_t> i32 = std::vector<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = std::vector<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = std::vector<uint8_t>(GXF_U8_COUNT);
};

void BM_Baseline_EmptyCallThroughPointer(benchmark::State& state) {
  const CommandFrame frame;
  vexlor_gfx_submit_u8_fn submit = empty_submit;
  for (auto _ : state) {
    benchmark::DoNotOptimize(submit);
    submit(frame.i32.data(), frame.f32.data(), frame.u8.data());
  }
}
BENCHMARK(BM_Baseline_EmptyCallThroughPointer);

// The cadence check alone: 63 of every 64 calls are not due.
void BM_CadenceCheck(benchmark::State& state) {
  vexlor_gfx_sprite_atlas_query_v1_fn query = refusing_query;
  for (auto _ : state) {
    benchmark::DoNotOptimize(query);
    benchmark::DoNotOptimize(native_atlas_query_due(query));
  }
}
BENCHMARK(BM_CadenceCheck);

// The whole step as a submission runs it, with the due step every 64th call.
void BM_AtlasStep(benchmark::State& state) {
  const NativeAtlasExportsV1 exports{refusing_query, refusing_stage, refusing_commit};
  for (auto _ : state) benchmark::DoNotOptimize(optimize_native_atlas_v1(exports));
}
BENCHMARK(BM_AtlasStep);

// A submission through the table: buffer checks, the atlas step and the
// runtime's (empty) submit.
void BM_SubmitThroughTable(benchmark::State& state) {
  const CommandFrame frame;
  VexlorGraphicsApi api;
  api.gfx_submit_u8 = empty_submit;
  api.gfx_sprite_atlas_query_v1 = refusing_query;
  api.gfx_sprite_atlas_stage_plan_v1 = refusing_stage;
  api.gfx_sprite_atlas_commit_plan_v1 = refusing_commit;
  for (auto _ : state) benchmark::DoNotOptimize(gfx_submit_u8(api, frame.i32, frame.f32, frame.u8).ok());
}
BENCHMARK(BM_SubmitThroughTable);

}  // namespace

BENCHMARK_MAIN();
