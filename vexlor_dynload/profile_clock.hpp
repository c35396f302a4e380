// The profiler's clock. Where the processor's time-stamp counter runs at one
// rate through every power state and on every core (x86 with an invariant
// TSC), a reading is one RDTSC, a few nanoseconds; elsewhere it is
// CLOCK_MONOTONIC in nanoseconds. Ticks become nanoseconds through a rate
// measured once against CLOCK_MONOTONIC, and instants become CLOCK_MONOTONIC
// times through an anchor: a pair of readings of both clocks taken together.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace vexlor {

using ProfileTicks = uint64_t;

// Which counter profile_ticks() reads, and nanoseconds per tick (1 for
// CLOCK_MONOTONIC); set once by calibrate_profile_clock().
extern bool PROFILE_CLOCK_READS_TSC;
extern double PROFILE_NS_PER_TICK;

uint64_t monotonic_now_ns();

inline ProfileTicks profile_ticks() {
#if defined(__x86_64__) || defined(__i386__)
  if (PROFILE_CLOCK_READS_TSC) return __rdtsc();
#endif
  return monotonic_now_ns();
}

// Chooses the counter and measures its rate, the first time only (about
// 10 ms while the TSC is measured). Call before the first profile_ticks().
void calibrate_profile_clock();

// Nanoseconds in a duration of `ticks`, to the nearest; UINT64_MAX when
// they do not fit.
inline uint64_t profile_ticks_to_ns(ProfileTicks ticks) {
  if (!PROFILE_CLOCK_READS_TSC) return ticks;
  const double ns = static_cast<double>(ticks) * PROFILE_NS_PER_TICK + 0.5;
  return ns >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(ns);
}

// Ticks in a duration of `ns`, rounded up; UINT64_MAX when they do not fit.
ProfileTicks profile_ns_to_ticks(uint64_t ns);

struct ProfileClockAnchor {
  ProfileTicks ticks;
  uint64_t monotonic_ns;
};

// Both clocks now.
ProfileClockAnchor profile_clock_anchor();

// The CLOCK_MONOTONIC time of the instant `ticks`, counted back from the
// anchor: exact to a few nanoseconds for instants shortly before it.
uint64_t profile_ticks_to_monotonic_ns(ProfileTicks ticks, const ProfileClockAnchor& anchor);

}  // namespace vexlor
