// Draws command frames. A frame is validated with the same rules as the
// module's (the shared validator), and a version 8 frame must also be
// complete; any other frame is refused and counted, never drawn. A valid
// frame is drawn in the painter's order of its draw list, or, without a draw
// list, in record order: lower rectangles, upper rectangles, sprite batches,
// texts.
//
// Logical coordinates map to the canvas's pixels by the display's scale on
// each axis. Rectangle and clip edges are rounded to whole pixels, so shapes
// that share an edge share it on screen too; axis-aligned sprites snap the
// same way, rotated ones are placed to the subpixel. Nothing in a frame can
// make the renderer misbehave: coordinates that are not finite or lie far
// beyond the canvas leave their record undrawn (or, for a rectangle, are
// clamped to the canvas), unknown sprite and text handles are skipped.
#include <SDL.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "vexlor_render_trace.h"
#include "canvas_pixels.hpp"
#include "display.hpp"
#include "exports.hpp"
#include "frame_capture.hpp"
#include "vexlor_graphics_abi.h"
#include "metrics.hpp"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"
#include "text_cache.hpp"

namespace vexlor_graphics {

namespace {

// Beyond this many pixels from the origin a sprite or text is not drawn:
// far off the canvas, and past what the renderer converts safely.
constexpr double pixel_limit = 1 << 24;
// The draw list nests at most 256 clips; a batch's own clip adds one more.
constexpr size_t clip_stack_size = GXF_MAX_CLIP_DEPTH + 2;

struct FrameDrawing {
  SDL_Renderer* renderer;  // draws sprites and texts into the canvas
  CanvasPixels canvas;     // rectangles are filled here directly
  bool renderer_pending;   // the renderer may hold draws not yet in the canvas
  const int32_t* i32;
  const float* f32;
  const uint8_t* u8;
  float scale_x;
  float scale_y;
  int width;  // the canvas in pixels
  int height;
  std::array<SDL_Rect, clip_stack_size> clips;  // clips[0] is the whole canvas
  size_t clip_depth;
  const void* bound;  // the texture or text image of the last textured draw
  DrawnFrame tally;
};

// Counts a texture switch when a draw uses another texture than the one
// before it: what a renderer that batches draws by texture pays for.
void bind_texture(FrameDrawing& f, const void* texture) {
  if (texture == f.bound) return;
  f.bound = texture;
  f.tally.texture_switches += 1;
}

uint8_t colour_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 1.0f) return 255;
  return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

int rounded(double pixel) { return static_cast<int>(std::floor(pixel + 0.5)); }

// A pixel edge of a logical coordinate, clamped to one pixel beyond the
// canvas on either side.
int clamped_edge(double logical, float scale, int limit) {
  const double pixel = logical * scale;
  if (pixel < -1.0) return -1;
  if (pixel > limit + 1.0) return limit + 1;
  return rounded(pixel);
}

// The pixels of a logical rectangle (x, y, width, height); false when it is
// empty or not a number.
bool pixel_rect(const FrameDrawing& f, const float* rect, SDL_Rect* out) {
  const double x = rect[0];
  const double y = rect[1];
  const double right = x + rect[2];
  const double bottom = y + rect[3];
  if (std::isnan(x) || std::isnan(y) || std::isnan(right) || std::isnan(bottom)) return false;
  const int x0 = clamped_edge(x, f.scale_x, f.width);
  const int y0 = clamped_edge(y, f.scale_y, f.height);
  const int x1 = clamped_edge(right, f.scale_x, f.width);
  const int y1 = clamped_edge(bottom, f.scale_y, f.height);
  if (x1 <= x0 || y1 <= y0) return false;
  *out = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
  return true;
}

bool clipped_away(const FrameDrawing& f) {
  const SDL_Rect& clip = f.clips[f.clip_depth];
  return clip.w <= 0 || clip.h <= 0;
}

void set_clip(FrameDrawing& f) { SDL_RenderSetClipRect(f.renderer, &f.clips[f.clip_depth]); }

// A clip limits everything after it to its intersection with the clip
// around it.
void render_push_clip(FrameDrawing& f, const float* rect) {
  SDL_Rect pixels{};
  SDL_Rect& inner = f.clips[f.clip_depth + 1];
  if (!pixel_rect(f, rect, &pixels) || !SDL_IntersectRect(&f.clips[f.clip_depth], &pixels, &inner))
    inner = SDL_Rect{0, 0, 0, 0};
  f.clip_depth += 1;
  if (!clipped_away(f)) set_clip(f);
}

void render_pop_clip(FrameDrawing& f) {
  f.clip_depth -= 1;
  set_clip(f);
}

// Direct writes into the canvas come after whatever the renderer was given
// before them.
void sync_renderer(FrameDrawing& f) {
  if (!f.renderer_pending) return;
  SDL_RenderFlush(f.renderer);
  f.renderer_pending = false;
}

uint32_t argb(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

void draw_rect(FrameDrawing& f, const float* rect) {
  if (clipped_away(f)) return;
  SDL_Rect pixels{};
  SDL_Rect clipped{};
  const uint8_t alpha = colour_byte(rect[7]);
  if (alpha == 0 || !pixel_rect(f, rect, &pixels) || !SDL_IntersectRect(&pixels, &f.clips[f.clip_depth], &clipped))
    return;
  sync_renderer(f);
  const uint8_t r = colour_byte(rect[4]);
  const uint8_t g = colour_byte(rect[5]);
  const uint8_t b = colour_byte(rect[6]);
  if (alpha == 255)
    fill_solid(f.canvas, clipped, argb(r, g, b, 255));
  else
    fill_blended(f.canvas, clipped, Tint{r, g, b, alpha});
}

// The part of the sprite's image to draw: all of it, or the source rectangle
// (in the image's pixels) cut to the image.
bool source_rect(const float* sprite, const SDL_Rect& area, SDL_Rect* out) {
  if (sprite[6] == 0.0f) {
    *out = area;
    return true;
  }
  const auto edge = [](double value, int limit) { return value >= limit ? limit : rounded(value); };
  const int x0 = edge(sprite[4], area.w);
  const int y0 = edge(sprite[5], area.h);
  const int x1 = edge(static_cast<double>(sprite[4]) + sprite[6], area.w);
  const int y1 = edge(static_cast<double>(sprite[5]) + sprite[7], area.h);
  if (x1 <= x0 || y1 <= y0) return false;
  *out = SDL_Rect{area.x + x0, area.y + y0, x1 - x0, y1 - y0};
  return true;
}

// Floats: x, y, width, height, source x, y, width, height, origin x, y,
// scale x, y, rotation. The destination rectangle is scaled about the pivot
// (position + origin), mirrored for a negative scale, then turned clockwise
// by the rotation in degrees about the pivot.
void render_sprite(FrameDrawing& f, uint32_t k) {
  const int32_t* words = f.i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * k;
  const float* s = f.f32 + GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k;
  const uint32_t colour = static_cast<uint32_t>(words[1]);
  const uint8_t alpha = colour & 0xFF;
  SpriteImage image{};
  SDL_Rect source{};
  if (alpha == 0 || !sprite_for_draw(words[0], &image) || !source_rect(s, image.area, &source)) return;
  const double pivot_x = static_cast<double>(s[0]) + s[8];
  const double pivot_y = static_cast<double>(s[1]) + s[9];
  double left = (pivot_x - static_cast<double>(s[8]) * s[10]) * f.scale_x;
  double right = (pivot_x + (static_cast<double>(s[2]) - s[8]) * s[10]) * f.scale_x;
  double top = (pivot_y - static_cast<double>(s[9]) * s[11]) * f.scale_y;
  double bottom = (pivot_y + (static_cast<double>(s[3]) - s[9]) * s[11]) * f.scale_y;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (!(std::fabs(left) < pixel_limit && std::fabs(right) < pixel_limit && std::fabs(top) < pixel_limit &&
        std::fabs(bottom) < pixel_limit))
    return;
  const int flip = (s[10] < 0.0f ? SDL_FLIP_HORIZONTAL : 0) | (s[11] < 0.0f ? SDL_FLIP_VERTICAL : 0);
  const double angle = std::fmod(static_cast<double>(s[12]), 360.0);
  bind_texture(f, image.texture);
  SDL_SetTextureColorMod(image.texture, colour >> 24, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF);
  SDL_SetTextureAlphaMod(image.texture, alpha);
  if (angle == 0.0) {
    const SDL_Rect pixels{rounded(left), rounded(top), rounded(right) - rounded(left), rounded(bottom) - rounded(top)};
    if (pixels.w <= 0 || pixels.h <= 0) return;
    SDL_RenderCopyEx(f.renderer, image.texture, &source, &pixels, 0.0, nullptr, static_cast<SDL_RendererFlip>(flip));
  } else {
    const SDL_FRect pixels{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                           static_cast<float>(bottom - top)};
    const SDL_FPoint centre{static_cast<float>(pivot_x * f.scale_x - left),
                            static_cast<float>(pivot_y * f.scale_y - top)};
    SDL_RenderCopyExF(f.renderer, image.texture, &source, &pixels, angle, &centre, static_cast<SDL_RendererFlip>(flip));
  }
  f.renderer_pending = true;
  f.tally.sprites += 1;
}

void draw_batch(FrameDrawing& f, uint32_t b) {
  const int32_t* batch = f.i32 + GXF_I32_BATCHES + GXF_BATCH_WORDS * b;
  const uint32_t start = static_cast<uint32_t>(batch[0]);
  const uint32_t end = start + static_cast<uint32_t>(batch[1]);
  const int32_t clip = batch[2];
  if (clip >= 0) render_push_clip(f, f.f32 + GXF_F32_CLIPS + GXF_CLIP_FLOATS * clip);
  if (!clipped_away(f)) {
    for (uint32_t k = start; k < end; ++k) render_sprite(f, k);
  }
  if (clip >= 0) render_pop_clip(f);
}

// Floats: x, y (top left), red, green, blue, alpha. An entry with a negative
// offset names a prepared text run; otherwise its bytes are in the frame.
void draw_text(FrameDrawing& f, uint32_t n) {
  if (clipped_away(f)) return;
  const int32_t* words = f.i32 + GXF_I32_TEXTS + GXF_TEXT_WORDS * n;
  const float* t = f.f32 + GXF_F32_TEXTS + GXF_TEXT_FLOATS * n;
  const uint8_t alpha = colour_byte(t[5]);
  if (alpha == 0) return;
  TextImage image{};
  const bool found =
      words[1] < 0
          ? text_run_image(-words[1], &image)
          : f.u8 != nullptr && inline_text_image(words[0],
                                                 std::string_view(reinterpret_cast<const char*>(f.u8) + words[1],
                                                                  static_cast<size_t>(words[2])),
                                                 &image);
  if (!found || image.pixels == nullptr) return;
  const double x = static_cast<double>(t[0]) * f.scale_x;
  const double y = static_cast<double>(t[1]) * f.scale_y;
  if (!(x > -image.width_px - 1.0 && x < f.width + 1.0 && y > -image.height_px - 1.0 && y < f.height + 1.0)) return;
  bind_texture(f, image.pixels);
  sync_renderer(f);
  copy_tinted(f.canvas, f.clips[f.clip_depth], *image.pixels, rounded(x), rounded(y),
              Tint{colour_byte(t[2]), colour_byte(t[3]), colour_byte(t[4]), alpha});
  f.tally.texts += 1;
}

const float* lower_rect(const FrameDrawing& f, uint32_t k) { return f.f32 + GXF_F32_LOWER_RECTS + GXF_RECT_FLOATS * k; }
const float* upper_rect(const FrameDrawing& f, uint32_t c) {
  return f.f32 + GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * c;
}

void draw_entry(FrameDrawing& f, int32_t entry) {
  const uint32_t index = static_cast<uint32_t>(entry) & GXF_DRAW_INDEX_MASK;
  switch (entry >> GXF_DRAW_KIND_SHIFT) {
    case GXF_DRAW_LOWER_RECT:
      draw_rect(f, lower_rect(f, index));
      break;
    case GXF_DRAW_BATCH:
      draw_batch(f, index);
      break;
    case GXF_DRAW_TEXT:
      draw_text(f, index);
      break;
    case GXF_DRAW_UPPER_RECT:
      draw_rect(f, upper_rect(f, index));
      break;
    case GXF_DRAW_CLIP_PUSH:
      render_push_clip(f, f.f32 + GXF_F32_CLIPS + GXF_CLIP_FLOATS * index);
      break;
    case GXF_DRAW_CLIP_POP:
      render_pop_clip(f);
      break;
    default:
      break;
  }
}

void draw_records(FrameDrawing& f, const VexlorRenderFrameCounts& counts) {
  if (counts.draws > 0) {
    for (uint32_t d = 0; d < counts.draws; ++d) draw_entry(f, f.i32[GXF_I32_DRAWS + d]);
    f.tally.draws = counts.draws;
    return;
  }
  for (uint32_t k = 0; k < counts.lower_rects; ++k) draw_rect(f, lower_rect(f, k));
  for (uint32_t c = 0; c < counts.upper_rects; ++c) draw_rect(f, upper_rect(f, c));
  for (uint32_t b = 0; b < counts.batches; ++b) draw_batch(f, b);
  for (uint32_t n = 0; n < counts.texts; ++n) draw_text(f, n);
  f.tally.draws = counts.lower_rects + counts.upper_rects + counts.batches + counts.texts;
}

void clear(const FrameDrawing& f) {
  const float* c = f.f32 + GXF_F32_CLEAR_COLOR;
  const bool has_colour = (f.i32[GXF_WORD_FLAGS] & GXF_FLAG_CLEAR_COLOR) != 0;
  const uint32_t colour =
      has_colour ? argb(colour_byte(c[0]), colour_byte(c[1]), colour_byte(c[2]), colour_byte(c[3])) : argb(0, 0, 0, 255);
  fill_solid(f.canvas, f.clips[0], colour);
}

// A frame the module would refuse, or an incomplete version 8 frame, is not
// a frame to draw.
bool drawable_frame(const int32_t* i32, const float* f32, VexlorRenderFrameCounts* counts) {
  if (!vexlor_render_frame_validate(i32, f32, counts)) return false;
  return i32[GXF_WORD_VERSION] != 8 || (i32[GXF_WORD_FLAGS] & GXF_FLAG_COMPLETE) != 0;
}

void refuse(const char* reason) {
  static bool told = false;
  if (!told) {
    std::fprintf(stderr, "vexlor graphics: %s; this and later refused frames are counted, not drawn\n", reason);
    told = true;
  }
  metrics_frame_refused();
}

uint64_t microseconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// What a window's pixels are made of: the frame (its trace) and what the
// numbers in it stand for (sprites and texts). Size, density and renderer
// changes make a new canvas, which the window must be shown anew anyway.
struct ShownFrame {
  uint32_t trace;
  uint64_t sprite_generation;
  uint64_t text_generation;
  bool operator==(const ShownFrame&) const = default;
};

ShownFrame shown_frame(const int32_t* i32, const float* f32, const uint8_t* u8) {
  return ShownFrame{vexlor_render_trace_native(i32, f32, u8), sprite_atlas_generations().asset_generation,
                    text_generation()};
}

// A frame that draws what the window shows already is neither drawn nor
// shown again: a still screen costs the game's tick alone. The frame still
// counts as drawn, with the last frame's figures.
void repeat_last_frame(const FrameDrawing& f) {
  sprites_repeat_last_frame();
  text_end_frame();
  write_scheduled_screenshot();
  metrics_frame_drawn(f.tally, 0, 0);
}

void submit_frame(const int32_t* i32, const float* f32, const uint8_t* u8) {
  VexlorRenderFrameCounts counts{};
  if (!drawable_frame(i32, f32, &counts)) return refuse("refused a command frame that is invalid or incomplete");
  if (!display_begin_frame()) return refuse("refused a command frame: there is no window or surface to draw on");
  static FrameDrawing& f = *new FrameDrawing{};
  static ShownFrame& last_shown = *new ShownFrame{};
  const Display& d = display();
  if (d.kind == DisplayKind::window) {
    const ShownFrame now = shown_frame(i32, f32, u8);
    if (display_shows_last_frame() && now == last_shown) return repeat_last_frame(f);
    last_shown = now;
  }
  const bool timed = metrics_enabled();
  const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  f.renderer = d.renderer;
  f.canvas = CanvasPixels{static_cast<uint32_t*>(d.canvas->pixels), d.canvas->pitch / 4};
  f.renderer_pending = false;
  f.i32 = i32;
  f.f32 = f32;
  f.u8 = u8;
  f.scale_x = display_scale_x();
  f.scale_y = display_scale_y();
  f.width = d.drawable_width;
  f.height = d.drawable_height;
  f.clips[0] = SDL_Rect{0, 0, d.drawable_width, d.drawable_height};
  f.clip_depth = 0;
  f.bound = nullptr;
  f.tally = DrawnFrame{};
  clear(f);
  draw_records(f, counts);
  f.tally.pages_touched = sprite_pages_touched_this_frame();
  text_end_frame();
  sprites_end_frame();
  const auto drawn = timed ? std::chrono::steady_clock::now() : started;
  display_finish_frame();
  const auto presented = timed ? std::chrono::steady_clock::now() : started;
  write_scheduled_screenshot();
  metrics_frame_drawn(f.tally, microseconds_between(started, drawn), microseconds_between(drawn, presented));
}

}  // namespace

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" void vexlor_gfx_submit_u8(const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8) noexcept {
  RuntimeLock hold(runtime_mutex);
  submit_frame(cmd_i32, cmd_f32, cmd_u8);
}
