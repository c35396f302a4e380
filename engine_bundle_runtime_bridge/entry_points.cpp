// The module's entry points. The host calls vexlor_aot_bind_runtime_globals
// once, main once, then tick and render once per frame.
#include <cstdint>

#include "bridge.hpp"
#include "vexlor_export.h"

extern "C" {

VEXLOR_EXPORT int32_t main() { return vexlor_bridge::run_main(); }

VEXLOR_EXPORT int32_t tick() { return vexlor_bridge::run_tick(); }

VEXLOR_EXPORT int32_t render() { return vexlor_bridge::run_render(); }
}
