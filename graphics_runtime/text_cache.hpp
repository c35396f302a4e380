// Fonts and text images of the graphics runtime: fonts opened at a pixel
// size, texts measured in logical units, prepared text runs rasterised once
// and drawn by id, inline frame texts cached by font and bytes. Text is
// rasterised at the display's pixel density so it stays crisp; every size
// the game sees is in logical units.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

namespace vexlor_graphics {

// A rasterised text owned by the cache; valid until the next frame's
// text_end_frame or a change of renderer or density.
struct TextImage {
  SDL_Texture* texture;
  int width_px;
  int height_px;
  float width;   // logical units
  float height;  // logical units
};

// The display calls this when its renderer is created or replaced, and
// whenever the pixel density (drawable pixels per logical unit) changes;
// text images made for an older renderer or density are dropped and remade
// on demand. A null renderer drops everything that lives on the GPU side.
void text_set_renderer(SDL_Renderer* renderer, float raster_scale);

// The image of a prepared text run (an id from vexlor_gfx_cache_text).
bool text_run_image(int32_t run_id, TextImage* out);
// The image of an inline text of a frame, cached by (font, bytes); inline
// texts not drawn for a while are evicted.
bool inline_text_image(int32_t font, std::string_view bytes, TextImage* out);
// Called once after each frame is drawn (eviction bookkeeping).
void text_end_frame();

// Count of text rasterisations since start (cache misses), for metrics.
uint64_t text_rasterisation_count();

// Releases every font, run and image (library shutdown).
void text_shutdown();

}  // namespace vexlor_graphics
