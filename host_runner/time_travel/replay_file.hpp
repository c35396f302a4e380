// Replay files: a run's input frame by frame, with what every frame drew
// and the game state after it, so that another run of the same game plays
// it again and says at which frame, and in which fields, it parts from the
// recorded one.
//
// Layout: the 8 bytes "QFREPLAY", a version (u32, 2; 1 is still read), then
// one zstd frame holding (numbers little-endian):
//   the build fingerprint (u32 length, bytes), the window size in window
//   units (2 x i32) and the pixel density (f32),
//   the start (u8): 0 from main, 1 from a state: the replay image and the
//   graphics runtime's record (each u64 length, bytes),
//   version 2 only: the state layout of the module that recorded (u32
//     length, text as vexlor_replay_state_layout_v1 gives it; empty when the
//     module gives none), the size of its replay image (u64) and the number
//     of frames whose state is recorded (u64, the first ones: a recording
//     stops keeping the state when the module's layout changes),
//   the frame count (u64), then every frame:
//     its input: the host block's bytes (768 words, 64 floats) as the
//       changes since the frame before (u32 length, then runs of varint gap,
//       varint length, bytes XOR the earlier ones; the first frame's against
//       zeros),
//     a mask (u8) of the checks that changed since the frame before, and for
//       each set bit its new u32 value: bit 0 the frame trace, bits 1-5 the
//       hashes of the command frame's sections (header and draw list,
//       rectangles, sprite batches, texts, clips),
//     bit 6 set: a u32 hash of the game's replay image after the frame
//       (version 1 writes one every 60th frame),
//     bit 7 set (version 2): the game's replay image after the frame as the
//       changes since the frame before (u32 length, then runs as above; the
//       first frame's against zeros), except the fields that changed by more
//       than 64 bytes of runs in the frame (the maze generator's work
//       arrays while it builds a maze): those follow as a u32 count, then
//       for each the field's index in the state layout (u32) and an FNV-1a
//       hash of its bytes (u32); clear: the image did not change.
// Nothing may follow the zstd frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_buffers.hpp"
#include "result.hpp"
#include "state_migration.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

inline constexpr char replay_magic[8] = {'Q', 'F', 'R', 'E', 'P', 'L', 'A', 'Y'};
inline constexpr uint32_t replay_version = 2;

enum FrameSection : int { section_order, section_rectangles, section_sprites, section_texts, section_clips };
inline constexpr int frame_section_count = 5;
// "header and draw list", "rectangles", "sprite batches", "texts", "clips".
const char* frame_section_name(int section);

// What one frame drew: its trace and the hash of each section.
struct FrameCheck {
  uint32_t trace = 0;
  std::array<uint32_t, frame_section_count> sections{};
  bool operator==(const FrameCheck&) const = default;
};

// The checks of a copied-out frame (all 0 for a frame that was not drawn).
FrameCheck frame_check(uint32_t trace, const FrameBuffers& frame);

// FNV-1a of a replay image.
uint32_t replay_image_hash(std::span<const uint8_t> image);

inline constexpr size_t host_block_bytes = VEXLOR_HOST_I32_WORDS * 4 + VEXLOR_HOST_F32_WORDS * 4;
using HostBlockBytes = std::array<uint8_t, host_block_bytes>;

// The host block as the module holds it, and back.
HostBlockBytes host_block_of(const int32_t* host_i32, const float* host_f32);
void set_host_block(const HostBlockBytes& block, int32_t* host_i32, float* host_f32);

// A field of the replay image recorded by a hash of its bytes.
struct FieldHash {
  uint32_t field = 0;  // its index in the recording's state layout
  uint32_t hash = 0;
  bool operator==(const FieldHash&) const = default;
};

// A field whose changes in one frame take more bytes than this is recorded
// by its hash in that frame.
inline constexpr size_t most_field_change_bytes = 64;

struct ReplayFrame {
  std::vector<uint8_t> input_changes;  // the host block's changes since the frame before
  FrameCheck check;
  std::optional<uint32_t> state_hash;  // version 1: every 60th frame
  std::vector<uint8_t> state_changes;  // the replay image's changes since the frame before
  std::vector<FieldHash> field_hashes;  // the fields whose changes are not among them
};

struct Replay {
  std::string fingerprint;
  int32_t window_width = 0;
  int32_t window_height = 0;
  float density = 1.0f;
  std::vector<uint8_t> start_image;   // empty: from main
  std::vector<uint8_t> start_record;  // the graphics runtime's record beside the start image
  uint32_t version = replay_version;  // as read; written always as the newest
  std::string layout;                 // the state layout of the recording module
  uint64_t image_size = 0;            // of its replay image
  uint64_t state_frames = 0;          // the first frames, whose state changes are recorded
  std::vector<ReplayFrame> frames;
};

// Adds a frame given this host block; previous is the block of the frame
// before (zeros before the first), and becomes this one.
void add_replay_frame(Replay& replay, HostBlockBytes& previous, const HostBlockBytes& input, const FrameCheck& check,
                      std::optional<uint32_t> state_hash);
// Adds the state after the last frame added, an image of `layout` (the
// replay's, parsed; without fields, the image's changes are all kept);
// previous is the image after the frame before (zeros of the image size
// before the first), and becomes this one. Only for a frame that follows
// one whose state was added.
void add_replay_state(Replay& replay, const StateLayout& layout, std::vector<uint8_t>& previous,
                      std::span<const uint8_t> image);
// The host block of a frame from the one before; parse_replay has checked
// that every frame's changes fit.
void next_host_block(const ReplayFrame& frame, HostBlockBytes& block);
// The replay image after a frame from the one before (zeros of the image
// size before the first), but for the fields recorded by their hash, which
// keep their bytes; parse_replay has checked that the changes fit.
void next_state_image(const ReplayFrame& frame, std::vector<uint8_t>& image);
// A hash of a field's bytes in an image.
uint32_t field_hash(std::span<const uint8_t> image, const LayoutField& field);

std::vector<uint8_t> replay_bytes(const Replay& replay);
// The replay in a file's bytes; the error says what is wrong with them.
vexlor::Result<Replay> parse_replay(std::span<const uint8_t> bytes);

}  // namespace quillfen_host
