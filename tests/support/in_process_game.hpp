// The complete game in this process: the built module and the real
// graphics runtime loaded the way the host runner loads them, driven frame by
// frame through the runner's own frame stages and the runtime's keyboard and
// pointer input, with the game state read back through the module's registry.
// Offscreen by default; in a window for the tests that run on a display.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fnv.hpp"
#include "frame_stages.hpp"
#include "game_companion.hpp"
#include "maze_bot.hpp"
#include "maze_reading.hpp"
#include "module_host.hpp"
#include "state_keys.hpp"
#include "vexlor_host_frame.h"

namespace in_process_game {

namespace fs = std::filesystem;
namespace keys = state_keys::app;

constexpr int32_t phase_loading = 0;
constexpr int32_t phase_loading_failed = 1;
constexpr int32_t phase_play = 2;
constexpr int32_t phase_picker = 3;

constexpr int64_t loading_frame_limit = 2000;

struct Rect {
  float x;
  float y;
  float width;
  float height;
};

template <typename T>
T resolve(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) throw std::runtime_error(std::string("missing ") + name);
  return reinterpret_cast<T>(address);
}

// One game: a fresh instance of the module (a private copy, so no state is
// shared with an earlier game in this process), the graphics runtime it
// loads, an offscreen 405 x 900 surface and the frame loop of the host
// runner.
enum class Surface { offscreen, window };

class Game {
 public:
  explicit Game(const fs::path& asset_root = QUILLFEN_BIN_DIR, Surface surface = Surface::offscreen) {
    if (surface == Surface::offscreen)
      setenv("VEXLOR_HEADLESS", "1", 1);
    else
      unsetenv("VEXLOR_HEADLESS");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // No runtime sits beside this test, so the variable chooses the built one.
    setenv("VEXLOR_RUNTIME_LIBRARY_PATH", QUILLFEN_GRAPHICS_RUNTIME_PATH, 1);
    host_.module_path = QUILLFEN_MODULE_PATH;
    host_.private_copies = true;
    check(quillfen_host::load_game(host_));
    check(quillfen_host::open_surface(host_, {405, 900}, "Quillfen Maze 3", 1.0f, std::nullopt));
    // The runtime outlives a game in this process: start from a clean host.
    host_.runtime.headless_clear_safe_area();
    for (int32_t scancode = 0; scancode < 512; ++scancode) host_.runtime.headless_set_key(scancode, 0);
    const std::string root = asset_root.string();
    if (const char* failure = host_.entries.api->graphics_set_asset_root(host_.graphics, root.data(), root.size()))
      throw std::runtime_error(failure);
    host_.runtime.headless_set_reproducible_asset_tasks(1);
    resolve_readers();
    if (!quillfen_host::run_module_main(host_)) throw std::runtime_error("the game crashed in main");
  }
  ~Game() {
    for (int32_t scancode = 0; scancode < 512; ++scancode) host_.runtime.headless_set_key(scancode, 0);
    quillfen_host::unload(host_);
  }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  int32_t i32(int32_t key) const { return host_.entries.i32_load(key); }
  int32_t i32_at(int32_t first, int32_t second, int32_t index) const {
    return host_.entries.i32_array_load(first, second, index);
  }
  float f32(int32_t key) const { return f32_load_(key); }
  // A rectangle record of the layout, by its storage key.
  Rect rect(int32_t record) const {
    return {f32(vexlor::key_continue(record, ".x")), f32(vexlor::key_continue(record, ".y")),
            f32(vexlor::key_continue(record, ".width")), f32(vexlor::key_continue(record, ".height"))};
  }
  Rect picker_option(int32_t tier) const {
    namespace options = keys::layout::picker::options;
    return {f32_array_load_(options::key, options::x, tier), f32_array_load_(options::key, options::y, tier),
            f32_array_load_(options::key, options::width, tier), f32_array_load_(options::key, options::height, tier)};
  }
  // The game as the maze's companion reads it.
  maze_companion::MazeReading view() const { return maze_companion::read_maze(companion_host()); }
  std::vector<int32_t> live_walls() const {
    const maze_companion::MazeReading view = this->view();
    std::vector<int32_t> walls;
    for (int32_t cell = 0; cell < view.maze_width * view.maze_height; ++cell)
      walls.push_back(maze_companion::live_wall(companion_host(), view, cell));
    return walls;
  }
  VexlorCompanionHostV1 companion_host() const { return quillfen_host::companion_host(host_); }
  int64_t frame_count() const { return frames_; }
  // The running instance of the module, for tests that reach it directly.
  const quillfen_host::ModuleHost& host() const { return host_; }
  const VexlorHostApi& api() const { return *host_.entries.api; }
  // The trace of the last frame made.
  uint32_t trace() const { return quillfen_host::frame_trace(host_, buffers_); }
  std::vector<uint8_t> replay_image() const { return value(quillfen_host::write_replay_image(host_.entries)); }
  void restore_replay_image(const std::vector<uint8_t>& image) {
    check(quillfen_host::restore_replay_image(host_.entries, image));
  }
  // The graphics runtime's record of the game's resources.
  std::vector<uint8_t> runtime_record() const { return value(quillfen_host::write_runtime_record(host_.runtime)); }
  // The last frame presented, as a PNG file; false when it was not written.
  bool write_picture(const fs::path& path) const { return host_.runtime.gfx_dump_png(path.c_str()) == 1; }

  // Swaps in a fresh load of the module (or of the module at module_path)
  // with the game carried across, as the runner's reload does; what the swap
  // says it carried.
  std::string swap_module(const std::string& module_path = {}) {
    if (!module_path.empty()) host_.module_path = module_path;
    std::string carried = value(quillfen_host::swap_module(host_));
    resolve_readers();
    // The new instance has made no window request of its own.
    applied_request_seq_ = *host_.entries.request_seq;
    return carried;
  }

  // One frame as the host runner makes it; the window reports zero height
  // while zero_height is set.
  void frame() {
    quillfen_host::take_host_frame(host_);
    if (zero_height) {
      host_.entries.host_f32[VEXLOR_HOST_F32_LOGICAL_HEIGHT] = 0.0f;
      host_.entries.host_i32[VEXLOR_HOST_I32_DRAWABLE_HEIGHT_PX] = 0;
    }
    ASSERT_EQ(quillfen_host::run_module_tick(host_), std::optional<bool>(false));
    ASSERT_TRUE(quillfen_host::run_module_render(host_));
    const auto copied = quillfen_host::take_command_frame(host_, buffers_);
    ASSERT_TRUE(copied);
    ASSERT_TRUE(*copied) << copied->error();
    ASSERT_TRUE(**copied) << "frame " << frames_ << " is not complete";
    const auto submitted = quillfen_host::present_command_frame(host_, buffers_);
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(*submitted) << submitted->error();
    quillfen_host::apply_window_request(host_, applied_request_seq_, std::nullopt);
    frames_ += 1;
  }
  void frames(int64_t count) {
    for (int64_t i = 0; i < count && !testing::Test::HasFatalFailure(); ++i) frame();
  }
  // Runs frames until the condition holds; false when it did not within the limit.
  bool run_until(const std::function<bool()>& condition, int64_t limit) {
    for (int64_t i = 0; i < limit && !testing::Test::HasFatalFailure(); ++i) {
      if (condition()) return true;
      frame();
    }
    return condition();
  }
  bool run_until_phase(int32_t phase, int64_t limit = loading_frame_limit) {
    return run_until([&] { return i32(keys::flow::phase) == phase; }, limit);
  }

  void press(int32_t scancode) { host_.runtime.headless_set_key(scancode, 1); }
  void release(int32_t scancode) { host_.runtime.headless_set_key(scancode, 0); }
  // Down for one frame, up for the next.
  void tap_key(int32_t scancode) {
    press(scancode);
    frame();
    release(scancode);
    frame();
  }
  // Down on the centre of r for one frame, up for the next.
  void tap(const Rect& r) {
    pointer_down(r);
    frame();
    pointer_up(r);
    frame();
  }
  void pointer_down(const Rect& r) {
    host_.runtime.headless_pointer(-7, r.x + r.width * 0.5f, r.y + r.height * 0.5f, 1);
  }
  void pointer_up(const Rect& r) { host_.runtime.headless_pointer(-7, r.x + r.width * 0.5f, r.y + r.height * 0.5f, 0); }
  void set_safe_area(float x, float y, float width, float height) {
    ASSERT_EQ(host_.runtime.headless_set_safe_area(x, y, width, height), 1);
  }
  int32_t set_size(int32_t width, int32_t height) { return host_.runtime.headless_set_size(width, height, 1.0f); }

  // Steers the mouse with the arrow keys along a shortest path until `done`
  // holds, as the host runner's bot does; the keys are up again afterwards.
  bool walk_until(const std::function<bool()>& done, int64_t limit) {
    maze_companion::Autoplay bot;
    const bool reached = run_until(
        [&] {
          if (done()) return true;
          maze_companion::autoplay_step(bot, frames_, companion_host());
          return false;
        },
        limit);
    if (bot.held_key != 0) release(bot.held_key);
    return reached;
  }
  bool walk_to_cheese(int64_t limit) {
    return walk_until([&] { return i32(keys::player::completed) == 1; }, limit);
  }

  bool zero_height = false;

 private:
  static void check(const vexlor::Status& status) {
    if (!status) throw std::runtime_error(status.error());
  }
  template <typename T>
  static T value(vexlor::Result<T> result) {
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  }
  void resolve_readers() {
    f32_load_ = resolve<float (*)(int32_t)>(host_.module, "vexlor_jit_global_f32_load");
    f32_array_load_ = resolve<float (*)(int32_t, int32_t, int32_t)>(host_.module, "vexlor_jit_global_f32_array_load");
  }

  quillfen_host::ModuleHost host_;
  quillfen_host::FrameBuffers buffers_;
  int32_t applied_request_seq_ = 0;
  int64_t frames_ = 0;
  float (*f32_load_)(int32_t) = nullptr;
  float (*f32_array_load_)(int32_t, int32_t, int32_t) = nullptr;
};

}  // namespace in_process_game
