// The state-tree generator's own test: the names it gives the registry keys
// are the hashes of the dotted paths they stand for, its manifest carries the
// keys of every global, and it refuses a tree whose names would clash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fnv.hpp"
#include "state_keys.hpp"
#include "state_manifest.hpp"

namespace {

namespace fs = std::filesystem;
using vexlor::key_continue;
using vexlor::key_of;
namespace app = state_keys::app;

TEST(StateKeyNames, AreTheHashesOfTheirPaths) {
  const struct {
    int32_t named;
    const char* path;
  } cases[] = {
      {app::key, "app"},
      {app::schema_version, "app.schema_version"},
      {app::level::seed, "app.level.seed"},
      {app::camera::key, "app.camera"},
      {app::host::key, "app.host"},  // a module with no fields of its own
      {app::host::frame::tick_index, "app.host.frame.tick_index"},
      {app::maze::walls, "app.maze.walls"},
      {app::maze::walls_length, "app.maze.walls.length"},
      {app::maze::walls_max_length, "app.maze.walls.max_length"},
      {app::fonts::layout_error_number_byte_length, "app.fonts.layout_error_number.byte_length"},
      {app::fonts::text_runs::key, "app.fonts.text_runs"},
      {app::fonts::text_runs_length, "app.fonts.text_runs.length"},
      {app::ui::title_game::key, "app.ui.title_game"},
      {app::ui::title_game::bounds::key, "app.ui.title_game.bounds"},
      {app::ui::title_game::style::red, "app.ui.title_game.style.red"},
      {app::render::cheese_goal::sprite_ref, "app.render.cheese_goal.sprite_ref"},
      {app::layout::completion::panel::key, "app.layout.completion.panel"},
      {app::maze_wall_cache::horizontal_length, "app.maze_wall_cache.horizontal.length"},
      {state_keys::host_req_seq, "host_req_seq"},
      {state_keys::gfx_cmd_u8, "gfx_cmd_u8"},
      {state_keys::host_i32_max_length, "host_i32.max_length"},
      // A column's name is its field's key inside one element.
      {app::fonts::text_runs::font, "font"},
      {app::maze_wall_cache::horizontal::length, "length"},
      {app::fonts::transition::candidate_labels::bounds::height, "bounds.height"},
      {app::host::frame::pointers::x_logical, "x_logical"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.named, key_of(c.path)) << c.path;
}

TEST(StateKeyNames, MatchTheRegistrysFixedValues) {
  EXPECT_EQ(static_cast<uint32_t>(app::maze::walls), 0x5AC5727Au);
  EXPECT_EQ(static_cast<uint32_t>(app::fonts::text_runs::key), 0xE18A46BCu);
  EXPECT_EQ(static_cast<uint32_t>(app::fonts::text_runs::font), 0x274E1290u);
  EXPECT_EQ(static_cast<uint32_t>(app::fonts::text_runs_length), 0x8965DEC2u);
  EXPECT_EQ(static_cast<uint32_t>(state_keys::host_req_seq), 0xF5ED329Cu);
  EXPECT_EQ(static_cast<uint32_t>(state_keys::gfx_cmd_u8), 0xB661BAD9u);
}

// A routine that takes a record by its key reaches each field by continuing
// the hash over "." and the field's name: the same key the name gives.
TEST(StateKeyNames, AFieldIsItsRecordsKeyContinued) {
  EXPECT_EQ(key_continue(app::fonts::text_runs::key, ".length"), app::fonts::text_runs_length);
  EXPECT_EQ(key_continue(app::camera::key, ".stage"), app::camera::stage);
  EXPECT_EQ(key_continue(app::ui::easy::key, ".style.reference_size"), app::ui::easy::style::reference_size);
  EXPECT_EQ(key_continue(app::ui::easy::bounds::key, ".width"), app::ui::easy::bounds::width);
  EXPECT_EQ(key_continue(app::audio::progress::key, ".failed_count"), app::audio::progress::failed_count);
}

// A column is keyed by its collection's path and its field's path inside one
// element, split at one of the column path's dots.
bool column_keys_match(const ManifestEntry& entry) {
  for (size_t dot = entry.path.find('.'); dot != std::string::npos; dot = entry.path.find('.', dot + 1))
    if (key_of(entry.path.substr(0, dot)) == entry.first_key && key_of(entry.path.substr(dot + 1)) == entry.second_key)
      return true;
  return false;
}

TEST(StateManifest, EveryGlobalIsKeyedByItsPath) {
  int columns = 0;
  for (const ManifestEntry& entry : read_state_manifest()) {
    SCOPED_TRACE(entry.path);
    if (entry.klass == "column") {
      ++columns;
      EXPECT_TRUE(column_keys_match(entry));
      continue;
    }
    EXPECT_EQ(entry.first_key, key_of(entry.path));
    EXPECT_EQ(entry.second_key, 0);
  }
  EXPECT_GT(columns, 0);
}

// The generator run on a tree of its own, in a scratch folder.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("state_tree_gen_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "keys");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The exit status; what it said is in said().
  int run(const std::string& tree) {
    std::ofstream(dir_ / "state.tree") << tree;
    const std::string command = std::string(STATE_TREE_GEN) + " " + (dir_ / "state.tree").string() + " " +
                                dir_.string() + " " + (dir_ / "keys").string() + " 2>" +
                                (dir_ / "said.txt").string();
    return std::system(command.c_str());
  }
  std::string read(const fs::path& file) const {
    std::ifstream in(dir_ / file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string said() const { return read("said.txt"); }
  std::string keys_header() const { return read("keys/state_keys.hpp"); }

 private:
  fs::path dir_;
};

TEST_F(Generator, NamesTheKeysOfACollectionAndItsColumns) {
  ASSERT_EQ(run("collection app.box.items 4\n  weight i32\n  size.width f32\n"), 0) << said();
  const std::string header = keys_header();
  const auto line = [](const std::string& name, const char* hashed) {
    return "inline constexpr int32_t " + name + " = " + std::to_string(key_of(hashed)) + ";";
  };
  EXPECT_NE(header.find("namespace state_keys::app::box::items {\n" + line("key", "app.box.items")),
            std::string::npos)
      << header;
  EXPECT_NE(header.find(line("weight", "weight")), std::string::npos) << header;
  EXPECT_NE(header.find(line("items_length", "app.box.items.length")), std::string::npos) << header;
  // A submodule of one element names no storage: its namespace holds the
  // column alone.
  EXPECT_NE(header.find("namespace state_keys::app::box::items::size {\n" + line("width", "size.width")),
            std::string::npos)
      << header;
}

TEST_F(Generator, RefusesTheNameKeyForAFieldOrAModule) {
  const struct {
    const char* tree;
    const char* named;
  } cases[] = {
      {"module app.box\n  key i32\n", "app.box.key"},
      {"module app.key\n  width i32\n", "app.key"},
      {"collection app.box.items 4\n  key i32\n", "app.box.items.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    EXPECT_NE(run(c.tree), 0);
    EXPECT_NE(said().find(std::string("the name key is taken by the module's own key: ") + c.named), std::string::npos)
        << said();
  }
}

// A rename says where a field's value comes from: the field, every field of
// a renamed module, record or collection, and an array's length and
// capacity, each with its whole old path in the replay layout.
TEST_F(Generator, WritesTheOldPathOfEveryRenamedFieldIntoTheReplayLayout) {
  ASSERT_EQ(run("shape point\n  x f32 was left\n  y f32\n"
                "module app.player was app.mouse\n  cell_index i32 was cell\n  moves i32\n"
                "module app.maze\n  wall_bits i32[16] was walls\n"
                "record point app.maze.goal was app.maze.target\n"
                "collection app.trail 4 was app.path\n  step i32 was cell\n"),
            0)
      << said();
  const std::string source = read("state_tree.cpp");
  for (const char* line : {"app.player.cell_index\\tscalar\\ti32\\t1\\t0\\tapp.mouse.cell\\n",
                           "app.player.moves\\tscalar\\ti32\\t1\\t0\\tapp.mouse.moves\\n",
                           "app.maze.wall_bits\\tarray\\ti32\\t16\\t0\\tapp.maze.walls\\n",
                           "app.maze.wall_bits.length\\tscalar\\ti32\\t1\\t0\\tapp.maze.walls.length\\n",
                           "app.maze.goal.x\\tscalar\\tf32\\t1\\t0\\tapp.maze.target.left\\n",
                           "app.maze.goal.y\\tscalar\\tf32\\t1\\t0\\tapp.maze.target.y\\n",
                           "app.trail.step\\tarray\\ti32\\t4\\t0\\tapp.path.cell\\n"})
    EXPECT_NE(source.find(line), std::string::npos) << line;
  EXPECT_NE(source.find("app.maze.walls.max_length"), std::string::npos);

  // An old path that is a field of the tree would be read twice.
  EXPECT_NE(run("module app.player\n  cell i32\n  cell_index i32 was cell\n"), 0);
  EXPECT_NE(said().find("app.player.cell_index was app.player.cell, which is a field of this tree too"),
            std::string::npos)
      << said();
}

}  // namespace
