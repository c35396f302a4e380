// The fuzzers' own reading of UTF-8, written from the rule rather than from
// the runtime's code, to check the runtime's answers against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The code points of strict UTF-8 (no overlong form, no surrogate, nothing
// above U+10FFFF), or nothing when the bytes are not.
inline std::optional<std::vector<uint32_t>> reference_utf8_decode(std::string_view bytes) {
  std::vector<uint32_t> code_points;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    const uint8_t lead = byte(i);
    size_t extra = 0;
    uint32_t value = lead;
    uint32_t smallest = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, smallest = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, smallest = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, smallest = 0x10000;
      } else {
        return std::nullopt;
      }
      if (i + extra >= bytes.size()) return std::nullopt;
      for (size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        value = value << 6 | (byte(i + k) & 0x3F);
      }
      if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    }
    code_points.push_back(value);
    i += extra + 1;
  }
  return code_points;
}

inline std::optional<size_t> reference_utf8_characters(std::string_view bytes) {
  const auto code_points = reference_utf8_decode(bytes);
  if (!code_points) return std::nullopt;
  return code_points->size();
}

inline bool reference_utf8(std::string_view bytes) { return reference_utf8_decode(bytes).has_value(); }
