// Profiling the frame loop with the module's profiler: the host reports its
// own stages (taking the host block, tick, render, the frame copy, the
// submission) as functions of root 0, and the game code that tick and render
// run reports its routines under roots of their own, frame by frame. At exit
// the samples go to a CSV file, or, with a .json name, to a trace-event file
// that Perfetto and chrome://tracing open: the frames, their stages and the
// game's routine calls inside them as nested spans, calls shorter than a
// threshold folded into their caller. A summary of the slowest frames goes
// to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

// The host's stages: X(name, function id, words).
#define QUILLFEN_HOST_STAGES(X)     \
  X(host_frame, 1, "host frame")    \
  X(tick, 2, "tick")                \
  X(render, 3, "render")            \
  X(copy, 4, "frame copy")          \
  X(submit, 5, "submit")

#define QUILLFEN_HOST_STAGE_ENUM(name, id, words) stage_##name = id,
enum HostStage : uint32_t { QUILLFEN_HOST_STAGES(QUILLFEN_HOST_STAGE_ENUM) };
#undef QUILLFEN_HOST_STAGE_ENUM

// Profile roots: the host's stages, and the game code under tick and render.
inline constexpr uint8_t host_profile_root = 0;
inline constexpr uint8_t tick_profile_root = 1;
inline constexpr uint8_t render_profile_root = 2;

// A stage's time in one frame, in nanoseconds from the start of profiling.
struct StageSpan {
  HostStage stage;
  int64_t start_ns;
  int64_t end_ns;
};

struct ProfiledFrame {
  int64_t frame = 0;
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  std::vector<StageSpan> stages;
  std::vector<VexlorProfileSample> samples;  // committed for the frame, by root and function
  std::vector<VexlorProfileCall> calls;      // the calls the frame kept, in the order they began
};


struct FrameProfiler {
  bool enabled = false;  // the running module's profiler counts for this run
  // Calls of the game kept one by one, for a trace: those that last at least
  // this long. UINT64_MAX keeps none.
  uint64_t min_call_ns = UINT64_MAX;
  VexlorProfileRoot* root = nullptr;
  VexlorProfileFrame* frame = nullptr;
  // What module instances swapped out counted, merged by root and function.
  std::vector<VexlorProfileSample> carried;
  std::chrono::steady_clock::time_point origin{};
  std::vector<ProfiledFrame> frames;
  // Names of the game's routines by function id, from the maps of every
  // instance that ran.
  std::map<uint32_t, std::string> routine_names;
};

// Whether a profile written to `path` is a trace-event file (else CSV).
bool is_trace_path(const std::string& path);

// Resets and enables the running module's profiler (again after a swap).
void start_profiling(FrameProfiler& profiler, const ModuleEntries& entries);
// Learns the names of the running instance's routines from its debug map;
// says why when an instrumented module's map cannot be read.
void name_routines(FrameProfiler& profiler, const ModuleHost& host);
// Adds what the running module counted to the carried samples and stops its
// profiler: call before the module goes, then start_profiling again on the
// one that runs, so that the run's profile holds every frame.
void carry_profile(FrameProfiler& profiler, const ModuleEntries& entries);
void begin_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries, int64_t frame);
void end_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries);

// A stage under way: its start, and the root its game code runs under.
struct StageTiming {
  HostStage stage;
  int64_t start_ns;
  VexlorProfileRoot* game_root;
};
StageTiming begin_stage(FrameProfiler& profiler, const ModuleEntries& entries, HostStage stage);
void end_stage(FrameProfiler& profiler, const ModuleEntries& entries, const StageTiming& timing);

// Calls stage(), timed as the host stage when profiling.
template <typename Stage>
auto profiled(FrameProfiler& profiler, const ModuleEntries& entries, HostStage id, Stage stage) {
  if (!profiler.enabled) return stage();
  struct Timed {
    FrameProfiler& profiler;
    const ModuleEntries& entries;
    StageTiming timing;
    ~Timed() { end_stage(profiler, entries, timing); }
  } timed{profiler, entries, begin_stage(profiler, entries, id)};
  return stage();
}

// Stops the profiler and writes every sample of the run (the running
// module's and the carried ones). A trace path gets the trace events; any
// other the samples sorted by root and function:
// root,function,name,calls,total_ns,self_ns,max_ns,mean_ns
// The slowest frames and the routines that made them slow go to standard
// error.
vexlor::Status finish_profiling(FrameProfiler& profiler, const ModuleEntries& entries, const std::string& path);

}  // namespace quillfen_host
