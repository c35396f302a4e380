// Two ways the runner makes bytes small: change sets (the runs where one
// byte string differs from another of the same size, which turn either into
// the other) and zstd.
//
// A change set is a sequence of runs: varint gap since the end of the run
// before, varint length, then that many bytes of one string XOR the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillfen_host {

std::vector<uint8_t> change_set(std::span<const uint8_t> from, std::span<const uint8_t> to);
// Applies a change set to bytes of the size it was made for; false, with
// the bytes as they were, when the set does not fit them or is damaged.
bool apply_change_set(std::span<const uint8_t> changes, std::span<uint8_t> bytes);
// Whether a change set fits bytes of `size` and is whole.
bool change_set_fits(std::span<const uint8_t> changes, size_t size);

// The rewind ring compresses a frame's changes every frame: fast.
inline constexpr int zstd_fast_level = 1;

// zstd at `level`; the frame records the original size.
std::vector<uint8_t> zstd_compressed(std::span<const uint8_t> bytes, int level = zstd_fast_level);
// The bytes of one zstd frame that records its size, at most limit bytes;
// the error says why not.
bool zstd_decompressed(std::span<const uint8_t> frame, size_t limit, std::vector<uint8_t>& out, std::string* error);

}  // namespace quillfen_host
