// After a host swapped in new game code and restored the game state into it:
// what the game prepared once from its code is prepared again from the new
// code, and the game's progress (maze, mouse, level, timers) stays as it is.
#pragma once

#include <cstdint>

namespace quillfen {

// Prepares again the labels' texts, styles and boxes, the fonts and text runs
// (through the all-or-nothing text transition), the layout error texts and
// the camera's fit. Returns what stays from before, as
// VEXLOR_CODE_SWAP_KEPT_* bits: the texts when the transition failed; the
// level's sprites and sounds, loaded from the old code's paths, until the
// next level loads them; the audio stream, opened at start-up, until the
// next run.
uint32_t reprepare_after_code_swap();

}  // namespace quillfen
