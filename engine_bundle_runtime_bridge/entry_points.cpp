// The module's entry points. The host calls vexlor_aot_bind_runtime_globals
// once, main once, then tick and render once per frame.
#include <cstdint>

#include "vexlor_export.h"
#include "flow.hpp"
#include "gfx.hpp"
#include "host.hpp"
#include "layout.hpp"
#include "render.hpp"
#include "state_tree.hpp"

extern "C" {

VEXLOR_EXPORT int32_t main() {
  quillfen::start_game();
  return 0;
}

VEXLOR_EXPORT int32_t tick() {
  quillfen::read_host_frame();
  if (app::host::frame::quit_requested == 1) return 1;
  quillfen::compute_layout();
  quillfen::tick_game();
  return 0;
}

VEXLOR_EXPORT int32_t render() {
  quillfen::frame_begin();
  return quillfen::frame_end(quillfen::draw_screen());
}
}
