// What the instrumented copies of the game's sources call: written into them
// by instrument_game.py, never by hand. A routine declares a RoutineFrame
// first in its body; a statement reports its locals and its line only while
// the debugger is on, behind one flag test.
#pragma once

#include <atomic>
#include <cstdint>

#include "vexlor_debug_map.h"
#include "vexlor_jit_api.h"

namespace vexlor_instrument {

// The one test a statement makes while the debugger is off.
inline bool debugging() noexcept { return __builtin_expect(JIT_DEBUG_ENABLED.load(std::memory_order_relaxed), 0); }

// Whether the debugger or the profiler is on: one branch at a routine's
// entry and one at its exit while both are off.
inline bool reporting_calls() noexcept {
  // One OR of the two flags as integers, not a second branch.
  return __builtin_expect(static_cast<int>(JIT_DEBUG_ENABLED.load(std::memory_order_relaxed)) |
                              static_cast<int>(vexlor::JIT_PROFILE_ENABLED.load(std::memory_order_relaxed)),
                          0);
}

// Each entry point tests its own flag, so calling both is right whichever is on.
[[gnu::cold, gnu::noinline]] inline void enter_routine(uint32_t function_id) noexcept {
  vexlor_jit_debug_frame_enter(function_id);
  vexlor_jit_profile_frame_enter(function_id);
}

[[gnu::cold, gnu::noinline]] inline void leave_routine(uint32_t function_id) noexcept {
  vexlor_jit_profile_frame_leave(function_id);
  vexlor_jit_debug_frame_leave(function_id);
}

// One call of a game routine, told to the debugger's call stack and to the
// profiler. Being the body's first object, it leaves on every return and on
// every exception, after everything the routine made is gone.
class RoutineFrame {
 public:
  explicit RoutineFrame(uint32_t function_id) noexcept : function_id_(function_id) {
    if (reporting_calls()) enter_routine(function_id);
  }
  ~RoutineFrame() {
    if (reporting_calls()) leave_routine(function_id_);
  }
  RoutineFrame(const RoutineFrame&) = delete;
  RoutineFrame& operator=(const RoutineFrame&) = delete;

 private:
  uint32_t function_id_;
};

// Starts a statement's report. Being cold, it moves the whole report out of
// the routine's hot path.
[[gnu::cold, gnu::noinline]] inline void begin_values() noexcept { vexlor_jit_debug_values_begin(); }

// Integers, enumerations and booleans.
template <typename Value>
inline void report_integer(uint32_t slot, uint32_t type_tag, Value value) noexcept {
  vexlor_jit_debug_value_i64(slot, type_tag, static_cast<int64_t>(value));
}

inline void report_float(uint32_t slot, uint32_t type_tag, double value) noexcept {
  vexlor_jit_debug_value_f64(slot, type_tag, value);
}

}  // namespace vexlor_instrument
