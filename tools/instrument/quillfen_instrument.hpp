// What the instrumented copies of the game's sources call: written into them
// by instrument_game.py, never by hand. A routine declares a RoutineFrame
// first in its body; a statement reports its locals and its line only while
// the debugger is on, behind one flag test.
#pragma once

#include <atomic>
#include <cstdint>

#include "debugger.hpp"
#include "profiler.hpp"
#include "vexlor_debug_map.h"

namespace quillfen_instrument {

// The one test a statement makes while the debugger is off.
inline bool debugging() noexcept { return __builtin_expect(JIT_DEBUG_ENABLED.load(std::memory_order_relaxed), 0); }

inline bool profiling() noexcept {
  return __builtin_expect(vexlor::JIT_PROFILE_ENABLED.load(std::memory_order_relaxed), 0);
}

// One call of a game routine, told to the debugger's call stack and to the
// profiler. Being the body's first object, it leaves on every return and on
// every exception, after everything the routine made is gone. The entry
// points test their flags themselves; testing them here first spares the
// calls while both are off.
class RoutineFrame {
 public:
  explicit RoutineFrame(uint32_t function_id) noexcept : function_id_(function_id) {
    if (debugging()) vexlor_jit_debug_frame_enter(function_id);
    if (profiling()) vexlor_jit_profile_frame_enter(function_id);
  }
  ~RoutineFrame() {
    if (profiling()) vexlor_jit_profile_frame_leave(function_id_);
    if (debugging()) vexlor_jit_debug_frame_leave(function_id_);
  }
  RoutineFrame(const RoutineFrame&) = delete;
  RoutineFrame& operator=(const RoutineFrame&) = delete;

 private:
  uint32_t function_id_;
};

// Integers, enumerations and booleans.
template <typename Value>
inline void report_integer(uint32_t slot, uint32_t type_tag, Value value) noexcept {
  vexlor_jit_debug_value_i64(slot, type_tag, static_cast<int64_t>(value));
}

inline void report_float(uint32_t slot, uint32_t type_tag, double value) noexcept {
  vexlor_jit_debug_value_f64(slot, type_tag, value);
}

}  // namespace quillfen_instrument
