/*
 * Tests the JIT host-entry session, the entry trampolines, the guarded invoke wrappers and the
 * code-swap hook. Plain functions named guest_* log each call into the shared calls vector and
 * return fixed values. targets() turns their addresses into an entry record, and the tests publish
 * that record as a session. The installed record, calls, count_seen and suppressed_in_hook are
 * process-wide, so each test begins its own session and clears what it reads before calling. The
 * one test that needs no session at all runs in a death-test child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "host_entry.hpp"

namespace {

using vexlor::JitHostEntryTargets;
using vexlor::OptionalAddress;

// Shared log of calls in the order they happen. Sessions and earlier tests leave entries behind,
// so each test clears it just before the calls it checks.
std::vector<std::string> calls;

// Gives a function's address as the 64-bit value that entry records and invoke wrappers take.
uint64_t address_of(auto* function) { return reinterpret_cast<uint64_t>(function); }

int32_t guest_main() { return calls.push_back("main"), 11; }
int32_t guest_tick() { return calls.push_back("tick"), 12; }
// render returns 40 + arg, so the argument 2 used by the render cases gives 42 when no end hook
// frames it.
int32_t guest_render(int32_t arg) { return calls.push_back("render(" + std::to_string(arg) + ")"), 40 + arg; }
void guest_render_begin() { calls.push_back("begin"); }
// end returns 100 + status, so a render result of 42 passed through it becomes the 142 the framed
// cases expect.
int32_t guest_render_end(int32_t status) { return calls.push_back("end(" + std::to_string(status) + ")"), 100 + status; }

// Only main, tick and render are set. render_begin, render_end and code_swap keep the zero values
// from the empty braces.
JitHostEntryTargets targets(uint64_t revision) {
  JitHostEntryTargets t{};
  t.revision = revision;
  t.main = address_of(guest_main);
  t.tick = address_of(guest_tick);
  t.render = address_of(guest_render);
  return t;
}

TEST(HostEntryPublication, EveryOperationRequiresAllThreeEntryTargets) {
  const char* message = "JIT host-entry publication requires non-zero main, tick, and render targets";
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(targets(3)));
  // A pointer to member zeroes one required target at a time. Validate, begin and publish must
  // each refuse it with the same message, and the session begun at revision 3 stays installed.
  for (uint64_t JitHostEntryTargets::*field : {&JitHostEntryTargets::main, &JitHostEntryTargets::tick,
                                               &JitHostEntryTargets::render}) {
    JitHostEntryTargets t = targets(50);
    t.*field = 0;
    EXPECT_EQ(vexlor::validate_jit_host_entry_targets(t).error(), message);
    EXPECT_EQ(vexlor::begin_jit_host_entry_session(t).error(), message);
    EXPECT_EQ(vexlor::publish_jit_host_entry_targets(t).error(), message);
    EXPECT_EQ(vexlor::jit_host_entry_targets()->revision, 3u);  // nothing installed
  }
  // Validation checks only the three addresses, so revision 0 passes it.
  EXPECT_TRUE(vexlor::validate_jit_host_entry_targets(targets(0)));
}

// A publish must carry a revision strictly greater than the active one, so 5 over 5 and 4 over 5
// both fail. A new session resets the revision, so 1 is accepted after 6. At UINT64_MAX no greater
// value exists, so a second publish at that revision fails.
TEST(HostEntryPublication, RevisionsOnlyGrowWithinASession) {
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(targets(5)));
  EXPECT_EQ(vexlor::publish_jit_host_entry_targets(targets(5)).error(),
            "stale JIT host-entry revision 5 cannot replace active revision 5");
  EXPECT_EQ(vexlor::publish_jit_host_entry_targets(targets(4)).error(),
            "stale JIT host-entry revision 4 cannot replace active revision 5");
  EXPECT_EQ(vexlor::jit_host_entry_targets()->revision, 5u);
  EXPECT_TRUE(vexlor::publish_jit_host_entry_targets(targets(6)));
  EXPECT_EQ(vexlor::jit_host_entry_targets()->revision, 6u);
  EXPECT_TRUE(vexlor::begin_jit_host_entry_session(targets(1)));
  EXPECT_EQ(vexlor::jit_host_entry_targets()->revision, 1u);
  EXPECT_TRUE(vexlor::publish_jit_host_entry_targets(targets(2)));
  EXPECT_TRUE(vexlor::publish_jit_host_entry_targets(targets(UINT64_MAX)));
  EXPECT_EQ(vexlor::publish_jit_host_entry_targets(targets(UINT64_MAX)).error(),
            "stale JIT host-entry revision 18446744073709551615 cannot replace active revision "
            "18446744073709551615");
}

// Changing t after begin leaves the installed main unchanged. The code_swap presence and address
// come back as given.
TEST(HostEntryPublication, TheInstalledRecordIsACopy) {
  JitHostEntryTargets t = targets(7);
  t.code_swap = {true, 1234};
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(t));
  t.main = 99;
  std::optional<JitHostEntryTargets> installed = vexlor::jit_host_entry_targets();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->main, address_of(guest_main));
  EXPECT_TRUE(installed->code_swap.present);
  EXPECT_EQ(installed->code_swap.address, 1234u);
}

// Runs in a fresh process, where no session has begun.
TEST(HostEntryTrampolines, ReturnMinusOneBeforeAnySession) {
  // Under the threadsafe style gtest re-runs the binary for the child, so the child starts before
  // any other test has begun a session.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool none = !vexlor::jit_host_entry_targets() && vexlor_jit_host_main_trampoline() == -1 &&
                          vexlor_jit_host_tick_trampoline() == -1 && vexlor_jit_host_render_trampoline(0) == -1;
        vexlor_jit_host_on_code_swap_trampoline();
        std::exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Each trampoline calls its installed target once and returns that target's value: 11 for main, 12
// for tick.
TEST(HostEntryTrampolines, MainAndTickCallTheInstalledTargets) {
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(targets(1)));
  calls.clear();
  EXPECT_EQ(vexlor_jit_host_main_trampoline(), 11);
  EXPECT_EQ(vexlor_jit_host_tick_trampoline(), 12);
  EXPECT_EQ(calls, (std::vector<std::string>{"main", "tick"}));
}

// One render framing case: the two optional hooks to install, the trampoline's expected result for
// argument 2, and the call log.
struct RenderCase {
  const char* name;
  OptionalAddress begin;
  OptionalAddress end;
  int32_t expected;
  std::vector<std::string> expected_calls;
};

// Lets gtest print only the case name when a case fails.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTrampoline : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTrampoline, FramesTheRenderTarget) {
  const RenderCase& c = GetParam();
  JitHostEntryTargets t = targets(1);
  t.render_begin = c.begin;
  t.render_end = c.end;
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(t));
  calls.clear();
  EXPECT_EQ(vexlor_jit_host_render_trampoline(2), c.expected);
  EXPECT_EQ(calls, c.expected_calls);
}

const OptionalAddress absent{false, 0};
const OptionalAddress begin_fn{true, address_of(guest_render_begin)};
const OptionalAddress end_fn{true, address_of(guest_render_end)};
const OptionalAddress present_zero{true, 0};

// Render alone gives 42. A begin hook without an end hook, or an end hook without a begin hook,
// gives -1 and calls nothing. A begin present at address 0 is skipped while end still turns 42
// into 142. An end present at address 0 still lets begin and render run, but the result is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTrampoline,
    testing::Values(RenderCase{"render alone", absent, absent, 42, {"render(2)"}},
                    RenderCase{"end without begin", absent, end_fn, -1, {}},
                    RenderCase{"begin without end", begin_fn, absent, -1, {}},
                    RenderCase{"begin and end", begin_fn, end_fn, 142, {"begin", "render(2)", "end(42)"}},
                    RenderCase{"begin present at address 0", present_zero, end_fn, 142, {"render(2)", "end(42)"}},
                    RenderCase{"end present at address 0", begin_fn, present_zero, -1, {"begin", "render(2)"}}),
    [](const auto& info) {
      // gtest parameter names allow only letters, digits and underscores, so "render alone"
      // becomes render_alone.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

bool suppressed_in_hook = false;
void observing_hook() {
  calls.push_back("hook");
  // Records whether external links are suppressed while the hook is running.
  suppressed_in_hook = vexlor::jit_external_link_suppressed();
}

TEST(HostEntryTrampolines, CodeSwapRunsTheHookWithLinksSuppressed) {
  JitHostEntryTargets t = targets(1);
  t.code_swap = {true, address_of(observing_hook)};
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(t));
  calls.clear();
  suppressed_in_hook = false;
  vexlor_jit_host_on_code_swap_trampoline();
  EXPECT_EQ(calls, std::vector<std::string>{"hook"});
  EXPECT_TRUE(suppressed_in_hook);
  // The flag is set only for the duration of the hook and is clear again once the trampoline
  // returns.
  EXPECT_FALSE(vexlor::jit_external_link_suppressed());

  // An absent hook and a hook present at address 0 both make the trampoline run nothing.
  for (OptionalAddress none : {absent, present_zero}) {
    t.code_swap = none;
    ASSERT_TRUE(vexlor::begin_jit_host_entry_session(t));
    calls.clear();
    vexlor_jit_host_on_code_swap_trampoline();
    EXPECT_TRUE(calls.empty());
  }
}

// ---- guarded invocation -----------------------------------------------------

uint64_t count_seen = 0;
// Arguments seen by record_four, widened to double so the three ints and the float compare in one
// vector.
std::vector<double> args_seen;

int32_t count_and_answer() {
  // Reads the execution count from inside the guest call: it is 1 there and 0 again afterwards.
  count_seen = vexlor::guest_execution_count().load();
  return -7;
}
// A value with bits set above the low 32, so a u64 result cut to 32 bits would fail to compare.
uint64_t wide_answer() { return 0x1234567890ABCDEFull; }
void record_four(int32_t a, int32_t b, int32_t c, float d) {
  count_seen = vexlor::guest_execution_count().load();
  args_seen = {double(a), double(b), double(c), double(d)};
}
// 10 - 3 - 2 = 5 only if the arguments arrive in order. With a and b swapped, for example, the
// result would be -9.
int32_t subtract_three(int32_t a, int32_t b, int32_t c) { return a - b - c; }

TEST(GuardedInvocation, CountsTheGuestCallAndPassesArgumentsInOrder) {
  count_seen = 0;
  vexlor::Result<int32_t> answer = vexlor::invoke_noarg_i32(address_of(count_and_answer));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, -7);
  EXPECT_EQ(count_seen, 1u);
  EXPECT_EQ(vexlor::guest_execution_count().load(), 0u);

  count_seen = 0;
  EXPECT_TRUE(vexlor::invoke_i32_i32_i32_f32_to_void(address_of(record_four), 1, -2, 3, 0.5f));
  EXPECT_EQ(count_seen, 1u);
  EXPECT_EQ(args_seen, (std::vector<double>{1, -2, 3, 0.5}));

  EXPECT_EQ(*vexlor::invoke_i32_i32_i32_to_i32(address_of(subtract_three), 10, 3, 2), 5);
  EXPECT_EQ(*vexlor::invoke_noarg_u64(address_of(wide_answer)), 0x1234567890ABCDEFull);
}

// Every wrapper refuses address 0 with the same message before running anything, so the count
// stays 0.
TEST(GuardedInvocation, NullAddressIsAnErrorForEveryWrapper) {
  const std::string message = "cannot invoke null function pointer";
  EXPECT_EQ(vexlor::invoke_noarg_i32(0).error(), message);
  EXPECT_EQ(vexlor::invoke_noarg_u64(0).error(), message);
  EXPECT_EQ(vexlor::invoke_noarg_void(0).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_to_i32(0, 1).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_to_void(0, 1).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_to_i32(0, 1, 2).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_to_void(0, 1, 2).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_i32_to_i32(0, 1, 2, 3).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_i32_to_void(0, 1, 2, 3).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_i32_i32_to_void(0, 1, 2, 3, 4).error(), message);
  EXPECT_EQ(vexlor::invoke_i32_i32_i32_f32_to_void(0, 1, 2, 3, 4.0f).error(), message);
  EXPECT_EQ(vexlor::guest_execution_count().load(), 0u);
}

void throwing_guest() { throw std::runtime_error("guest failed"); }

// The guest's exception reaches the caller and the count returns to 0. The next invoke then stops
// the process with the poisoned-lock message. Exit code 3 or 4 would mean the child ended without
// that message, so the death test fails.
TEST(GuardedInvocationDeathTest, AGuestThatThrowsPoisonsTheDispatchLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        try {
          (void)vexlor::invoke_noarg_void(address_of(throwing_guest));
        } catch (const std::runtime_error&) {
        }
        if (vexlor::guest_execution_count().load() != 0) std::exit(3);
        (void)vexlor::invoke_noarg_i32(address_of(count_and_answer));
        std::exit(4);  // not reached: the poisoned lock stops the process
      },
      "jit dispatch lock mutex poisoned");
}

// ---- code-swap hook -----------------------------------------------------------

void rejecting_twice_hook() {
  // Two rejections inside one hook still produce a single error.
  vexlor_jit_reject_code_swap();
  vexlor_jit_reject_code_swap();
}
void accepting_hook() { calls.push_back("accepting"); }
void counting_hook() { count_seen = vexlor::guest_execution_count().load(); }

TEST(CodeSwapHook, ARejectionFailsOnlyItsOwnHook) {
  vexlor::Status rejected = vexlor::invoke_code_swap_hook(address_of(rejecting_twice_hook));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "hook requested rejection");
  calls.clear();
  EXPECT_TRUE(vexlor::invoke_code_swap_hook(address_of(accepting_hook)));
  EXPECT_EQ(calls, std::vector<std::string>{"accepting"});

  // A rejection made outside any hook does not carry into the next one.
  vexlor_jit_reject_code_swap();
  // The flag left by a rejection made outside any hook is not seen by the next hook, which
  // succeeds.
  EXPECT_TRUE(vexlor::invoke_code_swap_hook(address_of(accepting_hook)));
}

TEST(CodeSwapHook, RunsGuardedWithLinksSuppressedAndRestoresTheFlag) {
  suppressed_in_hook = false;
  EXPECT_TRUE(vexlor::invoke_code_swap_hook(address_of(observing_hook)));
  EXPECT_TRUE(suppressed_in_hook);
  EXPECT_FALSE(vexlor::jit_external_link_suppressed());

  count_seen = 0;
  EXPECT_TRUE(vexlor::invoke_code_swap_hook(address_of(counting_hook)));
  EXPECT_EQ(count_seen, 1u);

  // A null hook is refused, and the suppression flag stays clear afterwards.
  EXPECT_EQ(vexlor::invoke_code_swap_hook(0).error(), "cannot invoke null function pointer");
  EXPECT_FALSE(vexlor::jit_external_link_suppressed());
}

// A hook invoked while the flag is already set (from the code-swap trampoline)
// leaves it set when it returns.
void nested_hook() {
  // The inner invoke leaves the suppression set by the trampoline in place rather than clearing it
  // on return.
  EXPECT_TRUE(vexlor::invoke_code_swap_hook(address_of(accepting_hook)));
  suppressed_in_hook = vexlor::jit_external_link_suppressed();
}

TEST(CodeSwapHook, RestoresAnOuterSuppression) {
  JitHostEntryTargets t = targets(1);
  t.code_swap = {true, address_of(nested_hook)};
  ASSERT_TRUE(vexlor::begin_jit_host_entry_session(t));
  suppressed_in_hook = false;
  vexlor_jit_host_on_code_swap_trampoline();
  EXPECT_TRUE(suppressed_in_hook);
  EXPECT_FALSE(vexlor::jit_external_link_suppressed());
}

}  // namespace
