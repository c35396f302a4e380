// The host's overlay: one short line a window shows over the game's frame
// for a while ("muted", "sound on", "paused", a link that could not open),
// in the look the host sets (a font and three colours, usually the game's
// own). It is drawn onto the window's picture after the canvas, so the
// canvas, and with it every screenshot, recording and dump, holds the
// game's frame alone. Every function expects the runtime lock.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

namespace vexlor_graphics {

struct OverlayLook {
  std::string font;  // a path as fonts take it (relative to the asset root)
  int size;          // window units a line
  uint32_t ink;      // 0xAARRGGBB
  uint32_t panel;
  uint32_t edge;
};

// False when the font cannot be opened; the look stays as it was.
bool overlay_set_look(const OverlayLook& look);
// Shows text for milliseconds (0: until replaced); empty clears. False
// without a look (nothing will show).
bool overlay_say(const std::string& text, int32_t milliseconds);

// Moves whenever what the overlay shows changes, its time running out
// included: a window showing an older one must be shown again.
uint64_t overlay_generation();

// Draws the overlay onto the window's renderer, whose output is
// width x height pixels at scale pixels a window unit.
void overlay_draw(SDL_Renderer* renderer, int width, int height, float scale);

// Forgets the textures made for a renderer that is going away.
void overlay_drop_textures();

}  // namespace vexlor_graphics
