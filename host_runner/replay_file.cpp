/*
 * Writes and reads replay files. A file is an uncompressed magic and version word followed by a
 * zstd-compressed payload. The payload holds the build fingerprint, window size, pixel density, an
 * optional start image and runtime record, and one record per frame. Each frame record stores its
 * input as a change set against the previous frame's host block, plus a mask saying which check
 * values (trace, section hashes from frame_check) differ from the frame before, plus an optional
 * state hash. Reading therefore walks the frames in order, applying each change set to a running
 * block and carrying the last check forward. Reader keeps only the first failure.
 */
#include "replay_file.hpp"

#include <algorithm>
#include <cstring>

#include "byte_codec.hpp"
#include "vexlor_render_trace.h"

namespace quillfen_host {

namespace {

// Beyond these a file is refused before anything is allocated for it.
constexpr size_t max_payload_bytes = size_t{1} << 30;
// Cap for any one frame's input change set and for each start blob.
constexpr size_t max_part_bytes = size_t{64} << 20;
constexpr size_t max_fingerprint_bytes = 256;
// Frame mask layout: bit 0 flags a trace, bit s+1 flags section s, and this bit flags a state
// hash.
constexpr uint8_t state_hash_bit = 1u << 6;

// Indexed by section number; frame_section_name returns "?" for any index outside the array.
constexpr const char* section_names[frame_section_count] = {"header and draw list", "rectangles", "sprite batches",
                                                            "texts", "clips"};

// One FNV-1a step per byte. It takes the running hash, so several ranges can be chained into one
// value.
uint32_t fnv1a(uint32_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

constexpr uint32_t fnv_basis = 2166136261u;

// A count from the frame's header, within its capacity (the frame was
// validated when it was copied out, so this only guards the arithmetic).
size_t header_count(const FrameBuffers& frame, int word, size_t capacity) {
  // Negative counts become 0 and large ones are capped: with capacity 100, a header value of 250
  // gives 100, and -3 gives 0.
  return std::min(static_cast<size_t>(std::max(frame.i32[static_cast<size_t>(word)], 0)), capacity);
}

template <typename T>
uint32_t hash_range(uint32_t hash, const std::vector<T>& values, size_t first, size_t count) {
  // Hashes the raw bytes of count elements starting at first; the caller keeps first + count
  // inside the vector.
  return fnv1a(hash, values.data() + first, count * sizeof(T));
}

void put(std::vector<uint8_t>& out, const void* data, size_t size) {
  const size_t at = out.size();
  out.resize(at + size);
  // memcpy is skipped for zero bytes, since an empty vector's data pointer may be null.
  if (size > 0) std::memcpy(out.data() + at, data, size);
}
void put_u8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
void put_u32(std::vector<uint8_t>& out, uint32_t value) { put(out, &value, 4); }
void put_u64(std::vector<uint8_t>& out, uint64_t value) { put(out, &value, 8); }
// A blob is an 8-byte length followed by the bytes; take_blob reads it back.
void put_blob(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  put_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads the payload; the first failure is kept and every later read fails.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  std::string error;

  bool take(void* out, size_t size, const std::string& what) {
    if (!error.empty()) return false;
    // Written as a subtraction so that a huge size cannot wrap around at + size; at never passes
    // bytes.size().
    if (bytes.size() - at < size) {
      error = "cut short in " + what;
      return false;
    }
    std::memcpy(out, bytes.data() + at, size);
    at += size;
    return true;
  }
  bool take_bytes(std::vector<uint8_t>& out, uint64_t size, size_t limit, const std::string& what) {
    if (!error.empty()) return false;
    // The limit is tested before the remaining bytes, so an oversized length is reported as too
    // large rather than as cut short.
    if (size > limit) {
      error = what + " of " + std::to_string(size) + " bytes is larger than the " + std::to_string(limit) + " allowed";
      return false;
    }
    if (bytes.size() - at < size) {
      error = "cut short in " + what;
      return false;
    }
    out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += static_cast<size_t>(size);
    return true;
  }
  bool take_blob(std::vector<uint8_t>& out, size_t limit, const std::string& what) {
    uint64_t size = 0;
    // The bytes are not read if the length could not be read.
    return take(&size, 8, what) && take_bytes(out, size, limit, what);
  }
};

std::string frame_name(size_t index) { return "frame " + std::to_string(index); }

bool read_frame(Reader& in, size_t index, HostBlockBytes& block, FrameCheck& last_check, ReplayFrame& frame) {
  uint32_t change_bytes = 0;
  // A frame is a 4-byte change length, the changes, a mask byte, then the flagged 4-byte values.
  if (!in.take(&change_bytes, 4, frame_name(index) + "'s input") ||
      !in.take_bytes(frame.input_changes, change_bytes, max_part_bytes, frame_name(index) + "'s input"))
    return false;
  // Applying the changes both checks that they fit the host block and moves the block on to this
  // frame's input, which is the base for the next frame's change set.
  if (!apply_change_set(frame.input_changes, block)) {
    in.error = frame_name(index) + "'s input does not fit the host block";
    return false;
  }
  uint8_t mask = 0;
  if (!in.take(&mask, 1, frame_name(index) + "'s checks")) return false;
  // Allows bits 0 through frame_section_count, plus state_hash_bit; any other set bit refuses the
  // file.
  if ((mask & ~((1u << (frame_section_count + 1)) - 1) & ~state_hash_bit) != 0) {
    in.error = frame_name(index) + " has unknown check bits";
    return false;
  }
  // Results are ignored here on purpose: a failed take sets in.error, which the final return
  // reports. An unflagged value keeps the previous frame's value.
  if ((mask & 1u) != 0) in.take(&last_check.trace, 4, frame_name(index) + "'s trace");
  for (int s = 0; s < frame_section_count; ++s)
    if ((mask & (1u << (s + 1))) != 0) in.take(&last_check.sections[static_cast<size_t>(s)], 4, frame_name(index));
  // Stores the complete check, including values carried from earlier frames.
  frame.check = last_check;
  if ((mask & state_hash_bit) != 0) {
    uint32_t hash = 0;
    // The state hash is set only when its bytes were read.
    if (in.take(&hash, 4, frame_name(index) + "'s state hash")) frame.state_hash = hash;
  }
  return in.error.empty();
}

}  // namespace

const char* frame_section_name(int section) {
  return section >= 0 && section < frame_section_count ? section_names[section] : "?";
}

// If any buffer has the wrong size, the returned check holds only the trace and default section
// values.
FrameCheck frame_check(uint32_t trace, const FrameBuffers& f) {
  FrameCheck check;
  check.trace = trace;
  if (f.i32.size() != GXF_I32_COUNT || f.f32.size() != GXF_F32_COUNT || f.u8.size() != GXF_U8_COUNT) return check;
  const size_t lower = header_count(f, GXF_WORD_LOWER_RECTS, GXF_MAX_RECTS);
  // Limits upper so that lower + upper never exceeds GXF_MAX_RECTS.
  const size_t upper = std::min(header_count(f, GXF_WORD_UPPER_RECTS, GXF_MAX_RECTS), GXF_MAX_RECTS - lower);
  const size_t sprites = header_count(f, GXF_WORD_SPRITES, GXF_MAX_SPRITES);
  const size_t batches = header_count(f, GXF_WORD_BATCHES, GXF_MAX_BATCHES);
  const size_t texts = header_count(f, GXF_WORD_TEXTS, GXF_MAX_TEXTS);
  const size_t text_bytes = header_count(f, GXF_WORD_TEXT_BYTES, GXF_U8_COUNT);
  const size_t draws = header_count(f, GXF_WORD_DRAWS, GXF_MAX_DRAWS);
  const size_t clips = header_count(f, GXF_WORD_CLIPS, GXF_MAX_CLIPS);
  auto& s = check.sections;
  // The order section chains the i32 words before GXF_I32_SPRITES, the draw list and the four
  // clear-colour floats.
  s[section_order] = hash_range(hash_range(fnv_basis, f.i32, 0, GXF_I32_SPRITES), f.i32, GXF_I32_DRAWS, draws);
  s[section_order] = hash_range(s[section_order], f.f32, GXF_F32_CLEAR_COLOR, 4);
  s[section_rectangles] = hash_range(fnv_basis, f.f32, GXF_F32_LOWER_RECTS, GXF_RECT_FLOATS * lower);
  // Covers upper rectangles ending at the GXF_F32_UPPER_RECT_0 slot. With upper = 3, it starts two
  // rectangles below that slot and spans three.
  if (upper > 0)
    s[section_rectangles] = hash_range(s[section_rectangles], f.f32, GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * (upper - 1),
                                       GXF_RECT_FLOATS * upper);
  // Sprites chain the batch words, then the sprite words, then the sprite floats.
  s[section_sprites] = hash_range(fnv_basis, f.i32, GXF_I32_BATCHES, GXF_BATCH_WORDS * batches);
  s[section_sprites] = hash_range(s[section_sprites], f.i32, GXF_I32_SPRITES, GXF_SPRITE_WORDS * sprites);
  s[section_sprites] = hash_range(s[section_sprites], f.f32, GXF_F32_SPRITES, GXF_SPRITE_FLOATS * sprites);
  s[section_texts] = hash_range(fnv_basis, f.i32, GXF_I32_TEXTS, GXF_TEXT_WORDS * texts);
  s[section_texts] = hash_range(s[section_texts], f.f32, GXF_F32_TEXTS, GXF_TEXT_FLOATS * texts);
  // Text bytes are hashed from the start of the u8 buffer.
  s[section_texts] = hash_range(s[section_texts], f.u8, 0, text_bytes);
  s[section_clips] = hash_range(fnv_basis, f.f32, GXF_F32_CLIPS, GXF_CLIP_FLOATS * clips);
  return check;
}

uint32_t replay_image_hash(std::span<const uint8_t> image) { return fnv1a(fnv_basis, image.data(), image.size()); }

// Block layout: all host i32 words, then all f32 words, 4 bytes each; set_host_block copies the
// same layout back.
HostBlockBytes host_block_of(const int32_t* host_i32, const float* host_f32) {
  HostBlockBytes block{};
  std::memcpy(block.data(), host_i32, VEXLOR_HOST_I32_WORDS * 4);
  std::memcpy(block.data() + VEXLOR_HOST_I32_WORDS * 4, host_f32, VEXLOR_HOST_F32_WORDS * 4);
  return block;
}

void set_host_block(const HostBlockBytes& block, int32_t* host_i32, float* host_f32) {
  std::memcpy(host_i32, block.data(), VEXLOR_HOST_I32_WORDS * 4);
  std::memcpy(host_f32, block.data() + VEXLOR_HOST_I32_WORDS * 4, VEXLOR_HOST_F32_WORDS * 4);
}

void add_replay_frame(Replay& replay, HostBlockBytes& previous, const HostBlockBytes& input, const FrameCheck& check,
                      std::optional<uint32_t> state_hash) {
  // Stores the change from previous to input, then advances previous. parse_replay applies the
  // first change set to a zeroed block, so previous should start zeroed.
  replay.frames.push_back(ReplayFrame{change_set(previous, input), check, state_hash});
  previous = input;
}

// Must be called frame by frame in order, since each change set assumes the previous block.
void next_host_block(const ReplayFrame& frame, HostBlockBytes& block) { apply_change_set(frame.input_changes, block); }

std::vector<uint8_t> replay_bytes(const Replay& replay) {
  std::vector<uint8_t> payload;
  // Payload starts with a 4-byte fingerprint length and the fingerprint bytes; reading caps the
  // fingerprint at max_fingerprint_bytes.
  put_u32(payload, static_cast<uint32_t>(replay.fingerprint.size()));
  put(payload, replay.fingerprint.data(), replay.fingerprint.size());
  put(payload, &replay.window_width, 4);
  put(payload, &replay.window_height, 4);
  put(payload, &replay.density, 4);
  // 1 means a start image and record follow; reading refuses a 1 whose image is empty.
  put_u8(payload, replay.start_image.empty() ? 0 : 1);
  if (!replay.start_image.empty()) {
    put_blob(payload, replay.start_image);
    put_blob(payload, replay.start_record);
  }
  put_u64(payload, replay.frames.size());
  // Starts from a default FrameCheck, the same as the reader's last_check, so the first frame's
  // mask bits mean the same on both sides.
  FrameCheck last;
  for (const ReplayFrame& frame : replay.frames) {
    put_u32(payload, static_cast<uint32_t>(frame.input_changes.size()));
    payload.insert(payload.end(), frame.input_changes.begin(), frame.input_changes.end());
    // A value is written only where it differs from the frame before; identical frames cost just
    // the change length and the mask byte.
    uint8_t mask = frame.state_hash ? state_hash_bit : 0;
    if (frame.check.trace != last.trace) mask |= 1u;
    for (int s = 0; s < frame_section_count; ++s)
      if (frame.check.sections[static_cast<size_t>(s)] != last.sections[static_cast<size_t>(s)])
        mask |= static_cast<uint8_t>(1u << (s + 1));
    put_u8(payload, mask);
    if ((mask & 1u) != 0) put_u32(payload, frame.check.trace);
    for (int s = 0; s < frame_section_count; ++s)
      if ((mask & (1u << (s + 1))) != 0) put_u32(payload, frame.check.sections[static_cast<size_t>(s)]);
    if (frame.state_hash) put_u32(payload, *frame.state_hash);
    last = frame.check;
  }
  // Only the payload is compressed, so the magic and version can be checked before decompressing.
  const std::vector<uint8_t> packed = zstd_compressed(payload);
  std::vector<uint8_t> out;
  out.reserve(sizeof replay_magic + 4 + packed.size());
  put(out, replay_magic, sizeof replay_magic);
  put_u32(out, replay_version);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

vexlor::Result<Replay> parse_replay(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof replay_magic || std::memcmp(bytes.data(), replay_magic, sizeof replay_magic) != 0)
    return vexlor::error("not a replay file (it does not begin with QFREPLAY)");
  uint32_t version = 0;
  if (bytes.size() < sizeof replay_magic + 4) return vexlor::error("cut short in its version");
  std::memcpy(&version, bytes.data() + sizeof replay_magic, 4);
  // Only this exact version is read.
  if (version != replay_version)
    return vexlor::error("a replay of version " + std::to_string(version) + "; this quillfen reads version " +
                         std::to_string(replay_version));
  std::vector<uint8_t> payload;
  std::string problem;
  // Decompression is bounded by max_payload_bytes, so a small file cannot expand without limit.
  if (!zstd_decompressed(bytes.subspan(sizeof replay_magic + 4), max_payload_bytes, payload, &problem))
    return vexlor::error("its frames cannot be read: " + problem);

  Reader in{payload, 0, {}};
  Replay replay;
  uint32_t fingerprint_bytes = 0;
  std::vector<uint8_t> fingerprint;
  // Reads go on after a failure but do nothing; only the first error is kept and reported at the
  // end.
  if (in.take(&fingerprint_bytes, 4, "the build fingerprint"))
    in.take_bytes(fingerprint, fingerprint_bytes, max_fingerprint_bytes, "the build fingerprint");
  replay.fingerprint.assign(fingerprint.begin(), fingerprint.end());
  in.take(&replay.window_width, 4, "the window size");
  in.take(&replay.window_height, 4, "the window size");
  in.take(&replay.density, 4, "the pixel density");
  uint8_t start = 0;
  // A start byte above 1 is an error, but 0 and 1 are the only kinds.
  if (in.take(&start, 1, "the start") && start > 1) in.error = "its start is of an unknown kind " + std::to_string(start);
  if (start == 1) {
    in.take_blob(replay.start_image, max_part_bytes, "the start's replay image");
    in.take_blob(replay.start_record, max_part_bytes, "the start's runtime record");
    // A start state needs an image; an empty record is allowed.
    if (in.error.empty() && replay.start_image.empty()) in.error = "its start state has no replay image";
  }
  uint64_t frame_count = 0;
  in.take(&frame_count, 8, "the frame count");
  // Every frame takes at least five bytes: refused before reserving for it.
  if (in.error.empty() && frame_count > (payload.size() - in.at) / 5)
    in.error = "it says " + std::to_string(frame_count) + " frames, more than its bytes can hold";
  HostBlockBytes block{};
  FrameCheck last_check;
  // Stops at the first frame that fails.
  for (uint64_t i = 0; i < frame_count && in.error.empty(); ++i) {
    replay.frames.emplace_back();
    read_frame(in, static_cast<size_t>(i), block, last_check, replay.frames.back());
  }
  // Bytes left after the last frame make the whole file an error.
  if (in.error.empty() && in.at != payload.size())
    in.error = std::to_string(payload.size() - in.at) + " bytes follow the last frame";
  if (!in.error.empty()) return vexlor::error(in.error);
  return replay;
}

}  // namespace quillfen_host
