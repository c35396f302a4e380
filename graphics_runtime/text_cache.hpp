// Fonts and text images of the graphics runtime: fonts opened at a pixel
// size, texts measured in logical units, prepared text runs rasterised once
// and drawn by id, inline frame texts cached by font and bytes. Text is
// rasterised at the display's pixel density so it stays crisp; every size
// the game sees is in logical units.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exports.hpp"

namespace vexlor_graphics {

// A rasterised text owned by the cache (white, ARGB8888, its alpha the
// glyphs' coverage); valid until the next frame's text_end_frame or a change
// of renderer or density.
struct TextImage {
  const SDL_Surface* pixels;
  int width_px;
  int height_px;
  float width;   // logical units
  float height;  // logical units
};

// The display calls this when its renderer is created or replaced, and
// whenever the pixel density (drawable pixels per logical unit) changes;
// text images made for an older density are dropped and remade on demand. A
// null renderer (no canvas to draw on) drops every image. A density that is
// not a finite positive number counts as 1; densities above 8 count as 8.
void text_set_renderer(SDL_Renderer* renderer, float raster_scale);

// The image of a prepared text run (an id from vexlor_gfx_cache_text).
bool text_run_image(int32_t run_id, TextImage* out);
// The image of an inline text of a frame, cached by (font, bytes); inline
// texts not drawn for a while are evicted.
bool inline_text_image(int32_t font, std::string_view bytes, TextImage* out);
// Called once after each frame is drawn (eviction bookkeeping).
void text_end_frame();

// Moves whenever what a font or run number draws may have changed (a font
// or run made or released, a new raster scale): a frame naming the same
// numbers draws the same only while it stays.
uint64_t text_generation();

// Count of text rasterisations since start (cache misses), for metrics.
uint64_t text_rasterisation_count();

// Images of frame texts kept for the frames to come.
uint32_t inline_text_count();

// Releases every font, run and image (library shutdown).
void text_shutdown();

// Every font and prepared text run as it was made, for the runtime's
// resource record, and the last ids issued. Inline frame texts are left out:
// they are made again when a frame draws them.
struct FontRecord {
  int32_t id;
  std::string path;  // as requested
  int32_t size;
};

struct TextRunRecord {
  int32_t id;
  int32_t font;
  uint64_t references;
  std::string text;
};

struct TextTable {
  int32_t last_font_id;
  int32_t last_run_id;
  std::vector<FontRecord> fonts;  // by id
  std::vector<TextRunRecord> runs;
};

TextTable text_table();

// Releases every font (and so every text) and makes these under their own
// ids, measured at the current density. Opens every font before releasing
// anything: when one cannot be opened, or a run names no font of the table
// or holds text that is not UTF-8, nothing changes and the reason is in
// error.
bool replace_texts(const TextTable& table, std::string* error);

}  // namespace vexlor_graphics

// The exported text calls (declared in exports.hpp).
//
// Fonts: vexlor_load_font opens a TrueType file (a relative path resolves
// through the asset root) at `size` logical pixels, 1 to 1024; 0 for a file
// that is missing or not a font. Loading is synchronous, so a font's status
// is 3 (ready) for a live handle, 4 for an unknown or released one and 0 for
// a handle <= 0. Releasing a font releases every text run and inline text
// made with it: their ids then measure 0 and draw nothing.
//
// Text runs: vexlor_gfx_cache_text gives one run per (font, text): caching a
// text that is already cached returns the same id and counts one more
// reference; vexlor_gfx_replace_text caches the new text and then drops one
// reference of `previous_id` (only when the new text was cached, so a failed
// replace leaves the previous run usable). A run whose references are all
// dropped is gone. The empty text is a valid run of width 0 that draws
// nothing. Text that is not valid UTF-8, or an unknown font, gives 0.
// Widths are in logical units; the height of a run is the font's line height
// (the height of its image), so labels of one font align.
