// The parts of going back in time that need no game: change sets, the
// rewind ring and its bounds, the debugger's history of frames, and the
// replay file's reader against broken and hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_codec.hpp"
#include "replay_file.hpp"
#include "rewind_ring.hpp"
#include "time_travel.hpp"

namespace {

using namespace quillfen_host;

// An image like the game's: mostly still, a few fields changing each frame.
std::vector<uint8_t> image_of_frame(int frame, size_t size = 365551) {
  // Every call with the same frame and size gives the same bytes, so a test can rebuild the image
  // it expects for any frame instead of storing it.
  std::vector<uint8_t> image(size, 0);
  // A fixed pattern at every 97th byte, the same in every frame, so the still regions are not all
  // zero; i / 97 wraps past 255 through the cast.
  for (size_t i = 0; i < size; i += 97) image[i] = static_cast<uint8_t>(i / 97);
  // The frame number's own bytes go at offsets 100 to 103, which the stride of 97 never reaches,
  // so consecutive frames always differ there.
  std::memcpy(image.data() + 100, &frame, sizeof frame);
  // The last byte also changes, so a change set must reach the very end of the image; frame 37
  // gives 259, stored as 3.
  image[size - 1] = static_cast<uint8_t>(frame * 7);
  // For frames 0 to 9, 50 to 59 and so on, 4000 bytes from offset 5000 all take the frame's low
  // byte; images under 9000 bytes skip this so the fill stays inside them.
  if (frame % 50 < 10 && size >= 9000) std::memset(image.data() + 5000, frame, 4000);  // a burst, as while a maze is built
  return image;
}

TEST(ChangeSet, TurnsEitherImageIntoTheOtherAndRefusesWhatDoesNotFit) {
  const std::vector<uint8_t> a = image_of_frame(3);
  const std::vector<uint8_t> b = image_of_frame(4);
  const std::vector<uint8_t> changes = change_set(a, b);
  // Frames 3 and 4 both fall in the burst, so 4002 bytes differ: the 4000 burst bytes, the low
  // byte of the frame number at 100, and the last byte. The set may add fewer than 98 bytes of its
  // own on top of them.
  EXPECT_LT(changes.size(), 4100u);
  std::vector<uint8_t> x = a;
  ASSERT_TRUE(apply_change_set(changes, x));
  EXPECT_EQ(x, b);
  // Applying the same set a second time undoes it, so one stored set serves for stepping both
  // ways.
  ASSERT_TRUE(apply_change_set(changes, x));
  EXPECT_EQ(x, a);
  EXPECT_TRUE(change_set(a, a).empty());

  std::vector<uint8_t> small(10, 0);
  const std::vector<uint8_t> before = small;
  // The set's runs reach far past a 10-byte buffer; the call must fail and, as the next check
  // shows, leave the buffer exactly as it was rather than half written.
  EXPECT_FALSE(apply_change_set(changes, small)) << "runs beyond the bytes";
  EXPECT_EQ(small, before);
  // Three malformed sets, each of which must be refused against the same small buffer.
  for (const std::vector<uint8_t>& damaged : {std::vector<uint8_t>{0x80}, std::vector<uint8_t>{2, 5, 1},
                                              std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                   0xFF, 0xFF, 0x01, 1, 1}})
    EXPECT_FALSE(apply_change_set(damaged, small));
}

TEST(RewindRing, StepsBackThroughEveryFrameAndMakesAnyFrameFromAKeyframe) {
  RewindRing ring;
  // rewind_image_at takes an entry index; with keyframe_interval at 16, the entries at 37 and 0
  // are both checked against freshly built images.
  ring.limits.keyframe_interval = 16;
  for (int frame = 0; frame < 100; ++frame)
    push_rewind_frame(ring, image_of_frame(frame), RewindFrameInfo{frame, frame + 1, nullptr});
  // The default limits keep all 100 pushes.
  EXPECT_EQ(ring.entries.size(), 100u);
  EXPECT_EQ(rewind_image_at(ring, 37), image_of_frame(37));
  EXPECT_EQ(rewind_image_at(ring, 0), image_of_frame(0));
  // The cursor starts on the newest entry, frame 99, so 99 successful steps walk it down to frame
  // 0, checking the image and its info at each.
  for (int frame = 98; frame >= 0; --frame) {
    ASSERT_TRUE(step_rewind_back(ring));
    ASSERT_EQ(rewind_cursor_image(ring), image_of_frame(frame)) << frame;
    EXPECT_EQ(rewind_cursor_info(ring).frame, frame);
  }
  EXPECT_FALSE(step_rewind_back(ring)) << "the oldest frame kept";
  // Playing on from frame 0 drops the frames after it.
  push_rewind_frame(ring, image_of_frame(500), RewindFrameInfo{1, 2, nullptr});
  // Pushing while the cursor sits on frame 0 discards entries 1 to 99 and appends one, leaving
  // frame 0 and the new entry.
  EXPECT_EQ(ring.entries.size(), 2u);
  // One step back from the new entry lands on frame 0 again.
  ASSERT_TRUE(step_rewind_back(ring));
  EXPECT_EQ(rewind_cursor_image(ring), image_of_frame(0));
}

TEST(RewindRing, KeepsWithinItsFrameAndByteLimitsDroppingTheOldest) {
  RewindRing by_frames;
  // With frame_limit at 30, each push past 30 drops the oldest entry, so after frames 0 to 99 only
  // frames 70 to 99 remain.
  by_frames.limits.frame_limit = 30;
  for (int frame = 0; frame < 100; ++frame)
    push_rewind_frame(by_frames, image_of_frame(frame), RewindFrameInfo{frame, frame + 1, nullptr});
  EXPECT_EQ(by_frames.entries.size(), 30u);
  EXPECT_EQ(by_frames.entries.front().info.frame, 70);
  int steps = 0;
  while (step_rewind_back(by_frames)) ++steps;
  // From frame 99 the cursor can step back 29 times, to frame 70, and no further.
  EXPECT_EQ(steps, 29);
  EXPECT_EQ(rewind_cursor_image(by_frames), image_of_frame(70));

  RewindRing by_bytes;
  // 600 KiB is 614400 bytes, under twice the 365551-byte image, and rewind_ring_bytes must stay
  // within it after every single push, not only at the end.
  by_bytes.limits.byte_limit = 600 << 10;
  by_bytes.limits.keyframe_interval = 8;
  for (int frame = 0; frame < 400; ++frame) {
    push_rewind_frame(by_bytes, image_of_frame(frame), RewindFrameInfo{frame, frame + 1, nullptr});
    ASSERT_LE(rewind_ring_bytes(by_bytes), by_bytes.limits.byte_limit) << frame;
  }
  // Reaching the byte limit dropped older entries, yet the oldest entry left must still rebuild to
  // its own frame's image at index 0.
  EXPECT_LT(by_bytes.entries.size(), 400u);
  EXPECT_EQ(rewind_image_at(by_bytes, 0), image_of_frame(static_cast<int>(by_bytes.entries.front().info.frame)));
}

TEST(RewindRing, FramesSharingARuntimeRecordCountItOnce) {
  RewindRing ring;
  // Two records of 1000 and 3000 bytes, shared by pointer: frames 0 to 4 hold the first and frames
  // 5 to 9 the second.
  const auto first = std::make_shared<const std::vector<uint8_t>>(1000, 1);
  const auto second = std::make_shared<const std::vector<uint8_t>>(3000, 2);
  for (int frame = 0; frame < 10; ++frame)
    push_rewind_frame(ring, image_of_frame(frame), RewindFrameInfo{frame, frame + 1, frame < 5 ? first : second});
  // record_bytes counts each distinct record once, however many entries hold it: 1000 plus 3000,
  // not ten records' worth.
  EXPECT_EQ(ring.record_bytes, 4000u);
  // Six steps back from frame 9 put the cursor on frame 3.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(step_rewind_back(ring));
  // This push drops frames 4 to 9; frames 0 to 3 and the new entry still hold the first record,
  // while nothing holds the second any more.
  push_rewind_frame(ring, image_of_frame(50), RewindFrameInfo{4, 5, first});
  EXPECT_EQ(ring.record_bytes, 1000u) << "the frames that held the second record are gone";
}

// --- replay files ---------------------------------------------------------------

Replay sample_replay(bool from_state) {
  // Built field by field so the read-back test can compare each one; from_state adds a 4000-byte
  // start image and a three-byte start record, and otherwise both stay empty.
  Replay replay;
  replay.fingerprint = std::string(64, 'a');
  replay.window_width = 405;
  replay.window_height = 900;
  replay.density = 2.0f;
  if (from_state) {
    replay.start_image = image_of_frame(1, 4000);
    replay.start_record = {1, 2, 3};
  }
  HostBlockBytes previous{};
  for (int frame = 0; frame < 130; ++frame) {
    // A fresh zeroed block for each frame; only the tick index and one key byte are set, so
    // neighbouring frames differ in few bytes.
    HostBlockBytes block{};
    std::memcpy(block.data() + 40, &frame, sizeof frame);  // the tick index
    block[4 * (32 + 81)] = frame > 60 ? 1 : 0;             // Down held
    // The check's values change every third frame and every tenth frame, so a reader that pairs a
    // check with the wrong frame fails the comparison.
    FrameCheck check{static_cast<uint32_t>(frame / 3), {1, 2, static_cast<uint32_t>(frame / 10), 4, 5}};
    // Frames 59 and 119 carry a state hash, 649 and 1309; every other frame carries none.
    add_replay_frame(replay, previous, block, check,
                     (frame + 1) % 60 == 0 ? std::optional<uint32_t>(frame * 11) : std::nullopt);
  }
  return replay;
}

// The frames a debugger plays again: kept in turn with their input, the
// later ones forgotten when the game is changed, and begun again when play
// jumps (a rewind puts an earlier tick index back).
TEST(DebuggerHistory, KeepsFramesInTurnForgetsAfterAChangeAndBeginsAgainAfterAJump) {
  // The host and the record are default values; only frame numbers, tick indices, inputs and
  // images matter here.
  const ModuleHost host{};
  SharedRecord applied;
  PlayHistory history;
  // Each kept frame gets an input whose first byte is its frame number and an image built from the
  // image argument, so both can be traced back to it.
  const auto keep = [&](int64_t frame, int32_t tick_index, int image) {
    HostBlockBytes input{};
    input[0] = static_cast<uint8_t>(frame);
    keep_history_frame(history, host, image_of_frame(image, 4096), {}, frame, tick_index, input, applied);
  };
  // Frames 10 to 20 with tick indices 110 to 120, each tick one after the last.
  for (int64_t frame = 10; frame <= 20; ++frame) keep(frame, static_cast<int32_t>(frame + 100), static_cast<int>(frame));
  // The first kept frame, 10, is not itself replayable; play can be redone from frame 11 onward.
  EXPECT_EQ(first_replayable_frame(history), 11);
  EXPECT_EQ(last_kept_frame(history), 20);
  ASSERT_EQ(history.inputs.size(), 11u);
  // Both inputs and the ring are indexed from the first kept frame, so index 4 is frame 14.
  EXPECT_EQ(history.inputs[4][0], 14);
  EXPECT_EQ(rewind_image_at(history.rewind.ring, 4), image_of_frame(14, 4096));

  // Forgetting from 15 drops frames 15 to 20 from both the inputs and the images, keeping frames
  // 10 to 14.
  forget_history_from(history, 15);
  EXPECT_EQ(last_kept_frame(history), 14);
  EXPECT_EQ(history.inputs.size(), 5u);
  // Frame 15 again, with tick 115 following 114 and a new image, simply extends the history.
  keep(15, 115, 500);
  EXPECT_EQ(last_kept_frame(history), 15);
  EXPECT_EQ(first_replayable_frame(history), 11) << "the frames before the change stay";
  EXPECT_EQ(rewind_image_at(history.rewind.ring, 5), image_of_frame(500, 4096));
  EXPECT_EQ(rewind_image_at(history.rewind.ring, 4), image_of_frame(14, 4096));

  // Tick index 40 after 115 is a jump, so the history starts over at frame 16 and is replayable
  // only from frame 17.
  keep(16, 40, 16);  // not the tick index after 115
  EXPECT_EQ(first_replayable_frame(history), 17);
  EXPECT_EQ(last_kept_frame(history), 16);
  // Forgetting from frame 3, before every kept frame, leaves nothing to replay.
  forget_history_from(history, 3);
  EXPECT_FALSE(first_replayable_frame(history));
}

TEST(ReplayFile, ReadsBackWhatWasWritten) {
  // Each round trip is checked both without and with a start state.
  for (const bool from_state : {false, true}) {
    const Replay replay = sample_replay(from_state);
    const auto read = parse_replay(replay_bytes(replay));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->fingerprint, replay.fingerprint);
    EXPECT_EQ(read->window_height, 900);
    EXPECT_EQ(read->density, 2.0f);
    EXPECT_EQ(read->start_image, replay.start_image);
    EXPECT_EQ(read->start_record, replay.start_record);
    ASSERT_EQ(read->frames.size(), replay.frames.size());
    // block lives outside the loop, so each frame is read onto the block left by the one before;
    // the tick index at offset 40 must then equal the frame's position.
    HostBlockBytes block{};
    for (size_t i = 0; i < replay.frames.size(); ++i) {
      EXPECT_EQ(read->frames[i].check, replay.frames[i].check) << i;
      EXPECT_EQ(read->frames[i].state_hash, replay.frames[i].state_hash) << i;
      next_host_block(read->frames[i], block);
      int tick = 0;
      std::memcpy(&tick, block.data() + 40, sizeof tick);
      EXPECT_EQ(tick, static_cast<int>(i));
    }
  }
}

TEST(ReplayFile, BrokenFilesAreRefusedWithWhatIsWrong) {
  // Each broken case is cut from or altered in one well-formed file, so only the listed fault
  // differs between them.
  const std::vector<uint8_t> good = replay_bytes(sample_replay(true));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> other_version = good;
  // Byte 8 holds the version number the reader reports, as this case's expected message names
  // version 3.
  other_version[8] = 3;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> flipped = good;
  // One bit flipped in the middle of the compressed frames; the reader reports this the same way
  // as a truncated or overlong file.
  flipped[good.size() / 2] ^= 0x40;
  // A PNG signature followed by a chunk length, refused like an empty file before any version is
  // read.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const Case cases[] = {
      {"empty", {}, "not a replay file"},
      {"a PNG", png, "not a replay file"},
      {"no version", std::vector<uint8_t>(good.begin(), good.begin() + 10), "cut short in its version"},
      {"another version", other_version, "a replay of version 3; this quillfen reads versions 1 to 2"},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 7), "its frames cannot be read"},
      {"bytes after it", trailing, "its frames cannot be read"},
      {"a flipped bit", flipped, "its frames cannot be read"},
  };
  // Messages are matched as substrings, so each case pins only the telling part of the error.
  for (const Case& c : cases) {
    const auto read = parse_replay(c.bytes);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.name << ": " << read.error();
  }
}

// Payloads that zstd carries intact but that lie inside.
TEST(ReplayFile, PayloadsThatLieAreRefused) {
  // Wraps a payload the way a real file is laid out: the magic, a four-byte version of 1, then the
  // zstd-compressed payload. Compression always decodes, so only the payload's own fields can be
  // wrong.
  const auto file_of = [](const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(replay_magic, replay_magic + sizeof replay_magic);
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    const std::vector<uint8_t> packed = zstd_compressed(payload);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    return bytes;
  };
  // A minimal payload: a fixed prefix, the start kind byte, then the frame count as eight
  // little-endian bytes.
  const auto header = [](uint64_t frames, uint8_t start) {
    std::vector<uint8_t> p = {2, 0, 0, 0, 'f', 'p', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3f, start};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(frames >> (8 * i)));
    return p;
  };
  // 2^60 frames cannot fit in the few bytes that follow the count, and the count alone must get
  // the file refused.
  std::vector<uint8_t> too_many = header(uint64_t{1} << 60, 0);
  std::vector<uint8_t> beyond_block = header(1, 0);
  beyond_block.insert(beyond_block.end(), {4, 0, 0, 0, 0xFF, 0x7F, 1, 9, 0});  // a run far past the host block
  std::vector<uint8_t> unknown_bits = header(1, 0);
  unknown_bits.insert(unknown_bits.end(), {0, 0, 0, 0, 0x80});
  // Start kind 1, with the last eight bytes rewritten so they read as 2^60 little-endian; the
  // expected error says this is larger than a limit.
  std::vector<uint8_t> huge_image = header(0, 1);
  huge_image.resize(huge_image.size() - 8);
  for (int i = 0; i < 8; ++i) huge_image.push_back(i == 7 ? 0x10 : 0);
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {header(0, 7), "its start is of an unknown kind 7"},
      {too_many, "more than its bytes can hold"},
      {beyond_block, "frame 0's input does not fit the host block"},
      {unknown_bits, "frame 0 has unknown check bits"},
      {huge_image, "larger than the"},
      {std::vector<uint8_t>{200, 0, 0, 0}, "build fingerprint"},
  };
  for (const auto& [payload, message] : cases) {
    const auto read = parse_replay(file_of(payload));
    ASSERT_FALSE(read) << message;
    EXPECT_NE(read.error().find(message), std::string::npos) << read.error();
  }
  // Zero frames and start kind 0 make a valid, empty replay, so the refusals above come from the
  // faulty fields and not from the header itself.
  const auto empty = parse_replay(file_of(header(0, 0)));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->frames.empty());
}

}  // namespace
