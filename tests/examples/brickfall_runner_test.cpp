// Brickfall played by the built runner in a child process, headless, as its
// player and its developer would: a scripted run against the golden trace,
// the bot to the end of a board, a run recorded and replayed, and a rebuilt
// module swapped in while the game runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics_test_images.hpp"
#include "host_runner_process.hpp"
#include "state_file.hpp"
#include "state_migration.hpp"

namespace {

using namespace host_runner_test;

const fs::path tests_dir = BRICKFALL_TESTS_DIR;
const fs::path golden_input = tests_dir / "brickfall" / "play.input";
const fs::path golden_trace = tests_dir / "brickfall" / "play.trace";
const fs::path game_assets = fs::path(BRICKFALL_MODULE).parent_path() / "assets";

enum Phase { serve = 0, play = 1, cleared = 2, over = 3 };

Finished run_game(const TempDir& dir, const std::string& module, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--headless", "--quiet", "--module", module});
  return run_program(BRICKFALL_RUNNER, arguments, dir.path(), quiet_audio);
}

// A trace line's columns: tick index, frame trace, phase.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string phase_of(const std::string& line) { return columns(line).back(); }

// Each phase of the run in order, repeats dropped.
std::vector<std::string> phases_of(const std::vector<std::string>& lines) {
  std::vector<std::string> phases;
  for (const std::string& line : lines)
    if (phases.empty() || phases.back() != phase_of(line)) phases.push_back(phase_of(line));
  return phases;
}

// A game folder as a developer keeps it: the module, its companion and its
// assets (here a link to the built ones).
fs::path game_folder(const TempDir& dir, const std::string& module) {
  const fs::path folder = dir / "game";
  fs::create_directories(folder);
  fs::copy_file(module, folder / "libbrickfall.so", fs::copy_options::overwrite_existing);
  fs::copy_file(BRICKFALL_COMPANION, folder / "libbrickfall_tools.so", fs::copy_options::overwrite_existing);
  fs::create_directory_symlink(game_assets, folder / "assets");
  return folder / "libbrickfall.so";
}

// The game's state as a run saved it (--state-save), read by dotted path.
class SavedGame {
 public:
  explicit SavedGame(const fs::path& file) {
    auto layout = quillfen_host::parse_state_layout(layout_of(BRICKFALL_MODULE));
    if (!layout) throw std::runtime_error(layout.error());
    layout_ = *layout;
    const std::string text = read_text(file);
    auto state = quillfen_host::parse_state_file(file.string(), std::vector<uint8_t>(text.begin(), text.end()),
                                                 layout_.image_size);
    if (!state) throw std::runtime_error(state.error());
    image_ = state->replay_image;
  }

  std::vector<uint8_t> bytes(const std::string& path) const {
    const auto found = std::find_if(layout_.fields.begin(), layout_.fields.end(),
                                    [&](const quillfen_host::LayoutField& f) { return f.path == path; });
    if (found == layout_.fields.end()) throw std::runtime_error("no field " + path);
    return {image_.begin() + static_cast<std::ptrdiff_t>(found->offset),
            image_.begin() + static_cast<std::ptrdiff_t>(found->offset + found->bytes)};
  }

  int32_t i32(const std::string& path) const {
    const std::vector<uint8_t> b = bytes(path);
    return static_cast<int32_t>(static_cast<uint32_t>(b.at(0)) | static_cast<uint32_t>(b.at(1)) << 8 |
                                static_cast<uint32_t>(b.at(2)) << 16 | static_cast<uint32_t>(b.at(3)) << 24);
  }

 private:
  quillfen_host::StateLayout layout_;
  std::vector<uint8_t> image_;
};

// ---- the golden trace -----------------------------------------------------

TEST(BrickfallGoldenTrace, TheScriptedRunDrawsTheFramesOfTheGoldenFile) {
  TempDir dir;
  const Finished run =
      run_program("bash",
                  {(tests_dir / "brickfall_golden_trace.sh").string(), BRICKFALL_BUILD_DIR, (dir / "trace.txt").string()},
                  dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> actual = lines_of(read_text(dir / "trace.txt"));
  const std::vector<std::string> expected = lines_of(read_text(golden_trace));

  // The run plays as scripted: served with Space, the ball lost, served with
  // a tap, lost again, served, the game over, played again with Space, and
  // started afresh with R.
  ASSERT_EQ(actual.size(), 1100u);
  EXPECT_EQ(phases_of(actual), (std::vector<std::string>{"0", "1", "0", "1", "0", "1", "3", "0", "1", "0"}));

  const auto [first_actual, first_expected] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (first_actual == actual.end() && first_expected == expected.end()) return;
  const size_t line = static_cast<size_t>(first_actual - actual.begin());
  ADD_FAILURE() << "the frames differ from " << golden_trace.string() << " from line " << line + 1 << " on:\n"
                << "  golden: " << (first_expected != expected.end() ? *first_expected : "(no more lines)") << "\n"
                << "  now:    " << (first_actual != actual.end() ? *first_actual : "(no more lines)") << "\n"
                << "(tick index, frame trace, phase). If the game's drawing or play changed on purpose, write the\n"
                << "golden file again and commit it with the change, saying why the frames changed:\n"
                << "  tests/examples/brickfall_golden_trace.sh build tests/examples/brickfall/play.trace";
}

// ---- the bot ----------------------------------------------------------------

TEST(BrickfallAutoplay, TheBotPlaysTheBoardToItsEnd) {
  TempDir dir;
  const Finished run = run_game(dir, BRICKFALL_MODULE,
                                {"--autoplay", "--frames", "60000", "--trace", "trace.txt", "--screenshot-screens",
                                 "screens", "--state-save", "end.state"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("autoplay: stopped after"), std::string::npos) << "the bot ran out of frames:\n" << run.err;
  const std::vector<std::string> trace = lines_of(read_text(dir / "trace.txt"));
  ASSERT_FALSE(trace.empty());
  const std::string last_phase = phase_of(trace.back());
  ASSERT_TRUE(last_phase == "2" || last_phase == "3") << "the run ended in phase " << last_phase;

  // The state it ended in: the wall down, or every life lost.
  const SavedGame end(dir / "end.state");
  EXPECT_EQ(end.i32("app.phase"), std::stoi(last_phase));
  EXPECT_GT(end.i32("app.score"), 0);
  EXPECT_EQ(end.i32("app.best"), end.i32("app.score"));
  const std::vector<uint8_t> alive = end.bytes("app.bricks.alive");
  const auto standing = std::count(alive.begin(), alive.end(), 1);
  if (last_phase == "2")
    EXPECT_EQ(standing, 0);
  else
    EXPECT_EQ(end.i32("app.lives"), 0);

  // The companion's pictures of the screens it went through.
  EXPECT_TRUE(fs::exists(dir / "screens" / "serve.png"));
  EXPECT_TRUE(fs::exists(dir / "screens" / "play.png"));
  EXPECT_TRUE(fs::exists(dir / "screens" / (last_phase == "2" ? "cleared.png" : "over.png")));
}

// ---- a replay ---------------------------------------------------------------

TEST(BrickfallReplay, ARecordedRunPlaysBackFrameForFrameAndAnotherBuildIsCaught) {
  TempDir dir;
  const Finished recorded = run_game(
      dir, BRICKFALL_MODULE, {"--input", golden_input.string(), "--frames", "600", "--record-replay", "run.replay"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_GT(fs::file_size(dir / "run.replay"), 0u);

  const Finished replayed = run_game(dir, BRICKFALL_MODULE, {"--replay", "run.replay"});
  EXPECT_EQ(replayed.status, 0) << replayed.err;

  // The variant draws the silver bricks in another colour: its first frame
  // already parts from the recording.
  const Finished variant = run_game(dir, game_folder(dir, BRICKFALL_VARIANT_MODULE), {"--replay", "run.replay"});
  EXPECT_EQ(variant.status, 1) << variant.err;
  EXPECT_NE(variant.err.find("frame 0"), std::string::npos) << variant.err;
}

// ---- a reload ---------------------------------------------------------------

void wait_for_lines(const fs::path& path, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_of(read_text(path)).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The frame a reload said the new module took over before.
size_t reload_frame(const std::string& said) {
  const std::string before = " before frame ";
  const size_t reloaded = said.find("reloaded ");
  const size_t at = said.find(before, reloaded);
  if (reloaded == std::string::npos || at == std::string::npos) throw std::runtime_error("no reload in:\n" + said);
  return std::stoul(said.substr(at + before.size()));
}

// The middle of a silver brick of the top row, in a picture of the field.
Rgba silver_brick(const Picture& picture) {
  return picture.at(268 * picture.width / 480, 114 * picture.height / 640);
}

TEST(BrickfallReload, ARebuiltModuleTakesOverTheGameInProgressAndShowsItsChange) {
  TempDir dir;
  const std::vector<std::string> scripted = {"--input", golden_input.string(), "--frames", "600"};
  std::vector<std::string> plain_run = scripted;
  plain_run.insert(plain_run.end(), {"--trace", "plain.txt", "--state-save", "plain.state", "--screenshot", "plain.png"});
  const Finished plain = run_game(dir, BRICKFALL_MODULE, plain_run);
  ASSERT_EQ(plain.status, 0) << plain.err;

  // Paced, so that the game is still running when the build lands.
  const fs::path module = game_folder(dir, BRICKFALL_MODULE);
  std::vector<std::string> reload_run = {"--headless", "--module", module.string(), "--reload", "--fps", "120",
                                         "--trace", "reloaded.txt", "--state-save", "reloaded.state", "--screenshot",
                                         "reloaded.png"};
  reload_run.insert(reload_run.end(), scripted.begin(), scripted.end());
  // As a build puts it in place: a new file (written before the run) renamed
  // over the old one.
  fs::copy_file(BRICKFALL_VARIANT_MODULE, dir / "rebuilt.so");
  Child child(BRICKFALL_RUNNER, reload_run, dir.path(), quiet_audio);
  wait_for_lines(dir / "reloaded.txt", 150);
  fs::rename(dir / "rebuilt.so", module);
  const Finished reloading = child.wait(std::chrono::seconds(120));
  ASSERT_EQ(reloading.status, 0) << reloading.err;

  const size_t swapped = reload_frame(reloading.err);
  const std::vector<std::string> before = lines_of(read_text(dir / "plain.txt"));
  const std::vector<std::string> after = lines_of(read_text(dir / "reloaded.txt"));
  ASSERT_EQ(before.size(), 600u);
  ASSERT_EQ(after.size(), 600u);
  ASSERT_GE(swapped, 150u);
  ASSERT_LT(swapped, 600u) << "the run ended before the new module took over";
  for (size_t frame = 0; frame < 600; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame) + ", reloaded before frame " + std::to_string(swapped));
    EXPECT_EQ(phase_of(after[frame]), phase_of(before[frame])) << "the game went on as it was";
    if (frame < swapped) {
      EXPECT_EQ(after[frame], before[frame]);
    }
  }

  // The game carried across: the same score, lives, wall, ball and paddle as
  // in the run that kept its code.
  const SavedGame kept(dir / "plain.state");
  const SavedGame carried(dir / "reloaded.state");
  for (const char* path : {"app.score", "app.lives", "app.phase", "app.bricks.alive", "app.bricks.hits", "app.ball.x",
                           "app.ball.y", "app.paddle.x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(carried.bytes(path), kept.bytes(path));
  }
  EXPECT_GT(kept.i32("app.score"), 0);

  // The change shows: the silver bricks are gold now.
  const Rgba silver = silver_brick(read_picture((dir / "plain.png").string()));
  const Rgba gold = silver_brick(read_picture((dir / "reloaded.png").string()));
  EXPECT_GT(silver.blue, silver.red) << silver;
  EXPECT_GT(gold.red, gold.blue + 100) << gold;
}

}  // namespace
