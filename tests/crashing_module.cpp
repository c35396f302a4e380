// A game module whose tick crashes: the real game (the bridge's own main,
// tick and render), except that from the frame whose tick index is 100 on,
// tick fails with the fatal signal QUILLFEN_TEST_CRASH names (segv, the
// default, fpe, abort or ill) before the game runs, in a routine of its own
// that a crash report must name.
#include <cstdlib>
#include <cstring>

#include "bridge.hpp"
#include "state_tree.hpp"
#include "vexlor_export.h"
#include "vexlor_host_frame.h"

namespace crashing_module {

constexpr int32_t first_crashing_tick = 100;

// Real faults, out of the compiler's and the sanitizers' sight.
[[gnu::noinline, gnu::no_sanitize("undefined")]] int crash_in_tick(const char* kind) {
  volatile int* volatile nowhere = nullptr;
  volatile int zero = 0;
  volatile int one = 1;
  if (kind != nullptr && std::strcmp(kind, "fpe") == 0) return one / zero;
  if (kind != nullptr && std::strcmp(kind, "abort") == 0) std::abort();
  if (kind != nullptr && std::strcmp(kind, "ill") == 0) __builtin_trap();
  *nowhere = 1;
  return 0;
}

}  // namespace crashing_module

extern "C" {

VEXLOR_EXPORT int32_t main() { return vexlor_bridge::run_main(); }

VEXLOR_EXPORT int32_t tick() {
  if (host_i32[VEXLOR_HOST_I32_TICK_INDEX] >= crashing_module::first_crashing_tick)
    crashing_module::crash_in_tick(std::getenv("QUILLFEN_TEST_CRASH"));
  return vexlor_bridge::run_tick();
}

VEXLOR_EXPORT int32_t render() { return vexlor_bridge::run_render(); }
}
