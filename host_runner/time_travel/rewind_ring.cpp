/*
 * Keeps a bounded history of frame images as compressed change sets taken against a decoded cursor
 * image, with a whole keyframe every keyframe_interval frames. Pushing trims frames after the
 * cursor, adds the new entry, and then drops the oldest entries while over the frame or byte
 * limit. Stepping back undoes the cursor entry's change set on the cursor in place, while
 * rewind_image_at rebuilds any entry from the nearest keyframe or from the cursor without moving
 * it. The counters bytes and record_bytes track the entries: each runtime record is counted once
 * for each run of adjacent entries sharing its pointer.
 */
#include "rewind_ring.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "byte_codec.hpp"

namespace quillfen_host {

namespace {

// The ring's own bytes: made by this process, so a failure is a fault here.
void expand(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  // SIZE_MAX puts no cap on the decompressed size; any codec failure becomes a logic_error
  // carrying its message.
  std::string error;
  if (!zstd_decompressed(packed, SIZE_MAX, out, &error)) throw std::logic_error("rewind ring: " + error);
}

void apply_or_fail(const std::vector<uint8_t>& changes, std::vector<uint8_t>& image) {
  if (!apply_change_set(changes, image)) throw std::logic_error("rewind ring: a change set does not fit its image");
}

// The expanded change goes into ring.scratch, which keeps its capacity from one step back to the
// next.
void undo_change(RewindRing& ring, const RewindEntry& entry, std::vector<uint8_t>& image) {
  expand(entry.change, ring.scratch);
  apply_or_fail(ring.scratch, image);
}

size_t entry_bytes(const RewindEntry& entry) { return entry.change.size() + entry.keyframe.size(); }

// This compares the shared pointers, not the bytes, so equal records in separate allocations count
// as different.
bool same_record(const RewindEntry& a, const RewindEntry& b) {
  return a.info.runtime_record == b.info.runtime_record;
}

size_t record_size(const RewindEntry& entry) {
  return entry.info.runtime_record ? entry.info.runtime_record->size() : 0;
}

// Records are counted once per run of adjacent entries sharing one, so the bytes come off only
// when the entry below holds another record or none is left.
void drop_newest(RewindRing& ring) {
  const RewindEntry& newest = ring.entries.back();
  ring.bytes -= entry_bytes(newest);
  if (ring.entries.size() == 1 || !same_record(newest, ring.entries[ring.entries.size() - 2]))
    ring.record_bytes -= record_size(newest);
  ring.entries.pop_back();
}

// Precondition: cursor_index is at least 1, which holds because push_rewind_frame calls this only
// with the cursor on the newest of two or more entries.
void drop_oldest(RewindRing& ring) {
  const RewindEntry& oldest = ring.entries.front();
  ring.bytes -= entry_bytes(oldest);
  if (ring.entries.size() == 1 || !same_record(oldest, ring.entries[1])) ring.record_bytes -= record_size(oldest);
  ring.entries.pop_front();
  ring.cursor_index -= 1;
  // The new oldest frame is never made from the one dropped.
  RewindEntry& first = ring.entries.front();
  // The cleared change leaves the count; rewind_image_at never reads the oldest entry's change,
  // since walking back stops above it.
  ring.bytes -= first.change.size();
  first.change = {};
}

// Counts entries from the newest back to the nearest one holding a keyframe, not counting that
// one; if no entry has a keyframe, it counts all of them.
size_t frames_since_keyframe(const RewindRing& ring) {
  size_t count = 0;
  for (auto entry = ring.entries.rbegin(); entry != ring.entries.rend() && entry->keyframe.empty(); ++entry) ++count;
  return count;
}

}  // namespace

void push_rewind_frame(RewindRing& ring, std::span<const uint8_t> image, RewindFrameInfo info) {
  while (!ring.entries.empty() && ring.cursor_index + 1 < ring.entries.size()) drop_newest(ring);
  RewindEntry entry;
  entry.info = std::move(info);
  if (ring.entries.empty()) {
    entry.keyframe = zstd_compressed(image);
  } else {
    entry.change = zstd_compressed(change_set(ring.cursor, image));
    // With keyframe_interval 60 and 59 frames since the last keyframe, 59 + 1 >= 60 also stores
    // this frame whole, so one frame in 60 is a keyframe; an interval of 0 or 1 makes every frame
    // one.
    if (frames_since_keyframe(ring) + 1 >= ring.limits.keyframe_interval) entry.keyframe = zstd_compressed(image);
  }
  ring.bytes += entry_bytes(entry);
  if (ring.entries.empty() || !same_record(entry, ring.entries.back())) ring.record_bytes += record_size(entry);
  ring.entries.push_back(std::move(entry));
  // The decoded cursor is the base for the next change set, and its capacity counts toward
  // byte_limit.
  ring.cursor.assign(image.begin(), image.end());
  ring.cursor_index = ring.entries.size() - 1;
  // One entry always stays, even when it alone is over byte_limit.
  while (ring.entries.size() > 1 &&
         (ring.entries.size() > ring.limits.frame_limit || rewind_ring_bytes(ring) > ring.limits.byte_limit))
    drop_oldest(ring);
}

bool step_rewind_back(RewindRing& ring) {
  if (ring.entries.empty() || ring.cursor_index == 0) return false;
  // The cursor entry's change maps the image before it to this one and back, so applying it to the
  // cursor yields the previous frame.
  undo_change(ring, ring.entries[ring.cursor_index], ring.cursor);
  ring.cursor_index -= 1;
  return true;
}

void drop_rewind_frames_after(RewindRing& ring, size_t index) {
  // Stepping back first keeps the cursor matching its entry before the entries it came through are
  // dropped; a cursor already at or below index does not move.
  while (ring.cursor_index > index && step_rewind_back(ring)) {
  }
  while (ring.entries.size() > index + 1) drop_newest(ring);
}

// Precondition: entries is not empty.
const RewindFrameInfo& rewind_cursor_info(const RewindRing& ring) { return ring.entries[ring.cursor_index].info; }

const std::vector<uint8_t>& rewind_cursor_image(const RewindRing& ring) { return ring.cursor; }

std::vector<uint8_t> rewind_image_at(const RewindRing& ring, size_t index) {
  // From the cursor when it is nearer than every keyframe.
  size_t start = ring.cursor_index;
  for (size_t k = 0; k < ring.entries.size(); ++k) {
    const auto distance = [index](size_t from) { return from > index ? from - index : index - from; };
    // Strict less keeps the cursor on a tie, and the oldest of equally near keyframes. Example:
    // cursor 10, keyframes 0 and 6, index 3: the distances are 7, 3 and 3, so start is 0 and
    // changes 1 to 3 are applied forward.
    if (!ring.entries[k].keyframe.empty() && distance(k) < distance(start)) start = k;
  }
  std::vector<uint8_t> image;
  // A local buffer is used because the ring is const here.
  std::vector<uint8_t> scratch;
  if (start == ring.cursor_index)
    image = ring.cursor;
  else
    expand(ring.entries[start].keyframe, image);
  // entries[k].change turns the image of k - 1 into that of k, and back.
  for (size_t k = start; k > index; --k) {
    expand(ring.entries[k].change, scratch);
    apply_or_fail(scratch, image);
  }
  for (size_t k = start + 1; k <= index; ++k) {
    expand(ring.entries[k].change, scratch);
    apply_or_fail(scratch, image);
  }
  return image;
}

size_t rewind_ring_bytes(const RewindRing& ring) {
  // Capacity is used rather than size, so all memory the cursor holds counts toward the limit.
  return ring.bytes + ring.record_bytes + ring.cursor.capacity();
}

}  // namespace quillfen_host
