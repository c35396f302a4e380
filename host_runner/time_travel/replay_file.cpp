/*
 * Writes and reads replay files and builds their frames while recording. replay_bytes lays out the
 * fingerprint, window, start, state header and frames in one payload, compresses it with zstd and
 * puts the magic and version in front. parse_replay checks those two, decompresses within a size
 * limit, then reads the same fields in the same order through a ByteReader whose context names the
 * part being read, so a failure says where it happened. Both sides carry the previous frame's
 * FrameCheck forward from zeros, because a frame stores only the checks that changed. Recording
 * calls add_replay_frame, then optionally add_replay_state for that frame, each diffing against a
 * buffer the caller keeps.
 */
#include "replay_file.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_codec.hpp"
#include "fnv.hpp"
#include "little_endian.hpp"
#include "state_migration.hpp"
#include "vexlor_render_trace.h"

namespace quillfen_host {

namespace {

// Beyond these a file is refused before anything is allocated for it.
constexpr size_t max_payload_bytes = size_t{1} << 30;
// Caps every single part: a frame's input or state changes, each start blob and the declared
// replay image size.
constexpr size_t max_part_bytes = size_t{64} << 20;
constexpr size_t max_fingerprint_bytes = 256;
// Bits 6 and 7 of a frame's mask; bit 0 is the trace and bits 1 to 5 the section hashes.
constexpr uint8_t state_hash_bit = 1u << 6;
constexpr uint8_t state_changes_bit = 1u << 7;
constexpr size_t max_layout_bytes = size_t{16} << 20;
// A replay is written once, at the end of its run: smaller for a little time.
constexpr int replay_compression_level = 9;

// Indexed by FrameSection, so the order must follow that enum's.
constexpr const char* section_names[frame_section_count] = {"header and draw list", "rectangles", "sprite batches",
                                                            "texts", "clips"};

// Continues an FNV-1a hash over raw bytes, so several ranges can be chained into one value.
uint32_t fnv1a(uint32_t hash, const void* data, size_t size) {
  return vexlor::fnv1a_continue(hash, std::string_view(static_cast<const char*>(data), size));
}

constexpr uint32_t fnv_basis = vexlor::fnv_offset_basis;

// A count from the frame's header, within its capacity (the frame was
// validated when it was copied out, so this only guards the arithmetic).
size_t header_count(const FrameBuffers& frame, int word, size_t capacity) {
  // A negative count becomes 0 and one above the capacity becomes the capacity.
  return std::min(static_cast<size_t>(std::max(frame.i32[static_cast<size_t>(word)], 0)), capacity);
}

template <typename T>
uint32_t hash_range(uint32_t hash, const std::vector<T>& values, size_t first, size_t count) {
  // Hashes `count` elements from `first` as their raw bytes; a count of zero leaves the hash as it
  // was.
  return fnv1a(hash, values.data() + first, count * sizeof(T));
}

using vexlor::ByteReader;

// Used to name the frame in the reader's context and its error texts.
std::string frame_name(size_t index) { return "frame " + std::to_string(index); }

// The checks bits a frame of `version` may set; state changes only within
// the frames whose state is recorded.
uint8_t known_check_bits(uint32_t version, bool state_recorded) {
  // With five sections this is (1 << 6) - 1 = 63: bit 0 and bits 1 to 5. Bit 6 is allowed in every
  // version, bit 7 only in version 2 and only for a frame before state_frames.
  const uint8_t checks = (1u << (frame_section_count + 1)) - 1;
  return checks | state_hash_bit | (version >= 2 && state_recorded ? state_changes_bit : 0);
}

// The loop stops once the reader has failed; an index at or past field_count fails it, so with no
// layout fields (version 1, or an empty layout) any hashed field is refused.
void read_field_hashes(ByteReader& in, size_t index, size_t field_count, ReplayFrame& frame) {
  in.context = frame_name(index) + "'s field hashes";
  uint32_t count = 0;
  if (!in.take_u32(&count)) return;
  for (uint32_t i = 0; i < count && !in.failed(); ++i) {
    FieldHash hashed;
    if (!in.take_u32(&hashed.field) || !in.take_u32(&hashed.hash)) return;
    if (hashed.field >= field_count)
      in.fail(frame_name(index) + " hashes field " + std::to_string(hashed.field) + " of a state layout of " +
              std::to_string(field_count) + " fields");
    frame.field_hashes.push_back(hashed);
  }
}

// `block` holds the host block after the frame before; applying the frame's input to it is what
// proves the changes fit. `last_check` holds the frame before's checks; bits left clear keep those
// values.
bool read_frame(ByteReader& in, const Replay& replay, size_t field_count, size_t index, HostBlockBytes& block,
                FrameCheck& last_check, ReplayFrame& frame) {
  uint32_t change_bytes = 0;
  in.context = frame_name(index) + "'s input";
  if (!in.take_u32(&change_bytes) || !in.take_bytes(change_bytes, max_part_bytes, &frame.input_changes)) return false;
  if (!apply_change_set(frame.input_changes, block)) return in.fail(frame_name(index) + "'s input does not fit the host block");
  uint8_t mask = 0;
  in.context = frame_name(index) + "'s checks";
  if (!in.take_u8(&mask)) return false;
  if ((mask & ~known_check_bits(replay.version, index < replay.state_frames)) != 0)
    return in.fail(frame_name(index) + " has unknown check bits");
  in.context = frame_name(index) + "'s trace";
  // A short read fails the reader; the result is taken from in.failed() at the end rather than
  // after each read.
  if ((mask & 1u) != 0) in.take_u32(&last_check.trace);
  in.context = frame_name(index);
  for (int s = 0; s < frame_section_count; ++s)
    if ((mask & (1u << (s + 1))) != 0) in.take_u32(&last_check.sections[static_cast<size_t>(s)]);
  // Copied only after the set bits were applied, so every frame holds its full check and not only
  // what changed.
  frame.check = last_check;
  if ((mask & state_hash_bit) != 0) {
    uint32_t hash = 0;
    in.context = frame_name(index) + "'s state hash";
    if (in.take_u32(&hash)) frame.state_hash = hash;
  }
  if ((mask & state_changes_bit) != 0) {
    uint32_t state_bytes = 0;
    in.context = frame_name(index) + "'s state";
    // The fit is checked only when the length and bytes were read; a failed read is caught by the
    // final in.failed().
    if (in.take_u32(&state_bytes) && in.take_bytes(state_bytes, max_part_bytes, &frame.state_changes) &&
        !change_set_fits(frame.state_changes, static_cast<size_t>(replay.image_size)))
      return in.fail(frame_name(index) + "'s state does not fit the replay image");
    read_field_hashes(in, index, field_count, frame);
  }
  // True only when nothing in this frame or before it failed the reader.
  return !in.failed();
}

// Version 2's state layout, image size and the frames whose state is
// recorded; the layout, when there is one, must describe images of that
// size. The answer is its number of fields.
size_t read_state_header(ByteReader& in, Replay& replay) {
  in.context = "the state layout";
  uint32_t layout_bytes = 0;
  std::vector<uint8_t> layout;
  if (in.take_u32(&layout_bytes)) in.take_bytes(layout_bytes, max_layout_bytes, &layout);
  // Kept as text so it can be written back with put_text unchanged.
  replay.layout.assign(layout.begin(), layout.end());
  in.context = "the replay image size";
  if (in.take_u64(&replay.image_size) && replay.image_size > max_part_bytes)
    in.fail("its replay images of " + std::to_string(replay.image_size) + " bytes are larger than the " +
            std::to_string(max_part_bytes) + " allowed");
  in.context = "the frames with their state";
  in.take_u64(&replay.state_frames);
  // Without a layout there are no fields, so 0 is returned and any field hash in a frame fails its
  // check.
  if (in.failed() || replay.layout.empty()) return 0;
  const auto parsed = parse_state_layout(replay.layout);
  if (!parsed) {
    in.fail("its " + parsed.error());
    return 0;
  }
  // A layout and its frames must agree on the image size; when they do, a start image must have
  // that size too.
  if (parsed->image_size != replay.image_size) {
    in.fail("its state layout describes images of " + std::to_string(parsed->image_size) + " bytes, its frames " +
            std::to_string(replay.image_size));
  } else if (!replay.start_image.empty() && replay.start_image.size() != replay.image_size) {
    in.fail("its start image has " + std::to_string(replay.start_image.size()) + " bytes, its state layout " +
            std::to_string(replay.image_size));
  }
  return parsed->fields.size();
}

// A frame as the file holds it; last holds the checks of the frame before.
void put_frame(std::vector<uint8_t>& payload, const ReplayFrame& frame, const FrameCheck& last) {
  using namespace vexlor;
  put_u32(payload, static_cast<uint32_t>(frame.input_changes.size()));
  put_bytes(payload, frame.input_changes);
  // A frame whose only state record is field hashes still sets bit 7, since the hashes follow the
  // change bytes.
  const bool state_changed = !frame.state_changes.empty() || !frame.field_hashes.empty();
  uint8_t mask = (frame.state_hash ? state_hash_bit : 0) | (state_changed ? state_changes_bit : 0);
  // A bit is set only for a check that differs from the frame before; the reader restores the rest
  // from its own copy of that frame.
  if (frame.check.trace != last.trace) mask |= 1u;
  for (int s = 0; s < frame_section_count; ++s)
    if (frame.check.sections[static_cast<size_t>(s)] != last.sections[static_cast<size_t>(s)])
      mask |= static_cast<uint8_t>(1u << (s + 1));
  put_u8(payload, mask);
  if ((mask & 1u) != 0) put_u32(payload, frame.check.trace);
  for (int s = 0; s < frame_section_count; ++s)
    if ((mask & (1u << (s + 1))) != 0) put_u32(payload, frame.check.sections[static_cast<size_t>(s)]);
  if (frame.state_hash) put_u32(payload, *frame.state_hash);
  if (!state_changed) return;
  put_u32(payload, static_cast<uint32_t>(frame.state_changes.size()));
  put_bytes(payload, frame.state_changes);
  put_u32(payload, static_cast<uint32_t>(frame.field_hashes.size()));
  for (const FieldHash& hashed : frame.field_hashes) {
    put_u32(payload, hashed.field);
    put_u32(payload, hashed.hash);
  }
}

}  // namespace

// Any section outside 0 to 4 gives "?".
const char* frame_section_name(int section) {
  return section >= 0 && section < frame_section_count ? section_names[section] : "?";
}

FrameCheck frame_check(uint32_t trace, const FrameBuffers& f) {
  FrameCheck check;
  check.trace = trace;
  // Buffers of other sizes give only the trace, with every section hash 0.
  if (f.i32.size() != GXF_I32_COUNT || f.f32.size() != GXF_F32_COUNT || f.u8.size() != GXF_U8_COUNT) return check;
  const size_t lower = header_count(f, GXF_WORD_LOWER_RECTS, GXF_MAX_RECTS);
  // Limited so the lower and upper rectangles together never exceed GXF_MAX_RECTS.
  const size_t upper = std::min(header_count(f, GXF_WORD_UPPER_RECTS, GXF_MAX_RECTS), GXF_MAX_RECTS - lower);
  const size_t sprites = header_count(f, GXF_WORD_SPRITES, GXF_MAX_SPRITES);
  const size_t batches = header_count(f, GXF_WORD_BATCHES, GXF_MAX_BATCHES);
  const size_t texts = header_count(f, GXF_WORD_TEXTS, GXF_MAX_TEXTS);
  const size_t text_bytes = header_count(f, GXF_WORD_TEXT_BYTES, GXF_U8_COUNT);
  const size_t draws = header_count(f, GXF_WORD_DRAWS, GXF_MAX_DRAWS);
  const size_t clips = header_count(f, GXF_WORD_CLIPS, GXF_MAX_CLIPS);
  auto& s = check.sections;
  // The header words before the sprites, then the draw list, then the four clear-colour floats
  // form one hash.
  s[section_order] = hash_range(hash_range(fnv_basis, f.i32, 0, GXF_I32_SPRITES), f.i32, GXF_I32_DRAWS, draws);
  s[section_order] = hash_range(s[section_order], f.f32, GXF_F32_CLEAR_COLOR, 4);
  s[section_rectangles] = hash_range(fnv_basis, f.f32, GXF_F32_LOWER_RECTS, GXF_RECT_FLOATS * lower);
  if (upper > 0)
    s[section_rectangles] = hash_range(s[section_rectangles], f.f32, GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * (upper - 1),
                                       GXF_RECT_FLOATS * upper);
  // Batch words, then sprite words, then sprite floats, chained into one hash.
  s[section_sprites] = hash_range(fnv_basis, f.i32, GXF_I32_BATCHES, GXF_BATCH_WORDS * batches);
  s[section_sprites] = hash_range(s[section_sprites], f.i32, GXF_I32_SPRITES, GXF_SPRITE_WORDS * sprites);
  s[section_sprites] = hash_range(s[section_sprites], f.f32, GXF_F32_SPRITES, GXF_SPRITE_FLOATS * sprites);
  s[section_texts] = hash_range(fnv_basis, f.i32, GXF_I32_TEXTS, GXF_TEXT_WORDS * texts);
  s[section_texts] = hash_range(s[section_texts], f.f32, GXF_F32_TEXTS, GXF_TEXT_FLOATS * texts);
  // Text bytes are hashed from the start of the u8 buffer, up to the header's text byte count.
  s[section_texts] = hash_range(s[section_texts], f.u8, 0, text_bytes);
  s[section_clips] = hash_range(fnv_basis, f.f32, GXF_F32_CLIPS, GXF_CLIP_FLOATS * clips);
  return check;
}

uint32_t replay_image_hash(std::span<const uint8_t> image) { return fnv1a(fnv_basis, image.data(), image.size()); }

// The block is the i32 words followed by the f32 words, four bytes each, matching
// host_block_bytes.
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
  // The input is stored as its changes against `previous`, which is then moved on so the next
  // frame diffs against this one.
  replay.frames.push_back(ReplayFrame{change_set(previous, input), check, state_hash, {}, {}});
  previous = input;
}

// Requires `previous` and `image` to cover every field's offset and bytes.
void add_replay_state(Replay& replay, const StateLayout& layout, std::vector<uint8_t>& previous,
                      std::span<const uint8_t> image) {
  ReplayFrame& frame = replay.frames.back();
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const LayoutField& field = layout.fields[i];
    const auto before = std::span<const uint8_t>(previous).subspan(field.offset, field.bytes);
    const auto after = image.subspan(field.offset, field.bytes);
    // A field that is unchanged, or whose runs take at most most_field_change_bytes (64), stays in
    // the ordinary changes; one whose runs take 65 bytes is recorded by the hash of its new bytes.
    if (std::memcmp(before.data(), after.data(), field.bytes) == 0 ||
        change_set(before, after).size() <= most_field_change_bytes)
      continue;
    frame.field_hashes.push_back(FieldHash{static_cast<uint32_t>(i), field_hash(image, field)});
  }
  // The hashed fields' bytes are taken as they were: outside the changes.
  std::vector<uint8_t> kept;
  // The copy puts the hashed fields' old bytes back, so their changes drop out of the change set;
  // with no hashed fields the image is diffed directly.
  if (!frame.field_hashes.empty()) {
    kept.assign(image.begin(), image.end());
    for (const FieldHash& hashed : frame.field_hashes) {
      const LayoutField& field = layout.fields[hashed.field];
      std::memcpy(kept.data() + field.offset, previous.data() + field.offset, field.bytes);
    }
  }
  frame.state_changes = change_set(previous, kept.empty() ? image : std::span<const uint8_t>(kept));
  // `previous` takes the whole new image, the hashed fields' new bytes included.
  previous.assign(image.begin(), image.end());
  // Marks every frame so far as having its state recorded, so those frames are always the first
  // ones.
  replay.state_frames = replay.frames.size();
}

// The result of the apply is not checked here; parse_replay or the recording made these changes.
void next_host_block(const ReplayFrame& frame, HostBlockBytes& block) { apply_change_set(frame.input_changes, block); }

void next_state_image(const ReplayFrame& frame, std::vector<uint8_t>& image) {
  apply_change_set(frame.state_changes, image);
}

// Steps over whole eight-byte words, then any bytes left one at a time, with the 64-bit FNV-1a
// basis and prime, and folds the high half into the low; the value is therefore not the byte-wise
// FNV-1a of the field.
uint32_t field_hash(std::span<const uint8_t> image, const LayoutField& field) {
  // FNV-1a eight bytes a step, folded to 32 bits: the fields hashed are
  // arrays of tens of kilobytes, hashed every frame that changes them much.
  constexpr uint64_t prime = 0x100000001b3;
  const uint8_t* bytes = image.data() + field.offset;
  uint64_t hash = 0xcbf29ce484222325;
  size_t at = 0;
  for (; at + 8 <= field.bytes; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    hash = (hash ^ word) * prime;
  }
  for (; at < field.bytes; ++at) hash = (hash ^ bytes[at]) * prime;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The order of the puts must match parse_replay's reads.
std::vector<uint8_t> replay_bytes(const Replay& replay) {
  using namespace vexlor;
  std::vector<uint8_t> payload;
  put_text(payload, replay.fingerprint);
  put_i32(payload, replay.window_width);
  put_i32(payload, replay.window_height);
  put_u32(payload, std::bit_cast<uint32_t>(replay.density));
  // The start kind is 0 from main or 1 from a state, and the two blobs follow only for 1.
  put_u8(payload, replay.start_image.empty() ? 0 : 1);
  if (!replay.start_image.empty()) {
    put_blob(payload, replay.start_image);
    put_blob(payload, replay.start_record);
  }
  // The state header is always written, since the file is always written as replay_version.
  put_text(payload, replay.layout);
  put_u64(payload, replay.image_size);
  put_u64(payload, replay.state_frames);
  put_u64(payload, replay.frames.size());
  // Starts at zeros, like the reader's last_check, so the first frame's mask holds every check
  // that is not zero.
  FrameCheck last;
  for (const ReplayFrame& frame : replay.frames) {
    put_frame(payload, frame, last);
    last = frame.check;
  }
  const std::vector<uint8_t> packed = zstd_compressed(payload, replay_compression_level);
  std::vector<uint8_t> out;
  out.reserve(sizeof replay_magic + 4 + packed.size());
  put_tag(out, {replay_magic, sizeof replay_magic});
  // Writes replay_version whatever version the replay was read as.
  put_u32(out, replay_version);
  put_bytes(out, packed);
  return out;
}

vexlor::Result<Replay> parse_replay(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof replay_magic || std::memcmp(bytes.data(), replay_magic, sizeof replay_magic) != 0)
    return vexlor::error("not a replay file (it does not begin with QFREPLAY)");
  std::string failure;
  // Reads only the version word, just after the magic.
  ByteReader header{bytes, &failure, "its version", sizeof replay_magic};
  uint32_t version = 0;
  if (!header.take_u32(&version)) return vexlor::error(failure);
  if (version < 1 || version > replay_version)
    return vexlor::error("a replay of version " + std::to_string(version) + "; this quillfen reads versions 1 to " +
                         std::to_string(replay_version));
  std::vector<uint8_t> payload;
  std::string problem;
  // The compressed frame starts after the magic and the four-byte version, and its output may not
  // exceed max_payload_bytes.
  if (!zstd_decompressed(bytes.subspan(sizeof replay_magic + 4), max_payload_bytes, payload, &problem))
    return vexlor::error("its frames cannot be read: " + problem);

  ByteReader in{payload, &failure, "the build fingerprint"};
  Replay replay;
  replay.version = version;
  uint32_t fingerprint_bytes = 0;
  std::vector<uint8_t> fingerprint;
  if (in.take_u32(&fingerprint_bytes)) in.take_bytes(fingerprint_bytes, max_fingerprint_bytes, &fingerprint);
  replay.fingerprint.assign(fingerprint.begin(), fingerprint.end());
  in.context = "the window size";
  in.take_i32(&replay.window_width);
  in.take_i32(&replay.window_height);
  in.context = "the pixel density";
  uint32_t density = 0;
  if (in.take_u32(&density)) replay.density = std::bit_cast<float>(density);
  in.context = "the start";
  uint8_t start = 0;
  // A kind above 1 fails; only 1 has blobs to read.
  if (in.take_u8(&start) && start > 1) in.fail("its start is of an unknown kind " + std::to_string(start));
  if (start == 1) {
    in.context = "the start's replay image";
    in.take_blob(max_part_bytes, &replay.start_image);
    in.context = "the start's runtime record";
    in.take_blob(max_part_bytes, &replay.start_record);
    // A start from a state must bring its image.
    if (!in.failed() && replay.start_image.empty()) in.fail("its start state has no replay image");
  }
  // A version 1 file has no state header: no fields, and state_frames stays 0, so bit 7 is refused
  // in every frame.
  const size_t field_count = version >= 2 ? read_state_header(in, replay) : 0;
  uint64_t frame_count = 0;
  in.context = "the frame count";
  in.take_u64(&frame_count);
  // Every frame takes at least five bytes: refused before reserving for it.
  if (!in.failed() && frame_count > in.remaining() / 5)
    in.fail("it says " + std::to_string(frame_count) + " frames, more than its bytes can hold");
  if (!in.failed() && replay.state_frames > frame_count)
    in.fail("it says the state of " + std::to_string(replay.state_frames) + " frames is recorded, of " +
            std::to_string(frame_count) + " frames");
  // Zeros, because the first frame's input changes are against zeros.
  HostBlockBytes block{};
  FrameCheck last_check;
  // The loop stops at the first failure; read_frame's result is read back through in.failed().
  for (uint64_t i = 0; i < frame_count && !in.failed(); ++i) {
    replay.frames.emplace_back();
    read_frame(in, replay, field_count, static_cast<size_t>(i), block, last_check, replay.frames.back());
  }
  // Bytes left after the last frame make the file fail.
  if (!in.failed() && in.remaining() != 0) in.fail(std::to_string(in.remaining()) + " bytes follow the last frame");
  if (in.failed()) return vexlor::error(failure);
  return replay;
}

}  // namespace quillfen_host
