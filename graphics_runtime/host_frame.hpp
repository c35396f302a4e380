// The clock of the host frame, which a restored game continues from.
#pragma once

#include <cstdint>

namespace vexlor_graphics {

struct HostClock {
  uint32_t next_tick_index;  // the tick index the next host frame reports
  int64_t elapsed_us;        // the time since the runtime started, as the host frame counts it
};

// Both expect the runtime lock.
HostClock host_clock();
void set_host_clock(const HostClock& clock);

}  // namespace vexlor_graphics
