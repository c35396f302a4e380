// Hostile replay images for the game: real images taken while the game loads
// and plays, the image layout read from the state manifest, mutations of an
// image (flipped bytes, fields set to extreme values, whole random images) and
// a host that runs frames with random input. The replay robustness test and
// the replay image fuzzer both drive the game through these. The caller
// binds the state and installs the graphics, audio and link hosts first.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game_kit.hpp"
#include "bridge.hpp"
#include "flow.hpp"
#include "host.hpp"
#include "input.hpp"
#include "layout.hpp"
#include "level.hpp"
#include "render.hpp"
#include "render_frame.hpp"
#include "state_manifest.hpp"
#include "state_tables.hpp"
#include "state_tree.hpp"
#include "vexlor_graphics_abi.h"
#include "vexlor_host_frame.h"
#include "vexlor_render_trace.h"

namespace replay_robustness {

using Image = std::vector<uint8_t>;
using Rng = std::mt19937;

// How a field's elements lie in the image.
enum class FieldKind { Word, Float, Byte };

struct ImageField {
  std::string path;
  FieldKind kind;
  int32_t offset;
  int32_t count;
  // The capacity of the array a length, cursor, count or index field refers
  // to: the field's own array, the array a length scalar describes, else
  // the largest array of the field's module.
  int32_t capacity;

  int32_t element_size() const { return kind == FieldKind::Byte ? 1 : 4; }
};

inline std::string module_of(const std::string& path) {
  const size_t first = path.find('.');
  return path.substr(0, path.find('.', first + 1));
}

inline int32_t described_array_capacity(const std::string& path, const std::vector<ManifestEntry>& manifest) {
  for (const char* suffix : {".length", ".max_length", ".byte_length", ".char_length"}) {
    const std::string tail = suffix;
    if (path.size() <= tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) continue;
    const std::string array = path.substr(0, path.size() - tail.size());
    for (const ManifestEntry& entry : manifest) {
      if (entry.klass != "scalar" && (entry.path == array || entry.path.starts_with(array + "."))) return entry.count;
    }
  }
  return 0;
}

// The largest array of the path's module; of the whole tree when the module
// has none.
inline int32_t module_capacity(const std::string& path, const std::vector<ManifestEntry>& manifest) {
  int32_t in_module = 0;
  int32_t anywhere = 0;
  for (const ManifestEntry& entry : manifest) {
    if (entry.klass == "scalar") continue;
    anywhere = std::max(anywhere, entry.count);
    if (module_of(entry.path) == module_of(path)) in_module = std::max(in_module, entry.count);
  }
  return in_module > 0 ? in_module : anywhere;
}

// Every field of the image, in image order.
inline std::vector<ImageField> image_fields() {
  const std::vector<ManifestEntry> manifest = read_state_manifest();
  std::vector<ImageField> fields;
  for (const ManifestEntry& entry : manifest) {
    if (entry.replay_offset < 0) continue;
    const FieldKind kind = entry.type == "i32"   ? FieldKind::Word
                           : entry.type == "f32" ? FieldKind::Float
                                                 : FieldKind::Byte;
    int32_t capacity = entry.count;
    if (entry.klass == "scalar") {
      capacity = described_array_capacity(entry.path, manifest);
      if (capacity == 0) capacity = module_capacity(entry.path, manifest);
    }
    fields.push_back({entry.path, kind, entry.replay_offset, entry.count, capacity});
  }
  std::sort(fields.begin(), fields.end(), [](const ImageField& a, const ImageField& b) { return a.offset < b.offset; });
  return fields;
}

inline const ImageField* find_field(const std::vector<ImageField>& fields, const std::string& path) {
  for (const ImageField& field : fields) {
    if (field.path == path) return &field;
  }
  return nullptr;
}

// The values a length, cursor, count or index field is set to.
inline std::array<uint32_t, 6> extreme_words(int32_t capacity) {
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t highest = std::numeric_limits<int32_t>::max();
  return {static_cast<uint32_t>(lowest),        static_cast<uint32_t>(-1),     0u, static_cast<uint32_t>(capacity),
          static_cast<uint32_t>(capacity) + 1u, static_cast<uint32_t>(highest)};
}

inline std::array<uint32_t, 6> extreme_floats() {
  return {std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()),
          std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()),
          std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()),
          std::bit_cast<uint32_t>(std::numeric_limits<float>::max()),
          std::bit_cast<uint32_t>(std::numeric_limits<float>::lowest()),
          std::bit_cast<uint32_t>(std::numeric_limits<float>::denorm_min())};
}

inline std::array<uint32_t, 6> extreme_bytes() { return {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF}; }

inline std::array<uint32_t, 6> extremes_of(const ImageField& field) {
  switch (field.kind) {
    case FieldKind::Word:
      return extreme_words(field.capacity);
    case FieldKind::Float:
      return extreme_floats();
    case FieldKind::Byte:
      return extreme_bytes();
  }
  return {};
}

// Stores `bits` into one element: four little-endian bytes, or the low byte.
inline void set_element(Image& image, const ImageField& field, int32_t element, uint32_t bits) {
  const size_t at = static_cast<size_t>(field.offset) + static_cast<size_t>(element) * field.element_size();
  for (int32_t byte = 0; byte < field.element_size(); ++byte)
    image[at + byte] = static_cast<uint8_t>(bits >> (8 * byte));
}

inline void fill_field(Image& image, const ImageField& field, uint32_t bits) {
  for (int32_t element = 0; element < field.count; ++element) set_element(image, field, element, bits);
}

inline void flip_random_bytes(Image& image, Rng& rng, int32_t count) {
  std::uniform_int_distribution<size_t> position(0, image.size() - 1);
  std::uniform_int_distribution<int32_t> mask(1, 255);
  for (int32_t i = 0; i < count; ++i) image[position(rng)] ^= static_cast<uint8_t>(mask(rng));
}

inline Image random_image(Rng& rng) {
  Image image(vexlor_game::replay_image_size);
  std::uniform_int_distribution<int32_t> byte(0, 255);
  for (uint8_t& b : image) b = static_cast<uint8_t>(byte(rng));
  return image;
}

// One element of a random field set to one of the field's extremes, or the
// whole field filled with it.
inline void set_random_extreme(Image& image, const std::vector<ImageField>& fields, Rng& rng) {
  const ImageField& field = fields[std::uniform_int_distribution<size_t>(0, fields.size() - 1)(rng)];
  const uint32_t bits = extremes_of(field)[std::uniform_int_distribution<size_t>(0, 5)(rng)];
  if (field.count > 1 && rng() % 4 == 0) {
    fill_field(image, field, bits);
  } else {
    set_element(image, field, std::uniform_int_distribution<int32_t>(0, field.count - 1)(rng), bits);
  }
}

// The host side. The game reads the window from these words and floats.
inline void set_window(float width, float height) {
  host_f32[48] = 1.0f;  // content scale
  host_f32[49] = 1.0f;  // raster scale
  host_f32[50] = width;
  host_f32[51] = height;
  host_f32[52] = 0.0f;
  host_f32[53] = 0.0f;
  host_f32[54] = width;
  host_f32[55] = height;
  host_f32[56] = width;
  host_f32[57] = height;
  host_i32[24] = quillfen::truncate_to_i32(width);
  host_i32[25] = quillfen::truncate_to_i32(height);
}

// A window of the reference size with no pointer and no key.
inline void write_quiet_input(int32_t tick_index) {
  std::fill(std::begin(host_i32), std::end(host_i32), 0);
  std::fill(std::begin(host_f32), std::end(host_f32), 0.0f);
  host_i32[0] = tick_index * 16;
  host_i32[10] = tick_index;
  host_i32[14] = 1;  // block version
  set_window(quillfen::reference_canvas_width, quillfen::reference_canvas_height);
}

inline constexpr std::array<int32_t, 8> direction_keys{VEXLOR_KEY_UP,    VEXLOR_KEY_DOWN, VEXLOR_KEY_LEFT,
                                                       VEXLOR_KEY_RIGHT, VEXLOR_KEY_W,    VEXLOR_KEY_A,
                                                       VEXLOR_KEY_S,     VEXLOR_KEY_D};
// Restart, continue, the menu, the footer link and the picker's digits: rare,
// so that a run spends most of its frames playing rather than reloading.
inline constexpr std::array<int32_t, 8> flow_keys{
    VEXLOR_KEY_R,       VEXLOR_KEY_ENTER,       VEXLOR_KEY_ESCAPE,      VEXLOR_KEY_SPACE,
    VEXLOR_KEY_DIGIT_1, VEXLOR_KEY_DIGIT_1 + 1, VEXLOR_KEY_DIGIT_1 + 2, VEXLOR_KEY_DIGIT_1 + 3};

inline float random_coordinate(Rng& rng, float extent) {
  switch (rng() % 16) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -3.0e38f;
    default:
      return std::uniform_real_distribution<float>(-40.0f, extent + 40.0f)(rng);
  }
}

// The window stays at the reference size most of the time; now and then it
// takes an odd size, an empty one or a non-finite one.
inline void write_random_window(Rng& rng) {
  constexpr std::array<std::array<float, 2>, 7> sizes{{{405.0f, 900.0f},
                                                       {1080.0f, 2400.0f},
                                                       {300.0f, 200.0f},
                                                       {0.0f, 0.0f},
                                                       {-540.0f, 1200.0f},
                                                       {std::numeric_limits<float>::quiet_NaN(), 1200.0f},
                                                       {540.0f, std::numeric_limits<float>::infinity()}}};
  if (rng() % 48 == 0) {
    const auto& size = sizes[rng() % sizes.size()];
    set_window(size[0], size[1]);
  } else {
    set_window(quillfen::reference_canvas_width, quillfen::reference_canvas_height);
  }
}

inline void write_random_input(Rng& rng, int32_t tick_index) {
  write_quiet_input(tick_index);
  write_random_window(rng);
  const int32_t pointer_count =
      rng() % 32 == 0 ? static_cast<int32_t>(rng() % 24) - 8 : static_cast<int32_t>(rng() % 3);
  host_i32[7] = pointer_count;
  for (int32_t p = 0; p < VEXLOR_HOST_POINTER_SLOTS; ++p) {
    int32_t* words = &host_i32[544 + 4 * p];
    float* floats = &host_f32[6 * p];
    words[0] = static_cast<int32_t>(rng() % 5);  // id
    words[1] = static_cast<int32_t>(rng() % 2);  // is down
    words[2] = rng() % 16 == 0 ? 1 : 0;          // went down
    words[3] = rng() % 4 == 0 ? 1 : 0;           // went up
    floats[0] = random_coordinate(rng, host_f32[50]);
    floats[1] = random_coordinate(rng, host_f32[51]);
  }
  const int32_t held = static_cast<int32_t>(rng() % 3);
  for (int32_t k = 0; k < held; ++k) host_i32[32 + direction_keys[rng() % direction_keys.size()]] = 1;
  if (rng() % 128 == 0) host_i32[32 + flow_keys[rng() % flow_keys.size()]] = 1;
}

// What one frame gave the host: tick's answer, and whether the frame copied
// out (else why not: the copy-out's message, or "no frame").
struct FrameOutcome {
  int32_t tick;
  std::string refusal;
};

// A real graphics runtime, headless, that draws every frame copied out, when
// the caller opened one with open_drawing_runtime: the frames must then also
// be drawn by the runtime, never refused. It is the runtime's own instance,
// apart from whatever serves the game's asset calls, so the game's sprite and
// font numbers name nothing in it and draw nothing; every other record does.
struct DrawingRuntime {
  vexlor_gfx_submit_u8_fn submit;
  vexlor_test_get_render_submission_state_fn submission_state;
};

inline std::optional<DrawingRuntime>& drawing_runtime() {
  static std::optional<DrawingRuntime> runtime;
  return runtime;
}

// An empty answer once the runtime draws; else why it cannot.
inline std::string open_drawing_runtime(const char* path) {
  setenv("VEXLOR_HEADLESS", "1", 1);
  setenv("VEXLOR_HEADLESS_SCALE", "0.25", 1);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return dlerror();
  const auto init_window = reinterpret_cast<vexlor_init_window_fn>(dlsym(library, "vexlor_init_window"));
  DrawingRuntime runtime{reinterpret_cast<vexlor_gfx_submit_u8_fn>(dlsym(library, "vexlor_gfx_submit_u8")),
                         reinterpret_cast<vexlor_test_get_render_submission_state_fn>(
                             dlsym(library, "vexlor_test_get_render_submission_state"))};
  if (init_window == nullptr || runtime.submit == nullptr || runtime.submission_state == nullptr)
    return "the graphics runtime lacks an entry";
  if (init_window(quillfen::reference_canvas_width, quillfen::reference_canvas_height, "replay robustness") != 1)
    return "the graphics runtime opened no surface";
  drawing_runtime() = runtime;
  return {};
}

// Frames drawn and frames refused so far.
inline std::array<uint32_t, 2> drawing_tally(const DrawingRuntime& runtime) {
  std::array<uint32_t, 5> values{};
  runtime.submission_state(values.data(), static_cast<uint32_t>(values.size()));
  return {values[0], values[1]};
}

// The frame the game left, copied out as the host runner copies it, and
// drawn when a drawing runtime is open: what went wrong, or nothing.
inline std::string copy_out_refusal() {
  static std::vector<int32_t> i32(GXF_I32_COUNT);
  static std::vector<float> f32(GXF_F32_COUNT);
  static std::vector<uint8_t> u8(GXF_U8_COUNT);
  const auto copied = vexlor::copy_jit_render_active(i32.data(), i32.size(), f32.data(), f32.size(), u8.data(),
                                                     u8.size());
  if (!copied) return "the copy-out refused it: " + copied.error();
  if (!copied->has_value()) return "the game left no frame";
  if (!drawing_runtime()) return {};
  const DrawingRuntime& runtime = *drawing_runtime();
  const std::array<uint32_t, 2> before = drawing_tally(runtime);
  runtime.submit(i32.data(), f32.data(), u8.data());
  const std::array<uint32_t, 2> after = drawing_tally(runtime);
  if (after[1] != before[1]) return "the graphics runtime refused it";
  if (after[0] != before[0] + 1) return "the graphics runtime did not draw it";
  return {};
}

// One frame as the host runner drives it, through the module's own tick and
// render, and the copy of the frame they left.
inline FrameOutcome run_frame() {
  const int32_t tick = vexlor_bridge::run_tick();
  vexlor_bridge::run_render();
  return {tick, copy_out_refusal()};
}

// Restores `image` and runs `frames` frames of random input from `rng`. The
// writer state outside the image starts idle, as after any whole frame.
// Every tick must answer 0 or 1 and every frame must copy out whole: what
// went wrong first, or nothing.
inline std::string restore_and_run(const Image& image, int32_t frames, Rng& rng) {
  vexlor_bridge::replay_image_restore(image.data(), static_cast<int32_t>(image.size()));
  gfx_frame_construction_active = 0;
  for (int32_t tick = 0; tick < frames; ++tick) {
    write_random_input(rng, tick);
    const FrameOutcome outcome = run_frame();
    if (outcome.tick != 0 && outcome.tick != 1)
      return "frame " + std::to_string(tick) + ": tick answered " + std::to_string(outcome.tick);
    if (!outcome.refusal.empty()) return "frame " + std::to_string(tick) + ": " + outcome.refusal;
  }
  return {};
}

// Real images, taken while the game starts, loads and plays on every tier.
struct BaseImage {
  std::string name;
  Image image;
};

class ImageRecorder {
 public:
  void quiet_frames(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      write_quiet_input(tick_++);
      run_frame();
    }
  }

  // Quiet frames until the level has left its loading, at most `limit`.
  void load_level(int32_t limit) {
    for (int32_t i = 0; i < limit && app::flow::phase == quillfen::flow_phase_loading; ++i) quiet_frames(1);
  }

  void hold_key_frames(int32_t key, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      write_quiet_input(tick_++);
      host_i32[32 + key] = 1;
      run_frame();
    }
  }

  void record(const std::string& name) {
    Image image(vexlor_game::replay_image_size);
    vexlor_bridge::replay_image_write(image.data(), vexlor_game::replay_image_size);
    images_.push_back({name, std::move(image)});
  }

  std::vector<BaseImage> take() { return std::move(images_); }

 private:
  int32_t tick_ = 0;
  std::vector<BaseImage> images_;
};

inline constexpr int32_t load_frame_limit = 4000;

// After main; mid-way through loading and in play on each tier; the mouse
// moving; the play menu open; the picker.
inline std::vector<BaseImage> record_base_images() {
  ImageRecorder recorder;
  quillfen::start_game();
  recorder.record("after main");
  recorder.quiet_frames(3);
  recorder.record("loading EASY");
  recorder.load_level(load_frame_limit);
  recorder.record("play EASY");
  recorder.hold_key_frames(VEXLOR_KEY_RIGHT, 12);
  recorder.hold_key_frames(VEXLOR_KEY_DOWN, 3);
  recorder.record("play EASY, mouse moving");
  for (int32_t tier = 1; tier < quillfen::difficulty_count; ++tier) {
    app::level::difficulty_unlocked = 1;
    app::level::picker_selection = tier;
    quillfen::confirm_picker();
    recorder.quiet_frames(2);
    recorder.record("loading tier " + std::to_string(tier));
    recorder.load_level(load_frame_limit);
    recorder.hold_key_frames(VEXLOR_KEY_DOWN, 4);
    recorder.record("play tier " + std::to_string(tier));
  }
  app::flow::modal = quillfen::modal_play_menu;
  recorder.quiet_frames(1);
  recorder.record("play menu");
  quillfen::back_to_picker();
  recorder.quiet_frames(1);
  recorder.record("picker");
  return recorder.take();
}

}  // namespace replay_robustness
