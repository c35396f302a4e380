// The host frame block as game code reads it, and the window request.
//
// The host rewrites host_i32 and host_f32 before every tick (their words are
// named in vexlor_host_frame.h), so a game may read its input straight from
// them: a replay gives the same blocks in the same frames. What a game must
// remember from one frame to the next (a key that was already down, say)
// belongs in its state tree.
#pragma once

#include <cstdint>

#include "vexlor_host_frame.h"

namespace vexlor_kit {

int32_t host_word(VexlorHostI32Word word);
float host_float(VexlorHostF32Word word);

// True while the key with this scancode (VEXLOR_KEY_*, or any 0..511) is held.
bool key_held(int32_t scancode);

// One pointer slot (0..7) in logical window units. A slot the host did not
// report this frame reads as a pointer that is not down.
struct Pointer {
  int32_t id;
  bool is_down;
  bool went_down;  // pressed during this frame
  bool went_up;    // released during this frame
  float x;
  float y;
};
Pointer pointer(int32_t slot);

// Asks the host for a window of this many pixels; the host applies it after
// the frame.
void request_window_size(int32_t width_px, int32_t height_px);

}  // namespace vexlor_kit
