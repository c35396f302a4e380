// Performance figures of the runtime: frame counts always, timings only
// while the host has metrics enabled (reading the clock around every frame
// is then worth its cost). With a window, enabled metrics also show in the
// window's title.
#pragma once

#include <cstdint>

namespace vexlor_graphics {

struct DrawnFrame {
  uint32_t draws;             // draw list entries (or records, without a draw list)
  uint32_t sprites;           // sprites drawn
  uint32_t texts;             // text entries drawn
  uint32_t pages_touched;     // atlas pages (textures) the sprites came from
  uint32_t texture_switches;  // textured draws whose texture differs from the previous one's
};

// Every function below expects the runtime lock.
bool metrics_enabled();
void metrics_host_frame();
void metrics_frame_refused();
// Timings are read only when metrics_enabled() was true for the frame.
void metrics_frame_drawn(const DrawnFrame& frame, uint64_t draw_us, uint64_t present_us);

}  // namespace vexlor_graphics
