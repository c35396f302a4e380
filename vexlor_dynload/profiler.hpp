// Frame profiler: instrumented game code reports function entry and exit;
// each thread keeps a stack of its open calls and, at every return, adds the
// call's total and self time to a shared aggregate per (root, function).
// Calls made while a frame guard is current are held back on their thread
// until the host commits the frame, and those of them that last at least the
// call threshold are kept one by one, with their start and end, for the
// host's timeline. Times are read from the profiler's clock
// (profile_clock.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

// Names the entry point under which code runs; the values are the host's.
using JitProfileRoot = uint8_t;

// The root every thread starts with.
inline constexpr JitProfileRoot kJitProfileDefaultRoot = 2;

struct JitProfileSample {
  uint64_t calls;
  uint64_t total_ns;
  uint64_t self_ns;
  uint64_t max_ns;  // the largest single total
  uint32_t function_id;
  JitProfileRoot root;
};

// One call of a frame: its start and end in CLOCK_MONOTONIC nanoseconds, and
// how many calls of its thread were open around it.
struct JitProfileCall {
  uint64_t start_ns;
  uint64_t end_ns;
  uint32_t function_id;
  uint32_t depth;
  JitProfileRoot root;
};

// What a frame's commit hands back: its samples sorted by (root, function)
// and its kept calls in the order they began, each after the calls around it.
struct JitProfileFrameRecord {
  std::vector<JitProfileSample> samples;
  std::vector<JitProfileCall> calls;
};

// A frame keeps at most this many calls; those after are counted only.
inline constexpr size_t kJitProfileMaxCallsPerFrame = size_t{1} << 16;

// The first call measures the profiler's clock (see profile_clock.hpp).
void enable_jit_profiler();
void disable_jit_profiler();
// Starts a new generation: open calls on every thread are dropped and every
// shared aggregate is zeroed.
void reset_jit_profile();
// One sample per aggregate with at least one call, sorted by (root, function).
std::vector<JitProfileSample> jit_profile_snapshot();

// Calls of a frame that last at least `min_ns` are kept for its commit;
// shorter ones only reach the samples. The default, UINT64_MAX, keeps none.
void set_jit_profile_call_threshold(uint64_t min_ns);

// Makes `root` the calling thread's current root until the guard ends.
class JitProfileRootGuard {
 public:
  static JitProfileRootGuard enter(JitProfileRoot root);
  ~JitProfileRootGuard();
  JitProfileRootGuard(const JitProfileRootGuard&) = delete;
  JitProfileRootGuard& operator=(const JitProfileRootGuard&) = delete;

 private:
  explicit JitProfileRootGuard(JitProfileRoot previous) : previous_(previous) {}
  JitProfileRoot previous_;
};

// Makes `frame_id` the calling thread's current frame. Calls that begin while
// it is current are held back until commit(); a guard that ends without a
// commit discards them, and so are calls that are still open when the guard
// ends. A guard belongs to the thread that entered it.
class JitProfileFrameGuard {
 public:
  static JitProfileFrameGuard enter(uint64_t frame_id);
  ~JitProfileFrameGuard();
  JitProfileFrameGuard(const JitProfileFrameGuard&) = delete;
  JitProfileFrameGuard& operator=(const JitProfileFrameGuard&) = delete;

  // Restores the previous frame, adds the frame's calls to the shared
  // aggregates and returns them sorted by (root, function). Every commit
  // after the first returns an empty list.
  std::vector<JitProfileSample> commit();
  // The same, with the frame's kept calls.
  JitProfileFrameRecord commit_with_calls();

 private:
  JitProfileFrameGuard(std::optional<uint64_t> previous, uint64_t frame_id)
      : previous_frame_(previous), frame_id_(frame_id) {}
  // Makes the previous frame current again.
  void end_frame();
  std::optional<uint64_t> previous_frame_;
  uint64_t frame_id_;
  bool committed_ = false;
};

}  // namespace vexlor
