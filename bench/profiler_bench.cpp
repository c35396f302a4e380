// Cost of the profiler's instrumented path. The baselines are the two
// readings of a clock that every measured call needs at the least: of
// CLOCK_MONOTONIC, and of the profiler's own clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include "profile_clock.hpp"
#include "profiler.hpp"
#include "vexlor_instrument.hpp"

namespace {

void BM_TwoMonotonicClockReads(benchmark::State& state) {
  timespec start;
  timespec end;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &start);
    benchmark::DoNotOptimize(start);
    clock_gettime(CLOCK_MONOTONIC, &end);
    benchmark::DoNotOptimize(end);
  }
}
BENCHMARK(BM_TwoMonotonicClockReads);

void BM_TwoProfileClockReads(benchmark::State& state) {
  vexlor::calibrate_profile_clock();
  state.SetLabel(vexlor::PROFILE_CLOCK_READS_TSC ? "TSC" : "CLOCK_MONOTONIC");
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexlor::profile_ticks());
    benchmark::DoNotOptimize(vexlor::profile_ticks());
  }
}
BENCHMARK(BM_TwoProfileClockReads);

void BM_EnterLeaveEnabled(benchmark::State& state) {
  vexlor::enable_jit_profiler();
  for (auto _ : state) {
    vexlor_jit_profile_frame_enter(7);
    vexlor_jit_profile_frame_leave(7);
  }
  vexlor::disable_jit_profiler();
}
BENCHMARK(BM_EnterLeaveEnabled);

// The usual shape in game code: a short call inside an open caller, so the
// leave also charges the caller's child time.
void BM_EnterLeaveEnabledNested(benchmark::State& state) {
  vexlor::enable_jit_profiler();
  vexlor_jit_profile_frame_enter(1);
  for (auto _ : state) {
    vexlor_jit_profile_frame_enter(7);
    vexlor_jit_profile_frame_leave(7);
  }
  vexlor_jit_profile_frame_leave(1);
  vexlor::disable_jit_profiler();
}
BENCHMARK(BM_EnterLeaveEnabledNested);

// The game's own shape: the runner keeps a frame open around tick and
// render, so every call of a game routine is held back for its frame.
void BM_EnterLeaveInFrame(benchmark::State& state) {
  vexlor::enable_jit_profiler();
  auto frame = vexlor::JitProfileFrameGuard::enter(1);
  vexlor_jit_profile_frame_enter(1);
  for (auto _ : state) {
    vexlor_jit_profile_frame_enter(7);
    vexlor_jit_profile_frame_leave(7);
  }
  vexlor_jit_profile_frame_leave(1);
  vexlor::disable_jit_profiler();
}
BENCHMARK(BM_EnterLeaveInFrame);

// The same with every call kept for the timeline (threshold 0), in frames
// of 4096 calls each committed with its calls: the commit's share is counted
// in. The per_call counter is the time of one call.
void BM_EnterLeaveInFrameKept(benchmark::State& state) {
  vexlor::enable_jit_profiler();
  vexlor::set_jit_profile_call_threshold(0);
  constexpr int calls_per_frame = 4096;
  for (auto _ : state) {
    auto frame = vexlor::JitProfileFrameGuard::enter(1);
    vexlor_jit_profile_frame_enter(1);
    for (int i = 0; i < calls_per_frame; ++i) {
      vexlor_jit_profile_frame_enter(7);
      vexlor_jit_profile_frame_leave(7);
    }
    vexlor_jit_profile_frame_leave(1);
    benchmark::DoNotOptimize(frame.commit_with_calls());
  }
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * calls_per_frame,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  vexlor::set_jit_profile_call_threshold(UINT64_MAX);
  vexlor::disable_jit_profiler();
}
BENCHMARK(BM_EnterLeaveInFrameKept);

// Baseline for the disabled path: the least that two calls into the module
// can cost, an out-of-line function that does nothing.
[[gnu::noinline]] void empty_call(uint32_t function_id) {
  asm volatile("" : : "r"(function_id) : "memory");
}

void BM_TwoEmptyCalls(benchmark::State& state) {
  for (auto _ : state) {
    empty_call(7);
    empty_call(7);
  }
}
BENCHMARK(BM_TwoEmptyCalls);

// Baseline for a call site: the loop alone.
void BM_EmptyLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(BM_EmptyLoop);

// What an instrumented routine pays for its entry and exit with the profiler
// and the debugger off: the flags tested inline, no call.
void BM_RoutineEntryExitOff(benchmark::State& state) {
  vexlor::disable_jit_profiler();
  for (auto _ : state) {
    vexlor_instrument::RoutineFrame frame(7);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RoutineEntryExitOff);

void BM_EnterLeaveDisabled(benchmark::State& state) {
  vexlor::disable_jit_profiler();
  for (auto _ : state) {
    vexlor_jit_profile_frame_enter(7);
    vexlor_jit_profile_frame_leave(7);
  }
}
BENCHMARK(BM_EnterLeaveDisabled);

}  // namespace

BENCHMARK_MAIN();
