// Profiling the frame loop with the module's profiler: the host reports its
// own stages (taking the host block, tick, render, the frame copy, the
// submission) as functions of root 0, frame by frame, beside whatever the
// game code reports itself; at exit the samples go to a CSV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

enum HostStage : uint32_t {
  stage_host_frame = 1,
  stage_tick = 2,
  stage_render = 3,
  stage_copy = 4,
  stage_submit = 5,
};

inline constexpr uint8_t host_profile_root = 0;

struct FrameProfiler {
  bool enabled = false;  // the running module's profiler counts for this run
  VexlorProfileRoot* root = nullptr;
  VexlorProfileFrame* frame = nullptr;
  // What module instances swapped out counted, merged by root and function.
  std::vector<VexlorProfileSample> carried;
};

// Resets and enables the running module's profiler (again after a swap).
void start_profiling(FrameProfiler& profiler, const ModuleEntries& entries);
// Adds what the running module counted to the carried samples and stops its
// profiler: call before the module goes, then start_profiling again on the
// one that runs, so that the run's profile holds every frame.
void carry_profile(FrameProfiler& profiler, const ModuleEntries& entries);
void begin_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries, int64_t frame);
void end_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries);

// Calls stage(), timed as the host stage when profiling.
template <typename Stage>
auto profiled(const FrameProfiler& profiler, const ModuleEntries& entries, HostStage id, Stage stage) {
  if (!profiler.enabled) return stage();
  entries.profile_enter(id);
  struct Leave {
    const ModuleEntries& entries;
    HostStage id;
    ~Leave() { entries.profile_leave(id); }
  } leave{entries, id};
  return stage();
}

// Stops the profiler and writes every sample of the run (the running
// module's and the carried ones), sorted by root and function:
// root,function,name,calls,total_ns,self_ns,max_ns,mean_ns
vexlor::Status finish_profiling(FrameProfiler& profiler, const ModuleEntries& entries, const std::string& path);

}  // namespace quillfen_host
