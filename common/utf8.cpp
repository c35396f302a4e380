/*
 * Walks UTF-8 one sequence at a time, with utf8_sequence_length checking each sequence's lead byte
 * and then each continuation byte against its allowed range. is_valid_utf8 stops at the first
 * invalid sequence. utf8_lossy copies the valid sequences and writes one U+FFFD for each maximal
 * invalid subpart.
 */
#include "utf8.hpp"

#include <cstdint>

namespace vexlor {

namespace {

// Length of the valid UTF-8 sequence starting at `at`, or 0 with
// `invalid_length` set to the length of the maximal invalid subpart.
size_t utf8_sequence_length(std::string_view bytes, size_t at, size_t& invalid_length) {
  const auto lead = static_cast<uint8_t>(bytes[at]);
  if (lead < 0x80) return 1;
  size_t continuation = 0;
  // Only the first continuation byte gets a narrowed range: E0 needs A0..BF against overlong
  // forms, ED needs 80..9F against surrogates, and F0 and F4 keep the result within
  // U+10000..U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead == 0xE0) {
    continuation = 2, low = 0xA0;
  } else if (lead == 0xED) {
    continuation = 2, high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    continuation = 2;
  } else if (lead == 0xF0) {
    continuation = 3, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation = 3;
  } else if (lead == 0xF4) {
    continuation = 3, high = 0x8F;
  } else {
    invalid_length = 1;
    return 0;
  }
  for (size_t k = 1; k <= continuation; ++k) {
    // A sequence cut off at the end counts the bytes it had: F0 90 80 as the whole input gives
    // invalid_length 3, so it becomes one replacement.
    if (at + k >= bytes.size()) {
      invalid_length = k;
      return 0;
    }
    const auto byte = static_cast<uint8_t>(bytes[at + k]);
    const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (byte < lo || byte > hi) {
      invalid_length = k;
      return 0;
    }
  }
  return continuation + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t invalid_length = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes, at, invalid_length);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t invalid_length = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes, at, invalid_length);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // invalid_length is at least 1 here, so the loop always moves forward.
      at += invalid_length;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace vexlor
