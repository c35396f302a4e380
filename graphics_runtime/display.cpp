/*
 * Keeps one process-wide Display that is either a window or an offscreen canvas, and every frame
 * is drawn by SDL's software renderer into an ARGB8888 canvas surface in memory. With a window,
 * display_finish_frame uploads the whole canvas into a streaming texture of the same size and
 * presents it with the host's overlay on top. Every size change goes through apply_metrics, which
 * moves the generation counters and passes the new density to the text cache. Window events and
 * fullscreen changes end in display_sync_metrics, which builds a new canvas and texture whenever
 * the pixel size changes. The extern "C" entry points take runtime_mutex before calling into the
 * display.
 */
#include "display.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports.hpp"
#include "gamepad.hpp"
#include "vexlor_graphics_host.h"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"
#include "text_cache.hpp"
#include "utf8.hpp"
#include "window_overlay.hpp"

namespace vexlor_graphics {

namespace {

// Bound on every logical size display_open and display_resize accept, and the usable area assumed
// when SDL reports no screen bounds.
constexpr int max_window_side = 16384;
// The smallest window a player can shrink the game to, in window units.
constexpr int min_window_width = 240;
constexpr int min_window_height = 360;
// How long wait_for_window_frame polls for the window manager's frame, in 5 ms steps.
constexpr Uint64 frame_extents_wait_ms = 250;
// The offscreen canvas is memory of our own: at most 8192 x 8192 pixels.
constexpr int max_canvas_side = 8192;
// The density range accepted from VEXLOR_HEADLESS_SCALE and display_set_headless_size; the warning
// text repeats these bounds.
constexpr float min_headless_scale = 0.25f;
constexpr float max_headless_scale = 8.0f;
constexpr int max_recording_fps = 1000;

// Never destroyed: the SDL objects it holds stay valid until the process
// ends, whatever order the static destructors run in.
Display& state() {
  static Display& the_display = *new Display;
  return the_display;
}

// Wraps to 1 instead of overflowing, so a generation is always positive and INT32_MAX is followed
// by 1.
int32_t next_generation(int32_t generation) { return generation < INT32_MAX ? generation + 1 : 1; }

bool valid_headless_scale(float scale) {
  return std::isfinite(scale) && scale >= min_headless_scale && scale <= max_headless_scale;
}

// Unset or empty gives 1; "1.5" gives 1.5. Trailing text ("2x") or a value outside 0.25..8 ("9")
// prints a warning and gives 1.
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

// Only the exact text "1" asks for headless; "true" or "yes" opens a window.
bool headless_requested() {
  const char* text = std::getenv("VEXLOR_HEADLESS");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

// The larger of the two pixel-per-unit ratios, or 1 before any size is known; 800 x 600 units
// drawn at 1600 x 1200 pixels gives 2.
float density(const Display& d) {
  if (d.logical_width <= 0 || d.logical_height <= 0) return 1.0f;
  return std::max(static_cast<float>(d.drawable_width) / static_cast<float>(d.logical_width),
                  static_cast<float>(d.drawable_height) / static_cast<float>(d.logical_height));
}

// Sprites and text draw through the canvas renderer, and text is told the density so its glyphs
// are rendered at pixel size.
void attach_renderer(Display& d) {
  sprites_set_renderer(d.renderer);
  text_set_renderer(d.renderer, density(d));
}

// Runs before the canvas renderer is destroyed, so the sprite and text stores stop using it first.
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

// A recording fixes the pixel size whatever the logical size or density. Otherwise the size is
// rounded: 1000 x 700 at 1.5 gives 1500 x 1050, while 6000 wide at 2 gives 12000, over 8192, and
// fails.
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

// A new canvas of width x height pixels with its software renderer, for the
// given logical size; the old ones are kept when the new ones cannot be made.
bool replace_canvas(Display& d, int logical_width, int logical_height, int width, int height) {
  // ARGB8888, the same format as the window texture, so the canvas pixels can be uploaded as they
  // are.
  SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* renderer = canvas != nullptr ? SDL_CreateSoftwareRenderer(canvas) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot make a %d x %d canvas: %s\n", width, height, SDL_GetError());
    SDL_FreeSurface(canvas);
    return false;
  }
  // The old renderer is detached and destroyed before the surface it draws on is freed.
  if (d.renderer != nullptr) {
    detach_renderer();
    SDL_DestroyRenderer(d.renderer);
  }
  SDL_FreeSurface(d.canvas);
  d.canvas = canvas;
  d.renderer = renderer;
  // The new canvas holds no frame yet, so display_copy_canvas returns null and display_show_again
  // refuses until the next display_finish_frame.
  d.frame_drawn = false;
  // Metrics are applied before attach_renderer, so text receives the new density.
  apply_metrics(d, logical_width, logical_height, width, height);
  attach_renderer(d);
  return true;
}

bool build_headless_canvas(Display& d, int logical_width, int logical_height) {
  int width = 0;
  int height = 0;
  if (!headless_canvas_size(d, logical_width, logical_height, &width, &height)) {
    std::fprintf(stderr, "vexlor graphics: offscreen canvas for %d x %d at scale %g exceeds %d pixels a side\n",
                 logical_width, logical_height, static_cast<double>(d.headless_scale), max_canvas_side);
    return false;
  }
  return replace_canvas(d, logical_width, logical_height, width, height);
}

// On failure the kind goes back to closed, so a later display_open tries again from the start.
bool open_headless(Display& d, int width, int height) {
  d.kind = DisplayKind::headless;
  d.backend_name = "sdl2:offscreen";
  if (build_headless_canvas(d, width, height)) return true;
  d.kind = DisplayKind::closed;
  return false;
}

// The texture the window shows the canvas through, the canvas's size.
bool make_window_texture(Display& d) {
  // A new texture holds no canvas yet: the window is not current and no frame counts as drawn
  // until the next finish.
  if (d.window_texture != nullptr) SDL_DestroyTexture(d.window_texture);
  d.window_current = false;
  d.window_texture = SDL_CreateTexture(d.window_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       d.canvas->w, d.canvas->h);
  d.frame_drawn = false;
  if (d.window_texture == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot make a %d x %d window texture: %s\n", d.canvas->w, d.canvas->h,
                 SDL_GetError());
    return false;
  }
  // The canvas is copied opaque; its alpha channel does not blend with what the window showed
  // before.
  SDL_SetTextureBlendMode(d.window_texture, SDL_BLENDMODE_NONE);
  return true;
}

// Tries the usable bounds (screen minus panels), then the whole screen, then a square of
// max_window_side at the origin.
SDL_Rect usable_bounds(int display_index) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(display_index, &usable) == 0 && usable.w > 0 && usable.h > 0) return usable;
  if (SDL_GetDisplayBounds(display_index, &usable) == 0 && usable.w > 0 && usable.h > 0) return usable;
  return SDL_Rect{0, 0, max_window_side, max_window_side};
}

// All zero when SDL cannot tell the frame size.
WindowBorders window_borders(SDL_Window* window) {
  WindowBorders borders{};
  if (SDL_GetWindowBordersSize(window, &borders.top, &borders.left, &borders.bottom, &borders.right) != 0)
    return WindowBorders{};
  return borders;
}

// A window manager tells the size of its frame a moment after the window
// shows; without one there is no frame and nothing to wait for.
WindowBorders wait_for_window_frame(SDL_Window* window) {
  const Uint64 give_up = SDL_GetTicks64() + frame_extents_wait_ms;
  WindowBorders borders = window_borders(window);
  // Stops as soon as the top or left border is known, or after 250 ms with whatever was read last.
  while (borders.top == 0 && borders.left == 0 && SDL_GetTicks64() < give_up) {
    SDL_PumpEvents();
    SDL_Delay(5);
    borders = window_borders(window);
  }
  return borders;
}

// Gives the window a size that fits the usable part of its screen, frame
// included. A new window is centred there; one already shown keeps its
// place unless that puts part of it off the usable area.
void place_window(Display& d, int width, int height, bool centre) {
  // SDL gives -1 when it cannot tell the screen; the first screen is used then.
  const int index = std::max(0, SDL_GetWindowDisplayIndex(d.window));
  const SDL_Rect usable = usable_bounds(index);
  const WindowBorders borders = window_borders(d.window);
  WindowFit fit = fit_window(width, height, usable, borders);
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(d.window, &x, &y);
  // A new window keeps the centred place from fit_window; one already shown keeps its position,
  // clamped into the usable area.
  if (!centre) fit = keep_window_inside(fit, x, y, usable, borders);
  // The player cannot shrink the window below a usable size, nor below the
  // size the game asks for when that is smaller.
  SDL_SetWindowMinimumSize(d.window, std::min(fit.width, min_window_width), std::min(fit.height, min_window_height));
  SDL_SetWindowSize(d.window, fit.width, fit.height);
  // Moving a window to where it is already can still shift it by its frame
  // under some window managers.
  if (fit.x != x || fit.y != y) SDL_SetWindowPosition(d.window, fit.x, fit.y);
  // Re-reads the sizes SDL settled on, which builds a new canvas when the pixel size changed,
  // including the first canvas of a new window.
  display_sync_metrics();
}

// The dummy and offscreen video drivers cannot show a window, so the display falls back to the
// offscreen canvas.
bool video_driver_can_show_windows() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Overlay textures belong to the window renderer and are dropped first; then texture, renderer and
// window go in that order. The video subsystem is quit to balance open_window's SDL_InitSubSystem,
// while the canvas and its renderer are left as they are.
void close_window(Display& d) {
  overlay_drop_textures();
  if (d.window_texture != nullptr) SDL_DestroyTexture(d.window_texture);
  if (d.window_renderer != nullptr) SDL_DestroyRenderer(d.window_renderer);
  if (d.window != nullptr) SDL_DestroyWindow(d.window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  d.window_texture = nullptr;
  d.window_renderer = nullptr;
  d.window = nullptr;
  d.kind = DisplayKind::closed;
}

bool open_window(Display& d, int width, int height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (!video_driver_can_show_windows()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // A click that focuses the window is also passed to the game.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Opened hidden at a size that fits the screen, then placed once the
  // window manager has told the size of its frame.
  const WindowFit first = fit_window(width, height, usable_bounds(0), WindowBorders{});
  d.window = SDL_CreateWindow(d.title.c_str(), first.x, first.y, first.width, first.height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  d.window_renderer = d.window != nullptr ? SDL_CreateRenderer(d.window, -1, 0) : nullptr;
  if (d.window_renderer == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot open a window (%s); drawing offscreen\n", SDL_GetError());
    close_window(d);
    return false;
  }
  // Vsync on the window renderer paces each present to the screen.
  SDL_RenderSetVSync(d.window_renderer, 1);
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(d.window_renderer, &info);
  d.kind = DisplayKind::window;
  d.backend_name = std::string("sdl2:") + (info.name != nullptr ? info.name : "unknown");
  SDL_ShowWindow(d.window);
  // Called only to wait for the frame size; place_window reads the borders again.
  wait_for_window_frame(d.window);
  place_window(d, width, height, true);
  // The canvas is built by display_sync_metrics inside place_window; a null canvas means that
  // failed.
  if (d.canvas == nullptr) {
    close_window(d);
    return false;
  }
  gamepads_open();
  // Focus is read from the window's flags at opening; after that, window events keep it up to
  // date.
  d.focused = (SDL_GetWindowFlags(d.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  return true;
}

}  // namespace

const Display& display() { return state(); }

// Never grows the size, and leaves it as asked when it fits or the room is empty. Asking 1920 x
// 1080 with room 1280 x 700 gives wide 1344000 <= tall 1382400, so the height becomes 700 and the
// width 1344000 / 1080 = 1244, centred 18 units in from the left of the room.
WindowFit fit_window(int width, int height, const SDL_Rect& usable, const WindowBorders& borders) {
  const int room_width = usable.w - borders.left - borders.right;
  const int room_height = usable.h - borders.top - borders.bottom;
  WindowFit fit{0, 0, width, height};
  const bool fits = width <= room_width && height <= room_height;
  if (!fits && room_width > 0 && room_height > 0 && width > 0 && height > 0) {
    // Whole numbers throughout, so the side that limits comes out exact.
    const int64_t wide = int64_t{width} * room_height;
    const int64_t tall = int64_t{height} * room_width;
    if (wide <= tall) {
      fit.height = room_height;
      fit.width = std::max(1, static_cast<int>(wide / height));
    } else {
      fit.width = room_width;
      fit.height = std::max(1, static_cast<int>(tall / width));
    }
  }
  return keep_window_inside(fit, usable.x + borders.left + (room_width - fit.width) / 2,
                            usable.y + borders.top + (room_height - fit.height) / 2, usable, borders);
}

// The upper bound is applied first and the lower bound last, so a window too large for the room
// goes to the top left corner.
WindowFit keep_window_inside(const WindowFit& fit, int x, int y, const SDL_Rect& usable,
                             const WindowBorders& borders) {
  const int lowest_x = usable.x + borders.left;
  const int lowest_y = usable.y + borders.top;
  const int highest_x = usable.x + usable.w - borders.right - fit.width;
  const int highest_y = usable.y + usable.h - borders.bottom - fit.height;
  return WindowFit{std::max(lowest_x, std::min(x, highest_x)), std::max(lowest_y, std::min(y, highest_y)), fit.width,
                   fit.height};
}

// A title is applied even when the display is already open. The headless density is read from the
// environment only on a first open, and a recording set up beforehand makes the display headless.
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

// A window always reports success even when place_window shrank the size to fit; a headless
// display at the same size is not rebuilt.
bool display_resize(int width, int height) {
  if (width < 1 || height < 1 || width > max_window_side || height > max_window_side) return false;
  Display& d = state();
  switch (d.kind) {
    case DisplayKind::closed:
      return false;
    case DisplayKind::window:
      place_window(d, width, height, false);
      return true;
    case DisplayKind::headless:
      if (width == d.logical_width && height == d.logical_height) return true;
      return build_headless_canvas(d, width, height);
  }
  return false;
}

// With a window the scale is ignored. The old density is restored when the canvas cannot be built,
// so headless_scale always matches the canvas in use.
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

// Stopping needs all three values 0; fps 0 with a size is refused. While closed, the values are
// only stored, and the next display_open makes a headless canvas of the recording size. On failure
// the previous recording settings come back.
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

// The first area set always moves the generation; setting the same area again changes nothing.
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
  // Without a set area, the safe area is the whole logical size.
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

// Every event ends by re-reading the metrics, so resizes and screen changes reach the canvas.
// Restored, maximised or shown windows must be presented again.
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
      d.window_current = false;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      d.window_current = false;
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

// When the texture cannot be made it stays null, and display_finish_frame draws to the canvas
// without presenting.
void display_renderer_reset() {
  Display& d = state();
  // The canvas and the sprite and text textures are memory of the software
  // renderer; only the window's copy of the canvas is lost.
  if (d.kind == DisplayKind::window && d.canvas != nullptr) make_window_texture(d);
}

// A new pixel size, or no canvas yet, builds a new canvas and texture; a change of logical size
// alone only stores the metrics. When the new canvas cannot be made, the old canvas, texture and
// metrics stay.
void display_sync_metrics() {
  Display& d = state();
  if (d.kind != DisplayKind::window) return;
  int logical_width = 0;
  int logical_height = 0;
  int drawable_width = 0;
  int drawable_height = 0;
  SDL_GetWindowSize(d.window, &logical_width, &logical_height);
  SDL_GetWindowSizeInPixels(d.window, &drawable_width, &drawable_height);
  // A minimised window may report nothing; keep what was there.
  if (logical_width <= 0 || logical_height <= 0 || drawable_width <= 0 || drawable_height <= 0) return;
  const bool new_pixels = drawable_width != d.drawable_width || drawable_height != d.drawable_height;
  if (!new_pixels && d.canvas != nullptr) return apply_metrics(d, logical_width, logical_height, drawable_width, drawable_height);
  if (replace_canvas(d, logical_width, logical_height, drawable_width, drawable_height)) make_window_texture(d);
}

// Clears the flag the host frame reported, so a resize is reported once.
void display_end_host_frame() { state().resized = false; }

bool display_begin_frame() {
  Display& d = state();
  if (d.kind == DisplayKind::closed || d.renderer == nullptr) return false;
  // Clears any clip left from the previous frame.
  SDL_RenderSetClipRect(d.renderer, nullptr);
  return true;
}

// The overlay must also be unchanged since the last present, or the window needs showing again.
bool display_shows_last_frame() {
  const Display& d = state();
  return d.kind == DisplayKind::window && d.window_current && d.frame_drawn &&
         d.overlay_generation == overlay_generation();
}

uint64_t display_presents() { return state().presents; }

namespace {

// Shows the canvas's copy in the window, with the host's overlay over it.
void present_window(Display& d) {
  SDL_RenderCopy(d.window_renderer, d.window_texture, nullptr, nullptr);
  d.overlay_generation = overlay_generation();
  overlay_draw(d.window_renderer, d.drawable_width, d.drawable_height, display_scale_x());
  SDL_RenderPresent(d.window_renderer);
  d.window_current = true;
  d.presents += 1;
}

}  // namespace

// Expects a renderer, which display_begin_frame checks. The flush puts the renderer's pending
// drawing into the canvas pixels before they are uploaded.
void display_finish_frame() {
  Display& d = state();
  SDL_RenderFlush(d.renderer);
  if (d.kind == DisplayKind::window && d.window_texture != nullptr) {
    // The texture was made at the canvas's size, so the whole canvas is uploaded with its own
    // pitch.
    SDL_UpdateTexture(d.window_texture, nullptr, d.canvas->pixels, d.canvas->pitch);
    present_window(d);
  }
  d.frame_drawn = true;
}

// Presents the texture again without uploading, so only the overlay can differ.
bool display_show_again() {
  Display& d = state();
  if (d.kind != DisplayKind::window || d.window_texture == nullptr || !d.frame_drawn) return false;
  present_window(d);
  return true;
}

// The caller owns the returned surface and frees it with SDL_FreeSurface.
SDL_Surface* display_copy_canvas() {
  const Display& d = state();
  return d.frame_drawn ? SDL_DuplicateSurface(d.canvas) : nullptr;
}

// The stored title is kept; the status goes after it, separated by a bar.
void display_show_status(std::string_view status) {
  const Display& d = state();
  if (d.kind != DisplayKind::window) return;
  const std::string title = status.empty() ? d.title : d.title + "  |  " + std::string(status);
  SDL_SetWindowTitle(d.window, title.c_str());
}

// When SDL cannot tell the screen or its mode, the canvas size is reported with refresh rate 0.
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

bool display_set_fullscreen(bool on) {
  const Display& d = state();
  if (d.kind != DisplayKind::window) return false;
  // Desktop fullscreen keeps the screen's mode; the window takes the screen's size.
  if (SDL_SetWindowFullscreen(d.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    std::fprintf(stderr, "vexlor graphics: cannot %s fullscreen: %s\n", on ? "enter" : "leave", SDL_GetError());
    return false;
  }
  // The size changed, so the canvas follows at once.
  display_sync_metrics();
  return true;
}

bool display_is_fullscreen() {
  const Display& d = state();
  // SDL_WINDOW_FULLSCREEN is also set in desktop fullscreen, so both count.
  return d.kind == DisplayKind::window && (SDL_GetWindowFlags(d.window) & SDL_WINDOW_FULLSCREEN) != 0;
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

// A null title becomes an empty one; the result is 1 for an open display, 0 otherwise.
extern "C" int32_t vexlor_init_window(int32_t width, int32_t height, const char* title) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_open(width, height, title != nullptr ? title : "") ? 1 : 0;
}

extern "C" int32_t vexlor_window_overlay_style(const char* font, int32_t size, uint32_t ink, uint32_t panel,
                                               uint32_t edge) noexcept {
  // A null font is refused before the lock is taken.
  if (font == nullptr) return 0;
  RuntimeLock hold(runtime_mutex);
  return overlay_set_look(OverlayLook{font, size, ink, panel, edge}) ? 1 : 0;
}

extern "C" int32_t vexlor_window_overlay_say(const char* text, int32_t milliseconds) noexcept {
  // The text is checked as UTF-8 before locking. The result is 1 only when the overlay took a
  // non-empty text and a window shows it, so headless returns 0.
  const std::string said = text != nullptr ? text : "";
  if (!vexlor::is_valid_utf8(said)) return 0;
  RuntimeLock hold(runtime_mutex);
  const bool shown = overlay_say(said, milliseconds);
  return shown && !said.empty() && state().kind == DisplayKind::window ? 1 : 0;
}

extern "C" int32_t vexlor_window_set_fullscreen(int32_t on) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_set_fullscreen(on != 0) ? 1 : 0;
}

extern "C" int32_t vexlor_window_is_fullscreen() noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_is_fullscreen() ? 1 : 0;
}

extern "C" int32_t vexlor_set_recording_config(int32_t fps, int32_t width_px, int32_t height_px) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_set_recording(fps, width_px, height_px) ? 1 : 0;
}
