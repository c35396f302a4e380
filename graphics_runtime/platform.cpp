// The rest of the host's and the game's platform calls: window placement,
// focus and monitor bounds, the clipboard, external links and sleeping.
// Headless there is no window manager, no system clipboard and no browser:
// placement describes the offscreen surface, the clipboard is a buffer of
// this process, and links are refused.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "display.hpp"
#include "exports.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"
#include "window_overlay.hpp"

namespace vexlor_graphics {

namespace {

constexpr int32_t max_clipboard_bytes = 1 << 20;
constexpr float standard_dpi = 96.0f;

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string& headless_clipboard() {
  static std::string& text = *new std::string;
  return text;
}

bool has_window() { return display().kind == DisplayKind::window; }

void write_rect(int32_t* slots, const SDL_Rect& rect) {
  slots[0] = rect.x;
  slots[1] = rect.y;
  slots[2] = rect.w;
  slots[3] = rect.h;
}

SDL_Rect canvas_bounds() {
  const Display& d = display();
  return SDL_Rect{0, 0, d.logical_width, d.logical_height};
}

void write_scale(float* floats, float horizontal, float vertical) {
  floats[VEXLOR_PLACEMENT_HORIZONTAL_SCALE] = horizontal;
  floats[VEXLOR_PLACEMENT_VERTICAL_SCALE] = vertical;
}

bool write_window_placement(int32_t* ints, float* floats) {
  const Display& d = display();
  if (d.kind == DisplayKind::closed) return false;
  SDL_Rect window = canvas_bounds();
  SDL_Rect monitor = window;
  uint32_t flags = 0;
  if (d.kind == DisplayKind::window) {
    SDL_GetWindowPosition(d.window, &window.x, &window.y);
    SDL_GetWindowSize(d.window, &window.w, &window.h);
    const int index = SDL_GetWindowDisplayIndex(d.window);
    if (index < 0 || SDL_GetDisplayBounds(index, &monitor) != 0) return false;
    flags = SDL_GetWindowFlags(d.window);
  }
  write_rect(ints + VEXLOR_PLACEMENT_WINDOW_BOUNDS, window);
  write_rect(ints + VEXLOR_PLACEMENT_MONITOR_BOUNDS, monitor);
  ints[VEXLOR_PLACEMENT_MAXIMIZED] = (flags & SDL_WINDOW_MAXIMIZED) != 0 ? 1 : 0;
  ints[VEXLOR_PLACEMENT_FULLSCREEN] = (flags & SDL_WINDOW_FULLSCREEN) != 0 ? 1 : 0;
  write_scale(floats, display_scale_x(), display_scale_y());
  return true;
}

// A maximised window, or the window restored and placed. Headless only the
// size means anything.
bool place_window_as_asked(int32_t x, int32_t y, int32_t width, int32_t height, bool maximized) {
  const Display& d = display();
  if (d.kind != DisplayKind::window) return display_resize(width, height);
  if (maximized) {
    SDL_MaximizeWindow(d.window);
    display_sync_metrics();
    return true;
  }
  SDL_RestoreWindow(d.window);
  SDL_SetWindowPosition(d.window, x, y);
  return display_resize(width, height);
}

float dpi_scale(float dpi) { return dpi > 0.0f ? dpi / standard_dpi : 1.0f; }

bool monitor_bounds_at(int32_t x, int32_t y, int32_t* ints, float* floats) {
  const SDL_Point point{x, y};
  if (!has_window()) {
    const SDL_Rect bounds = canvas_bounds();
    if (!SDL_PointInRect(&point, &bounds)) return false;
    write_rect(ints, bounds);
    write_scale(floats, display_scale_x(), display_scale_y());
    return true;
  }
  const int count = SDL_GetNumVideoDisplays();
  for (int index = 0; index < count; ++index) {
    SDL_Rect bounds{};
    SDL_Rect usable{};
    if (SDL_GetDisplayBounds(index, &bounds) != 0 || !SDL_PointInRect(&point, &bounds)) continue;
    if (SDL_GetDisplayUsableBounds(index, &usable) != 0) usable = bounds;
    float horizontal_dpi = 0.0f;
    float vertical_dpi = 0.0f;
    if (SDL_GetDisplayDPI(index, nullptr, &horizontal_dpi, &vertical_dpi) != 0) horizontal_dpi = vertical_dpi = 0.0f;
    write_rect(ints, usable);
    write_scale(floats, dpi_scale(horizontal_dpi), dpi_scale(vertical_dpi));
    return true;
  }
  return false;
}

int32_t save_clipboard(const uint8_t* bytes, int32_t length) {
  if (length < 0 || length > max_clipboard_bytes || (bytes == nullptr && length > 0)) return 0;
  const std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  if (!is_printable_ascii(text)) return 0;
  if (!has_window()) {
    headless_clipboard() = text;
    return 1;
  }
  return SDL_SetClipboardText(text.c_str()) == 0 ? 1 : 0;
}

// Copies at most capacity bytes and returns the whole text's length, so a
// caller sees when the text did not fit.
int32_t load_clipboard(uint8_t* buffer, int32_t capacity) {
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) return 0;
  std::string text = headless_clipboard();
  if (has_window()) {
    char* system_text = SDL_GetClipboardText();
    text = system_text != nullptr ? system_text : "";
    SDL_free(system_text);
  }
  const size_t copied = std::min(text.size(), static_cast<size_t>(capacity));
  if (copied > 0) std::memcpy(buffer, text.data(), copied);
  return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// How long the window says a link could not open.
constexpr int32_t link_failure_ms = 4000;

// Only web links go to the system's opener, and only whole ones: no spaces
// or control bytes that an opener might read as something else.
bool is_web_link(std::string_view url) {
  const bool web = url.starts_with("https://") || url.starts_with("http://");
  return web && std::none_of(url.begin(), url.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte <= 0x20 || byte == 0x7F;
         });
}

bool executable_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty() && ::access((std::string(folder) + "/" + std::string(program)).c_str(), X_OK) == 0) return true;
    folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
  }
  return false;
}

// SDL hands links to xdg-open in a process of its own and cannot tell when
// that program is missing, so it is looked for first. Empty when a link can go.
std::string reason_links_cannot_open() {
  if (!has_window()) return "links open only from a window (this run draws offscreen)";
  if (!executable_on_path("xdg-open")) return "xdg-open is not installed (Debian package xdg-utils)";
  return {};
}

}  // namespace

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" int32_t vexlor_host_get_window_placement(int32_t* int_slots, int32_t int_count, float* float_slots,
                                                    int32_t float_count) noexcept {
  if (int_slots == nullptr || int_count < VEXLOR_PLACEMENT_INT_SLOTS || float_slots == nullptr ||
      float_count < VEXLOR_PLACEMENT_FLOAT_SLOTS)
    return 0;
  RuntimeLock hold(runtime_mutex);
  return write_window_placement(int_slots, float_slots) ? 1 : 0;
}

extern "C" int32_t vexlor_host_apply_window_placement(int32_t x, int32_t y, int32_t width, int32_t height,
                                                      int32_t maximized) noexcept {
  if (width <= 0 || height <= 0) return 0;
  RuntimeLock hold(runtime_mutex);
  return place_window_as_asked(x, y, width, height, maximized != 0) ? 1 : 0;
}

extern "C" int32_t vexlor_host_focus_window() noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_focus_window() ? 1 : 0;
}

extern "C" int32_t vexlor_host_focus_game_window() noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_focus_window() ? VEXLOR_GAME_WINDOW_FOCUSED : VEXLOR_GAME_WINDOW_NOT_FOCUSED;
}

extern "C" int32_t vexlor_host_get_monitor_usable_bounds(int32_t x, int32_t y, int32_t* int_slots, int32_t int_count,
                                                         float* float_slots, int32_t float_count) noexcept {
  if (int_slots == nullptr || int_count < VEXLOR_MONITOR_BOUNDS_INT_SLOTS || float_slots == nullptr ||
      float_count < VEXLOR_PLACEMENT_FLOAT_SLOTS)
    return 0;
  RuntimeLock hold(runtime_mutex);
  return monitor_bounds_at(x, y, int_slots, float_slots) ? 1 : 0;
}

extern "C" int32_t vexlor_clipboard_save_ascii(const uint8_t* bytes, int32_t length) noexcept {
  RuntimeLock hold(runtime_mutex);
  return save_clipboard(bytes, length);
}

extern "C" int32_t vexlor_clipboard_load_ascii(uint8_t* buffer, int32_t capacity) noexcept {
  RuntimeLock hold(runtime_mutex);
  return load_clipboard(buffer, capacity);
}

extern "C" int32_t vexlor_open_external_url(const char* url) noexcept {
  if (url == nullptr || !is_web_link(url)) return 0;
  RuntimeLock hold(runtime_mutex);
  std::string why_not = reason_links_cannot_open();
  if (why_not.empty() && SDL_OpenURL(url) != 0) why_not = SDL_GetError();
  if (why_not.empty()) return 1;
  std::fprintf(stderr, "vexlor graphics: cannot open %s: %s\n", url, why_not.c_str());
  // A player in a window sees it too.
  if (has_window()) overlay_say(std::string("cannot open ") + url, link_failure_ms);
  return 0;
}

// Sleeps without the runtime lock, so other calls are not held up.
extern "C" void vexlor_sleep_ms(uint32_t ms) noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
