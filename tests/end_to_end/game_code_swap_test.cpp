// Game code swapped under a game in progress, in this process with the real
// graphics runtime, headless: the built module plays into a level, then the
// variant module (the same game rebuilt with one state field added and
// another help line) takes the game state over, carried field by field by
// dotted path, and prepares again what the game prepared once from its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fnv.hpp"
#include "in_process_game.hpp"
#include "state_manifest.hpp"
#include "vexlor_host_api.h"

namespace {

using namespace in_process_game;

// ---------------------------------------------- the runtime's text runs

// Reads the little-endian fields of the graphics runtime's record.
class RecordReader {
 public:
  explicit RecordReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  T number() {
    T value{};
    if (position_ + sizeof value > bytes_.size()) throw std::runtime_error("the runtime record is cut");
    std::memcpy(&value, bytes_.data() + position_, sizeof value);
    position_ += sizeof value;
    return value;
  }
  std::string text(size_t length) {
    if (position_ + length > bytes_.size()) throw std::runtime_error("the runtime record is cut");
    std::string out(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return out;
  }
  bool at_end() const { return position_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

// The text of every text run the graphics runtime holds, by run id: the
// TEXT section of its record.
std::map<int32_t, std::string> text_run_texts(const std::vector<uint8_t>& record) {
  RecordReader reader(record);
  if (reader.text(8) != "VEXLORRT") throw std::runtime_error("not a runtime record");
  reader.number<uint32_t>();  // version
  while (!reader.at_end()) {
    const std::string tag = reader.text(4);
    const uint32_t length = reader.number<uint32_t>();
    if (tag != "TEXT") {
      reader.text(length);
      continue;
    }
    reader.number<int32_t>();  // last run id
    std::map<int32_t, std::string> texts;
    for (uint32_t count = reader.number<uint32_t>(); count > 0; --count) {
      const int32_t id = reader.number<int32_t>();
      reader.number<int32_t>();   // font
      reader.number<uint64_t>();  // references
      texts[id] = reader.text(reader.number<uint32_t>());
    }
    return texts;
  }
  throw std::runtime_error("the runtime record has no TEXT section");
}

// The text of the run the help label draws.
std::string help_line(const Game& game) {
  namespace runs = keys::fonts::text_runs;
  const int32_t run = game.i32_at(runs::key, runs::handle, game.i32(keys::ui::help::run_index));
  const auto texts = text_run_texts(game.runtime_record());
  const auto found = texts.find(run);
  return found == texts.end() ? "(no run " + std::to_string(run) + ")" : found->second;
}

// ------------------------------------------------------- the level

// What the player has done in the level, which a swap must not touch.
struct LevelProgress {
  int32_t phase, seed, levels_completed, tier, cell, moves, elapsed_ticks;
  std::vector<int32_t> walls;
  bool operator==(const LevelProgress&) const = default;
};

void PrintTo(const LevelProgress& p, std::ostream* out) {
  *out << "phase " << p.phase << ", seed " << p.seed << ", levels " << p.levels_completed << ", tier " << p.tier
       << ", cell " << p.cell << ", moves " << p.moves << ", elapsed " << p.elapsed_ticks << ", "
       << p.walls.size() << " cells";
}

LevelProgress level_progress(const Game& game) {
  return {game.i32(keys::flow::phase),   game.i32(keys::level::seed),          game.i32(keys::level::index),
          game.i32(keys::maze::tier),    game.i32(keys::player::cell),         game.i32(keys::player::moves),
          game.i32(keys::level::elapsed_ticks), game.live_walls()};
}

// A game in play whose mouse has walked a few cells and come to rest.
void play_a_few_moves(Game& game) {
  ASSERT_TRUE(game.run_until_phase(phase_play));
  ASSERT_TRUE(game.walk_until([&] { return game.i32(keys::player::moves) >= 4; }, 600));
  game.frames(40);
  ASSERT_EQ(game.i32(keys::flow::phase), phase_play);
}

uint32_t kept_level_assets(const Game& game) {
  const uint32_t stream = game.i32(keys::audio_resources::stream::active) != 0 ? VEXLOR_CODE_SWAP_KEPT_AUDIO_STREAM : 0;
  return VEXLOR_CODE_SWAP_KEPT_SPRITES | VEXLOR_CODE_SWAP_KEPT_SOUNDS | stream;
}

int32_t replay_offset_of(const std::vector<ManifestEntry>& manifest, const std::string& path) {
  for (const ManifestEntry& entry : manifest)
    if (entry.klass == "scalar" && entry.path == path) return entry.replay_offset;
  return -1;
}

// ------------------------------------------------------------- tests

TEST(GameCodeSwap, TheVariantMovesTheLevelsFieldsInTheReplayImage) {
  const auto real = read_state_manifest();
  const auto variant = read_state_manifest(QUILLFEN_VARIANT_STATE_MANIFEST);
  EXPECT_EQ(replay_offset_of(real, QUILLFEN_VARIANT_ADDED_FIELD), -1);
  EXPECT_GE(replay_offset_of(variant, QUILLFEN_VARIANT_ADDED_FIELD), 0);
  // Every later field moved: only a carry by name keeps the seed a seed.
  EXPECT_EQ(replay_offset_of(variant, "app.level.seed"), replay_offset_of(real, "app.level.seed") + 4);
}

TEST(GameCodeSwap, ARebuiltModuleShowsItsNewHelpLineWithTheLevelKept) {
  Game game;
  play_a_few_moves(game);
  ASSERT_NE(help_line(game), QUILLFEN_VARIANT_HELP_LINE);
  const LevelProgress before = level_progress(game);

  // The swap carries the state by name and has the new code prepare its
  // texts again; the level's sprites and sounds stay until the next level.
  const std::string carried = game.swap_module(QUILLFEN_VARIANT_MODULE_PATH);
  EXPECT_NE(carried.find("migrated to the new state tree"), std::string::npos) << carried;
  EXPECT_NE(carried.find(std::string("; new ") + QUILLFEN_VARIANT_ADDED_FIELD + " (0)"), std::string::npos) << carried;
  EXPECT_EQ(carried.find("dropped"), std::string::npos) << carried;
  EXPECT_NE(carried.find("kept from before: the sprites until the next level, the sounds until the next level"),
            std::string::npos)
      << carried;
  EXPECT_EQ(game.i32(vexlor::key_of(QUILLFEN_VARIANT_ADDED_FIELD)), 0);
  EXPECT_EQ(help_line(game), QUILLFEN_VARIANT_HELP_LINE);
  EXPECT_EQ(game.i32(keys::ui::help::ready), 1);
  EXPECT_EQ(level_progress(game), before);

  // The level goes on from where it was, in the new code, with the new line
  // on screen.
  game.frames(3);
  LevelProgress after = level_progress(game);
  EXPECT_EQ(after.elapsed_ticks, before.elapsed_ticks + 3);
  after.elapsed_ticks = before.elapsed_ticks;
  EXPECT_EQ(after, before);
  // Beside this test, to look at.
  const std::filesystem::path picture =
      quillfen_host::executable_directory().value_or(".") / "game_code_swap_new_help_line.png";
  EXPECT_TRUE(game.write_picture(picture)) << picture;
  ASSERT_TRUE(game.walk_until([&] { return game.i32(keys::player::moves) >= before.moves + 2; }, 600));
  EXPECT_EQ(game.i32(keys::level::seed), before.seed);
}

TEST(GameCodeSwap, PreparingAgainInTheSameCodeChangesNothing) {
  Game game;
  play_a_few_moves(game);
  const std::vector<uint8_t> image = game.replay_image();
  std::vector<uint32_t> plain;
  for (int32_t i = 0; i < 30; ++i) {
    game.frame();
    plain.push_back(game.trace());
  }

  game.restore_replay_image(image);
  EXPECT_EQ(game.api().reprepare_after_code_swap(), kept_level_assets(game));
  EXPECT_TRUE(game.replay_image() == image) << "the game state changed";
  std::vector<uint32_t> prepared;
  for (int32_t i = 0; i < 30; ++i) {
    game.frame();
    prepared.push_back(game.trace());
  }
  EXPECT_EQ(prepared, plain);
}

}  // namespace
