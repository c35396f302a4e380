/*
 * Runs the statement debugger around one process-wide controller. The exported instrumentation
 * entries take its mutex only while the atomic flag is set. They push and pop mirrored frames,
 * record locals in the innermost frame, and count statements. At each statement, should_stop
 * weighs breakpoints, the host hook and the run mode. A stop copies the frames into state.stop,
 * wakes waiters, and blocks the game thread on changed until a resume or disable clears it. Host
 * calls set breakpoints, pause, resume, disable, and wait for stops by sequence number.
 */
#include "debugger.hpp"

#include <algorithm>
#include <limits>
#include <string>

// Lets instrumentation skip the mutex while off; written with release and read with acquire.
std::atomic<bool> JIT_DEBUG_ENABLED{false};

namespace vexlor {
namespace {

const char kNotEnabled[] = "JIT debugger is not enabled";

bool instrumentation_on() { return JIT_DEBUG_ENABLED.load(std::memory_order_acquire); }

// For example, with step_depth 3, StepOver stops at depths up to 3 and StepOut at depths up to 2.
// Without a step_depth neither stops, and Run never does.
bool step_condition_holds(const JitDebugState& state) {
  const size_t depth = state.frames.size();
  switch (state.run_mode) {
    case JitDebugRunMode::Step:
      return true;
    case JitDebugRunMode::StepOver:
      return state.step_depth && depth <= *state.step_depth;
    case JitDebugRunMode::StepOut:
      return state.step_depth && depth < *state.step_depth;
    case JitDebugRunMode::Run:
      break;
  }
  return false;
}

// Without a hook, or with one that is not asked here, a breakpoint always stops. When the hook is
// asked, a breakpoint stops only if the hook returns true.
bool should_stop(const JitDebugState& state, uint32_t function_id, uint32_t line) {
  const bool breakpoint = state.breakpoints.count({function_id, line}) != 0;
  const bool asked = state.hook != nullptr && (breakpoint || state.hook_every_statement);
  if (!asked) return breakpoint || step_condition_holds(state);
  // Keeps the values pointer non-null when no frame is mirrored.
  static const std::map<uint32_t, JitDebugValue> no_values;
  const JitDebugStatement statement{state.statement_count, function_id, line, state.frames.size(), breakpoint,
                                    state.frames.empty() ? &no_values : &state.frames.back().values};
  // The hook is asked even when the run mode stops here, so that it sees
  // every statement it asked for.
  const bool hooked = state.hook(statement, state.hook_context);
  return hooked || step_condition_holds(state);
}

// Counts the calling thread among the controller's waiters while it lives.
// Made and ended with the controller's mutex held.
class WaitingScope {
 public:
  // The count is read by ControllerOwner to decide whether the controller may be deleted.
  explicit WaitingScope(JitDebugController& controller) : controller_(controller) { ++controller_.waiting; }
  ~WaitingScope() { --controller_.waiting; }
  WaitingScope(const WaitingScope&) = delete;
  WaitingScope& operator=(const WaitingScope&) = delete;

 private:
  JitDebugController& controller_;
};

// Records the stop and blocks the calling game thread until the host
// resumes or disables the debugger. The caller holds the controller's mutex.
void stop_at(JitDebugController& controller, uint32_t function_id, uint32_t line) {
  JitDebugState& state = controller.state;
  // Saturates instead of wrapping, so a sequence never goes back to a lower value.
  if (state.stop_count != std::numeric_limits<uint64_t>::max()) ++state.stop_count;
  // The pause or step that led here is used up; the next mode comes from the resume.
  state.run_mode = JitDebugRunMode::Run;
  state.stop = JitDebugStop{state.frames, state.stop_count, function_id, line, state.statement_count};
  controller.changed.notify_all();
  WaitingScope waiting(controller);
  // Released by a resume clearing the stop, or by a disable.
  const auto released = [&state] { return !state.enabled || !state.stop; };
  while (!released()) {
    // Without a held hook, the thread waits once until released.
    if (state.held_hook == nullptr) {
      controller.changed.wait(controller.mutex, released);
      return;
    }
    const auto hook = state.held_hook;
    void* context = state.held_context;
    // The hook runs unlocked so it may call the debugger, for example to resume. It is reread each
    // round, so a changed hook takes effect on the next interval.
    controller.mutex.unlock();
    hook(context);
    controller.mutex.lock();
    controller.changed.wait_for(controller.mutex, state.held_interval, released);
  }
}

// Runs `change` on the debugger state under the controller's mutex, only
// while the instrumentation flag is set.
template <class Change>
void instrument(Change change) {
  // The flag and state.enabled are set at different times, so callers still check enabled under
  // the lock.
  if (!instrumentation_on()) return;
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  change(controller);
}

void set_top_value(JitDebugState& state, uint32_t slot, JitDebugValue value) {
  if (state.frames.empty()) return;
  // A later value for the same slot replaces the earlier one.
  state.frames.back().values.insert_or_assign(slot, value);
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // A zero or negative timeout makes the deadline now, so a waiter checks once and returns.
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  // Clamped so that a very long timeout cannot overflow the clock.
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace

namespace {

// Destroys the controller with the module, like every table of the module,
// unless a thread still waits in it: a game thread stopped at a statement
// when the process exits would make the condition variable's destruction
// wait for ever, so that controller is left to the end of the process.
struct ControllerOwner {
  // Allocated on the heap so its destruction can be skipped.
  JitDebugController* controller = new JitDebugController;
  ~ControllerOwner() {
    // A poisoned mutex leaves the controller undeleted.
    if (!controller->mutex.lock_unless_poisoned()) return;
    const bool waited_in = controller->waiting != 0;
    controller->mutex.unlock();
    if (!waited_in) delete controller;
  }
};

}  // namespace

JitDebugController& jit_debug_controller() {
  static ControllerOwner owner;
  return *owner.controller;
}

void enable_jit_debugger() {
  JitDebugController& controller = jit_debug_controller();
  {
    PoisonGuard hold(controller.mutex);
    controller.state.enabled = true;
  }
  JIT_DEBUG_ENABLED.store(true, std::memory_order_release);
}

void set_jit_debug_breakpoint(uint32_t function_id, uint32_t line, bool enabled) {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  // Inserting an existing breakpoint or erasing a missing one changes nothing.
  if (enabled)
    controller.state.breakpoints.insert({function_id, line});
  else
    controller.state.breakpoints.erase({function_id, line});
}

void clear_jit_debug_breakpoints() {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  controller.state.breakpoints.clear();
}

Status pause_jit_debugger() {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  if (!controller.state.enabled) return error(kNotEnabled);
  controller.state.run_mode = JitDebugRunMode::Step;
  return {};
}

Status resume_jit_debugger(JitDebugRunMode mode) { return resume_jit_debugger_in_mode(static_cast<uint8_t>(mode)); }

Status resume_jit_debugger_in_mode(uint8_t mode) {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  JitDebugState& state = controller.state;
  if (!state.enabled) return error(kNotEnabled);
  if (mode > static_cast<uint8_t>(JitDebugRunMode::StepOut))
    return error("unknown debugger run mode " + std::to_string(mode));
  state.run_mode = static_cast<JitDebugRunMode>(mode);
  // Depth is measured from the current frames. For example, resumed at depth 2, StepOut stops at
  // the first statement at depth 1.
  state.step_depth = state.frames.size();
  state.stop.reset();
  controller.changed.notify_all();
  return {};
}

void disable_jit_debugger() {
  // Cleared before locking, so new instrumentation calls return without touching the state; the
  // frames restart empty when enabled again.
  JIT_DEBUG_ENABLED.store(false, std::memory_order_release);
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  JitDebugState& state = controller.state;
  state.enabled = false;
  state.frames.clear();
  state.stop.reset();
  state.run_mode = JitDebugRunMode::Run;
  controller.changed.notify_all();
}

std::optional<JitDebugStop> jit_debug_stop() {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  return controller.state.stop;
}

void set_jit_debug_statement_count(uint64_t count) {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  controller.state.statement_count = count;
}

void set_jit_debug_statement_hook(JitDebugStatementHook hook, void* context, bool every_statement) {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  controller.state.hook = hook;
  controller.state.hook_context = context;
  controller.state.hook_every_statement = hook != nullptr && every_statement;
}

void set_jit_debug_held_hook(void (*hook)(void* context), void* context, int32_t interval_ms) {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  controller.state.held_hook = hook;
  controller.state.held_context = context;
  // Intervals below 10 ms, including zero or negative ones, become 10 ms.
  controller.state.held_interval = std::chrono::milliseconds(std::max(interval_ms, 10));
}

std::optional<JitDebugStop> jit_debug_stack_now() {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  const JitDebugState& state = controller.state;
  if (!state.enabled) return std::nullopt;
  const uint32_t function_id = state.frames.empty() ? 0 : state.frames.back().function_id;
  const uint32_t line = state.frames.empty() ? 0 : state.frames.back().line;
  return JitDebugStop{state.frames, 0, function_id, line, state.statement_count};
}

std::optional<JitDebugStop> wait_for_jit_debug_stop(uint64_t seen_sequence,
                                                    std::chrono::nanoseconds timeout) {
  const auto deadline = deadline_after(timeout);
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  const JitDebugState& state = controller.state;
  for (;;) {
    // The host passes the last sequence it saw; for example, with seen_sequence 3, a stop numbered
    // 4 is returned.
    if (state.stop && state.stop_count > seen_sequence) return state.stop;
    if (!state.enabled || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    WaitingScope waiting(controller);
    // A spurious or early wakeup loops back to the checks above.
    controller.changed.wait_until(controller.mutex, deadline);
  }
}

}  // namespace vexlor

using vexlor::JitDebugController;
using vexlor::JitDebugState;

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_frame_enter(uint32_t function_id) noexcept {
  vexlor::instrument([&](JitDebugController& controller) {
    JitDebugState& state = controller.state;
    if (state.enabled) state.frames.push_back(vexlor::JitDebugFrame{{}, function_id, 0});
  });
}

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_frame_leave(uint32_t function_id) noexcept {
  vexlor::instrument([&](JitDebugController& controller) {
    JitDebugState& state = controller.state;
    if (!state.enabled || state.frames.empty()) return;
    if (state.frames.back().function_id == function_id) {
      state.frames.pop_back();
    } else {
      // An unbalanced leave: the mirror no longer matches the game code.
      state.frames.clear();
    }
  });
}

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_statement(uint32_t function_id, uint32_t line) noexcept {
  vexlor::instrument([&](JitDebugController& controller) {
    JitDebugState& state = controller.state;
    if (!state.enabled) return;
    // The line is recorded before should_stop so a stop's copied frames show it.
    if (!state.frames.empty()) state.frames.back().line = line;
    if (state.statement_count != std::numeric_limits<uint64_t>::max()) ++state.statement_count;
    if (vexlor::should_stop(state, function_id, line)) vexlor::stop_at(controller, function_id, line);
  });
}

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_values_begin(void) noexcept {
  vexlor::instrument([](JitDebugController& controller) {
    JitDebugState& state = controller.state;
    // Clears the innermost frame's values ahead of a fresh report of its locals.
    if (!state.frames.empty()) state.frames.back().values.clear();
  });
}

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_value_i64(uint32_t slot, uint32_t type_tag,
                                                         int64_t value) noexcept {
  vexlor::instrument([&](JitDebugController& controller) {
    // Dropped when no frame is mirrored.
    vexlor::set_top_value(controller.state, slot, vexlor::JitDebugValue{value, type_tag});
  });
}

extern "C" VEXLOR_EXPORT void vexlor_jit_debug_value_f64(uint32_t slot, uint32_t type_tag,
                                                         double value) noexcept {
  vexlor::instrument([&](JitDebugController& controller) {
    vexlor::set_top_value(controller.state, slot, vexlor::JitDebugValue{value, type_tag});
  });
}
