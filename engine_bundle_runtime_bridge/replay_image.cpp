// The replay image: the game's own state (everything under app except
// app.host) as one fixed-size byte image, field by field in the order of the
// generated layout. No header, no padding; words are little-endian.
#include <bit>
#include <cstring>

#include "bridge.hpp"
#include "vexlor_export.h"
#include "vexlor_game_seam.hpp"

static_assert(std::endian::native == std::endian::little, "the image stores words as they lie in memory");

namespace vexlor_bridge {

namespace {

using vexlor_game::ReplayEncoding;
using vexlor_game::ReplayField;
using vexlor_game::state_tables;

uint8_t* write_field(const ReplayField& field, uint8_t* out) {
  const auto count = static_cast<size_t>(field.count);
  switch (field.encoding) {
    case ReplayEncoding::Bool:
    case ReplayEncoding::BoolArray: {
      const auto* values = static_cast<const int32_t*>(field.address);
      for (size_t i = 0; i < count; ++i) out[i] = values[i] != 0 ? 1 : 0;
      return out + count;
    }
    case ReplayEncoding::Word:
    case ReplayEncoding::WordArray:
      std::memcpy(out, field.address, count * 4);
      return out + count * 4;
    case ReplayEncoding::ByteArray:
      std::memcpy(out, field.address, count);
      return out + count;
  }
  return out;
}

const uint8_t* restore_field(const ReplayField& field, const uint8_t* in) {
  const auto count = static_cast<size_t>(field.count);
  switch (field.encoding) {
    case ReplayEncoding::Bool:
    case ReplayEncoding::BoolArray: {
      auto* values = static_cast<int32_t*>(field.address);
      for (size_t i = 0; i < count; ++i) values[i] = in[i] != 0 ? 1 : 0;
      return in + count;
    }
    case ReplayEncoding::Word:
    case ReplayEncoding::WordArray:
      std::memcpy(field.address, in, count * 4);
      return in + count * 4;
    case ReplayEncoding::ByteArray:
      std::memcpy(field.address, in, count);
      return in + count;
  }
  return in;
}

}  // namespace

int32_t replay_image_write(uint8_t* destination, int32_t capacity) {
  const int32_t size = state_tables.replay_image_size;
  if (destination == nullptr || capacity < size) return -size;
  uint8_t* out = destination;
  for (const ReplayField& field : state_tables.replay_fields) out = write_field(field, out);
  return size;
}

int32_t replay_image_restore(const uint8_t* source, int32_t length) {
  const int32_t size = state_tables.replay_image_size;
  if (source == nullptr || length != size) return -size;
  const uint8_t* in = source;
  for (const ReplayField& field : state_tables.replay_fields) in = restore_field(field, in);
  return size;
}

}  // namespace vexlor_bridge

extern "C" {

VEXLOR_EXPORT int32_t vexlor_replay_state_snapshot_size() { return vexlor_game::state_tables.replay_image_size; }

VEXLOR_EXPORT int32_t vexlor_replay_state_snapshot_write(uint8_t* destination, int32_t capacity) {
  return vexlor_bridge::replay_image_write(destination, capacity);
}

VEXLOR_EXPORT int32_t vexlor_replay_state_snapshot_restore(const uint8_t* source, int32_t length) {
  return vexlor_bridge::replay_image_restore(source, length);
}

// The image's layout as text, for a host that carries an image into a module
// built from another state tree: a line per field in image order, "dotted
// path, scalar|array, bool|i32|f32|u8, element count, value at load",
// tab-separated.
VEXLOR_EXPORT const char* vexlor_replay_state_layout_v1() { return vexlor_game::state_tables.replay_layout; }

}
