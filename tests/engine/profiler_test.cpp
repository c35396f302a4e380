/*
 * Tests the JIT profiler: each enter and leave for a function id pushes and pops a per-thread call
 * stack, and finished calls add to aggregates keyed by root and function id, which
 * jit_profile_snapshot returns sorted, with call count and total, self and largest time.
 * JitProfileRootGuard sets the root a call is filed under. JitProfileFrameGuard holds a frame's
 * calls apart until commit moves them into the aggregates, and it keeps individual call records
 * for calls that last at least the call threshold. The tests also cover unbalanced leaves,
 * disabling, resets across threads and concurrent counting. The fixture enables the profiler
 * before each test, then disables, resets and restores the threshold after it.
 */
#include "profiler.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vexlor {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Sample times are integer nanoseconds, so durations are converted before comparing; 3 ms gives
// 3000000.
constexpr uint64_t ns_of(milliseconds duration) {
  return static_cast<uint64_t>(nanoseconds(duration).count());
}

// A call with nothing inside it, lasting only as long as the two calls take.
void call(uint32_t function_id) {
  vexlor_jit_profile_frame_enter(function_id);
  vexlor_jit_profile_frame_leave(function_id);
}

// The first sample with that root and function, or nullopt when the key has none.
std::optional<JitProfileSample> sample_of(const std::vector<JitProfileSample>& samples,
                                          JitProfileRoot root, uint32_t function_id) {
  for (const JitProfileSample& sample : samples) {
    if (sample.root == root && sample.function_id == function_id) return sample;
  }
  return std::nullopt;
}

// Keys in snapshot order, so tests can check both which keys exist and how they are sorted.
std::vector<std::pair<JitProfileRoot, uint32_t>> keys_of(const std::vector<JitProfileSample>& samples) {
  std::vector<std::pair<JitProfileRoot, uint32_t>> keys;
  for (const JitProfileSample& sample : samples) keys.emplace_back(sample.root, sample.function_id);
  return keys;
}

// 0 when the key has no sample, so a dropped call reads the same as no call.
uint64_t calls_of(JitProfileRoot root, uint32_t function_id) {
  const std::optional<JitProfileSample> sample = sample_of(jit_profile_snapshot(), root, function_id);
  return sample ? sample->calls : 0;
}

// The root calls are filed under when no JitProfileRootGuard is active.
constexpr JitProfileRoot kRoot = kJitProfileDefaultRoot;

class ProfilerTest : public ::testing::Test {
 protected:
  // Enabling also clears the counters, as DisablingKeepsCountersAndEnablingResetsThem shows, so
  // each test starts empty.
  void SetUp() override { enable_jit_profiler(); }
  void TearDown() override {
    disable_jit_profiler();
    reset_jit_profile();
    // With UINT64_MAX as the threshold a frame keeps no individual calls, as the first threshold
    // case shows; tests that lower it get it restored here.
    set_jit_profile_call_threshold(UINT64_MAX);
  }
};

uint64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Same clock and units as the profiler's call times: e.g. 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::vector<uint32_t> functions_of(const std::vector<JitProfileCall>& calls) {
  std::vector<uint32_t> functions;
  // Function ids of the kept calls, in the order the frame stored them.
  for (const JitProfileCall& call : calls) functions.push_back(call.function_id);
  return functions;
}

// Runs 1 { 2 (sleeps 3 ms) { 3 (short) }, 4 (short), 5 (sleeps 2 ms) } in a
// frame, with `threshold_ns` set, and commits it.
JitProfileFrameRecord committed_frame_of_calls(uint64_t threshold_ns) {
  // Set before the frame starts, so it applies to every call below.
  set_jit_profile_call_threshold(threshold_ns);
  auto frame = JitProfileFrameGuard::enter(1);
  vexlor_jit_profile_frame_enter(1);
  vexlor_jit_profile_frame_enter(2);
  // Function 2 lasts at least 3 ms and 5 at least 2 ms, while 3 and 4 are immediate, so a 1 ms
  // threshold separates them; 1 encloses both sleeps and lasts at least 5 ms.
  std::this_thread::sleep_for(milliseconds(3));
  call(3);
  vexlor_jit_profile_frame_leave(2);
  call(4);
  vexlor_jit_profile_frame_enter(5);
  std::this_thread::sleep_for(milliseconds(2));
  vexlor_jit_profile_frame_leave(5);
  vexlor_jit_profile_frame_leave(1);
  // Returns both the frame's samples and the calls it kept.
  return frame.commit_with_calls();
}

TEST_F(ProfilerTest, DisabledProfilerRecordsNothing) {
  // Disabling first, then resetting, leaves nothing from SetUp or before to show in the snapshot.
  disable_jit_profiler();
  reset_jit_profile();
  vexlor_jit_profile_frame_enter(1);
  call(2);
  vexlor_jit_profile_frame_leave(1);
  EXPECT_TRUE(jit_profile_snapshot().empty());
}

TEST_F(ProfilerTest, DisablingKeepsCountersAndEnablingResetsThem) {
  call(1);
  call(1);
  disable_jit_profiler();
  // Not counted while disabled, so the count stays at 2 rather than 3.
  call(1);
  EXPECT_EQ(calls_of(kRoot, 1), 2u);
  // Re-enabling drops the two counted calls.
  enable_jit_profiler();
  EXPECT_TRUE(jit_profile_snapshot().empty());
  call(1);
  EXPECT_EQ(calls_of(kRoot, 1), 1u);
}

TEST_F(ProfilerTest, NestedCallsSplitTotalAndSelfTime) {
  vexlor_jit_profile_frame_enter(10);
  std::this_thread::sleep_for(milliseconds(15));
  vexlor_jit_profile_frame_enter(20);
  std::this_thread::sleep_for(milliseconds(5));
  vexlor_jit_profile_frame_leave(20);
  vexlor_jit_profile_frame_leave(10);

  const std::vector<JitProfileSample> samples = jit_profile_snapshot();
  ASSERT_EQ(samples.size(), 2u);
  const JitProfileSample outer = *sample_of(samples, kRoot, 10);
  const JitProfileSample inner = *sample_of(samples, kRoot, 20);
  EXPECT_EQ(outer.calls, 1u);
  EXPECT_EQ(inner.calls, 1u);
  EXPECT_GE(inner.total_ns, ns_of(milliseconds(5)));
  // The inner call has no callees, so all its time is self time.
  EXPECT_EQ(inner.self_ns, inner.total_ns);
  EXPECT_GE(outer.total_ns, inner.total_ns + ns_of(milliseconds(15)));
  // Exact equality: the outer self time is its total minus its single callee's total.
  EXPECT_EQ(outer.self_ns, outer.total_ns - inner.total_ns);
  // With a single call, the largest call is the whole total.
  EXPECT_EQ(outer.max_ns, outer.total_ns);
}

TEST_F(ProfilerTest, RepeatedCallsAccumulateAndKeepTheLargest) {
  vexlor_jit_profile_frame_enter(1);
  for (int sleep_ms : {1, 4, 2}) {
    vexlor_jit_profile_frame_enter(2);
    std::this_thread::sleep_for(milliseconds(sleep_ms));
    vexlor_jit_profile_frame_leave(2);
  }
  vexlor_jit_profile_frame_leave(1);

  const std::vector<JitProfileSample> samples = jit_profile_snapshot();
  const JitProfileSample outer = *sample_of(samples, kRoot, 1);
  const JitProfileSample inner = *sample_of(samples, kRoot, 2);
  EXPECT_EQ(inner.calls, 3u);
  // The 4 ms call is the largest; max stays below total because the 1 ms and 2 ms calls add to it
  // too, and total is at least 1 + 4 + 2 = 7 ms.
  EXPECT_GE(inner.max_ns, ns_of(milliseconds(4)));
  EXPECT_LT(inner.max_ns, inner.total_ns);
  EXPECT_GE(inner.total_ns, ns_of(milliseconds(7)));
  EXPECT_EQ(outer.self_ns, outer.total_ns - inner.total_ns);
}

// Each case opens calls, then makes one leave that does not match the top of
// the stack; every call still open must then be dropped.
TEST_F(ProfilerTest, UnbalancedLeaveDiscardsEveryOpenCall) {
  struct Case {
    const char* name;
    std::vector<uint32_t> opened;
    uint32_t wrong_leave;
  };
  const Case cases[] = {
      {"leave of an unknown function", {1, 2}, 9},
      {"leave of the outer function first", {1, 2}, 1},
      {"single open call", {3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_jit_profile();
    for (uint32_t id : c.opened) vexlor_jit_profile_frame_enter(id);
    vexlor_jit_profile_frame_leave(c.wrong_leave);
    // After the wrong leave the stack is empty, so these leaves are ignored and count nothing.
    for (auto id = c.opened.rbegin(); id != c.opened.rend(); ++id) vexlor_jit_profile_frame_leave(*id);
    EXPECT_TRUE(jit_profile_snapshot().empty());
    // The thread keeps working normally afterwards.
    call(c.opened.front());
    EXPECT_EQ(calls_of(kRoot, c.opened.front()), 1u);
  }
}

TEST_F(ProfilerTest, LeaveOnEmptyStackIsIgnored) {
  // Nothing is open, so this leave changes nothing and the next call counts normally.
  vexlor_jit_profile_frame_leave(5);
  EXPECT_TRUE(jit_profile_snapshot().empty());
  call(5);
  EXPECT_EQ(calls_of(kRoot, 5), 1u);
}

TEST_F(ProfilerTest, SnapshotIsSortedByRootThenFunction) {
  {
    auto root = JitProfileRootGuard::enter(7);
    call(1);
    {
      // Root 0 while inside; leaving restores root 7, so call 2 is filed under 7.
      auto inner_root = JitProfileRootGuard::enter(0);
      call(300);
    }
    call(2);
  }
  call(0xFFFFFFFFu);
  call(40);
  call(3);
  // Roots ascend, 0 then kRoot then 7, and function ids ascend as unsigned within a root, so
  // 0xFFFFFFFF comes last.
  const std::vector<std::pair<JitProfileRoot, uint32_t>> expected = {
      {0, 300}, {kRoot, 3}, {kRoot, 40}, {kRoot, 0xFFFFFFFFu}, {7, 1}, {7, 2}};
  EXPECT_EQ(keys_of(jit_profile_snapshot()), expected);
}

// Enough keys to make the thread's handle cache grow several times and
// collide; each function must still count into its own aggregate.
TEST_F(ProfilerTest, ManyFunctionsEachKeepTheirOwnAggregate) {
  constexpr uint32_t kFunctions = 3000;
  for (int round = 1; round <= 2; ++round) {
    for (uint32_t i = 0; i < kFunctions; ++i) {
      // The largest id is 2999 × 65537 = 196545463, well within uint32, so ids ascend with i.
      const uint32_t id = i * 0x10001u;  // ids that differ in high and low bits
      // One call in round one and two in round two: three per function.
      for (int n = 0; n < round; ++n) call(id);
    }
  }
  const std::vector<JitProfileSample> samples = jit_profile_snapshot();
  ASSERT_EQ(samples.size(), kFunctions);
  for (uint32_t i = 0; i < kFunctions; ++i) {
    // Only kRoot is used, so sample i holds the i-th smallest id.
    EXPECT_EQ(samples[i].function_id, i * 0x10001u);
    EXPECT_EQ(samples[i].calls, 3u);
  }
}

TEST_F(ProfilerTest, RootIsTakenWhenTheCallBegins) {
  vexlor_jit_profile_frame_enter(1);
  {
    auto root = JitProfileRootGuard::enter(9);
    // Leaving under root 9 still files the call under kRoot, the root when it was entered.
    vexlor_jit_profile_frame_leave(1);
  }
  EXPECT_EQ(keys_of(jit_profile_snapshot()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 1}}));
}

TEST_F(ProfilerTest, FrameCallsReachAggregatesOnlyAtCommit) {
  auto frame = JitProfileFrameGuard::enter(42);
  call(8);
  call(8);
  {
    auto root = JitProfileRootGuard::enter(1);
    call(8);
  }
  call(3);
  // Nothing reaches the snapshot while the frame is open.
  EXPECT_TRUE(jit_profile_snapshot().empty());

  const std::vector<JitProfileSample> committed = frame.commit();
  // The commit returns the frame's samples, sorted like the snapshot: root 1 sorts before kRoot,
  // and function 8 under kRoot was called twice.
  EXPECT_EQ(keys_of(committed), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{1, 8}, {kRoot, 3}, {kRoot, 8}}));
  EXPECT_EQ(sample_of(committed, kRoot, 8)->calls, 2u);

  // After the commit, the aggregates hold exactly what was committed, field by field.
  const std::vector<JitProfileSample> snapshot = jit_profile_snapshot();
  ASSERT_EQ(snapshot.size(), committed.size());
  for (size_t i = 0; i < snapshot.size(); ++i) {
    EXPECT_EQ(snapshot[i].calls, committed[i].calls);
    EXPECT_EQ(snapshot[i].total_ns, committed[i].total_ns);
    EXPECT_EQ(snapshot[i].self_ns, committed[i].self_ns);
    EXPECT_EQ(snapshot[i].max_ns, committed[i].max_ns);
  }

  // A second commit finds nothing pending and adds nothing, so function 8 stays at 2.
  EXPECT_TRUE(frame.commit().empty());
  EXPECT_EQ(calls_of(kRoot, 8), 2u);
}

TEST_F(ProfilerTest, CommitAddsToExistingAggregates) {
  call(4);
  auto frame = JitProfileFrameGuard::enter(1);
  call(4);
  // The pending call adds to the one already counted outside the frame.
  frame.commit();
  EXPECT_EQ(calls_of(kRoot, 4), 2u);
  // After the commit this call counts at once.
  call(4);
  EXPECT_EQ(calls_of(kRoot, 4), 3u);
}

TEST_F(ProfilerTest, DroppedFrameDiscardsItsCalls) {
  {
    // Leaving scope without a commit discards the frame's pending call.
    auto frame = JitProfileFrameGuard::enter(5);
    call(1);
  }
  EXPECT_TRUE(jit_profile_snapshot().empty());
  // The frame is no longer current: calls now count at once.
  call(1);
  EXPECT_EQ(calls_of(kRoot, 1), 1u);
  // A later frame with the same id starts empty.
  auto again = JitProfileFrameGuard::enter(5);
  call(2);
  EXPECT_EQ(keys_of(again.commit()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 2}}));
}

TEST_F(ProfilerTest, CallIsAttributedToTheFrameCurrentWhenItBegan) {
  vexlor_jit_profile_frame_enter(1);  // begins outside any frame
  auto frame = JitProfileFrameGuard::enter(3);
  vexlor_jit_profile_frame_enter(2);  // begins inside the frame
  vexlor_jit_profile_frame_leave(2);
  vexlor_jit_profile_frame_leave(1);
  // Call 1 began outside the frame and counts directly, though it ended inside; call 2 waits for
  // the commit.
  EXPECT_EQ(keys_of(jit_profile_snapshot()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 1}}));
  EXPECT_EQ(keys_of(frame.commit()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 2}}));
}

// The frame of such a call has been committed or discarded already, so the
// call can only be dropped; it must not leak into a later frame of that id.
TEST_F(ProfilerTest, CallOutlivingItsFrameIsDropped) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "frame committed" : "frame discarded");
    reset_jit_profile();
    {
      // Call 1 begins inside frame 12 but ends after the frame was committed or discarded.
      auto frame = JitProfileFrameGuard::enter(12);
      vexlor_jit_profile_frame_enter(1);
      if (commit) {
        EXPECT_TRUE(frame.commit().empty());
      }
    }
    // This leave closes call 1 and must add nothing anywhere.
    vexlor_jit_profile_frame_leave(1);
    EXPECT_TRUE(jit_profile_snapshot().empty());
    auto reused = JitProfileFrameGuard::enter(12);
    call(2);
    // A new frame with id 12 holds only its own call.
    EXPECT_EQ(keys_of(reused.commit()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 2}}));
  }
}

TEST_F(ProfilerTest, NestedFramesRestoreThePreviousFrame) {
  auto outer = JitProfileFrameGuard::enter(1);
  {
    auto inner = JitProfileFrameGuard::enter(2);
    call(20);
    // The inner commit moves 20 into the aggregates at once, as the final snapshot shows.
    EXPECT_EQ(keys_of(inner.commit()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 20}}));
    call(10);  // the outer frame is current again
  }
  call(11);
  // The outer frame holds 10 and 11; 20 was never pending in it.
  EXPECT_EQ(keys_of(outer.commit()),
            (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 10}, {kRoot, 11}}));
  call(30);  // no frame is current any more
  EXPECT_EQ(keys_of(jit_profile_snapshot()),
            (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 10}, {kRoot, 11}, {kRoot, 20}, {kRoot, 30}}));
}

TEST_F(ProfilerTest, CommitWithoutCallsIsEmpty) {
  auto frame = JitProfileFrameGuard::enter(9);
  // Nothing was called, so there is nothing to commit.
  EXPECT_TRUE(frame.commit().empty());
}

TEST_F(ProfilerTest, DisableDiscardsPendingCallsButKeepsAggregates) {
  call(1);
  auto frame = JitProfileFrameGuard::enter(6);
  call(2);
  // Disabling drops call 2, still pending in the frame, while call 1 stays counted.
  disable_jit_profiler();
  EXPECT_TRUE(frame.commit().empty());
  EXPECT_EQ(keys_of(jit_profile_snapshot()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 1}}));
}

TEST_F(ProfilerTest, ResetDropsCountersAndOpenCallsOfTheCallingThread) {
  call(1);
  // Left open across the reset, so its leave finds an empty stack and is ignored.
  vexlor_jit_profile_frame_enter(2);
  reset_jit_profile();
  EXPECT_TRUE(jit_profile_snapshot().empty());
  vexlor_jit_profile_frame_leave(2);
  EXPECT_TRUE(jit_profile_snapshot().empty());
  call(1);
  EXPECT_EQ(calls_of(kRoot, 1), 1u);
}

// Runs `body` on a worker thread; when the body calls the function it is
// given, this thread resets the profiler before the body continues.
void run_with_reset_in_between(const std::function<void(const std::function<void()>&)>& body) {
  // reached tells this thread the worker is waiting; reset_done releases the worker only after the
  // reset has run.
  std::promise<void> reached;
  std::promise<void> reset_done;
  std::shared_future<void> reset_seen = reset_done.get_future().share();
  std::thread worker([&] {
    body([&] {
      reached.set_value();
      reset_seen.wait();
    });
  });
  // The reset runs only while the worker is blocked between the two halves of its body.
  reached.get_future().wait();
  reset_jit_profile();
  reset_done.set_value();
  worker.join();
}

TEST_F(ProfilerTest, ResetOnOneThreadDropsCallsOpenOnAnother) {
  run_with_reset_in_between([](const std::function<void()>& wait_for_reset) {
    // Both calls are open at the reset, so their leaves must count nothing.
    vexlor_jit_profile_frame_enter(1);
    vexlor_jit_profile_frame_enter(2);
    wait_for_reset();
    vexlor_jit_profile_frame_leave(2);
    vexlor_jit_profile_frame_leave(1);
    call(3);
  });
  EXPECT_EQ(keys_of(jit_profile_snapshot()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 3}}));
}

TEST_F(ProfilerTest, ResetOnOneThreadDiscardsPendingCallsOfAnother) {
  std::vector<JitProfileSample> committed;
  run_with_reset_in_between([&](const std::function<void()>& wait_for_reset) {
    auto frame = JitProfileFrameGuard::enter(77);
    call(5);
    // Call 5 is pending at the reset and is discarded; call 6, made after it, is committed.
    wait_for_reset();
    call(6);
    committed = frame.commit();
  });
  EXPECT_EQ(keys_of(committed), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 6}}));
  // Committing puts 6 into the aggregates, and nothing of 5.
  EXPECT_EQ(keys_of(jit_profile_snapshot()), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 6}}));
}

// Calls shorter than the threshold fold into their caller: the frame keeps
// the others, in the order they began, and counts every call in its samples.
TEST_F(ProfilerTest, AFrameKeepsTheCallsThatLastAtLeastTheThreshold) {
  struct Case {
    uint64_t threshold_ns;
    std::vector<uint32_t> kept;
  };
  // UINT64_MAX keeps none, 1 ms keeps 1, 2 and 5, and 0 keeps all five; the samples count all five
  // functions in every case.
  const Case cases[] = {
      {UINT64_MAX, {}},
      {ns_of(milliseconds(1)), {1, 2, 5}},
      {0, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold_ns);
    const JitProfileFrameRecord record = committed_frame_of_calls(c.threshold_ns);
    // Kept calls appear in the order they began.
    EXPECT_EQ(functions_of(record.calls), c.kept);
    EXPECT_EQ(record.samples.size(), 5u);
  }
}

TEST_F(ProfilerTest, KeptCallsNestLikeTheCallsAndTellTheirDepthAndRoot) {
  // Brackets the frame, so the call times can be checked against CLOCK_MONOTONIC.
  const uint64_t before_ns = monotonic_ns();
  const JitProfileFrameRecord record = committed_frame_of_calls(0);
  const uint64_t after_ns = monotonic_ns();
  ASSERT_EQ(functions_of(record.calls), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Function 1 is at depth 0, functions 2, 4 and 5 inside it at depth 1, and 3 inside 2 at depth
  // 2.
  const std::vector<uint32_t> depths = {0, 1, 2, 1, 1};
  const size_t parents[] = {0, 0, 1, 0, 0};  // the caller of each (the first has none)
  for (size_t i = 0; i < record.calls.size(); ++i) {
    const JitProfileCall& call = record.calls[i];
    SCOPED_TRACE(call.function_id);
    EXPECT_EQ(call.depth, depths[i]);
    EXPECT_EQ(call.root, kRoot);
    EXPECT_LE(call.start_ns, call.end_ns);
    if (i > 0) {
      EXPECT_GE(call.start_ns, record.calls[i - 1].start_ns);
      // Each call lies within its caller's start and end; the first call has no caller and is
      // skipped.
      EXPECT_GE(call.start_ns, record.calls[parents[i]].start_ns);
      EXPECT_LE(call.end_ns, record.calls[parents[i]].end_ns);
    }
  }
  // The clock's times are CLOCK_MONOTONIC's, to within its conversion.
  const uint64_t slack_ns = 1000;
  EXPECT_GE(record.calls[0].start_ns + slack_ns, before_ns);
  EXPECT_LE(record.calls[0].end_ns, after_ns + slack_ns);
  // Calls 2 and 5 include their sleeps of 3 ms and 2 ms.
  EXPECT_GE(record.calls[1].end_ns - record.calls[1].start_ns, ns_of(milliseconds(3)));
  EXPECT_GE(record.calls[4].end_ns - record.calls[4].start_ns, ns_of(milliseconds(2)));
  EXPECT_TRUE(JitProfileFrameGuard::enter(2).commit_with_calls().calls.empty()) << "a frame starts with no calls";
}

// A call open when its frame is committed, or dropped by an unbalanced
// leave, has no end in it: the frame does not keep it, and a later frame of
// the same id does not take it.
TEST_F(ProfilerTest, AFrameKeepsOnlyCallsThatEndedInIt) {
  set_jit_profile_call_threshold(0);
  auto frame = JitProfileFrameGuard::enter(3);
  vexlor_jit_profile_frame_enter(1);
  vexlor_jit_profile_frame_enter(2);
  vexlor_jit_profile_frame_leave(9);  // unbalanced: 1 and 2 are dropped
  // Call 3 is still open when the frame is committed, so it has no end in this frame and is not
  // kept.
  vexlor_jit_profile_frame_enter(3);
  call(4);
  EXPECT_EQ(functions_of(frame.commit_with_calls().calls), (std::vector<uint32_t>{4}));
  auto next = JitProfileFrameGuard::enter(3);
  // Closes call 3 from the earlier frame; it appears in neither this frame's calls nor its
  // samples.
  vexlor_jit_profile_frame_leave(3);
  call(5);
  const JitProfileFrameRecord record = next.commit_with_calls();
  EXPECT_EQ(functions_of(record.calls), (std::vector<uint32_t>{5}));
  EXPECT_EQ(keys_of(record.samples), (std::vector<std::pair<JitProfileRoot, uint32_t>>{{kRoot, 5}}));
}

TEST_F(ProfilerTest, AFrameKeepsAtMostItsLimitOfCallsAndCountsTheRest) {
  set_jit_profile_call_threshold(0);
  auto frame = JitProfileFrameGuard::enter(4);
  // Ten calls past the limit.
  const size_t made = kJitProfileMaxCallsPerFrame + 10;
  for (size_t i = 0; i < made; ++i) call(6);
  const JitProfileFrameRecord record = frame.commit_with_calls();
  EXPECT_EQ(record.calls.size(), kJitProfileMaxCallsPerFrame);
  ASSERT_EQ(record.samples.size(), 1u);
  // The calls past the limit are not kept but are still counted.
  EXPECT_EQ(record.samples[0].calls, made);
}

TEST_F(ProfilerTest, ThreadsAddToSharedAggregatesConcurrently) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        vexlor_jit_profile_frame_enter(1);
        // Each thread counts its own function 100 + t and shares function 1, which must reach 4 ×
        // 5000 = 20000 with no lost updates.
        call(static_cast<uint32_t>(100 + t));
        vexlor_jit_profile_frame_leave(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<JitProfileSample> samples = jit_profile_snapshot();
  // Function 1 plus one function per thread: 5 samples.
  ASSERT_EQ(samples.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(calls_of(kRoot, 1), uint64_t{kThreads} * kCallsPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(calls_of(kRoot, static_cast<uint32_t>(100 + t)), uint64_t{kCallsPerThread});
}

}  // namespace
}  // namespace vexlor
