// The host frame: the 768 integer words and 64 floats that the host copies
// into the game's host block before each frame. One call of
// vexlor_host_get_frame is one frame: it gathers the window's events, writes
// the block and starts the next frame, so "went down" and "went up" and the
// pointer motion cover the time since the previous call.
//
// Pointers: the mouse (id 1), each touch (ids from 2 up) and each injected
// pointer (the caller's id) hold a slot from their first report until the
// frame after their release; the mouse keeps its slot while it is over the
// window. Slots are reported in order of arrival, at most eight; the rest
// are counted as dropped.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <cmath>
#include <optional>
#include <vector>

#include "desktop_host.h"
#include "display.hpp"
#include "export.hpp"
#include "gamepad.hpp"
#include "graphics_abi.h"
#include "headless_input.h"
#include "host_frame.hpp"
#include "metrics.hpp"
#include "runtime_lock.hpp"

namespace vexlor_graphics {

namespace {

constexpr int host_i32_words = 768;
constexpr int host_f32_words = 64;
constexpr int key_count = 512;
constexpr int reported_pointer_slots = 8;
constexpr int32_t mouse_pointer_id = 1;
constexpr int32_t first_touch_pointer_id = 2;
constexpr int32_t default_tick_hz = 60;
constexpr int32_t max_minimized_wait_ms = 1000;

// Words of the block.
enum : int {
  word_time_ms = 0,
  word_pointer_count = 7,
  word_dropped_pointers = 8,
  word_quit_requested = 9,
  word_tick_index = 10,
  word_resized = 11,
  word_screen_width = 12,
  word_screen_height = 13,
  word_version = 14,
  word_flags = 15,
  word_tick_hz = 16,
  word_focused = 17,
  word_minimized = 18,
  word_time_us = 19,
  word_native_width = 22,
  word_native_height = 23,
  word_drawable_width = 24,
  word_drawable_height = 25,
  word_generation = 30,
  word_density_generation = 31,
  word_keys = 32,
  word_pointers = 544,
  float_content_scale = 48,
  float_raster_scale = 49,
  float_logical_width = 50,
  float_logical_height = 51,
  float_safe_x = 52,
  float_safe_y = 53,
  float_safe_width = 54,
  float_safe_height = 55,
  float_available_width = 56,
  float_available_height = 57,
};

// Bits of the flags word.
enum : int32_t { flag_headless = 1, flag_recording = 2 };

enum class PointerSource { mouse, finger, injected };

struct Pointer {
  PointerSource source;
  int64_t source_id;  // the finger's or the injected pointer's id
  int32_t id;
  bool down;
  bool went_down;
  bool went_up;
  float x;
  float y;
  float dx;
  float dy;
};

struct HostInput {
  std::array<uint8_t, key_count> keys{};
  // Keys that went down since the last host frame: one pressed and released
  // between two frames still counts as held in the next.
  std::array<uint8_t, key_count> pressed{};
  std::vector<Pointer> pointers;
  int32_t block_version = 1;
  uint32_t tick_index = 0;  // of the frame the next call reports
  int32_t next_touch_id = first_touch_pointer_id;
  int32_t applied_request_seq = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

HostInput& input() {
  static HostInput the_input;
  return the_input;
}

int32_t flag(bool value) { return value ? 1 : 0; }

Pointer* find_pointer(PointerSource source, int64_t source_id) {
  for (Pointer& pointer : input().pointers) {
    if (pointer.source == source && pointer.source_id == source_id) return &pointer;
  }
  return nullptr;
}

int32_t new_pointer_id(PointerSource source, int64_t source_id) {
  HostInput& in = input();
  switch (source) {
    case PointerSource::mouse:
      return mouse_pointer_id;
    case PointerSource::injected:
      return static_cast<int32_t>(source_id);
    case PointerSource::finger:
      break;
  }
  const int32_t id = in.next_touch_id;
  in.next_touch_id = id < INT32_MAX ? id + 1 : first_touch_pointer_id;
  return id;
}

void report_pointer(PointerSource source, int64_t source_id, float x, float y, std::optional<bool> down) {
  Pointer* pointer = find_pointer(source, source_id);
  if (pointer == nullptr) {
    input().pointers.push_back(
        Pointer{source, source_id, new_pointer_id(source, source_id), false, false, false, x, y, 0.0f, 0.0f});
    pointer = &input().pointers.back();
  } else {
    pointer->dx += x - pointer->x;
    pointer->dy += y - pointer->y;
    pointer->x = x;
    pointer->y = y;
  }
  if (!down.has_value() || *down == pointer->down) return;
  pointer->down = *down;
  if (*down)
    pointer->went_down = true;
  else
    pointer->went_up = true;
}

void mouse_left_window() {
  std::erase_if(input().pointers,
                [](const Pointer& pointer) { return pointer.source == PointerSource::mouse && !pointer.down; });
}

void set_key(int scancode, bool down) {
  if (scancode < 0 || scancode >= key_count) return;
  HostInput& in = input();
  in.keys[static_cast<size_t>(scancode)] = down ? 1 : 0;
  if (down) in.pressed[static_cast<size_t>(scancode)] = 1;
}

void latch_gamepad_presses(const GamepadKeys& before) {
  const GamepadKeys& now = gamepad_keys();
  HostInput& in = input();
  for (size_t k = 0; k < in.pressed.size(); ++k)
    if (now[k] != 0 && before[k] == 0) in.pressed[k] = 1;
}

void handle_event(const SDL_Event& event) {
  const Display& d = display();
  const GamepadKeys before = gamepad_keys();
  if (gamepad_handle_event(event)) {
    latch_gamepad_presses(before);
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      display_request_quit();
      break;
    case SDL_WINDOWEVENT:
      display_handle_window_event(event.window);
      // Keys released while another window had the keyboard never report.
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input().keys.fill(0);
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) mouse_left_window();
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      set_key(event.key.keysym.scancode, event.type == SDL_KEYDOWN);
      break;
    case SDL_MOUSEMOTION:
      if (event.motion.which != SDL_TOUCH_MOUSEID)
        report_pointer(PointerSource::mouse, 0, static_cast<float>(event.motion.x), static_cast<float>(event.motion.y),
                       std::nullopt);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT)
        report_pointer(PointerSource::mouse, 0, static_cast<float>(event.button.x), static_cast<float>(event.button.y),
                       event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Touch positions come normalised to the window.
      const float x = event.tfinger.x * static_cast<float>(d.logical_width);
      const float y = event.tfinger.y * static_cast<float>(d.logical_height);
      std::optional<bool> down;
      if (event.type != SDL_FINGERMOTION) down = event.type == SDL_FINGERDOWN;
      report_pointer(PointerSource::finger, event.tfinger.fingerId, x, y, down);
      break;
    }
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      display_renderer_reset();
      break;
    default:
      break;
  }
}

void pump_events() {
  if (display().kind != DisplayKind::window) return;
  SDL_Event event;
  while (SDL_PollEvent(&event) == 1) handle_event(event);
  display_sync_metrics();
}

// Microseconds since the runtime started; a recording counts frames at its
// own rate instead, so its clock does not depend on how fast it is made.
int64_t elapsed_us(const HostInput& in, const Display& d) {
  if (d.recording_fps > 0) return static_cast<int64_t>(in.tick_index) * 1000000 / d.recording_fps;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - in.start).count();
}

void write_pointers(const HostInput& in, const Display& d, int32_t* words, float* floats) {
  const size_t reported = std::min<size_t>(in.pointers.size(), reported_pointer_slots);
  words[word_pointer_count] = static_cast<int32_t>(reported);
  words[word_dropped_pointers] = static_cast<int32_t>(in.pointers.size() - reported);
  const float width = d.logical_width > 0 ? static_cast<float>(d.logical_width) : 1.0f;
  const float height = d.logical_height > 0 ? static_cast<float>(d.logical_height) : 1.0f;
  for (size_t p = 0; p < reported; ++p) {
    const Pointer& pointer = in.pointers[p];
    int32_t* slot = words + word_pointers + 4 * p;
    slot[0] = pointer.id;
    slot[1] = flag(pointer.down);
    slot[2] = flag(pointer.went_down);
    slot[3] = flag(pointer.went_up);
    float* position = floats + 6 * p;
    position[0] = pointer.x;
    position[1] = pointer.y;
    position[2] = pointer.dx;
    position[3] = pointer.dy;
    position[4] = pointer.x / width;
    position[5] = pointer.y / height;
  }
}

void write_host_frame(int32_t* words, float* floats) {
  std::fill_n(words, host_i32_words, 0);
  std::fill_n(floats, host_f32_words, 0.0f);
  const HostInput& in = input();
  const Display& d = display();
  const ScreenMode screen = display_screen_mode();
  const int64_t us = elapsed_us(in, d);
  // The clock words wrap around like the game's 32-bit arithmetic.
  words[word_time_ms] = static_cast<int32_t>(us / 1000);
  words[word_time_us] = static_cast<int32_t>(us);
  words[word_quit_requested] = flag(d.quit_requested);
  words[word_tick_index] = static_cast<int32_t>(in.tick_index);
  words[word_resized] = flag(d.resized);
  words[word_screen_width] = d.drawable_width;
  words[word_screen_height] = d.drawable_height;
  words[word_version] = in.block_version;
  words[word_flags] =
      (d.kind == DisplayKind::headless ? flag_headless : 0) | (d.recording_fps > 0 ? flag_recording : 0);
  words[word_tick_hz] = d.recording_fps > 0       ? d.recording_fps
                        : screen.refresh_rate > 0 ? screen.refresh_rate
                                                  : default_tick_hz;
  words[word_focused] = flag(d.focused);
  words[word_minimized] = flag(d.minimized);
  words[word_native_width] = screen.width;
  words[word_native_height] = screen.height;
  words[word_drawable_width] = d.drawable_width;
  words[word_drawable_height] = d.drawable_height;
  words[word_generation] = d.generation;
  words[word_density_generation] = d.density_generation;
  const GamepadKeys& pad = gamepad_keys();
  for (size_t k = 0; k < key_count; ++k) words[word_keys + k] = (in.keys[k] | in.pressed[k] | pad[k]) != 0 ? 1 : 0;
  write_pointers(in, d, words, floats);
  floats[float_content_scale] = display_scale_x();
  floats[float_raster_scale] = display_scale_x();
  floats[float_logical_width] = static_cast<float>(d.logical_width);
  floats[float_logical_height] = static_cast<float>(d.logical_height);
  const SafeArea safe = display_safe_area();
  floats[float_safe_x] = safe.x;
  floats[float_safe_y] = safe.y;
  floats[float_safe_width] = safe.width;
  floats[float_safe_height] = safe.height;
  floats[float_available_width] = static_cast<float>(d.logical_width);
  floats[float_available_height] = static_cast<float>(d.logical_height);
}

// What happened in the frame just reported is over: the per-frame flags and
// motion start again, and released touches and injected pointers leave.
void start_next_frame() {
  HostInput& in = input();
  for (Pointer& pointer : in.pointers) {
    pointer.went_down = false;
    pointer.went_up = false;
    pointer.dx = 0.0f;
    pointer.dy = 0.0f;
  }
  std::erase_if(in.pointers,
                [](const Pointer& pointer) { return pointer.source != PointerSource::mouse && !pointer.down; });
  in.pressed.fill(0);
  in.tick_index += 1;
  display_end_host_frame();
}

}  // namespace

HostClock host_clock() {
  const HostInput& in = input();
  return HostClock{in.tick_index, elapsed_us(in, display())};
}

void set_host_clock(const HostClock& clock) {
  HostInput& in = input();
  in.tick_index = clock.next_tick_index;
  in.start = std::chrono::steady_clock::now() - std::chrono::microseconds(clock.elapsed_us);
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" VEXLOR_EXPORT void vexlor_host_get_frame(int32_t* host_i32, float* host_f32) noexcept {
  if (host_i32 == nullptr || host_f32 == nullptr) return;
  RuntimeLock hold(runtime_mutex);
  pump_events();
  write_host_frame(host_i32, host_f32);
  start_next_frame();
  metrics_host_frame();
}
VEXLOR_CHECK_SIGNATURE(vexlor_host_get_frame, vexlor_host_get_frame_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_window_wait_while_minimized(int32_t timeout_ms) noexcept {
  std::unique_lock hold(runtime_mutex);
  pump_events();
  if (display().kind != DisplayKind::window || !display().minimized) return 0;
  hold.unlock();
  // Sleeps until the window system has something to say, without the lock,
  // so that nothing else waits for it meanwhile.
  SDL_WaitEventTimeout(nullptr, std::clamp(timeout_ms, 0, max_minimized_wait_ms));
  hold.lock();
  pump_events();
  return display().minimized ? 1 : 0;
}
VEXLOR_CHECK_SIGNATURE(vexlor_window_wait_while_minimized, vexlor_window_wait_while_minimized_fn);

extern "C" VEXLOR_EXPORT void vexlor_host_bulk_init(int32_t block_version) noexcept {
  RuntimeLock hold(runtime_mutex);
  input().block_version = block_version;
}
VEXLOR_CHECK_SIGNATURE(vexlor_host_bulk_init, vexlor_host_bulk_init_fn);

// A request is applied once: when its sequence differs from the last one
// seen and it carries a valid size (flags bit 0).
extern "C" VEXLOR_EXPORT void vexlor_host_bulk_apply_requests(int32_t seq, int32_t flags, int32_t width_px,
                                                              int32_t height_px) noexcept {
  RuntimeLock hold(runtime_mutex);
  HostInput& in = input();
  if (seq == in.applied_request_seq) return;
  in.applied_request_seq = seq;
  if ((flags & 1) != 0) display_resize(width_px, height_px);
}
VEXLOR_CHECK_SIGNATURE(vexlor_host_bulk_apply_requests, vexlor_host_bulk_apply_requests_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_headless_set_key(int32_t scancode, int32_t down) noexcept {
  if (scancode < 0 || scancode >= key_count) return 0;
  RuntimeLock hold(runtime_mutex);
  set_key(scancode, down != 0);
  return 1;
}
VEXLOR_CHECK_SIGNATURE(vexlor_headless_set_key, vexlor_headless_set_key_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_headless_pointer(int32_t id, float x, float y, int32_t down) noexcept {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  RuntimeLock hold(runtime_mutex);
  report_pointer(PointerSource::injected, id, x, y, down != 0);
  return 1;
}
VEXLOR_CHECK_SIGNATURE(vexlor_headless_pointer, vexlor_headless_pointer_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_headless_set_size(int32_t width, int32_t height, float scale) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_set_headless_size(width, height, scale) ? 1 : 0;
}
VEXLOR_CHECK_SIGNATURE(vexlor_headless_set_size, vexlor_headless_set_size_fn);

extern "C" VEXLOR_EXPORT int32_t vexlor_headless_set_safe_area(float x, float y, float width, float height) noexcept {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return 0;
  RuntimeLock hold(runtime_mutex);
  display_set_safe_area(SafeArea{x, y, width, height});
  return 1;
}
VEXLOR_CHECK_SIGNATURE(vexlor_headless_set_safe_area, vexlor_headless_set_safe_area_fn);

extern "C" VEXLOR_EXPORT void vexlor_headless_clear_safe_area() noexcept {
  RuntimeLock hold(runtime_mutex);
  display_clear_safe_area();
}
VEXLOR_CHECK_SIGNATURE(vexlor_headless_clear_safe_area, vexlor_headless_clear_safe_area_fn);
