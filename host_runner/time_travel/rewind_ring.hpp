// The game's recent past, frame by frame, for rewinding: one replay image a
// frame, kept small.
//
// Each image is stored as the bytes that changed since the image before it:
// runs of (gap, length, changed bytes XOR the earlier ones), compressed with
// zstd. Every keyframe_interval frames the image is also stored whole
// (compressed), so the oldest kept frame and any other can be made without
// the frames before it. The ring keeps at most frame_limit frames in at most
// byte_limit bytes, dropping the oldest first.
//
// The ring also keeps the newest image decoded (the cursor): stepping back
// one frame undoes one change set on it, so a step costs the size of that
// frame's change, not of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillfen_host {

struct RewindLimits {
  size_t frame_limit = 3600;          // 60 seconds at 60 frames a second
  size_t byte_limit = size_t{64} << 20;  // 64 MiB
  size_t keyframe_interval = 60;
};

// What a frame needs besides its image to be shown again: the tick index
// the frame after it reports, and the graphics runtime's record of the
// resources the image names (shared by the frames that had the same).
struct RewindFrameInfo {
  int64_t frame = 0;  // the runner's frame number after which the image was taken
  int32_t next_tick_index = 0;
  std::shared_ptr<const std::vector<uint8_t>> runtime_record;
};

struct RewindEntry {
  RewindFrameInfo info;
  std::vector<uint8_t> change;    // compressed change set from the frame before (empty for the first frame kept)
  std::vector<uint8_t> keyframe;  // compressed whole image, or empty
};

struct RewindRing {
  RewindLimits limits;
  std::deque<RewindEntry> entries;  // oldest first
  std::vector<uint8_t> cursor;      // the image of entries[cursor_index], decoded
  size_t cursor_index = 0;
  size_t bytes = 0;  // compressed bytes held (changes and keyframes)
  size_t record_bytes = 0;  // bytes of the distinct runtime records held
  std::vector<uint8_t> scratch;
};

// Adds the image of the frame just run after every frame kept so far. When
// the cursor is not on the newest frame (after stepping back), the frames
// after the cursor are dropped first: play goes on from the frame shown.
void push_rewind_frame(RewindRing& ring, std::span<const uint8_t> image, RewindFrameInfo info);

// Steps the cursor back one frame; false when it is on the oldest frame kept.
bool step_rewind_back(RewindRing& ring);

// Drops the frames after entries[index]; the cursor goes back to it.
void drop_rewind_frames_after(RewindRing& ring, size_t index);

// The frame under the cursor; the ring must not be empty.
const RewindFrameInfo& rewind_cursor_info(const RewindRing& ring);
const std::vector<uint8_t>& rewind_cursor_image(const RewindRing& ring);

// The image of entries[index], made from the nearest keyframe.
std::vector<uint8_t> rewind_image_at(const RewindRing& ring, size_t index);

// Bytes the ring holds now: compressed images and the runtime records.
size_t rewind_ring_bytes(const RewindRing& ring);

}  // namespace quillfen_host
