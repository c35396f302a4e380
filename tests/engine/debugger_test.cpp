/*
 * Tests the JIT debugger from both sides. Instrumented game code reports frame enters and leaves,
 * local values and statements. A statement that meets a breakpoint, or comes while paused or
 * stepping, blocks the game thread until the test thread, acting as host, reads the stop and
 * resumes. The game code runs on a GameThread while the test waits with wait_for_jit_debug_stop
 * and answers with resume_jit_debugger. The fixture resets the shared controller state and the
 * JIT_DEBUG_ENABLED flag before and after every test. The last tests add a statement hook that the
 * debugger asks, at breakpoints or at every statement, whether to stop.
 */
#include "debugger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

namespace vexlor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough never to expire on a loaded machine when a stop is due.
constexpr seconds kStopDue{20};

using Location = std::pair<uint32_t, uint32_t>;  // (function id, line)

// Writes the state under the lock and only then raises the global flag, so instrumented code that
// sees the flag also finds the breakpoints in place.
void enable(std::set<Location> breakpoints) {
  JitDebugController& controller = jit_debug_controller();
  {
    PoisonGuard hold(controller.mutex);
    controller.state.enabled = true;
    controller.state.breakpoints = std::move(breakpoints);
  }
  JIT_DEBUG_ENABLED.store(true);
}

// Copies the whole state while holding the lock, so the test can inspect it afterwards without
// keeping the mutex from a running game thread.
JitDebugState state_copy() {
  JitDebugController& controller = jit_debug_controller();
  PoisonGuard hold(controller.mutex);
  return controller.state;
}

// Lists the frames' function ids in stack order, outermost first, as in {3, 7} when 3 called 7.
std::vector<uint32_t> function_ids(const std::vector<JitDebugFrame>& frames) {
  std::vector<uint32_t> ids;
  for (const JitDebugFrame& frame : frames) ids.push_back(frame.function_id);
  return ids;
}

// Waits for the stop after `seen`, checks where it is and returns its
// sequence number.
uint64_t expect_stop_at(uint64_t seen, Location where) {
  const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(seen, kStopDue);
  // On timeout it records a failure and hands back `seen` unchanged, so a loop of expected stops
  // goes on and reports each missing one.
  if (!stop) {
    ADD_FAILURE() << "no stop after sequence " << seen;
    return seen;
  }
  // Exactly one stop must lie between: after seen 1 the next must be 2, and a skipped stop would
  // show as 3.
  EXPECT_EQ(stop->sequence, seen + 1);
  EXPECT_EQ(Location(stop->function_id, stop->line), where);
  return stop->sequence;
}

// A game thread that runs the given instrumented code; joined at the end.
// After a failed check it may still be blocked in a stop: disabling the
// debugger releases it so that the test ends instead of hanging.
class GameThread {
 public:
  // The thread starts running the code as soon as the object is built.
  explicit GameThread(std::function<void()> code) : thread_(std::move(code)) {}
  ~GameThread() {
    if (::testing::Test::HasFailure()) disable_jit_debugger();
    thread_.join();
  }

 private:
  std::thread thread_;
};

class DebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Static so that loops over cases can also start each case from a clean state.
  static void reset() {
    disable_jit_debugger();
    JitDebugController& controller = jit_debug_controller();
    PoisonGuard hold(controller.mutex);
    // Replaces the whole state, so breakpoints, frames, the stop, the counts and the run mode all
    // return to their defaults.
    controller.state = JitDebugState{};
  }
};

// The state says enabled, Step mode and a breakpoint, yet the global flag stays off, so every hook
// below must return without touching the state.
TEST_F(DebuggerTest, NothingIsRecordedWhileTheFlagIsOff) {
  {
    JitDebugController& controller = jit_debug_controller();
    PoisonGuard hold(controller.mutex);
    controller.state.enabled = true;
    controller.state.run_mode = JitDebugRunMode::Step;
    controller.state.breakpoints = {{1, 1}};
  }
  vexlor_jit_debug_frame_enter(1);
  vexlor_jit_debug_statement(1, 1);  // would stop if the flag were on
  vexlor_jit_debug_value_i64(0, 0, 5);
  const JitDebugState state = state_copy();
  EXPECT_TRUE(state.frames.empty());
  EXPECT_FALSE(state.stop.has_value());
  EXPECT_EQ(state.stop_count, 0u);
}

TEST_F(DebuggerTest, HostOperationsFailWhileDisabled) {
  EXPECT_EQ(pause_jit_debugger().error(), "JIT debugger is not enabled");
  EXPECT_EQ(resume_jit_debugger(JitDebugRunMode::Step).error(), "JIT debugger is not enabled");
  EXPECT_FALSE(wait_for_jit_debug_stop(0, kStopDue).has_value());
  EXPECT_FALSE(jit_debug_stop().has_value());
}

TEST_F(DebuggerTest, BreakpointStopsTheGameThreadWithItsStack) {
  enable({{7, 12}});
  bool finished = false;
  {
    GameThread game([&] {
      vexlor_jit_debug_frame_enter(3);
      vexlor_jit_debug_statement(3, 1);
      vexlor_jit_debug_frame_enter(7);
      vexlor_jit_debug_values_begin();
      vexlor_jit_debug_value_i64(1, 40, -9);
      vexlor_jit_debug_value_f64(2, 41, 2.5);
      vexlor_jit_debug_statement(7, 11);
      vexlor_jit_debug_statement(7, 12);
      finished = true;
    });
    const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(0, kStopDue);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->sequence, 1u);
    EXPECT_EQ(Location(stop->function_id, stop->line), Location(7, 12));
    EXPECT_EQ(function_ids(stop->frames), (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(stop->frames[0].line, 1u);
    const JitDebugFrame& top = stop->frames[1];
    EXPECT_EQ(top.line, 12u);
    ASSERT_EQ(top.values.size(), 2u);
    // Values are keyed by slot, and each holds an int64 or a double together with the type tag
    // passed in.
    EXPECT_EQ(std::get<int64_t>(top.values.at(1).value), -9);
    EXPECT_EQ(top.values.at(1).type_tag, 40u);
    EXPECT_EQ(std::get<double>(top.values.at(2).value), 2.5);
    EXPECT_EQ(top.values.at(2).type_tag, 41u);
    EXPECT_EQ(jit_debug_stop()->sequence, 1u);
    // The resume must come inside this scope: leaving it joins the game thread, and with no
    // failure recorded the destructor would not disable, so the join would wait forever.
    ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
  }
  // Read after the join, so the game thread's write is visible here.
  EXPECT_TRUE(finished);
  // The resume clears the current stop while stop_count keeps the total.
  EXPECT_FALSE(jit_debug_stop().has_value());
  EXPECT_EQ(state_copy().stop_count, 1u);
}

// The game code of the stepping cases, with one breakpoint at (2, 1), depth 2.
void nested_calls() {
  // Depths run 1, 2, 3 and back down, which lets each step mode pick out different statements.
  vexlor_jit_debug_frame_enter(1);
  vexlor_jit_debug_statement(1, 1);
  vexlor_jit_debug_frame_enter(2);
  vexlor_jit_debug_statement(2, 1);
  vexlor_jit_debug_frame_enter(3);
  vexlor_jit_debug_statement(3, 1);
  vexlor_jit_debug_frame_leave(3);
  vexlor_jit_debug_statement(2, 2);
  vexlor_jit_debug_frame_leave(2);
  vexlor_jit_debug_statement(1, 2);
  vexlor_jit_debug_frame_leave(1);
  vexlor_jit_debug_statement(0, 9);  // outside every call, depth 0
}

TEST_F(DebuggerTest, SteppingFromABreakpoint) {
  // Each resume in the given mode must lead to the given stop; a final
  // resume in Run mode then lets the game code run to its end.
  using M = JitDebugRunMode;
  struct Case {
    const char* name;
    std::vector<std::pair<JitDebugRunMode, Location>> resumes;
  };
  const Case cases[] = {
      {"step enters the call",
       {{M::Step, {3, 1}}, {M::Step, {2, 2}}, {M::Step, {1, 2}}, {M::Step, {0, 9}}}},
      {"step over skips the deeper call",
       {{M::StepOver, {2, 2}}, {M::StepOver, {1, 2}}, {M::StepOver, {0, 9}}}},
      {"step out stops in the caller", {{M::StepOut, {1, 2}}, {M::StepOut, {0, 9}}}},
      {"run stops at breakpoints only", {}},
  };
  // Each case resets, enables and starts its own game thread, which the end of the loop body joins
  // after the final Run resume.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    enable({{2, 1}});
    GameThread game(nested_calls);
    // Trace for StepOver: from (2, 1) at depth 2, (3, 1) at depth 3 runs on and (2, 2) at depth 2
    // stops. StepOut from depth 2 skips everything until (1, 2) at depth 1. Run finds no further
    // breakpoint.
    uint64_t seen = expect_stop_at(0, {2, 1});
    for (const auto& [mode, where] : c.resumes) {
      ASSERT_TRUE(resume_jit_debugger(mode).ok());
      seen = expect_stop_at(seen, where);
    }
    ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
  }
}

TEST_F(DebuggerTest, PauseStopsAtTheNextStatementOfAnyFunction) {
  enable({});
  // Pausing before the game code starts makes its first statement stop, whatever the function and
  // with no breakpoints set.
  ASSERT_TRUE(pause_jit_debugger().ok());
  GameThread game([] {
    vexlor_jit_debug_statement(41, 6);
    vexlor_jit_debug_statement(41, 7);
  });
  const uint64_t seen = expect_stop_at(0, {41, 6});
  // A stop leaves the mode at Run: after resuming in Run the code goes on.
  EXPECT_EQ(state_copy().run_mode, JitDebugRunMode::Run);
  ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
  // A short window is enough to see that (41, 7) runs on without a second stop.
  EXPECT_FALSE(wait_for_jit_debug_stop(seen, milliseconds(50)).has_value());
}

TEST_F(DebuggerTest, DisablingReleasesAStoppedGameThread) {
  enable({{5, 5}});
  bool released = false;
  {
    GameThread game([&] {
      vexlor_jit_debug_frame_enter(5);
      vexlor_jit_debug_statement(5, 5);
      released = true;
    });
    expect_stop_at(0, {5, 5});
    // Disabling rather than resuming must unblock the game thread and clear the stop, the frames
    // and the flag.
    disable_jit_debugger();
  }
  EXPECT_TRUE(released);
  const JitDebugState state = state_copy();
  EXPECT_FALSE(state.stop.has_value());
  EXPECT_TRUE(state.frames.empty());
  EXPECT_FALSE(JIT_DEBUG_ENABLED.load());
}

// A host shows its window while a stop holds the game thread: the held hook
// is called on that thread, again and again, without the debugger's lock
// (it may ask the debugger for the stack), and no more once resumed.
TEST_F(DebuggerTest, AStopCallsTheHeldHookOnTheGameThreadUntilResumed) {
  // These fields are atomic because the hook writes them on the game thread while the test thread
  // reads them. `stack_seen` starts true and only a call that finds no stack clears it.
  struct Held {
    std::atomic<int> calls{0};
    std::atomic<bool> on_other_thread{false};
    std::atomic<bool> stack_seen{true};
    std::thread::id game;
  } held;
  set_jit_debug_held_hook(
      [](void* context) {
        Held& h = *static_cast<Held*>(context);
        if (std::this_thread::get_id() != h.game) h.on_other_thread = true;
        // Reading the stack from inside the hook checks that the debugger can still be queried
        // during the call.
        if (!jit_debug_stack_now()) h.stack_seen = false;
        h.calls += 1;
      },
      &held, 10);
  enable({{5, 5}});
  std::atomic<bool> game_started{false};
  {
    GameThread game([&] {
      held.game = std::this_thread::get_id();
      game_started = true;
      vexlor_jit_debug_frame_enter(5);
      vexlor_jit_debug_statement(5, 5);
    });
    expect_stop_at(0, {5, 5});
    const auto deadline = std::chrono::steady_clock::now() + kStopDue;
    while (held.calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_GE(held.calls, 3) << "called while the stop holds";
    ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run));
  }
  // The game thread has been joined here, so any later rise in the count would come from a call
  // after the resume.
  const int after_resume = held.calls;
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(held.calls, after_resume) << "no calls once the game runs again";
  EXPECT_FALSE(held.on_other_thread);
  EXPECT_TRUE(held.stack_seen) << "the debugger's lock is free during the call";
}

TEST_F(DebuggerTest, WaitingPastTheLastStopTimesOutThenSeesTheNext) {
  enable({{1, 1}, {1, 2}});
  GameThread game([] {
    vexlor_jit_debug_statement(1, 1);
    vexlor_jit_debug_statement(1, 2);
  });
  const uint64_t first = expect_stop_at(0, {1, 1});
  // (1, 2) is not reached until the resume, so waiting past the first stop times out.
  EXPECT_FALSE(wait_for_jit_debug_stop(first, milliseconds(50)).has_value());
  // The stop already seen is still there for a host that asks with 0.
  EXPECT_EQ(wait_for_jit_debug_stop(0, milliseconds(0))->sequence, first);
  ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
  expect_stop_at(first, {1, 2});
  ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
}

TEST_F(DebuggerTest, WaitWithAnUnboundedTimeoutEndsWhenAStopArrives) {
  enable({{8, 1}});
  GameThread game([] { vexlor_jit_debug_statement(8, 1); });
  // A timeout as large as nanoseconds::max must still end with the stop when it arrives.
  const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(0, std::chrono::nanoseconds::max());
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->sequence, 1u);
  ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
}

TEST_F(DebuggerTest, ValuesBelongToTheTopFrame) {
  enable({});
  // Trace: the value sent with no frame is lost. Frame 1 gets slot 1 as 10, then 0.25 with tag 3
  // in its place, then slot 2 as 20. Frame 2 gets slot 1 as 99, which values_begin clears, leaving
  // only slot 4 as 44.
  vexlor_jit_debug_value_i64(1, 0, 10);  // no frame yet: dropped
  vexlor_jit_debug_frame_enter(1);
  vexlor_jit_debug_value_i64(1, 0, 10);
  vexlor_jit_debug_value_f64(1, 3, 0.25);  // same slot: replaces
  vexlor_jit_debug_value_i64(2, 0, 20);
  vexlor_jit_debug_frame_enter(2);
  vexlor_jit_debug_value_i64(1, 0, 99);
  vexlor_jit_debug_values_begin();
  vexlor_jit_debug_value_i64(4, 0, 44);

  const JitDebugState state = state_copy();
  ASSERT_EQ(state.frames.size(), 2u);
  // values_begin cleared only the top frame, so the outer frame keeps both of its slots.
  const auto& outer = state.frames[0].values;
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(std::get<double>(outer.at(1).value), 0.25);
  EXPECT_EQ(outer.at(1).type_tag, 3u);
  EXPECT_EQ(std::get<int64_t>(outer.at(2).value), 20);
  const auto& inner = state.frames[1].values;
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(inner.at(4).value), 44);
}

TEST_F(DebuggerTest, FrameCallsKeepTheMirrorOfTheStack) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, uint32_t>> calls;  // (enter?, function id)
    std::vector<uint32_t> expected;
  };
  // A leave naming a function below the top, here 1 under 2, empties the mirror; a leave on an
  // empty mirror is ignored.
  const Case cases[] = {
      {"balanced", {{true, 1}, {true, 2}, {false, 2}, {true, 3}}, {1, 3}},
      {"unbalanced leave empties the mirror", {{true, 1}, {true, 2}, {false, 1}}, {}},
      {"leave on an empty mirror", {{false, 4}, {true, 5}}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    enable({});
    for (const auto& [enter, id] : c.calls) {
      if (enter) {
        vexlor_jit_debug_frame_enter(id);
      } else {
        vexlor_jit_debug_frame_leave(id);
      }
    }
    EXPECT_EQ(function_ids(state_copy().frames), c.expected);
  }
}

}  // namespace
}  // namespace vexlor

namespace vexlor {
namespace {

// What a hook saw and how it answers: stop at the statements numbered in
// `stop_at`.
struct HookRecord {
  // Statement numbers for which the hook answers true, asking for a stop.
  std::set<uint64_t> stop_at;
  // One entry per call to the hook, in call order.
  std::vector<std::tuple<uint64_t, uint32_t, size_t, bool>> seen;  // (number, line, depth, breakpoint)
  // The value seen in slot 1 at each call, or -1 when that slot was absent.
  std::vector<int64_t> first_values;
};

bool record_statement(const JitDebugStatement& statement, void* context) {
  auto& record = *static_cast<HookRecord*>(context);
  record.seen.emplace_back(statement.number, statement.line, statement.depth, statement.breakpoint);
  const auto first = statement.values->find(1);
  record.first_values.push_back(first == statement.values->end() ? -1 : std::get<int64_t>(first->second.value));
  // A true answer stops; a false one lets the statement run on, even at a breakpoint.
  return record.stop_at.count(statement.number) != 0;
}

// Four statements at depth 1, the third a breakpoint: (5, 1) .. (5, 4); the
// local in slot 1 holds the statement's line.
void four_statements() {
  vexlor_jit_debug_frame_enter(5);
  for (uint32_t line = 1; line <= 4; ++line) {
    // Clearing before each statement leaves slot 1 holding only the current line, which the hook
    // checks against it.
    vexlor_jit_debug_values_begin();
    vexlor_jit_debug_value_i64(1, 0, line);
    vexlor_jit_debug_statement(5, line);
  }
  vexlor_jit_debug_frame_leave(5);
}

TEST_F(DebuggerTest, AHookDecidesTheBreakpointStopsAndSeesWhatItAsksFor) {
  struct Case {
    const char* name;
    bool every_statement;
    std::set<uint64_t> stop_at;
    std::vector<uint64_t> seen_numbers;
    std::optional<uint64_t> stop;  // the statement number stopped at
  };
  const Case cases[] = {
      {"a breakpoint the hook declines runs on", false, {}, {3}, std::nullopt},
      {"a breakpoint the hook takes stops", false, {3}, {3}, 3},
      {"asked at every statement, it stops where it says", true, {2}, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    enable({{5, 3}});
    HookRecord record{c.stop_at, {}, {}};
    set_jit_debug_statement_hook(record_statement, &record, c.every_statement);
    // Counting from 0 numbers the statements 1 to 4, the same as their lines.
    set_jit_debug_statement_count(0);
    {
      GameThread game(four_statements);
      if (c.stop) {
        const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(0, kStopDue);
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->statement, *c.stop);
        EXPECT_EQ(stop->line, static_cast<uint32_t>(*c.stop));
        ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
      }
    }
    EXPECT_EQ(state_copy().stop_count, c.stop ? 1u : 0u);
    std::vector<uint64_t> numbers;
    for (const auto& [number, line, depth, breakpoint] : record.seen) {
      numbers.push_back(number);
      EXPECT_EQ(line, number);
      EXPECT_EQ(depth, 1u);
      EXPECT_EQ(breakpoint, line == 3);
    }
    // With every statement: all four, the stop included.
    if (c.every_statement) EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3, 4}));
    else EXPECT_EQ(numbers, c.seen_numbers);
    for (size_t i = 0; i < record.seen.size(); ++i)
      EXPECT_EQ(record.first_values[i], static_cast<int64_t>(std::get<1>(record.seen[i])));
    // Unregisters before `record` goes out of scope at the end of the iteration.
    set_jit_debug_statement_hook(nullptr, nullptr, false);
  }
}

TEST_F(DebuggerTest, AStepStopsWhateverTheHookSaysAndTheCountStartsWhereTheHostSetsIt) {
  enable({});
  HookRecord record;
  set_jit_debug_statement_hook(record_statement, &record, true);
  // Counting from 100 numbers the four statements 101 to 104.
  set_jit_debug_statement_count(100);
  ASSERT_TRUE(pause_jit_debugger().ok());
  {
    GameThread game(four_statements);
    const std::optional<JitDebugStop> stop = wait_for_jit_debug_stop(0, kStopDue);
    ASSERT_TRUE(stop.has_value());
    // The pause stops at statement 101 although the hook, with an empty stop_at, answered false.
    EXPECT_EQ(stop->statement, 101u);
    EXPECT_EQ(stop->line, 1u);
    // Mid-frame, the stack as it is, without a stop of its own.
    const std::optional<JitDebugStop> now = jit_debug_stack_now();
    ASSERT_TRUE(now.has_value());
    // Sequence 0 marks a snapshot that is not a stop.
    EXPECT_EQ(now->sequence, 0u);
    EXPECT_EQ(function_ids(now->frames), (std::vector<uint32_t>{5}));
    EXPECT_EQ(now->line, 1u);
    ASSERT_TRUE(resume_jit_debugger(JitDebugRunMode::Run).ok());
  }
  // Four statements after the start at 100 leave the count at 104.
  EXPECT_EQ(state_copy().statement_count, 104u);
  set_jit_debug_statement_hook(nullptr, nullptr, false);
  disable_jit_debugger();
  // Once disabled, no stack is reported.
  EXPECT_FALSE(jit_debug_stack_now().has_value());
}

}  // namespace
}  // namespace vexlor
