// What main, tick and render do, apart from exporting them, so that a host's
// test module can wrap them.
#include "bridge.hpp"
#include "flow.hpp"
#include "gfx.hpp"
#include "host.hpp"
#include "layout.hpp"
#include "render.hpp"
#include "state_tree.hpp"

namespace quillfen {

int32_t run_main() {
  start_game();
  return 0;
}

int32_t run_tick() {
  read_host_frame();
  if (app::host::frame::quit_requested == 1) return 1;
  compute_layout();
  tick_game();
  return 0;
}

int32_t run_render() {
  frame_begin();
  return frame_end(draw_screen());
}

}  // namespace quillfen
