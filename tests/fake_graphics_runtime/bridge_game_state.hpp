// Game state for tests of the asset and audio bridges: text literals, a
// sprite record and a text-run record in both forms, and two text buffers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fnv.hpp"
#include "registry.hpp"
#include "text.hpp"

// Installs the text as a literal; its handle is its id.
inline int32_t literal(const std::string& text) {
  // The text is installed under its key before the key is returned, so the handle can be resolved
  // as soon as a caller has it; calling again with the same text upserts the same key.
  vexlor::upsert_jit_string_literal(vexlor::key_of(text), text);
  return vexlor::key_of(text);
}

// The records the bridge writes, as scalar fields of a module and as record
// collections, two text buffers (one of bytes, one of i32 elements) and an
// array of audio samples.
struct GameState {
  // The single sprite record's fields, each registered on its own under a dotted key such as
  // "test.sprite.width".
  int32_t sprite_ref = 0, sprite_width = 0, sprite_height = 0;
  // The three-element form of the sprite record: each array is registered as one column of the
  // "test.sprites" collection, keyed by the bare field name.
  std::array<int32_t, 3> sprites_ref{}, sprites_width{}, sprites_height{};
  int32_t run_font = 0, run_handle = 0;
  float run_width = 0, run_height = 0;
  std::array<int32_t, 4> runs_font{}, runs_handle{};
  std::array<float, 4> runs_width{}, runs_height{};
  // The byte buffer's capacity of 16 matches text_max_length, and its length starts at 0, so the
  // buffer begins empty.
  std::array<uint8_t, 16> text{};
  int32_t text_length = 0, text_max_length = 16;
  // Four i32 elements, with wide_text_max_length set to the same count.
  std::array<int32_t, 4> wide_text{};
  int32_t wide_text_length = 0, wide_text_max_length = 4;
  // Six samples alternating in sign, all within -1 to 1.
  std::array<float, 6> samples{0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};

  // These keys are computed at compile time; register_all uses them as the collection keys for the
  // arrays and buffers.
  static constexpr int32_t sprite = vexlor::key_of("test.sprite");
  static constexpr int32_t sprites = vexlor::key_of("test.sprites");
  static constexpr int32_t run = vexlor::key_of("test.run");
  static constexpr int32_t runs = vexlor::key_of("test.runs");
  static constexpr int32_t text_handle = vexlor::key_of("test.text");
  static constexpr int32_t wide_text_handle = vexlor::key_of("test.wide_text");
  static constexpr int32_t samples_key = vexlor::key_of("test.samples");

  // Passes the addresses of this object's own members, not copies of their values, so writes made
  // through the registered keys land in these fields.
  void register_all() {
    vexlor::register_global_i32_ptr(vexlor::key_of("test.sprite.sprite_ref"), &sprite_ref);
    vexlor::register_global_i32_ptr(vexlor::key_of("test.sprite.width"), &sprite_width);
    vexlor::register_global_i32_ptr(vexlor::key_of("test.sprite.height"), &sprite_height);
    vexlor::register_global_i32_array(sprites, vexlor::key_of("sprite_ref"), sprites_ref.data(), sprites_ref.size());
    vexlor::register_global_i32_array(sprites, vexlor::key_of("width"), sprites_width.data(), sprites_width.size());
    vexlor::register_global_i32_array(sprites, vexlor::key_of("height"), sprites_height.data(), sprites_height.size());
    vexlor::register_global_i32_ptr(vexlor::key_of("test.run.font"), &run_font);
    vexlor::register_global_i32_ptr(vexlor::key_of("test.run.handle"), &run_handle);
    vexlor::register_global_f32_ptr(vexlor::key_of("test.run.width"), &run_width);
    vexlor::register_global_f32_ptr(vexlor::key_of("test.run.height"), &run_height);
    vexlor::register_global_i32_array(runs, vexlor::key_of("font"), runs_font.data(), runs_font.size());
    vexlor::register_global_i32_array(runs, vexlor::key_of("handle"), runs_handle.data(), runs_handle.size());
    vexlor::register_global_f32_array(runs, vexlor::key_of("width"), runs_width.data(), runs_width.size());
    vexlor::register_global_f32_array(runs, vexlor::key_of("height"), runs_height.data(), runs_height.size());
    // Each buffer is registered under its handle with field key 0. Its length and max length are
    // registered as separate scalars under the handle's dotted name.
    vexlor::register_global_u8_array(text_handle, 0, text.data(), text.size());
    vexlor::register_global_i32_ptr(vexlor::key_of("test.text.length"), &text_length);
    vexlor::register_global_i32_ptr(vexlor::key_of("test.text.max_length"), &text_max_length);
    vexlor::register_global_i32_array(wide_text_handle, 0, wide_text.data(), wide_text.size());
    vexlor::register_global_i32_ptr(vexlor::key_of("test.wide_text.length"), &wide_text_length);
    vexlor::register_global_i32_ptr(vexlor::key_of("test.wide_text.max_length"), &wide_text_max_length);
    vexlor::register_global_f32_array(samples_key, 0, samples.data(), samples.size());
  }

  // The caller keeps bytes within the 16-byte buffer. Bytes past the new length keep whatever they
  // held before, since only bytes.size() bytes are copied.
  void set_text(std::string_view bytes) {
    std::memcpy(text.data(), bytes.data(), bytes.size());
    text_length = static_cast<int32_t>(bytes.size());
  }
};
