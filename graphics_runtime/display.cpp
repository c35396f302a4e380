#include "display.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export.hpp"
#include "graphics_abi.h"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"
#include "text_cache.hpp"

namespace vexlor_graphics {

namespace {

constexpr int max_window_side = 16384;
// The offscreen canvas is memory of our own: at most 8192 x 8192 pixels.
constexpr int max_canvas_side = 8192;
constexpr float min_headless_scale = 0.25f;
constexpr float max_headless_scale = 8.0f;
constexpr int max_recording_fps = 1000;

// Never destroyed: the SDL objects it holds stay valid until the process
// ends, whatever order the static destructors run in.
Display& state() {
  static Display& the_display = *new Display;
  return the_display;
}

int32_t next_generation(int32_t generation) { return generation < INT32_MAX ? generation + 1 : 1; }

bool valid_headless_scale(float scale) {
  return std::isfinite(scale) && scale >= min_headless_scale && scale <= max_headless_scale;
}

float headless_scale_from_environment() {
  const char* text = std::getenv("VEXLOR_HEADLESS_SCALE");
  if (text == nullptr || *text == '\0') return 1.0f;
  char* end = nullptr;
  const float scale = std::strtof(text, &end);
  if (*end != '\0' || !valid_headless_scale(scale)) {
    std::fprintf(stderr, "vexlor graphics: ignoring VEXLOR_HEADLESS_SCALE=%s (expected 0.25 to 8)\n", text);
    return 1.0f;
  }
  return scale;
}

bool headless_requested() {
  const char* text = std::getenv("VEXLOR_HEADLESS");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

float density(const Display& d) {
  if (d.logical_width <= 0 || d.logical_height <= 0) return 1.0f;
  return std::max(static_cast<float>(d.drawable_width) / static_cast<float>(d.logical_width),
                  static_cast<float>(d.drawable_height) / static_cast<float>(d.logical_height));
}

void attach_renderer(Display& d) {
  sprites_set_renderer(d.renderer);
  text_set_renderer(d.renderer, density(d));
}

void detach_renderer() {
  sprites_set_renderer(nullptr);
  text_set_renderer(nullptr, 1.0f);
}

// Stores new sizes; a change moves the generation, a change of the pixels
// per logical unit moves the density generation as well.
void apply_metrics(Display& d, int logical_width, int logical_height, int drawable_width, int drawable_height) {
  const bool sized = logical_width != d.logical_width || logical_height != d.logical_height ||
                     drawable_width != d.drawable_width || drawable_height != d.drawable_height;
  if (!sized) return;
  const float old_scale_x = display_scale_x();
  const float old_scale_y = display_scale_y();
  d.logical_width = logical_width;
  d.logical_height = logical_height;
  d.drawable_width = drawable_width;
  d.drawable_height = drawable_height;
  d.generation = next_generation(d.generation);
  d.resized = true;
  if (display_scale_x() != old_scale_x || display_scale_y() != old_scale_y) {
    d.density_generation = next_generation(d.density_generation);
    if (d.renderer != nullptr) text_set_renderer(d.renderer, density(d));
  }
}

bool headless_canvas_size(const Display& d, int logical_width, int logical_height, int* width, int* height) {
  if (d.recording_fps > 0) {
    *width = d.recording_width;
    *height = d.recording_height;
    return true;
  }
  const double w = std::round(logical_width * static_cast<double>(d.headless_scale));
  const double h = std::round(logical_height * static_cast<double>(d.headless_scale));
  if (w < 1 || h < 1 || w > max_canvas_side || h > max_canvas_side) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// A new offscreen surface and software renderer for the given logical size;
// the old ones are kept when the new ones cannot be made.
bool build_headless_canvas(Display& d, int logical_width, int logical_height) {
  int width = 0;
  int height = 0;
  if (!headless_canvas_size(d, logical_width, logical_height, &width, &height)) {
    std::fprintf(stderr, "vexlor graphics: offscreen canvas for %d x %d at scale %g exceeds %d pixels a side\n",
                 logical_width, logical_height, static_cast<double>(d.headless_scale), max_canvas_side);
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* renderer = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot make a %d x %d offscreen canvas: %s\n", width, height,
                 SDL_GetError());
    SDL_FreeSurface(surface);
    return false;
  }
  if (d.renderer != nullptr) {
    detach_renderer();
    SDL_DestroyRenderer(d.renderer);
  }
  SDL_FreeSurface(d.surface);
  d.surface = surface;
  d.renderer = renderer;
  d.frame_drawn = false;
  apply_metrics(d, logical_width, logical_height, width, height);
  attach_renderer(d);
  return true;
}

bool open_headless(Display& d, int width, int height) {
  d.kind = DisplayKind::headless;
  d.backend_name = "sdl2:offscreen";
  if (build_headless_canvas(d, width, height)) return true;
  d.kind = DisplayKind::closed;
  return false;
}

bool make_window_canvas(Display& d) {
  if (d.canvas != nullptr) SDL_DestroyTexture(d.canvas);
  d.canvas = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, d.drawable_width,
                               d.drawable_height);
  d.frame_drawn = false;
  if (d.canvas == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot make a %d x %d window canvas: %s\n", d.drawable_width,
                 d.drawable_height, SDL_GetError());
    return false;
  }
  SDL_SetTextureBlendMode(d.canvas, SDL_BLENDMODE_NONE);
  return true;
}

bool video_driver_can_show_windows() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

bool open_window(Display& d, int width, int height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (!video_driver_can_show_windows()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_Window* window = SDL_CreateWindow(d.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot open a window (%s); drawing offscreen\n", SDL_GetError());
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_RenderSetVSync(renderer, 1);
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer, &info);
  d.kind = DisplayKind::window;
  d.window = window;
  d.renderer = renderer;
  d.backend_name = std::string("sdl2:") + (info.name != nullptr ? info.name : "unknown");
  display_sync_metrics();
  attach_renderer(d);
  return true;
}

}  // namespace

const Display& display() { return state(); }

bool display_open(int width, int height, std::string_view title) {
  if (width < 1 || height < 1 || width > max_window_side || height > max_window_side) return false;
  Display& d = state();
  d.title = std::string(title);
  if (d.kind == DisplayKind::window) SDL_SetWindowTitle(d.window, d.title.c_str());
  if (d.kind != DisplayKind::closed) return display_resize(width, height);
  d.headless_scale = headless_scale_from_environment();
  if (!headless_requested() && d.recording_fps == 0 && open_window(d, width, height)) return true;
  return open_headless(d, width, height);
}

bool display_resize(int width, int height) {
  if (width < 1 || height < 1 || width > max_window_side || height > max_window_side) return false;
  Display& d = state();
  switch (d.kind) {
    case DisplayKind::closed:
      return false;
    case DisplayKind::window:
      SDL_SetWindowSize(d.window, width, height);
      display_sync_metrics();
      return true;
    case DisplayKind::headless:
      if (width == d.logical_width && height == d.logical_height) return true;
      return build_headless_canvas(d, width, height);
  }
  return false;
}

bool display_set_headless_size(int width, int height, float scale) {
  Display& d = state();
  if (d.kind != DisplayKind::headless) return display_resize(width, height);
  if (width < 1 || height < 1 || width > max_window_side || height > max_window_side) return false;
  if (!valid_headless_scale(scale)) return false;
  if (width == d.logical_width && height == d.logical_height && scale == d.headless_scale) return true;
  const float old_scale = d.headless_scale;
  d.headless_scale = scale;
  if (build_headless_canvas(d, width, height)) return true;
  d.headless_scale = old_scale;
  return false;
}

bool display_set_recording(int fps, int width_px, int height_px) {
  const bool stop = fps == 0 && width_px == 0 && height_px == 0;
  const bool start = fps >= 1 && fps <= max_recording_fps && width_px >= 1 && width_px <= max_canvas_side &&
                     height_px >= 1 && height_px <= max_canvas_side;
  Display& d = state();
  if ((!stop && !start) || d.kind == DisplayKind::window) return false;
  const int old[3] = {d.recording_fps, d.recording_width, d.recording_height};
  d.recording_fps = fps;
  d.recording_width = width_px;
  d.recording_height = height_px;
  if (d.kind == DisplayKind::closed || build_headless_canvas(d, d.logical_width, d.logical_height)) return true;
  d.recording_fps = old[0];
  d.recording_width = old[1];
  d.recording_height = old[2];
  return false;
}

void display_set_safe_area(const SafeArea& area) {
  Display& d = state();
  const bool same = d.safe_area_set && std::memcmp(&d.safe_area, &area, sizeof area) == 0;
  d.safe_area_set = true;
  d.safe_area = area;
  if (!same) {
    d.generation = next_generation(d.generation);
    d.resized = true;
  }
}

void display_clear_safe_area() {
  Display& d = state();
  if (!d.safe_area_set) return;
  d.safe_area_set = false;
  d.generation = next_generation(d.generation);
  d.resized = true;
}

SafeArea display_safe_area() {
  const Display& d = state();
  if (d.safe_area_set) return d.safe_area;
  return {0.0f, 0.0f, static_cast<float>(d.logical_width), static_cast<float>(d.logical_height)};
}

float display_scale_x() {
  const Display& d = state();
  return d.logical_width > 0 ? static_cast<float>(d.drawable_width) / static_cast<float>(d.logical_width) : 1.0f;
}

float display_scale_y() {
  const Display& d = state();
  return d.logical_height > 0 ? static_cast<float>(d.drawable_height) / static_cast<float>(d.logical_height) : 1.0f;
}

void display_handle_window_event(const SDL_WindowEvent& event) {
  Display& d = state();
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      d.focused = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      d.focused = false;
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      d.minimized = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      d.minimized = false;
      break;
    case SDL_WINDOWEVENT_CLOSE:
      d.quit_requested = true;
      break;
    default:
      break;
  }
  display_sync_metrics();
}

void display_request_quit() { state().quit_requested = true; }

void display_renderer_reset() {
  Display& d = state();
  if (d.kind != DisplayKind::window) return;
  detach_renderer();
  make_window_canvas(d);
  attach_renderer(d);
}

void display_sync_metrics() {
  Display& d = state();
  if (d.kind != DisplayKind::window) return;
  int logical_width = 0;
  int logical_height = 0;
  int drawable_width = 0;
  int drawable_height = 0;
  SDL_GetWindowSize(d.window, &logical_width, &logical_height);
  SDL_GetRendererOutputSize(d.renderer, &drawable_width, &drawable_height);
  // A minimised window may report nothing; keep what was there.
  if (logical_width <= 0 || logical_height <= 0 || drawable_width <= 0 || drawable_height <= 0) return;
  const bool new_pixels = drawable_width != d.drawable_width || drawable_height != d.drawable_height;
  apply_metrics(d, logical_width, logical_height, drawable_width, drawable_height);
  if (new_pixels || d.canvas == nullptr) make_window_canvas(d);
}

void display_end_host_frame() { state().resized = false; }

bool display_begin_frame() {
  Display& d = state();
  if (d.kind == DisplayKind::closed || d.renderer == nullptr) return false;
  if (d.kind == DisplayKind::window) {
    if (d.canvas == nullptr || SDL_SetRenderTarget(d.renderer, d.canvas) != 0) return false;
  }
  SDL_RenderSetClipRect(d.renderer, nullptr);
  return true;
}

void display_finish_frame() {
  Display& d = state();
  if (d.kind == DisplayKind::window) {
    SDL_SetRenderTarget(d.renderer, nullptr);
    SDL_RenderCopy(d.renderer, d.canvas, nullptr, nullptr);
    SDL_RenderPresent(d.renderer);
    SDL_SetRenderTarget(d.renderer, d.canvas);
  } else {
    SDL_RenderFlush(d.renderer);
  }
  d.frame_drawn = true;
}

SDL_Surface* display_copy_canvas() {
  Display& d = state();
  if (!d.frame_drawn) return nullptr;
  if (d.kind == DisplayKind::headless) return SDL_DuplicateSurface(d.surface);
  SDL_Surface* copy =
      SDL_CreateRGBSurfaceWithFormat(0, d.drawable_width, d.drawable_height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (copy == nullptr) return nullptr;
  SDL_SetRenderTarget(d.renderer, d.canvas);
  if (SDL_RenderReadPixels(d.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, copy->pixels, copy->pitch) != 0) {
    SDL_FreeSurface(copy);
    return nullptr;
  }
  return copy;
}

void display_show_status(std::string_view status) {
  const Display& d = state();
  if (d.kind != DisplayKind::window) return;
  const std::string title = status.empty() ? d.title : d.title + "  |  " + std::string(status);
  SDL_SetWindowTitle(d.window, title.c_str());
}

ScreenMode display_screen_mode() {
  const Display& d = state();
  if (d.kind == DisplayKind::window) {
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(d.window);
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0)
      return ScreenMode{mode.w, mode.h, mode.refresh_rate};
  }
  return ScreenMode{d.drawable_width, d.drawable_height, 0};
}

bool display_focus_window() {
  const Display& d = state();
  if (d.kind != DisplayKind::window) return false;
  SDL_RaiseWindow(d.window);
  return true;
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" VEXLOR_EXPORT int32_t vexlor_init_window(int32_t width, int32_t height, const char* title) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_open(width, height, title != nullptr ? title : "") ? 1 : 0;
}
VEXLOR_CHECK_SIGNATURE(vexlor_init_window, vexlor_init_window_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_set_recording_config(int32_t fps, int32_t width_px,
                                                             int32_t height_px) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_set_recording(fps, width_px, height_px) ? 1 : 0;
}
VEXLOR_CHECK_SIGNATURE(vexlor_set_recording_config, vexlor_set_recording_config_fn);
