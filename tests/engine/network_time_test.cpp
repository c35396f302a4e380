/*
 * Checks the engine's C entry points for networking, realtime payloads, wall-clock time, the
 * recording clock, sleep and sine/cosine by calling them with edge-case arguments and comparing
 * return codes or values. Most cases are table rows run through expect_codes, which labels each
 * failure with its call text. The realtime array tests first register global i32 arrays under
 * hashed keys, because the entries look them up by key. The recording clock is shared global
 * state, so the tests that set it end with clear_recording_clock to put the system clock back for
 * later tests.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fnv.hpp"
#include "network.hpp"
#include "recording_clock.hpp"
#include "registry.hpp"
#include "time_math.hpp"

using namespace vexlor;

namespace {

// One table row: a label printed when the check fails, a callable that makes the entry call, and
// the code it must return.
struct CodeCase {
  std::string call;
  std::function<int32_t()> run;
  int32_t expected;
};

// EXPECT rather than ASSERT, so a failing row is reported and the remaining rows still run.
void expect_codes(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.call;
}

TEST(NetworkEntries, CheckTheirArgumentsThenReportNoService) {
  // In each pair of rows the in-range argument gives -4 and the out-of-range one -1, which
  // brackets a limit. host_start accepts capacities 1 through 33554432 and refuses 0 and 33554433.
  // host_send accepts lengths 0 through 65536 but refuses peer 0. host_poll needs an event
  // capacity of at least 3. The checkpoint's first argument runs from -1 to 7.
  expect_codes({
      {"host_start capacity 0", [] { return vexlor_jit_network_host_start(7000, 0); }, -1},
      {"host_start capacity -1", [] { return vexlor_jit_network_host_start(7000, -1); }, -1},
      {"host_start capacity 33554433", [] { return vexlor_jit_network_host_start(7000, 33554433); }, -1},
      {"host_start capacity 1", [] { return vexlor_jit_network_host_start(7000, 1); }, -4},
      {"host_start capacity 33554432", [] { return vexlor_jit_network_host_start(7000, 33554432); }, -4},
      {"host_start_bind capacity 0", [] { return vexlor_jit_network_host_start_bind(7000, 0, 5); }, -1},
      {"host_start_bind capacity 16", [] { return vexlor_jit_network_host_start_bind(7000, 16, 5); }, -4},
      {"host_start_text", [] { return vexlor_jit_network_host_start_text(-9, -9); }, -4},
      {"host_start_bind_text", [] { return vexlor_jit_network_host_start_bind_text(-9, -9, -9); }, -4},
      {"host_send length 65536", [] { return vexlor_jit_network_host_send(1, 0, 65536); }, -4},
      {"host_send length 0", [] { return vexlor_jit_network_host_send(1, 0, 0); }, -4},
      {"host_send length 65537", [] { return vexlor_jit_network_host_send(1, 0, 65537); }, -1},
      {"host_send length -1", [] { return vexlor_jit_network_host_send(1, 0, -1); }, -1},
      {"host_send peer 0", [] { return vexlor_jit_network_host_send(0, 0, 4); }, -1},
      {"host_poll capacities 3, 0", [] { return vexlor_jit_network_host_poll(0, 3, 0, 0); }, -4},
      {"host_poll event capacity 2", [] { return vexlor_jit_network_host_poll(0, 2, 0, 0); }, -1},
      {"host_poll payload capacity -1", [] { return vexlor_jit_network_host_poll(0, 3, 0, -1); }, -1},
      {"host_overflow_count", [] { return vexlor_jit_network_host_overflow_count(); }, 0},
      {"checkpoint -1, 0", [] { return vexlor_jit_offline_web_network_checkpoint(-1, 0); }, -4},
      {"checkpoint 7, 9", [] { return vexlor_jit_offline_web_network_checkpoint(7, 9); }, -4},
      {"checkpoint 8, 0", [] { return vexlor_jit_offline_web_network_checkpoint(8, 0); }, -1},
      {"checkpoint -2, 0", [] { return vexlor_jit_offline_web_network_checkpoint(-2, 0); }, -1},
      {"checkpoint 0, -1", [] { return vexlor_jit_offline_web_network_checkpoint(0, -1); }, -1},
      {"web send 65536", [] { return vexlor_jit_offline_web_network_send(0, 65536); }, -4},
      {"web send 65537", [] { return vexlor_jit_offline_web_network_send(0, 65537); }, -1},
      {"web send -1", [] { return vexlor_jit_offline_web_network_send(0, -1); }, -1},
  });
  vexlor_jit_network_host_stop();
}

// The nine arguments of build_payload, valid unless changed.
struct Payload {
  // Each default sits at one edge of its range (kind 7, length 65535, axis_x -128, axis_y 127), so
  // the default build must already pass every check.
  int32_t destination = 0, reserved = 0, kind = 7, epoch = 1, tick = 1, sequence = 0, length = 65535, axis_x = -128,
          axis_y = 127;
  int32_t build() const {
    return vexlor_jit_realtime_build_payload(destination, reserved, kind, epoch, tick, sequence, length, axis_x,
                                             axis_y);
  }
};

// Starts from the valid defaults and applies one edit, so each case differs from the baseline only
// in the fields the lambda changes.
Payload with(std::function<void(Payload&)> change) {
  Payload payload;
  change(payload);
  return payload;
}

TEST(RealtimeEntries, ReportNoServiceOrNoValue) {
  // The lifecycle calls give -4, while the two state queries give -1 instead.
  expect_codes({
      {"start", [] { return vexlor_jit_realtime_start(); }, -4},
      {"stop", [] { return vexlor_jit_realtime_stop(); }, -4},
      {"schedule", [] { return vexlor_jit_realtime_schedule(-5); }, -4},
      {"record_hash", [] { return vexlor_jit_realtime_record_hash(1, 2); }, -4},
      {"current_epoch", [] { return vexlor_jit_realtime_current_epoch(); }, -1},
      {"resync_required", [] { return vexlor_jit_realtime_resync_required(); }, -1},
  });
}

TEST(RealtimeEntries, BuildPayloadChecksEachOfItsArguments) {
  const std::pair<const char*, Payload> cases[] = {
      {"reserved 1", with([](Payload& p) { p.reserved = 1; })},
      {"kind 8", with([](Payload& p) { p.kind = 8; })},
      {"kind -1", with([](Payload& p) { p.kind = -1; })},
      {"epoch 0", with([](Payload& p) { p.epoch = 0; })},
      {"tick 0", with([](Payload& p) { p.tick = 0; })},
      {"sequence -1", with([](Payload& p) { p.sequence = -1; })},
      {"length 65536", with([](Payload& p) { p.length = 65536; })},
      {"length -1", with([](Payload& p) { p.length = -1; })},
      {"axis_x -129", with([](Payload& p) { p.axis_x = -129; })},
      {"axis_y 128", with([](Payload& p) { p.axis_y = 128; })},
  };
  // Both edges of every range are valid: the defaults and the payload on the next line (kind 0,
  // length 0, axis_x 127, axis_y -128) each pass the checks and reach -4.
  EXPECT_EQ(Payload{}.build(), -4);
  EXPECT_EQ(with([](Payload& p) { p.kind = 0, p.length = 0, p.axis_x = 127, p.axis_y = -128; }).build(), -4);
  // Each row steps one field just outside its accepted range: kind 0..7, length 0..65535, axes
  // -128..127, epoch and tick at least 1, sequence at least 0, and reserved exactly 0.
  for (const auto& [change, payload] : cases) EXPECT_EQ(payload.build(), -1) << change;
}

TEST(RealtimeEntries, ArrayArgumentsMustExistAndBeLargeEnough) {
  // Static storage keeps the registered buffers alive after the test body returns.
  static std::array<int32_t, 8> eight;
  static std::array<int32_t, 7> seven;
  static std::array<int32_t, 1> one;
  const int32_t big = key_of("realtime.eight"), small = key_of("realtime.seven"), single = key_of("realtime.one");
  // Never registered, so any lookup of this key fails.
  const int32_t missing = key_of("realtime.missing");
  vexlor_jit_register_global_i32_array(big, 0, eight.data(), 8);
  vexlor_jit_register_global_i32_array(small, 0, seven.data(), 7);
  vexlor_jit_register_global_i32_array(single, 0, one.data(), 1);
  const int32_t fallback = key_of("realtime.fallback");
  // The store creates the array on demand, and submit accepts it just as it accepts the
  // one-element array.
  vexlor_jit_global_i32_array_store(fallback, 0, 2, 1);  // capacity 3, by its largest index
  // Scalar arguments are checked before arrays are looked up. A bad flag or tick gives -1 even
  // when every key is missing, and only calls that pass reach the lookup, where an absent or
  // too-short array gives -11. For apply_snapshot the third argument is a count from 1 to 8 that
  // each of the six arrays must hold, so a seven-element array passes with count 7 but fails with
  // count 8.
  expect_codes({
      {"submit", [&] { return vexlor_jit_realtime_submit_payload(single, 0); }, -4},
      {"submit fallback array", [&] { return vexlor_jit_realtime_submit_payload(fallback, 0); }, -4},
      {"submit flag 1", [&] { return vexlor_jit_realtime_submit_payload(single, 1); }, -1},
      {"submit flag 1, missing", [&] { return vexlor_jit_realtime_submit_payload(missing, 1); }, -1},
      {"submit missing", [&] { return vexlor_jit_realtime_submit_payload(missing, 0); }, -11},
      {"read_control", [&] { return vexlor_jit_realtime_read_control(0, single, big, fallback); }, -4},
      {"read_control tick -1", [&] { return vexlor_jit_realtime_read_control(-1, missing, missing, missing); }, -1},
      {"read_control third missing", [&] { return vexlor_jit_realtime_read_control(3, single, big, missing); }, -11},
      {"apply 8", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 8, big, big, big, big, big, big); }, -4},
      {"apply 7", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 7, big, big, small, big, big, small); }, -4},
      {"apply 8, one of 7", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 8, big, big, big, big, big, small); },
       -11},
      {"apply 9", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 9, big, big, big, big, big, big); }, -1},
      {"apply 0", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 0, big, big, big, big, big, big); }, -1},
      {"apply epoch 0", [&] { return vexlor_jit_realtime_apply_snapshot(0, 0, 1, big, big, big, big, big, big); }, -1},
      {"apply tick -1",
       [&] {
         return vexlor_jit_realtime_apply_snapshot(1, -1, 1, missing, missing, missing, missing, missing, missing);
       },
       -1},
      {"apply missing", [&] { return vexlor_jit_realtime_apply_snapshot(1, 0, 1, big, big, big, big, big, missing); },
       -11},
  });
}

TEST(WallClock, ScaledSecondsWrapIn32Bits) {
  // The microsecond column wraps as well: 4294968005000 us is 1000 × 2^32 plus 709000, and
  // 2147484000000 us is 500 × 2^32 plus 352000.
  const struct {
    WallClockReading reading;
    int32_t ms;
    int32_t us;
  } cases[] = {
      {{0, 0}, 0, 0},
      {{1, 999999999}, 1999, 1999999},
      {{4294968, 5000000}, 709, 709000},             // 4294968005 ms wrap to 709
      {{2147484, 0}, -2147483296, 352000},           // past 2^31 ms: negative
      {{4295, 999}, 4295000, 32704},                 // 4295000000 us wrap to 32704
      {{(int64_t{1} << 32) + 3, 0}, 3000, 3000000},  // only the low 32 bits of the seconds count
      {{-1, 500000000}, 0, 0},                       // before the epoch
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapped_milliseconds(c.reading), c.ms) << c.reading.seconds;
    EXPECT_EQ(wrapped_microseconds(c.reading), c.us) << c.reading.seconds;
  }
  // An interval across a wrap is still right when taken in wrapping arithmetic.
  const auto before = static_cast<uint32_t>(wrapped_microseconds({4294, 967000000}));
  // before is 4294967000 us; after is 4295000100 minus 2^32, which is 32804. Unsigned subtraction
  // gives 32804 + 296 = 33100, the true 33.1 ms gap.
  const auto after = static_cast<uint32_t>(wrapped_microseconds({4295, 100000}));
  EXPECT_LT(after, before) << "the counter wrapped in between";
  EXPECT_EQ(after - before, 33100u);
}

TEST(WallClock, TheClockFunctionsReadTheSystemClock) {
  // Cleared first, because while the recording clock is set the time functions report the recorded
  // position instead of system time.
  clear_recording_clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The expected values are read before the entry calls, so in wrapping unsigned arithmetic the
  // entry's reading minus the expected one is a small gap that cannot go negative, bounded here by
  // one second.
  const int32_t expected_us = wrapped_microseconds({now.tv_sec, now.tv_nsec});
  const int32_t expected_ms = wrapped_milliseconds({now.tv_sec, now.tv_nsec});
  const int32_t us = vexlor_get_time_us();
  const int32_t ms = vexlor_get_time_ms();
  EXPECT_LT(static_cast<uint32_t>(us) - static_cast<uint32_t>(expected_us), 1000000u);
  EXPECT_LT(static_cast<uint32_t>(ms) - static_cast<uint32_t>(expected_ms), 1000u);
}

TEST(RecordingClock, ReportsTheRecordedPosition) {
  // At 60 fps, frame 90 is 90 / 60 = 1.5 s, which is 1500000 us and 1500 ms.
  set_recording_clock(60, 90);
  EXPECT_EQ(vexlor_get_time_us(), 1500000);
  EXPECT_EQ(vexlor_get_time_ms(), 1500);
  set_recording_clock_frame(91);
  // Frame 91 gives 91000000 / 60 = 1516666.67 us, truncated to 1516666, and 1516 ms.
  EXPECT_EQ(vexlor_get_time_us(), 1516666);
  EXPECT_EQ(vexlor_get_time_ms(), 1516);
  clear_recording_clock();
  // Clearing zeroes both atomics, and the optional readers then report no value.
  EXPECT_EQ(RECORDING_CLOCK_FPS.load(), 0u);
  EXPECT_EQ(RECORDING_CLOCK_FRAME.load(), 0u);
  EXPECT_FALSE(recording_clock_us().has_value());
  set_recording_clock_frame(90);
  EXPECT_FALSE(recording_clock_ms().has_value()) << "a frame alone does not turn the clock on";
  clear_recording_clock();
}

TEST(RecordingClock, ClampsAndSaturates) {
  // Microseconds clamp at INT32_MAX. The expected milliseconds match the unclamped microsecond
  // count divided by 1000: at 1 fps, frame 3000 is 3000000000 us, over the limit, but 3000000 ms.
  // With fps UINT32_MAX and a product saturated at 2^64 - 1, (2^64 - 1) / (2^32 - 1) is 4294967297
  // us, which gives 4294967 ms.
  const struct {
    uint32_t fps;
    uint64_t frame;
    int32_t us;
    int32_t ms;
  } cases[] = {
      {1, 3000, INT32_MAX, 3000000},  // microseconds clamp, milliseconds do not yet
      {1, 2147484, INT32_MAX, INT32_MAX},
      // frame x 1000000 saturates at 2^64 - 1 instead of wrapping to 0.
      {UINT32_MAX, uint64_t{1} << 63, INT32_MAX, 4294967},
      {UINT32_MAX, UINT64_MAX, INT32_MAX, 4294967},
      {30, 0, 0, 0},
  };
  for (const auto& c : cases) {
    set_recording_clock(c.fps, c.frame);
    EXPECT_EQ(vexlor_get_time_us(), c.us) << c.fps << " " << c.frame;
    EXPECT_EQ(vexlor_get_time_ms(), c.ms) << c.fps << " " << c.frame;
  }
  clear_recording_clock();
}

TEST(TimeAndMath, SleepReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // Three calls, including 5000 ms and INT32_MAX, must together take under 500 ms, so this entry
  // does not wait; the call with -1 must also return normally.
  vexlor_jit_sleep_ms(5000);
  vexlor_jit_sleep_ms(-1);
  vexlor_jit_sleep_ms(INT32_MAX);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(TimeAndMath, SineAndCosineAreTheCLibrarysSingleFloatFunctions) {
  for (float angle : {0.0f, 0.5f, -1.25f, 3.14159265f, 100.0f, 1e6f}) {
    // Exact equality, not a tolerance: the results must match sinf and cosf bit for bit.
    EXPECT_EQ(vexlor_jit_sin_fast(angle), sinf(angle)) << angle;
    EXPECT_EQ(vexlor_jit_cos_fast(angle), cosf(angle)) << angle;
  }
  // Infinity yields NaN, as sinf does.
  EXPECT_TRUE(std::isnan(vexlor_jit_sin_fast(INFINITY)));
}

}  // namespace
