// A game module with a debug map, for the tests of the runner's debug
// adapter: the real game, whose tick first runs a small routine instrumented
// by hand as the instrumenter instruments game code (frame enter and leave,
// the locals before every statement, the statement with its real line).
// A statement shares its line with its report, so that the line reported is
// the statement's own. debug_fixture_module.map.json.in names the functions,
// locals and lines: keep the two together.
#include "bridge.hpp"
#include "debugger.hpp"
#include "profiler.hpp"
#include "state_tree.hpp"
#include "vexlor_debug_map.h"
#include "vexlor_export.h"

namespace debug_fixture {

constexpr uint32_t watch_phase_id = 1;
constexpr uint32_t doubled_id = 2;

// Reports entering a routine and, when it ends, leaving it.
struct Routine {
  explicit Routine(uint32_t id_) : id(id_) {
    vexlor_jit_debug_frame_enter(id);
    vexlor_jit_profile_frame_enter(id);
  }
  ~Routine() {
    vexlor_jit_profile_frame_leave(id);
    vexlor_jit_debug_frame_leave(id);
  }
  uint32_t id;
};

// Reports the statement that follows on the same line.
#define FIXTURE_STATEMENT(id) vexlor_jit_debug_statement(id, __LINE__)

void report_locals(int32_t phase, int32_t twice, bool even) {
  vexlor_jit_debug_values_begin();
  vexlor_jit_debug_value_i64(0, VEXLOR_DEBUG_TYPE_INT, phase);
  vexlor_jit_debug_value_i64(1, VEXLOR_DEBUG_TYPE_INT, twice);
  vexlor_jit_debug_value_i64(2, VEXLOR_DEBUG_TYPE_BOOL, even ? 1 : 0);
}

int32_t doubled(int32_t value) {
  Routine routine(doubled_id);
  vexlor_jit_debug_values_begin();
  vexlor_jit_debug_value_i64(0, VEXLOR_DEBUG_TYPE_INT, value);
  FIXTURE_STATEMENT(doubled_id); return value * 2;
}

void watch_phase() {
  Routine routine(watch_phase_id);
  int32_t phase = 0;
  int32_t twice = 0;
  bool even = false;
  report_locals(phase, twice, even);
  FIXTURE_STATEMENT(watch_phase_id); phase = vexlor_state_scalar__app__maze_generation__phase;
  // The phase, doubled by a routine of its own.
  report_locals(phase, twice, even);
  FIXTURE_STATEMENT(watch_phase_id); twice = doubled(phase);
  report_locals(phase, twice, even);
  FIXTURE_STATEMENT(watch_phase_id); even = twice % 4 == 0;
}

}  // namespace debug_fixture

extern "C" {

VEXLOR_EXPORT const char* vexlor_debug_map_id_v1() { return QUILLFEN_DEBUG_FIXTURE_MAP_ID; }

VEXLOR_EXPORT int32_t main() { return vexlor_bridge::run_main(); }

VEXLOR_EXPORT int32_t tick() {
  debug_fixture::watch_phase();
  return vexlor_bridge::run_tick();
}

VEXLOR_EXPORT int32_t render() { return vexlor_bridge::run_render(); }
}
