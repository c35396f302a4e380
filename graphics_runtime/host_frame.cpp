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

#include "vexlor_graphics_host.h"
#include "vexlor_host_frame.h"
#include "display.hpp"
#include "exports.hpp"
#include "gamepad.hpp"
#include "vexlor_graphics_abi.h"
#include "host_frame.hpp"
#include "metrics.hpp"
#include "runtime_lock.hpp"

namespace vexlor_graphics {

namespace {

constexpr int32_t mouse_pointer_id = 1;
constexpr int32_t first_touch_pointer_id = 2;
constexpr int32_t default_tick_hz = 60;
constexpr int32_t max_minimized_wait_ms = 1000;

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
  std::array<uint8_t, VEXLOR_HOST_KEY_COUNT> keys{};
  // Keys that went down since the last host frame: one pressed and released
  // between two frames still counts as held in the next.
  std::array<uint8_t, VEXLOR_HOST_KEY_COUNT> pressed{};
  std::vector<Pointer> pointers;
  int32_t block_version = 1;
  uint32_t tick_index = 0;  // of the frame the next call reports
  int32_t next_touch_id = first_touch_pointer_id;
  int32_t applied_request_seq = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

HostInput& input() {
  static HostInput& the_input = *new HostInput;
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
  if (scancode < 0 || scancode >= VEXLOR_HOST_KEY_COUNT) return;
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

// F11, and Enter while Alt is held, switch a window's fullscreen; they are
// the window's keys, so the game never sees them. Alt is read from the
// event itself, so the chord counts however the frames fall between its keys.
bool is_fullscreen_shortcut(const SDL_KeyboardEvent& key) {
  if (display().kind != DisplayKind::window) return false;
  const SDL_Scancode code = key.keysym.scancode;
  const bool enter = code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
  return code == SDL_SCANCODE_F11 || (enter && (key.keysym.mod & KMOD_ALT) != 0);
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
      if (is_fullscreen_shortcut(event.key)) {
        if (event.type == SDL_KEYDOWN && event.key.repeat == 0) display_set_fullscreen(!display_is_fullscreen());
        break;
      }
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
  const size_t reported = std::min<size_t>(in.pointers.size(), VEXLOR_HOST_POINTER_SLOTS);
  words[VEXLOR_HOST_I32_POINTER_COUNT] = static_cast<int32_t>(reported);
  words[VEXLOR_HOST_I32_DROPPED_POINTER_COUNT] = static_cast<int32_t>(in.pointers.size() - reported);
  const float width = d.logical_width > 0 ? static_cast<float>(d.logical_width) : 1.0f;
  const float height = d.logical_height > 0 ? static_cast<float>(d.logical_height) : 1.0f;
  for (size_t p = 0; p < reported; ++p) {
    const Pointer& pointer = in.pointers[p];
    const int slot = static_cast<int>(p);
    words[vexlor_host_pointer_word(slot, VEXLOR_HOST_POINTER_ID)] = pointer.id;
    words[vexlor_host_pointer_word(slot, VEXLOR_HOST_POINTER_IS_DOWN)] = flag(pointer.down);
    words[vexlor_host_pointer_word(slot, VEXLOR_HOST_POINTER_WENT_DOWN)] = flag(pointer.went_down);
    words[vexlor_host_pointer_word(slot, VEXLOR_HOST_POINTER_WENT_UP)] = flag(pointer.went_up);
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_X_LOGICAL)] = pointer.x;
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_Y_LOGICAL)] = pointer.y;
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_DX_LOGICAL)] = pointer.dx;
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_DY_LOGICAL)] = pointer.dy;
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_X_NORMALIZED)] = pointer.x / width;
    floats[vexlor_host_pointer_float(slot, VEXLOR_HOST_POINTER_Y_NORMALIZED)] = pointer.y / height;
  }
}

void write_host_frame(int32_t* words, float* floats) {
  std::fill_n(words, VEXLOR_HOST_I32_WORDS, 0);
  std::fill_n(floats, VEXLOR_HOST_F32_WORDS, 0.0f);
  const HostInput& in = input();
  const Display& d = display();
  const ScreenMode screen = display_screen_mode();
  const int64_t us = elapsed_us(in, d);
  // The clock words wrap around like the game's 32-bit arithmetic.
  words[VEXLOR_HOST_I32_TIME_MS] = static_cast<int32_t>(us / 1000);
  words[VEXLOR_HOST_I32_TIME_US] = static_cast<int32_t>(us);
  words[VEXLOR_HOST_I32_QUIT_REQUESTED] = flag(d.quit_requested);
  words[VEXLOR_HOST_I32_TICK_INDEX] = static_cast<int32_t>(in.tick_index);
  words[VEXLOR_HOST_I32_RESIZED] = flag(d.resized);
  words[VEXLOR_HOST_I32_SCREEN_WIDTH_PX] = d.drawable_width;
  words[VEXLOR_HOST_I32_SCREEN_HEIGHT_PX] = d.drawable_height;
  words[VEXLOR_HOST_I32_VERSION] = in.block_version;
  words[VEXLOR_HOST_I32_FLAGS] =
      (d.kind == DisplayKind::headless ? VEXLOR_HOST_FLAG_HEADLESS : 0) | (d.recording_fps > 0 ? VEXLOR_HOST_FLAG_RECORDING : 0);
  words[VEXLOR_HOST_I32_TICK_HZ] = d.recording_fps > 0       ? d.recording_fps
                        : screen.refresh_rate > 0 ? screen.refresh_rate
                                                  : default_tick_hz;
  words[VEXLOR_HOST_I32_WINDOW_FOCUSED] = flag(d.focused);
  words[VEXLOR_HOST_I32_WINDOW_MINIMIZED] = flag(d.minimized);
  words[VEXLOR_HOST_I32_NATIVE_WIDTH_PX] = screen.width;
  words[VEXLOR_HOST_I32_NATIVE_HEIGHT_PX] = screen.height;
  words[VEXLOR_HOST_I32_DRAWABLE_WIDTH_PX] = d.drawable_width;
  words[VEXLOR_HOST_I32_DRAWABLE_HEIGHT_PX] = d.drawable_height;
  words[VEXLOR_HOST_I32_GENERATION] = d.generation;
  words[VEXLOR_HOST_I32_DENSITY_GENERATION] = d.density_generation;
  const GamepadKeys& pad = gamepad_keys();
  for (size_t k = 0; k < VEXLOR_HOST_KEY_COUNT; ++k)
    words[vexlor_host_key_word(static_cast<int>(k))] = (in.keys[k] | in.pressed[k] | pad[k]) != 0 ? 1 : 0;
  write_pointers(in, d, words, floats);
  floats[VEXLOR_HOST_F32_CONTENT_SCALE] = display_scale_x();
  floats[VEXLOR_HOST_F32_RASTER_SCALE] = display_scale_x();
  floats[VEXLOR_HOST_F32_LOGICAL_WIDTH] = static_cast<float>(d.logical_width);
  floats[VEXLOR_HOST_F32_LOGICAL_HEIGHT] = static_cast<float>(d.logical_height);
  const SafeArea safe = display_safe_area();
  floats[VEXLOR_HOST_F32_SAFE_X] = safe.x;
  floats[VEXLOR_HOST_F32_SAFE_Y] = safe.y;
  floats[VEXLOR_HOST_F32_SAFE_WIDTH] = safe.width;
  floats[VEXLOR_HOST_F32_SAFE_HEIGHT] = safe.height;
  floats[VEXLOR_HOST_F32_AVAILABLE_WIDTH] = static_cast<float>(d.logical_width);
  floats[VEXLOR_HOST_F32_AVAILABLE_HEIGHT] = static_cast<float>(d.logical_height);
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

extern "C" void vexlor_host_get_frame(int32_t* host_i32, float* host_f32) noexcept {
  if (host_i32 == nullptr || host_f32 == nullptr) return;
  RuntimeLock hold(runtime_mutex);
  pump_events();
  write_host_frame(host_i32, host_f32);
  start_next_frame();
  metrics_host_frame();
}

extern "C" int32_t vexlor_window_wait_while_minimized(int32_t timeout_ms) noexcept {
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

extern "C" int32_t vexlor_window_show_again() noexcept {
  RuntimeLock hold(runtime_mutex);
  pump_events();
  return display_show_again() ? 1 : 0;
}

extern "C" void vexlor_host_bulk_init(int32_t block_version) noexcept {
  RuntimeLock hold(runtime_mutex);
  input().block_version = block_version;
}

// A request is applied once: when its sequence differs from the last one
// seen and it carries a valid size (flags bit 0).
extern "C" void vexlor_host_bulk_apply_requests(int32_t seq, int32_t flags, int32_t width_px,
                                                int32_t height_px) noexcept {
  RuntimeLock hold(runtime_mutex);
  HostInput& in = input();
  if (seq == in.applied_request_seq) return;
  in.applied_request_seq = seq;
  if ((flags & 1) != 0) display_resize(width_px, height_px);
}

extern "C" int32_t vexlor_headless_set_key(int32_t scancode, int32_t down) noexcept {
  if (scancode < 0 || scancode >= VEXLOR_HOST_KEY_COUNT) return 0;
  RuntimeLock hold(runtime_mutex);
  set_key(scancode, down != 0);
  return 1;
}

extern "C" int32_t vexlor_headless_pointer(int32_t id, float x, float y, int32_t down) noexcept {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  RuntimeLock hold(runtime_mutex);
  report_pointer(PointerSource::injected, id, x, y, down != 0);
  return 1;
}

extern "C" int32_t vexlor_headless_set_size(int32_t width, int32_t height, float scale) noexcept {
  RuntimeLock hold(runtime_mutex);
  return display_set_headless_size(width, height, scale) ? 1 : 0;
}

extern "C" int32_t vexlor_headless_set_safe_area(float x, float y, float width, float height) noexcept {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return 0;
  RuntimeLock hold(runtime_mutex);
  display_set_safe_area(SafeArea{x, y, width, height});
  return 1;
}

extern "C" void vexlor_headless_clear_safe_area() noexcept {
  RuntimeLock hold(runtime_mutex);
  display_clear_safe_area();
}

extern "C" void vexlor_host_set_next_tick_index(int32_t tick_index) noexcept {
  RuntimeLock hold(runtime_mutex);
  input().tick_index = static_cast<uint32_t>(tick_index);
}
