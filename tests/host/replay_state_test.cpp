// A replay's record of the game state: every frame's image kept as changes
// (a field that changes much in a frame kept by its hash), read back as it
// was written, refused when it lies, and two images told apart field by
// field by dotted path, across layouts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_codec.hpp"
#include "replay_diff.hpp"
#include "replay_file.hpp"
#include "time_travel.hpp"

namespace {

using namespace quillfen_host;

// The layout text of a module: "path, scalar|array, type, count, value at load".
constexpr const char* small_layout =
    "app.player.moves\tscalar\ti32\t1\t0\n"
    "app.player_view.x\tscalar\tf32\t1\t0\n"
    "app.player.completed\tscalar\tbool\t1\t0\n"
    "app.maze.walls\tarray\tu8\t200\t0\n"
    "app.maze.walls.max_length\tscalar\ti32\t1\t200\n";
// The same with a field added at the front, so every offset moves, the
// walls array grown and its capacity with it.
constexpr const char* grown_layout =
    "app.level.added\tscalar\ti32\t1\t0\n"
    "app.player.moves\tscalar\ti32\t1\t0\n"
    "app.player_view.x\tscalar\tf32\t1\t0\n"
    "app.player.completed\tscalar\tbool\t1\t0\n"
    "app.maze.walls\tarray\tu8\t300\t0\n"
    "app.maze.walls.max_length\tscalar\ti32\t1\t300\n";
// The same with the move counter renamed, saying what it was called.
constexpr const char* renamed_layout =
    "app.player.move_count\tscalar\ti32\t1\t0\tapp.player.moves\n"
    "app.player_view.x\tscalar\tf32\t1\t0\n"
    "app.player.completed\tscalar\tbool\t1\t0\n"
    "app.maze.walls\tarray\tu8\t200\t0\n"
    "app.maze.walls.max_length\tscalar\ti32\t1\t200\n";

// Parses the layout text; on failure it records a non-fatal failure with the parser's message and
// returns an empty StateLayout, so the test goes on and fails at its own checks.
StateLayout layout_of(const char* text) {
  auto layout = parse_state_layout(text);
  EXPECT_TRUE(layout) << layout.error();
  return layout ? *layout : StateLayout{};
}

// Copies the value's four bytes, in host byte order, to the offset of each field named `path`. A
// path the layout lacks writes nothing and reports nothing, so the same call can serve any of the
// three layouts.
void set_i32(std::vector<uint8_t>& image, const StateLayout& layout, const std::string& path, int32_t value) {
  for (const LayoutField& field : layout.fields)
    if (field.path == path) std::memcpy(image.data() + field.offset, &value, sizeof value);
}

// Stores the float's bit pattern through set_i32. For example, 0.25f × 7 = 1.75 is written as the
// four bytes of 1.75f.
void set_f32(std::vector<uint8_t>& image, const StateLayout& layout, const std::string& path, float value) {
  set_i32(image, layout, path, std::bit_cast<int32_t>(value));
}

// Gives the offset of the first field named `path`. A missing path adds a failure and returns 0,
// which would then point at the image's first byte.
size_t offset_of(const StateLayout& layout, const std::string& path) {
  for (const LayoutField& field : layout.fields)
    if (field.path == path) return field.offset;
  ADD_FAILURE() << "no field " << path;
  return 0;
}

// The image after a frame of a small play: moves counted every fifth frame,
// x gliding, and at frames 0, 4 and 5 the whole walls array written (more
// than a frame's changes keep: those frames hash it).
std::vector<uint8_t> small_image(const StateLayout& layout, int frame) {
  // The image starts all zero, so any field not set below reads as zero; app.player.completed, for
  // one, stays false.
  std::vector<uint8_t> image(layout.image_size, 0);
  // Integer division: frames 0 to 4 give 0 and frames 5 to 9 give 1. That is why frame 7 is
  // recorded with moves "1" in the difference test.
  set_i32(image, layout, "app.player.moves", frame / 5);
  // At frame 7 this gives 1.75, the recorded x that the difference test expects.
  set_f32(image, layout, "app.player_view.x", 0.25f * static_cast<float>(frame));
  set_i32(image, layout, "app.maze.walls.max_length", 200);
  const size_t walls = offset_of(layout, "app.maze.walls");
  // Frames 0 to 3 fill every wall byte with 1. Frame 4 writes i*7+4, and frame 5 onward writes
  // i*7+5, because min caps the frame at 5; the cast keeps the low eight bits. So frames 0, 4 and
  // 5 change all 200 bytes, while frames 1 to 3 change none.
  for (size_t i = 0; i < 200; ++i) image[walls + i] = static_cast<uint8_t>(frame >= 4 ? i * 7 + static_cast<size_t>(std::min(frame, 5)) : 1);
  // From frame 6 byte 17 alone departs from frame 5's pattern (17*7+5 = 124 becomes 99), which is
  // the 99 the difference test reads as recorded.
  if (frame >= 6) image[walls + 17] = 99;
  return image;
}

// Builds the replay in memory. Each frame gets an empty input block, a default check and no
// version-1 state hash, followed by its state.
Replay recorded_play(const StateLayout& layout, int frames) {
  Replay replay;
  replay.fingerprint = "f";
  replay.layout = small_layout;
  replay.image_size = layout.image_size;
  HostBlockBytes previous_input{};
  // The state before frame 0 is taken as an all-zero image, the same start the readers below
  // rebuild from.
  std::vector<uint8_t> previous(layout.image_size, 0);
  for (int frame = 0; frame < frames; ++frame) {
    // The frame is added before its state, the same order the hand-built payload below keeps: the
    // frame's bytes, then its state.
    add_replay_frame(replay, previous_input, HostBlockBytes{}, FrameCheck{}, std::nullopt);
    add_replay_state(replay, layout, previous, small_image(layout, frame));
  }
  return replay;
}

TEST(ReplayState, EveryFramesStateIsReadBackAndAFieldThatChangesMuchIsKeptByItsHash) {
  const StateLayout layout = layout_of(small_layout);
  // Round-trips through the file bytes, so the state is checked as written and parsed, not only as
  // held in memory.
  const auto read = parse_replay(replay_bytes(recorded_play(layout, 12)));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->layout, small_layout);
  EXPECT_EQ(read->state_frames, 12u);
  // Compares a layout with itself, so every field pairs with the same offset.
  const StateComparison comparison = compare_layouts(layout, layout, layout.image_size);
  std::vector<uint8_t> image(layout.image_size, 0);
  for (int frame = 0; frame < 12; ++frame) {
    const ReplayFrame& recorded = read->frames[static_cast<size_t>(frame)];
    // Only frames 0, 4 and 5 rewrite the whole walls array, and each of them keeps exactly one
    // hash, that of the walls. Frames with few changes keep none.
    EXPECT_EQ(recorded.field_hashes.size(), frame == 0 || frame == 4 || frame == 5 ? 1u : 0u) << "frame " << frame;
    const std::vector<uint8_t> now = small_image(layout, frame);
    // Applies the frame's recorded changes on top of the previous frame's image, so the frames
    // must be replayed in order from frame 0.
    next_state_image(recorded, image);
    // A hashed field must match the image played at that frame.
    EXPECT_TRUE(hashed_field_differences(comparison, recorded.field_hashes, image, now).empty()) << "frame " << frame;
    EXPECT_EQ(image, now) << "frame " << frame;
  }
}

// Frame 7 serves as the recording: moves 1, x 1.75, completed false and walls[17] 99.
TEST(ReplayState, FieldsThatDifferAreNamedByPathWithBothValuesAcrossLayouts) {
  const StateLayout small = layout_of(small_layout);
  const StateLayout grown = layout_of(grown_layout);
  const StateLayout renamed = layout_of(renamed_layout);
  std::vector<uint8_t> recorded = small_image(small, 7);
  // Builds the image now in `layout` and compares it with the recording in small's layout. The
  // branch is chosen by address, so only the three locals above select their cases; other layouts
  // migrate the recorded image into themselves first.
  const auto differences_with = [&](const StateLayout& layout, auto change) {
    std::vector<uint8_t> now(layout.image_size, 0);
    if (&layout == &small) {
      now = recorded;
    } else if (&layout == &grown) {
      now = migrate_state(recorded, small, grown).image;
      // The recording has no such field, so giving it 5 must not show up as a difference.
      set_i32(now, grown, "app.level.added", 5);  // a field the recording has not: not compared
    } else {
      now = migrate_state(recorded, small, layout).image;
    }
    change(layout, now);
    return state_differences(compare_layouts(small, layout, small.image_size), recorded, now);
  };
  const auto moves_and_wall = [&](const StateLayout& layout, std::vector<uint8_t>& now) {
    // The renamed layout names the counter move_count, and its line gives the old path, which lets
    // migration and comparison pair it with the recorded moves.
    set_i32(now, layout, &layout == &renamed ? "app.player.move_count" : "app.player.moves", 4);
    // Changes walls[17] from 99 to 98, one byte of the array.
    now[offset_of(layout, "app.maze.walls") + 17] = 98;
  };
  for (const StateLayout* layout : {&small, &grown, &renamed}) {
    const std::vector<FieldDifference> found = differences_with(*layout, moves_and_wall);
    // Two differences in every layout: the counter first, then the wall byte, in the layout's
    // field order.
    ASSERT_EQ(found.size(), 2u) << (layout == &small ? "the same layout" : "another layout");
    EXPECT_EQ(found[0].path, layout == &renamed ? "app.player.move_count" : "app.player.moves");
    // value_text renders the stored bytes by the field's type; the recorded 1 is frame 7 / 5.
    EXPECT_EQ(value_text(found[0].type, found[0].recorded), "1");
    EXPECT_EQ(value_text(found[0].type, found[0].now), "4");
    // An array element is named by path and index, and its values are compared as plain numbers.
    EXPECT_EQ(found[1].path, "app.maze.walls[17]");
    EXPECT_EQ(found[1].recorded, 99u);
    EXPECT_EQ(found[1].now, 98u);
  }
  const auto x_and_completed = [](const StateLayout& layout, std::vector<uint8_t>& now) {
    set_f32(now, layout, "app.player_view.x", 2.5f);
    now[offset_of(layout, "app.player.completed")] = 1;
  };
  // On the same layout: x is recorded as 1.75 (0.25 × 7) and is now 2.5, and completed goes from
  // false to true, a bool rendered as words.
  const std::vector<FieldDifference> found = differences_with(small, x_and_completed);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path + " " + value_text(found[0].type, found[0].recorded) + " " +
                value_text(found[0].type, found[0].now),
            "app.player_view.x 1.75 2.5");
  EXPECT_EQ(found[1].path + " " + value_text(found[1].type, found[1].recorded) + " " +
                value_text(found[1].type, found[1].now),
            "app.player.completed false true");
  // The grown image with no change applied must compare equal to the recording, even though its
  // walls capacity and its added field differ.
  EXPECT_TRUE(differences_with(grown, [](const StateLayout&, std::vector<uint8_t>&) {}).empty())
      << "the grown capacity and the added field are no difference of play";

  // Without a layout the image is compared byte by byte.
  const StateLayout none;
  // Flipping one bit (0x40) of byte 10 must yield exactly one difference, named by its byte index.
  std::vector<uint8_t> now = recorded;
  now[10] ^= 0x40;
  const auto bytes = state_differences(compare_layouts(none, none, recorded.size()), recorded, now);
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0].path, "image[10]");
}

TEST(ReplayState, AFieldKeptByItsHashThatDiffersIsNamedWithBothHashes) {
  const StateLayout layout = layout_of(small_layout);
  // Frames 0 to 4, where frame 4 keeps the walls by hash.
  const Replay replay = recorded_play(layout, 5);
  const StateComparison comparison = compare_layouts(layout, layout, layout.image_size);
  std::vector<uint8_t> image(layout.image_size, 0);
  // Frames 0 to 3 rebuild the image up to the frame before the hashed one.
  for (size_t frame = 0; frame < 4; ++frame) next_state_image(replay.frames[frame], image);
  std::vector<uint8_t> now = small_image(layout, 4);
  // Frame 4's true image with bit 0 of walls[3] flipped, a change only the walls' hash can reveal.
  now[offset_of(layout, "app.maze.walls") + 3] ^= 1;
  next_state_image(replay.frames[4], image);
  // The whole array is named once, by_hash, with the recorded and current hashes as its two
  // values.
  const auto hashed = hashed_field_differences(comparison, replay.frames[4].field_hashes, image, now);
  ASSERT_EQ(hashed.size(), 1u);
  EXPECT_EQ(hashed[0].path, "app.maze.walls");
  EXPECT_TRUE(hashed[0].by_hash);
  EXPECT_NE(hashed[0].recorded, hashed[0].now);
  EXPECT_TRUE(state_differences(comparison, image, now).empty()) << "the hashed field is not named twice";
}

// Payloads of version 2 that zstd carries intact but that lie about the state.
TEST(ReplayState, PayloadsThatLieAboutTheStateAreRefused) {
  const StateLayout layout = layout_of(small_layout);
  // Assembles a version-2 file by hand: a fixed prefix, then the layout text, image size, count of
  // frames with state, one frame, its state bytes and its hash bytes. Each case changes one of
  // these.
  const auto payload_of = [&](const std::string& layout_text, uint64_t image_size, uint64_t state_frames,
                              const std::vector<uint8_t>& state, const std::vector<uint8_t>& hashes) {
    std::vector<uint8_t> p = {1, 0, 0, 0, 'f', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3f, 0};
    // Appends `value` little-endian in `bytes` bytes, low byte first; for example, put(300, 4)
    // appends 2C 01 00 00.
    const auto put = [&](uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) p.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(layout_text.size(), 4);
    p.insert(p.end(), layout_text.begin(), layout_text.end());
    put(image_size, 8);
    put(state_frames, 8);
    put(1, 8);                             // one frame
    p.insert(p.end(), {0, 0, 0, 0, 0x80});  // no input change; its state follows
    put(state.size(), 4);
    p.insert(p.end(), state.begin(), state.end());
    p.insert(p.end(), hashes.begin(), hashes.end());
    // The magic and the version go in uncompressed and the payload goes through zstd, so every
    // case gets past decompression and can fail only in the state checks.
    std::vector<uint8_t> file(replay_magic, replay_magic + sizeof replay_magic);
    file.insert(file.end(), {2, 0, 0, 0});
    const std::vector<uint8_t> packed = zstd_compressed(p);
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
  };
  // A hash count of zero, in the four-byte form put writes.
  const std::vector<uint8_t> no_hashes = {0, 0, 0, 0};
  // A hash naming field 9, out of range for small_layout's five fields.
  const std::vector<uint8_t> hash_of_field_9 = {1, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4};
  const size_t size = layout.image_size;
  const struct {
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {payload_of(small_layout, size, 1, {0x80, 0x10, 1, 7}, no_hashes), "frame 0's state does not fit the replay image"},
      {payload_of(small_layout, size, 1, {}, hash_of_field_9), "frame 0 hashes field 9 of a state layout of 5 fields"},
      {payload_of(small_layout, size + 4, 1, {}, no_hashes), "its state layout describes images of"},
      {payload_of("app.x\tscalar\tquad\t1\t0\n", 4, 1, {}, no_hashes), "its state layout line 1: unknown type 'quad'"},
      {payload_of(small_layout, size, 2, {}, no_hashes), "the state of 2 frames is recorded, of 1 frames"},
      {payload_of(small_layout, size, 0, {}, no_hashes), "frame 0 has unknown check bits"},
  };
  // Each file must be refused, and the error must contain that case's text.
  for (const auto& c : cases) {
    const auto read = parse_replay(c.file);
    ASSERT_FALSE(read) << c.message;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
  }
  // The same payload with state bytes that fit is accepted, and those bytes come back as frame 0's
  // changes.
  const auto good = parse_replay(payload_of(small_layout, size, 1, {0, 1, 7}, no_hashes));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->frames[0].state_changes, (std::vector<uint8_t>{0, 1, 7}));
}

// A version-1 replay keeps only a state hash every 60th frame: at a frame
// that drew otherwise, it says what the last of them found.
TEST(ReplayState, AReplayOfStateHashesOnlySaysWhatTheLastHashFound) {
  const struct {
    // The frame from which the game's image turns from zeros to ones. At 1000 that never happens
    // within 130 frames; at 100 it happens before frame 119.
    int state_parts_at;
    const char* said;
  } cases[] = {
      {1000, "the game state still matched at frame 119 (the last state hash): a drawing desync, or a logic one"},
      {100, "the game state had already parted at frame 119 (its state hash): a logic desync"},
  };
  for (const auto& c : cases) {
    const auto image_after = [&](int frame) { return std::vector<uint8_t>(64, frame >= c.state_parts_at ? 1 : 0); };
    Replay replay;
    replay.version = 1;
    HostBlockBytes previous{};
    for (int frame = 0; frame < 130; ++frame) {
      // A hash is kept only at frames 59 and 119 of the 130.
      const bool hashed = (frame + 1) % 60 == 0;
      add_replay_frame(replay, previous, HostBlockBytes{}, FrameCheck{},
                       hashed ? std::optional<uint32_t>(replay_image_hash(std::vector<uint8_t>(64, 0))) : std::nullopt);
    }
    ReplayCheck check = start_replay_check(std::move(replay));
    int frame = 0;
    while (check_replay_frame(check, FrameCheck{frame == 125 ? 7u : 0u, {}}, image_after(frame), "")) ++frame;
    EXPECT_EQ(frame, 125);
    EXPECT_NE(check.outcome.find("the replay parts at frame 125: trace 00000000 recorded, 00000007 now"),
              std::string::npos)
        << check.outcome;
    // With the parting at 1000, frame 119's image is still zero and its hash matched. With the
    // parting at 100, frame 119's image is all ones and its hash did not match.
    EXPECT_NE(check.outcome.find(c.said), std::string::npos) << check.outcome;
  }
}

}  // namespace
