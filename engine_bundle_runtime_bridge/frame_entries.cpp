// What main, tick and render do, apart from exporting them, so that a host's
// test module can wrap them: the game's own routines, through the seam.
#include "bridge.hpp"
#include "vexlor_game_seam.hpp"

namespace vexlor_bridge {

int32_t run_main() {
  vexlor_game::start();
  return 0;
}

int32_t run_tick() { return vexlor_game::tick(); }

int32_t run_render() { return vexlor_game::render(); }

}  // namespace vexlor_bridge
