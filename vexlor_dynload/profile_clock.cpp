#include "profile_clock.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vexlor {

bool PROFILE_CLOCK_READS_TSC = false;
double PROFILE_NS_PER_TICK = 1.0;

namespace {

// Long enough that the few nanoseconds between the two clocks' readings
// make an error of about a millionth of the rate.
constexpr auto calibration_span = std::chrono::milliseconds(10);

bool tsc_is_invariant() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
  __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx);
  return (edx & (1u << 8)) != 0;  // "invariant TSC"
#else
  return false;
#endif
}

// Both clocks at one instant: the monotonic reading between two counter
// readings, the counter taken halfway. Of a few tries the one with the two
// counter readings closest together, so that a thread preempted between
// them does not skew the pair.
ProfileClockAnchor read_both() {
  constexpr int tries = 8;
  ProfileClockAnchor best{};
  ProfileTicks best_gap = UINT64_MAX;
  for (int i = 0; i < tries; ++i) {
    const ProfileTicks before = profile_ticks();
    const uint64_t monotonic = monotonic_now_ns();
    const ProfileTicks after = profile_ticks();
    if (after - before < best_gap) {
      best_gap = after - before;
      best = {before + (after - before) / 2, monotonic};
    }
  }
  return best;
}

void measure_tsc_rate() {
  PROFILE_CLOCK_READS_TSC = true;
  const ProfileClockAnchor start = read_both();
  std::this_thread::sleep_for(calibration_span);
  const ProfileClockAnchor end = read_both();
  if (end.ticks <= start.ticks || end.monotonic_ns <= start.monotonic_ns) {
    PROFILE_CLOCK_READS_TSC = false;
    return;
  }
  PROFILE_NS_PER_TICK = static_cast<double>(end.monotonic_ns - start.monotonic_ns) / static_cast<double>(end.ticks - start.ticks);
}


}  // namespace

uint64_t monotonic_now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void calibrate_profile_clock() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (tsc_is_invariant()) measure_tsc_rate();
  });
}

ProfileTicks profile_ns_to_ticks(uint64_t ns) {
  if (!PROFILE_CLOCK_READS_TSC) return ns;
  const double ticks = std::ceil(static_cast<double>(ns) / PROFILE_NS_PER_TICK);
  return ticks >= 0x1p64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ticks);
}

ProfileClockAnchor profile_clock_anchor() { return read_both(); }

uint64_t profile_ticks_to_monotonic_ns(ProfileTicks ticks, const ProfileClockAnchor& anchor) {
  if (ticks >= anchor.ticks) return anchor.monotonic_ns + profile_ticks_to_ns(ticks - anchor.ticks);
  const uint64_t back = profile_ticks_to_ns(anchor.ticks - ticks);
  return back < anchor.monotonic_ns ? anchor.monotonic_ns - back : 0;
}

}  // namespace vexlor
