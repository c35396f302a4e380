// Fuzzes every reader of a command frame over frames of any content: the
// frame validators, the frame trace, the copy-out and the real graphics
// runtime's submission, which must refuse exactly the frames the module
// refuses (and the incomplete ones) and draw every other. The input is a list
// of 7-byte writes into a complete frame with no records in use: a section
// selector, a 16-bit offset into the section and a 32-bit value, so that every
// record of every section is within easy reach. The records start out
// drawable (sprites of the loaded image, inline texts in the loaded font,
// batches of one sprite each), so that a few writes to the counts and the
// draw list make a frame the runtime draws.
//
// The runtime draws headless (VEXLOR_HEADLESS=1, SDL's dummy audio driver)
// on a small canvas at a quarter of the logical size, so that a frame of ten
// thousand rectangles still draws quickly. One sprite, one font and one
// prepared text run are loaded, so that their handles draw for real.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexlor_render_trace.h"
#include "c/vexlor_frame_validators.h"
#include "fnv.hpp"
#include "headless_runtime.hpp"
#include "vexlor_graphics_abi.h"
#include "registry.hpp"
#include "render_frame.hpp"

namespace {

using headless_runtime::check;

struct GraphicsRuntime {
  vexlor_gfx_submit_u8_fn submit;
  vexlor_test_get_render_submission_state_fn submission_state;
  int32_t sprite;
  int32_t font;
  int32_t text_run;

  // Frames drawn and frames refused so far.
  std::array<uint32_t, 2> tally() const {
    std::array<uint32_t, 5> values{};
    check(submission_state(values.data(), values.size()) == 1);
    return {values[0], values[1]};
  }
};

GraphicsRuntime load_graphics_runtime() {
  check(HEADLESS_RUNTIME_ENTRY(init_window)(160, 320, "frame readers fuzz") == 1);
  GraphicsRuntime runtime{HEADLESS_RUNTIME_ENTRY(gfx_submit_u8), HEADLESS_RUNTIME_ENTRY(test_get_render_submission_state),
                          HEADLESS_RUNTIME_ENTRY(gfx_load_sprite)(QUILLFEN_SPRITE_PATH, 32, 32),
                          HEADLESS_RUNTIME_ENTRY(load_font)(QUILLFEN_FONT_PATH, 16), 0};
  check(runtime.sprite > 0 && runtime.font > 0);
  runtime.text_run = HEADLESS_RUNTIME_ENTRY(gfx_cache_text)(runtime.font, "QUILLFEN");
  check(runtime.text_run > 0);
  return runtime;
}

const GraphicsRuntime& graphics_runtime() {
  static const GraphicsRuntime runtime = load_graphics_runtime();
  return runtime;
}

struct Buffers {
  std::vector<int32_t> i32 = std::vector<int32_t>(GXF_I32_COUNT);
  std::vector<float> f32 = std::vector<float>(GXF_F32_COUNT);
  std::vector<uint8_t> u8 = std::vector<uint8_t>(GXF_U8_COUNT);

  void load(const Buffers& from) {
    std::memcpy(i32.data(), from.i32.data(), i32.size() * sizeof(int32_t));
    std::memcpy(f32.data(), from.f32.data(), f32.size() * sizeof(float));
    std::memcpy(u8.data(), from.u8.data(), u8.size());
  }

  bool same_bytes(const Buffers& other) const {
    return std::memcmp(i32.data(), other.i32.data(), i32.size() * sizeof(int32_t)) == 0 &&
           std::memcmp(f32.data(), other.f32.data(), f32.size() * sizeof(float)) == 0 &&
           std::memcmp(u8.data(), other.u8.data(), u8.size()) == 0;
  }
};

void set_floats(std::vector<float>& f32, size_t first, std::initializer_list<float> values) {
  for (float value : values) f32[first++] = value;
}

// A complete frame with every count 0 over records that are each drawable as
// they stand: rectangles, sprites of the loaded image spread over the canvas,
// batches of one sprite, texts that alternate between the inline "TEXT" and
// the prepared run, clip rectangles.
Buffers drawable_records(const GraphicsRuntime& runtime) {
  Buffers b;
  b.i32[GXF_WORD_MAGIC] = GXF_MAGIC;
  b.i32[GXF_WORD_VERSION] = 8;
  b.i32[GXF_WORD_FLAGS] = GXF_FLAG_COMPLETE;
  for (size_t r = 0; r < GXF_MAX_RECTS; ++r) {
    const float at = static_cast<float>(r % 40) * 4.0f;
    set_floats(b.f32, GXF_F32_LOWER_RECTS + GXF_RECT_FLOATS * r, {at, at, 12.0f, 8.0f, 1.0f, 0.5f, 0.0f, 0.75f});
  }
  for (size_t k = 0; k < GXF_MAX_SPRITES; ++k) {
    const float at = static_cast<float>(k % 40) * 4.0f;
    b.i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k] = runtime.sprite;
    b.i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * k + 1] = -1;  // white, opaque
    set_floats(b.f32, GXF_F32_SPRITES + GXF_SPRITE_FLOATS * k,
               {at, at, 16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f, 8.0f, 8.0f, 1.0f, 1.0f, 0.0f});
  }
  for (size_t batch = 0; batch < GXF_MAX_BATCHES; ++batch) {
    int32_t* words = &b.i32[GXF_I32_BATCHES + GXF_BATCH_WORDS * batch];
    words[0] = static_cast<int32_t>(batch);  // first sprite
    words[1] = 1;                            // count
    words[2] = -1;                           // no clip
  }
  std::memcpy(b.u8.data(), "TEXT", 5);
  for (size_t n = 0; n < GXF_MAX_TEXTS; ++n) {
    int32_t* words = &b.i32[GXF_I32_TEXTS + GXF_TEXT_WORDS * n];
    words[0] = runtime.font;
    words[1] = n % 2 == 0 ? 0 : -runtime.text_run;
    words[2] = n % 2 == 0 ? 4 : 0;
    set_floats(b.f32, GXF_F32_TEXTS + GXF_TEXT_FLOATS * n,
               {static_cast<float>(n % 40) * 4.0f, 10.0f, 0.0f, 0.0f, 1.0f, 1.0f});
  }
  for (size_t e = 0; e < GXF_MAX_CLIPS; ++e)
    set_floats(b.f32, GXF_F32_CLIPS + GXF_CLIP_FLOATS * e, {2.0f, 2.0f, 100.0f, 200.0f});
  return b;
}

enum class Lane { I32, F32, U8 };

struct Section {
  Lane lane;
  size_t first;
};

constexpr std::array<Section, 12> sections{{
    {Lane::I32, 0},
    {Lane::I32, GXF_I32_SPRITES},
    {Lane::I32, GXF_I32_TEXTS},
    {Lane::I32, GXF_I32_BATCHES},
    {Lane::I32, GXF_I32_DRAWS},
    {Lane::F32, GXF_F32_CLEAR_COLOR},
    {Lane::F32, GXF_F32_LOWER_RECTS},
    {Lane::F32, GXF_F32_UPPER_RECT_0 - 8 * 64},  // the first upper rectangles
    {Lane::F32, GXF_F32_SPRITES},
    {Lane::F32, GXF_F32_TEXTS},
    {Lane::F32, GXF_F32_CLIPS},
    {Lane::U8, 0},
}};

void write(Buffers& b, const uint8_t* patch) {
  const Section& s = sections[patch[0] % sections.size()];
  const size_t offset = size_t{patch[1]} | size_t{patch[2]} << 8;
  uint32_t value;
  std::memcpy(&value, patch + 3, sizeof value);
  switch (s.lane) {
    case Lane::I32:
      b.i32[(s.first + offset) % b.i32.size()] = static_cast<int32_t>(value);
      break;
    case Lane::F32:
      std::memcpy(&b.f32[(s.first + offset) % b.f32.size()], &value, sizeof value);
      break;
    case Lane::U8:
      b.u8[offset % b.u8.size()] = static_cast<uint8_t>(value);
      break;
  }
}

}  // namespace

// The graphics runtime's tables live as long as the process, its open font
// with them, and are torn down at exit without closing it: only what an input
// leaks counts.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  graphics_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const GraphicsRuntime& runtime = graphics_runtime();
  static const Buffers start = drawable_records(runtime);
  static Buffers game;
  static Buffers copy;
  static Buffers last_copy;
  static const bool registered = [] {
    vexlor::register_global_i32_array(vexlor::key_of("gfx_cmd_i32"), 0, game.i32.data(), game.i32.size());
    vexlor::register_global_f32_array(vexlor::key_of("gfx_cmd_f32"), 0, game.f32.data(), game.f32.size());
    vexlor::register_global_u8_array(vexlor::key_of("gfx_cmd_u8"), 0, game.u8.data(), game.u8.size());
    return true;
  }();
  (void)registered;

  game.load(start);
  for (size_t at = 0; at + 7 <= size; at += 7) write(game, data + at);

  const bool valid = vexlor_render_frame_validate(game.i32.data(), game.f32.data(), nullptr);
  // The faster validators accept no frame the portable one refuses.
  for (const VexlorFrameValidator& validator : vexlor_frame_validators) {
    if (validator.available() && validator.validate(game.i32.data(), game.f32.data(), nullptr))
      check(valid && vexlor_frame_validators[VEXLOR_FRAME_VALIDATORS - 1].validate(game.i32.data(), game.f32.data(),
                                                                                   nullptr));
  }
  const uint32_t trace = vexlor_render_trace_native(game.i32.data(), game.f32.data(), game.u8.data());
  const uint32_t trace_without_bytes = vexlor_render_trace_native(game.i32.data(), game.f32.data(), nullptr);
  if (!valid) check(trace == 0 && trace_without_bytes == 0);

  // The copy-out, through each validator as the first it tries, into a copy
  // of the last frame it handed over: a frame it does not hand over leaves
  // every byte of that copy as it was.
  const bool complete = game.i32[GXF_WORD_VERSION] == 7 || (game.i32[GXF_WORD_FLAGS] & GXF_FLAG_COMPLETE) != 0;
  for (int first = 0; first < VEXLOR_FRAME_VALIDATORS; ++first) {
    if (!vexlor_frame_validators[first].available()) continue;
    copy.load(last_copy);
    auto copied = vexlor::copy_jit_render_active(copy.i32.data(), copy.i32.size(), copy.f32.data(), copy.f32.size(),
                                                 copy.u8.data(), copy.u8.size(), first);
    if (copied && copied->has_value()) {
      check(valid);
      // The copy is the same frame.
      check(vexlor::current_render_trace(copy.i32, copy.f32, copy.u8) == trace);
    } else {
      check(!valid || (copied && !complete));
      check(copy.same_bytes(last_copy));
    }
  }
  if (valid && complete) last_copy.load(copy);

  // The runtime draws exactly the frames the copy-out hands over.
  const auto before = runtime.tally();
  runtime.submit(game.i32.data(), game.f32.data(), game.u8.data());
  const auto after = runtime.tally();
  const bool drawable = valid && complete;
  check(after[0] == before[0] + (drawable ? 1 : 0));
  check(after[1] == before[1] + (drawable ? 0 : 1));
  return 0;
}
