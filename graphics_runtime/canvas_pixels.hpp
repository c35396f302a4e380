// Drawing straight into the canvas's ARGB8888 pixels: rectangle fills and
// tinted image copies, the bulk of what a frame draws and what SDL's
// software renderer does one pixel at a time. The results are exactly
// SDL's for its blend mode BLEND: the source colour (times the tint, over
// 255) premultiplied by its alpha, the destination scaled by the rest, each
// product divided by 255 and truncated. Four pixels at a time.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace vexlor_graphics {

struct CanvasPixels {
  uint32_t* pixels;
  int pitch;  // pixels from one row to the next
};

struct Tint {
  uint8_t r, g, b, a;
};

// Every pixel of the rectangle (inside the canvas) becomes `argb`.
void fill_solid(const CanvasPixels& canvas, const SDL_Rect& rect, uint32_t argb);
// The colour at alpha `colour.a` blended over the rectangle (inside the canvas).
void fill_blended(const CanvasPixels& canvas, const SDL_Rect& rect, Tint colour);
// The ARGB8888 image, tinted, blended with its top left corner at (x, y),
// within `clip` (inside the canvas).
void copy_tinted(const CanvasPixels& canvas, const SDL_Rect& clip, const SDL_Surface& image, int x, int y, Tint tint);

}  // namespace vexlor_graphics
