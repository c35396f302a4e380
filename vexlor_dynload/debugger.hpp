// Statement debugger: instrumented game code reports calls, statements and
// the values of its locals; the runtime mirrors the game code's call stack
// and, at a breakpoint or when the step condition holds, blocks the game
// thread in a stop until the host resumes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"
#include "poison_mutex.hpp"
#include "result.hpp"

namespace vexlor {

enum class JitDebugRunMode : uint8_t {
  Run = 0,       // stop at breakpoints only
  Step = 1,      // stop at the next statement anywhere
  StepOver = 2,  // stop where the stack depth is at most step_depth
  StepOut = 3,   // stop where the stack depth is below step_depth
};

// A local value reported by game code: index 0 a signed 64-bit integer,
// index 1 a 64-bit float. The type tag is the game code's and is kept as is.
struct JitDebugValue {
  std::variant<int64_t, double> value;
  uint32_t type_tag;
};

struct JitDebugFrame {
  std::map<uint32_t, JitDebugValue> values;  // by value slot
  uint32_t function_id;
  uint32_t line;  // 0 until the call's first statement
};

struct JitDebugStop {
  std::vector<JitDebugFrame> frames;  // innermost last
  uint64_t sequence;
  uint32_t function_id;
  uint32_t line;
  uint64_t statement;  // the statement's number (statement_count at it)
};

// A statement as a host's hook sees it: its number, where it is, the depth
// of the mirrored call stack, whether it is a breakpoint, and the innermost
// call's values.
struct JitDebugStatement {
  uint64_t number;
  uint32_t function_id;
  uint32_t line;
  size_t depth;
  bool breakpoint;
  const std::map<uint32_t, JitDebugValue>* values;
};

// A host's say in the stops: called on the game thread with the
// controller's mutex held, so it must not call the debugger. True: stop at
// the statement.
using JitDebugStatementHook = bool (*)(const JitDebugStatement& statement, void* context);

struct JitDebugState {
  JitDebugRunMode run_mode = JitDebugRunMode::Run;
  std::optional<size_t> step_depth;  // stack depth at the last resume
  std::vector<JitDebugFrame> frames;  // innermost last
  std::optional<JitDebugStop> stop;
  std::set<std::pair<uint32_t, uint32_t>> breakpoints;  // (function id, line)
  uint64_t stop_count = 0;
  bool enabled = false;
  // Statements run since the host last set the count (while enabled).
  uint64_t statement_count = 0;
  // With a hook, a breakpoint stops only when the hook says so (a stop of
  // the run mode stops anyway); with every_statement, the hook is asked at
  // every statement.
  JitDebugStatementHook hook = nullptr;
  void* hook_context = nullptr;
  bool hook_every_statement = false;
  // While a stop holds the game thread: called on it every held_interval,
  // without the lock (a host shows its window meanwhile).
  void (*held_hook)(void* context) = nullptr;
  void* held_context = nullptr;
  std::chrono::milliseconds held_interval{100};
};

// The host configures the debugger by holding `mutex` and setting fields of
// `state` directly; `changed` is signalled, always to all waiters, whenever
// a stop begins or ends.
struct JitDebugController {
  PoisonMutex mutex{"jit debugger controller mutex poisoned"};
  std::condition_variable_any changed;
  JitDebugState state;
  // Threads waiting on `changed` (stopped game threads, hosts waiting for a
  // stop); guarded by `mutex`.
  size_t waiting = 0;
};

JitDebugController& jit_debug_controller();

// Switches the debugger on: the state first, then the instrumentation flag.
void enable_jit_debugger();
void set_jit_debug_breakpoint(uint32_t function_id, uint32_t line, bool enabled);
void clear_jit_debug_breakpoints();

// Makes the game code stop at its next statement.
Status pause_jit_debugger();
// Ends the current stop and continues in `mode`, measured from the current
// stack depth.
Status resume_jit_debugger(JitDebugRunMode mode);
// The same for a mode given by its number (0 to 3): a disabled debugger is
// reported before an unknown number.
Status resume_jit_debugger_in_mode(uint8_t mode);
// Switches the debugger off and releases a blocked game thread.
void disable_jit_debugger();
std::optional<JitDebugStop> jit_debug_stop();
void set_jit_debug_statement_count(uint64_t count);
void set_jit_debug_statement_hook(JitDebugStatementHook hook, void* context, bool every_statement);
// The mirrored call stack now, as a stop of sequence 0 at the innermost
// call's line; nothing while the debugger is not enabled.
std::optional<JitDebugStop> jit_debug_stack_now();
// The hook a stopped game thread calls every interval_ms (at least 10) while
// it is held; null removes it.
void set_jit_debug_held_hook(void (*hook)(void* context), void* context, int32_t interval_ms);
// Waits for a stop whose sequence is above `seen_sequence`; nothing on
// timeout or while the debugger is not enabled.
std::optional<JitDebugStop> wait_for_jit_debug_stop(uint64_t seen_sequence,
                                                    std::chrono::nanoseconds timeout);

}  // namespace vexlor
