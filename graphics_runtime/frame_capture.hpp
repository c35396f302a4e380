// Pictures of the last drawn frame: written at once (the dumps) or after the
// next frame is drawn (a scheduled screenshot, for a host's recorder).
#pragma once

namespace vexlor_graphics {

// Writes and forgets the scheduled screenshot, if any; called after each
// frame is drawn, with the runtime lock held.
void write_scheduled_screenshot();

}  // namespace vexlor_graphics
