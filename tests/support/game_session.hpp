// A whole game session for tests of the flow and the screens: the game state
// bound and zeroed, a host that writes the host block and runs tick and
// render as the host runner does, an embedded graphics host whose sprite,
// font and text loads fail on demand, an audio host that records the sounds
// played, and the fake graphics runtime behind the asset tasks of the sounds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio_bridge.hpp"
#include "bridge.hpp"
#include "external_links.hpp"
#include "fake_runtime.hpp"
#include "flow.hpp"
#include "game_kit.hpp"
#include "graphics_runtime.hpp"
#include "host.hpp"
#include "layout.hpp"
#include "render.hpp"
#include "state_tables.hpp"
#include "state_tree.hpp"

namespace game_session {

// What the embedded graphics host was asked and what it answers. Sprites,
// fonts and texts load unless a test names them here.
struct Graphics {
  std::vector<std::string> failing_sprites;  // sprite paths containing one of these fail
  bool fonts_fail = false;
  std::string failing_text;             // cache_text fails for this text
  float glyph_width = 8.0f;             // measured width per byte
  std::map<std::string, float> widths;  // measured widths of particular texts
  int32_t next_id = 1;
  std::vector<std::string> sprite_paths;
  std::vector<int32_t> font_sizes;
  std::vector<int32_t> released_fonts;
  std::map<int32_t, std::string> texts;
};

inline Graphics graphics;

inline constexpr float text_height = 20.0f;

inline std::string bytes_of(const uint8_t* text, size_t length) {
  return length == 0 ? std::string{} : std::string(reinterpret_cast<const char*>(text), length);
}

inline int32_t load_sprite(const uint8_t* path, size_t length, int32_t, int32_t) {
  const std::string name = bytes_of(path, length);
  graphics.sprite_paths.push_back(name);
  for (const std::string& failing : graphics.failing_sprites) {
    if (name.find(failing) != std::string::npos) return 0;
  }
  return graphics.next_id++;
}

inline int32_t load_font(const uint8_t*, size_t, int32_t size) {
  graphics.font_sizes.push_back(size);
  return graphics.fonts_fail ? 0 : graphics.next_id++;
}

inline float width_of(const std::string& text) {
  const auto found = graphics.widths.find(text);
  return found != graphics.widths.end() ? found->second : graphics.glyph_width * static_cast<float>(text.size());
}

inline float measure_text(int32_t, const uint8_t* text, size_t length) { return width_of(bytes_of(text, length)); }

inline int32_t cache_text(int32_t, const uint8_t* text, size_t length) {
  const std::string bytes = bytes_of(text, length);
  if (bytes == graphics.failing_text) return 0;
  graphics.texts[graphics.next_id] = bytes;
  return graphics.next_id++;
}

inline float measure_cached(int32_t id) {
  const auto found = graphics.texts.find(id);
  return found == graphics.texts.end() ? 0.0f : width_of(found->second);
}

inline float measure_cached_height(int32_t id) { return graphics.texts.count(id) != 0 ? text_height : 0.0f; }

inline void install_graphics_host() {
  graphics = Graphics{};
  vexlor::EmbeddedGraphicsHost host{};
  host.load_sprite = load_sprite;
  host.release_sprite = [](int32_t) {};
  host.load_font = load_font;
  host.release_font = [](int32_t font) { graphics.released_fonts.push_back(font); };
  host.measure_text = measure_text;
  host.cache_text = cache_text;
  host.measure_text_cached = measure_cached;
  host.measure_text_cached_height = measure_cached_height;
  vexlor::set_embedded_graphics_host(host);
}

// The sounds played (sound number and volume) and the links opened.
struct Played {
  int32_t sound;
  float volume;
};

struct Services {
  std::vector<Played> played;
  std::vector<std::string> links;
};

inline Services services;

inline constexpr int32_t sound_number = 11;  // every sound task yields this sound

inline VexlorAudioHostApi audio_host_table() {
  VexlorAudioHostApi table{};
  table.init = [](int32_t, int32_t, int32_t) { return 1; };
  table.is_available = [] { return 1; };
  table.play = [](int32_t sound, int32_t, float volume, float) {
    services.played.push_back({sound, volume});
    return static_cast<int32_t>(services.played.size());
  };
  table.stop = [](int32_t) {};
  return table;
}

inline int32_t open_link(const uint8_t* bytes, size_t length) {
  services.links.push_back(bytes_of(bytes, length));
  return 1;
}

// The fake graphics runtime the assets table loaded: it serves the asset
// tasks of the sounds.
inline const FakeRuntime& runtime() {
  static const FakeRuntime instance(fake_runtime_path("full"));
  return instance;
}

// Every sound task answers `poll` when polled: 3 finished, 1 still loading,
// 4 failed.
inline void set_sound_tasks(int32_t poll) {
  runtime().set_i32("vexlor_asset_request_audio", 7);
  runtime().set_i32("vexlor_asset_task_poll", poll);
  runtime().set_i32("vexlor_asset_task_take_handle", sound_number);
}

// The host side: the block it writes before every tick, and the frame loop.
class Host {
 public:
  Host() {
    for (int32_t& word : host_i32) word = 0;
    for (float& word : host_f32) word = 0.0f;
    host_i32[14] = 1;  // block version
    set_window(540.0f, 1200.0f);
  }

  // A window of w x h logical units at one pixel per unit, all of it safe.
  void set_window(float w, float h) { set_window(w, h, 0.0f, 0.0f, w, h); }
  void set_window(float w, float h, float safe_x, float safe_y, float safe_w, float safe_h) {
    host_f32[50] = w;
    host_f32[51] = h;
    host_f32[52] = safe_x;
    host_f32[53] = safe_y;
    host_f32[54] = safe_w;
    host_f32[55] = safe_h;
    host_i32[24] = static_cast<int32_t>(w);
    host_i32[25] = static_cast<int32_t>(h);
  }

  void hold(int32_t key, bool held = true) { host_i32[32 + key] = held ? 1 : 0; }

  // Pointer 0 goes down at (x, y) in the next frame, stays down for
  // `frames_down` frames in all and goes up in the frame after them.
  void tap(float x, float y, int32_t frames_down = 1) { pending_tap_ = {x, y, frames_down}; }

  // One frame as the host runner drives it: the block, tick, render; the
  // next frame has the next tick index.
  void frame() {
    tick();
    render();
    ++tick_index_;
  }

  void tick() {
    take_input();
    quillfen::tick_game();
  }

  // The first half of a tick: the block written and copied into the game,
  // the layout computed.
  void take_input() {
    write_pointer();
    host_i32[10] = tick_index_;
    quillfen::read_host_frame();
    quillfen::compute_layout();
  }

  void render() {
    quillfen::frame_begin();
    render_status_ = quillfen::frame_end(quillfen::draw_screen());
  }

  void set_tick_index(int32_t index) { tick_index_ = index; }

  // Frames until `done` holds, at most `limit`; the number of frames run.
  template <typename Done>
  int32_t frames_until(Done done, int32_t limit) {
    int32_t count = 0;
    while (!done() && count < limit) {
      frame();
      ++count;
    }
    return count;
  }

  int32_t tick_index() const { return tick_index_; }
  int32_t render_status() const { return render_status_; }

 private:
  struct Tap {
    float x, y;
    int32_t frames_down;
  };

  void write_pointer() {
    host_i32[544 + 2] = 0;  // went_down
    host_i32[544 + 3] = 0;  // went_up
    if (frames_down_left_ > 0) {
      frames_down_left_ -= 1;
      if (frames_down_left_ > 0) return;  // still down
      host_i32[544 + 1] = 0;
      host_i32[544 + 3] = 1;
      return;
    }
    host_i32[7] = 0;
    if (!pending_tap_) return;
    host_i32[7] = 1;
    host_i32[544] = ++pointer_id_;
    host_i32[544 + 1] = 1;
    host_i32[544 + 2] = 1;
    host_f32[0] = pending_tap_->x;
    host_f32[1] = pending_tap_->y;
    frames_down_left_ = pending_tap_->frames_down;
    pending_tap_.reset();
  }

  int32_t tick_index_ = 0;
  int32_t render_status_ = 0;
  int32_t pointer_id_ = 0;
  int32_t frames_down_left_ = 0;
  std::optional<Tap> pending_tap_;
};

// Binds the game state once and gives every test zeroed state, a fresh
// graphics host, an audio host, a link host and sound tasks that finish.
class GameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vexlor_bridge::bind_runtime_globals(); }

  void SetUp() override {
    static const std::vector<uint8_t> zero_image(vexlor_game::replay_image_size);
    ASSERT_EQ(vexlor_bridge::replay_image_restore(zero_image.data(), vexlor_game::replay_image_size),
              vexlor_game::replay_image_size);
    host_req_seq = 0;
    host_req_flags = 0;
    gfx_frame_construction_active = 0;
    install_graphics_host();
    services = Services{};
    vexlor::install_audio_host_api(audio_host_table());
    vexlor::set_external_url_host(open_link);
    runtime().reset();
    set_sound_tasks(3);
  }

  void TearDown() override {
    vexlor::set_embedded_graphics_host(vexlor::EmbeddedGraphicsHost{});
    vexlor::install_audio_host_api(std::nullopt);
    vexlor::set_external_url_host(nullptr);
  }
};

}  // namespace game_session
