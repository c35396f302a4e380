/*
 * Encodes how two byte strings differ as change sets, and wraps one-shot zstd compression.
 * change_set finds runs of differing bytes and writes each as a varint gap, a varint length and
 * the XOR of the bytes. Since XOR undoes itself, apply_change_set turns either string into the
 * other. change_set_fits walks the same encoding to check that every run lies inside the target
 * and inside the set; apply_change_set calls it first so no run is applied unless all fit.
 * zstd_decompressed accepts only one frame that states its size, within a caller's limit.
 */
#include "byte_codec.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillfen_host {

namespace {

// Seven bits per byte, low bits first, with the high bit set while more bytes follow: 300 becomes
// AC 02.
void put_count(std::vector<uint8_t>& out, size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

bool take_count(std::span<const uint8_t> in, size_t& at, size_t* value) {
  *value = 0;
  // The shift cap stops after nine bytes; a count that ends before its last byte, or runs longer,
  // returns false.
  for (int shift = 0; at < in.size() && shift < 63; shift += 7) {
    const uint8_t byte = in[at++];
    *value |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

bool change_set_fits(std::span<const uint8_t> changes, size_t size) {
  size_t at = 0;
  size_t position = 0;
  while (at < changes.size()) {
    size_t gap = 0;
    size_t length = 0;
    if (!take_count(changes, at, &gap) || !take_count(changes, at, &length)) return false;
    // Each bound is written as a subtraction from values already checked, so no sum can overflow,
    // and position stays within size.
    if (gap > size - position || length > size - position - gap || length > changes.size() - at) return false;
    position += gap + length;
    at += length;
  }
  return true;
}

std::vector<uint8_t> change_set(std::span<const uint8_t> from, std::span<const uint8_t> to) {
  std::vector<uint8_t> out;
  // Only the shared length is compared, so bytes past the shorter string are not recorded.
  const size_t size = std::min(from.size(), to.size());
  size_t last_end = 0;
  size_t at = 0;
  while (at < size) {
    // Whole words first: most of an image does not change between frames.
    while (at + 8 <= size && std::memcmp(from.data() + at, to.data() + at, 8) == 0) at += 8;
    while (at < size && from[at] == to[at]) ++at;
    if (at >= size) break;
    size_t end = at;
    while (end < size && from[end] != to[end]) ++end;
    // The gap runs from the end of the previous run. With from 00 11 22 33 and to 00 99 22 34, the
    // output is 01 01 88 01 01 07.
    put_count(out, at - last_end);
    put_count(out, end - at);
    for (size_t i = at; i < end; ++i) out.push_back(from[i] ^ to[i]);
    last_end = at = end;
  }
  return out;
}

bool apply_change_set(std::span<const uint8_t> changes, std::span<uint8_t> bytes) {
  if (!change_set_fits(changes, bytes.size())) return false;
  size_t at = 0;
  size_t position = 0;
  while (at < changes.size()) {
    size_t gap = 0;
    size_t length = 0;
    // The results are not checked because change_set_fits has already walked these same counts.
    take_count(changes, at, &gap);
    take_count(changes, at, &length);
    position += gap;
    for (size_t i = 0; i < length; ++i) bytes[position + i] ^= changes[at + i];
    at += length;
    position += length;
  }
  return true;
}

std::vector<uint8_t> zstd_compressed(std::span<const uint8_t> bytes, int level) {
  // The buffer is sized to zstd's worst case, then trimmed to the real size below.
  std::vector<uint8_t> out(ZSTD_compressBound(bytes.size()));
  const size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  // Failure throws rather than returning an empty result.
  if (ZSTD_isError(size)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

bool zstd_decompressed(std::span<const uint8_t> frame, size_t limit, std::vector<uint8_t>& out, std::string* error) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // A frame whose content size is unknown is refused so that the output can be sized before
  // decompressing.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
    *error = "not a zstd frame that says its size";
    return false;
  }
  if (size > limit) {
    *error = "its content would be " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
             " allowed";
    return false;
  }
  // The frame must take up the whole input, which rejects both truncation and trailing bytes.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
    *error = "the zstd frame is cut short or followed by other bytes";
    return false;
  }
  out.resize(static_cast<size_t>(size));
  const size_t made = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  // Decompression must produce exactly the size the frame announced.
  if (ZSTD_isError(made) || made != out.size()) {
    *error = std::string("the zstd frame is damaged (") + (ZSTD_isError(made) ? ZSTD_getErrorName(made) : "short") + ")";
    return false;
  }
  return true;
}

}  // namespace quillfen_host
