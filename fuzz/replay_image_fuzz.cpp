// Fuzzes the game on restored replay images: any image must be safe to
// restore and play on. The input is a mutation script over one of the real
// images recorded at start-up (loading, play on every tier, the play menu,
// the picker): byte 0 picks the image, byte 1 seeds the random input of the
// frames, then each 9-byte step names a kind, a field of the image layout (16
// bits), an element (16 bits) and a value (32 bits). A step sets an element or
// a whole field to one of its extremes, stores a raw value, or flips bits of
// any byte of the image, so every image is within reach; images of random
// bytes throughout are left to the replay robustness test.
//
// After the restore the game runs 60 frames (tick and render) per input
// rather than the test's 600: an instrumented frame costs 0.3 to 1 ms, so
// 600 frames would allow only a few inputs a second.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "audio_bridge.hpp"
#include "external_links.hpp"
#include "graphics_runtime.hpp"
#include "replay_robustness.hpp"

namespace {

using namespace replay_robustness;

constexpr int32_t frames_per_input = 60;
constexpr size_t step_size = 9;

// A graphics host that loads everything and keeps nothing: ids count up and
// a cached text measures by its id, so the fuzzer's memory stays flat.
int32_t next_id = 1;
int32_t new_id() {
  next_id = next_id == std::numeric_limits<int32_t>::max() ? 1 : next_id + 1;
  return next_id;
}

vexlor::EmbeddedGraphicsHost graphics_host() {
  vexlor::EmbeddedGraphicsHost host{};
  host.load_sprite = [](const uint8_t*, size_t, int32_t, int32_t) { return new_id(); };
  host.release_sprite = [](int32_t) {};
  host.load_font = [](const uint8_t*, size_t, int32_t) { return new_id(); };
  host.release_font = [](int32_t) {};
  host.measure_text = [](int32_t, const uint8_t*, size_t length) { return 8.0f * static_cast<float>(length); };
  host.cache_text = [](int32_t, const uint8_t*, size_t) { return new_id(); };
  host.measure_text_cached = [](int32_t id) { return static_cast<float>(id % 200); };
  host.measure_text_cached_height = [](int32_t) { return 20.0f; };
  return host;
}

VexlorAudioHostApi audio_host() {
  VexlorAudioHostApi table{};
  table.init = [](int32_t, int32_t, int32_t) { return 1; };
  table.is_available = [] { return 1; };
  table.play = [](int32_t, int32_t, float, float) { return 1; };
  table.stop = [](int32_t) {};
  return table;
}

// The fake graphics runtime serves the sound tasks: every request is task 7,
// which has finished and yields sound 11.
struct FakeRuntimeControls {
  void (*reset)();
  void (*set_i32)(const char* entry, int32_t value);

  // Also forgets the calls the fake logged, which would grow without end.
  void answer_sound_tasks() const {
    reset();
    set_i32("vexlor_asset_request_audio", 7);
    set_i32("vexlor_asset_task_poll", 3);
    set_i32("vexlor_asset_task_take_handle", 11);
  }
};

[[noreturn]] void fail_setup(const char* reason) {
  std::fprintf(stderr, "replay_image_fuzz: %s\n", reason);
  std::abort();
}

FakeRuntimeControls load_assets_table() {
  setenv("VEXLOR_RUNTIME_LIBRARY_PATH", FAKE_GRAPHICS_RUNTIME_PATH, 1);
  const auto table = vexlor::vexlor_graphics_assets_api();
  if (!table) fail_setup("the fake graphics runtime did not load");
  void* fake = dlopen(FAKE_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
  if (fake == nullptr) fail_setup("the fake graphics runtime did not open");
  // A real runtime would keep every sound that a restored image forgets, and
  // the fuzzer's memory would grow without end.
  if (reinterpret_cast<void*>((*table)->asset_request_audio) != dlsym(fake, "vexlor_asset_request_audio"))
    fail_setup("another graphics runtime was loaded in place of the fake one (is one beside the fuzzer?)");
  FakeRuntimeControls controls{reinterpret_cast<void (*)()>(dlsym(fake, "fake_runtime_reset")),
                               reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(fake, "fake_runtime_set_i32"))};
  if (controls.reset == nullptr || controls.set_i32 == nullptr) fail_setup("the fake graphics runtime has no controls");
  controls.answer_sound_tasks();
  return controls;
}

struct Setup {
  FakeRuntimeControls fake_runtime;
  std::vector<ImageField> fields;
  std::vector<BaseImage> bases;
};

const Setup& setup() {
  static const Setup instance = [] {
    vexlor_bridge::bind_runtime_globals();
    const FakeRuntimeControls fake_runtime = load_assets_table();
    vexlor::set_embedded_graphics_host(graphics_host());
    vexlor::install_audio_host_api(audio_host());
    vexlor::set_external_url_host([](const uint8_t*, size_t) { return 1; });
    return Setup{fake_runtime, image_fields(), record_base_images()};
  }();
  return instance;
}

uint32_t word_of(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void apply_step(Image& image, const std::vector<ImageField>& fields, const uint8_t* step) {
  const ImageField& field = fields[(size_t{step[1]} | size_t{step[2]} << 8) % fields.size()];
  const int32_t element = static_cast<int32_t>((size_t{step[3]} | size_t{step[4]} << 8) % field.count);
  const uint32_t value = word_of(step + 5);
  switch (step[0] % 4) {
    case 0:
      set_element(image, field, element, extremes_of(field)[value % 6]);
      break;
    case 1:
      fill_field(image, field, extremes_of(field)[value % 6]);
      break;
    case 2:
      set_element(image, field, element, value);
      break;
    default:
      image[word_of(step + 1) % image.size()] ^= static_cast<uint8_t>(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  if (size < 2) return 0;
  Image image = s.bases[data[0] % s.bases.size()].image;
  for (size_t at = 2; at + step_size <= size; at += step_size) apply_step(image, s.fields, data + at);
  s.fake_runtime.answer_sound_tasks();
  Rng rng(data[1]);
  if (const std::string failure = restore_and_run(image, frames_per_input, rng); !failure.empty()) {
    std::fprintf(stderr, "replay_image_fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
