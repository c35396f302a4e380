// Numbers, texts and byte strings in little-endian files and records: one
// writer that appends to a byte string and one reader that checks every
// length before it reads. The state file, the replay file, the graphics
// runtime's record and the WAV files are all written and read with these.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

using Bytes = std::vector<uint8_t>;

// Room for `count` more bytes at the end; where they go.
inline uint8_t* grow(Bytes& out, size_t count) {
  const size_t at = out.size();
  out.resize(at + count);
  return out.data() + at;
}

inline void put_little_endian(Bytes& out, uint64_t value, int bytes) {
  uint8_t* at = grow(out, static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void put_u8(Bytes& out, uint8_t value) { put_little_endian(out, value, 1); }
inline void put_u16(Bytes& out, uint16_t value) { put_little_endian(out, value, 2); }
inline void put_u32(Bytes& out, uint32_t value) { put_little_endian(out, value, 4); }
inline void put_i32(Bytes& out, int32_t value) { put_u32(out, static_cast<uint32_t>(value)); }
inline void put_u64(Bytes& out, uint64_t value) { put_little_endian(out, value, 8); }

inline void put_bytes(Bytes& out, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(grow(out, bytes.size()), bytes.data(), bytes.size());
}

// Characters as they are, such as a chunk or section tag.
inline void put_tag(Bytes& out, std::string_view tag) {
  if (!tag.empty()) std::memcpy(grow(out, tag.size()), tag.data(), tag.size());
}

// A text: its length as a u32, then its bytes.
inline void put_text(Bytes& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  put_tag(out, text);
}

// A byte string: its length as a u64, then its bytes.
inline void put_blob(Bytes& out, std::span<const uint8_t> bytes) {
  put_u64(out, bytes.size());
  put_bytes(out, bytes);
}

inline uint64_t read_little_endian(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Reads bytes front to back. The first failure is kept in *error, and every
// read after it fails too, so a caller may chain reads and look once. A
// shortfall says "cut short in <context>".
struct ByteReader {
  std::span<const uint8_t> bytes;
  std::string* error;
  std::string context;
  size_t at = 0;

  size_t remaining() const { return bytes.size() - at; }
  bool failed() const { return !error->empty(); }

  bool fail(const std::string& message) {
    if (error->empty()) *error = message;
    return false;
  }

  bool take(size_t count, const uint8_t** out) {
    if (failed()) return false;
    if (remaining() < count) return fail("cut short in " + context);
    *out = bytes.data() + at;
    at += count;
    return true;
  }

  template <typename T>
  bool take_number(T* value) {
    const uint8_t* raw = nullptr;
    if (!take(sizeof(T), &raw)) return false;
    *value = static_cast<T>(read_little_endian(raw, sizeof(T)));
    return true;
  }
  bool take_u8(uint8_t* value) { return take_number(value); }
  bool take_u16(uint16_t* value) { return take_number(value); }
  bool take_u32(uint32_t* value) { return take_number(value); }
  bool take_u64(uint64_t* value) { return take_number(value); }
  bool take_i32(int32_t* value) {
    uint32_t bits = 0;
    if (!take_u32(&bits)) return false;
    *value = static_cast<int32_t>(bits);
    return true;
  }

  // `count` bytes into *out, refused beyond `limit` before anything is
  // allocated for them.
  bool take_bytes(uint64_t count, size_t limit, Bytes* out) {
    if (failed()) return false;
    if (count > limit)
      return fail(context + " of " + std::to_string(count) + " bytes is larger than the " + std::to_string(limit) +
                  " allowed");
    const uint8_t* raw = nullptr;
    if (!take(static_cast<size_t>(count), &raw)) return false;
    out->assign(raw, raw + count);
    return true;
  }

  // A text of put_text.
  bool take_text(std::string* text) {
    uint32_t length = 0;
    const uint8_t* raw = nullptr;
    if (!take_u32(&length) || !take(length, &raw)) return false;
    text->assign(reinterpret_cast<const char*>(raw), length);
    return true;
  }

  // A byte string of put_blob, refused beyond `limit`.
  bool take_blob(size_t limit, Bytes* out) {
    uint64_t length = 0;
    return take_u64(&length) && take_bytes(length, limit, out);
  }

  // A reader of the next `count` bytes that keeps its failures in the same
  // place as this one.
  bool take_part(size_t count, std::string part_context, ByteReader* part) {
    const uint8_t* raw = nullptr;
    if (!take(count, &raw)) return false;
    *part = ByteReader{{raw, count}, error, std::move(part_context)};
    return true;
  }
};

}  // namespace vexlor
