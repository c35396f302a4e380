// A game of one's own, from an empty folder to a running game, the way the
// engine's SDK promises it: the SDK and the runner installed into a prefix of
// their own, a game written there by vexlor-new-game, configured and built by
// CMake against the installed package alone, played headless by the
// installed runner, and edited and rebuilt while it runs under --reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "graphics_test_images.hpp"
#include "host_runner_process.hpp"

namespace {

using namespace host_runner_test;

constexpr const char* game_name = "orbit";
// The new game's background, as its game.cpp clears the frame, and the one
// the edit under --reload puts in its place.
constexpr const char* first_clear = "set_clear_color(0.11f, 0.13f, 0.20f, 1)";
constexpr const char* edited_clear = "set_clear_color(0.60f, 0.10f, 0.10f, 1)";
const Rgba first_background{28, 33, 51, 255};
const Rgba edited_background{153, 26, 26, 255};

bool near(const Rgba& a, const Rgba& b) {
  const auto close = [](int x, int y) { return x - y <= 2 && y - x <= 2; };
  return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue) && close(a.alpha, b.alpha);
}

size_t distinct_colours(const Picture& picture) {
  return std::set<uint32_t>(picture.argb.begin(), picture.argb.end()).size();
}

// What one test makes: the prefix, the game's folder and its module.
struct NewGame {
  TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path game = dir / "game";
  fs::path module = game / "build" / (std::string("lib") + game_name + ".so");
  fs::path runner = prefix / "games" / "quillfen";
};

void expect_ran(const Finished& run, const std::string& what) {
  ASSERT_EQ(run.status, 0) << what << " failed:\n" << run.out << run.err;
}

void build(const NewGame& g) {
  expect_ran(run_program(QUILLFEN_CMAKE_COMMAND, {"--build", (g.game / "build").string(), "-j2"}, g.dir.path()),
             "building the game");
}

// The installed SDK and runner, and a new game built against them.
void make_game(const NewGame& g) {
  expect_ran(run_program(QUILLFEN_CMAKE_COMMAND, {"--install", QUILLFEN_BUILD_DIR, "--prefix", g.prefix.string()},
                         g.dir.path()),
             "cmake --install");
  expect_ran(run_program((g.prefix / "bin" / "vexlor-new-game").string(), {g.game.string(), game_name}, g.dir.path()),
             "vexlor-new-game");
  // The game's build sees the SDK through its prefix, nothing of this tree.
  expect_ran(run_program(QUILLFEN_CMAKE_COMMAND,
                         {"-S", g.game.string(), "-B", (g.game / "build").string(),
                          "-DCMAKE_PREFIX_PATH=" + g.prefix.string()},
                         g.dir.path()),
             "configuring the game");
  build(g);
}

void replace_in_file(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = read_text(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << path << " has no " << from;
  text.replace(at, from.size(), to);
  write_text(path, text);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(NewGame, BuiltFromTheInstalledSdkItPlaysAndAnEditReloadsWhileItRuns) {
  NewGame g;
  ASSERT_NO_FATAL_FAILURE(make_game(g));
  for (const char* file : {"CMakeLists.txt", "state.tree", "game.cpp", "assets/sprite.svg", "assets/font.ttf"})
    EXPECT_TRUE(fs::exists(g.game / file)) << file;
  ASSERT_TRUE(fs::exists(g.module));
  EXPECT_TRUE(fs::exists(g.game / "build" / (std::string("lib") + game_name + "_dev.so")));
  EXPECT_TRUE(fs::exists(g.game / "build" / (std::string("lib") + game_name + "_dev.map.json")));

  // 120 frames, from another folder: the runner finds the game's assets
  // beside its module.
  const fs::path shot = g.dir / "shot.png";
  expect_ran(run_program(g.runner.string(),
                         {"--module", g.module.string(), "--headless", "--frames", "120", "--screenshot", shot.string()},
                         g.dir.path(), quiet_audio),
             "the game's first run");
  const Picture picture = read_picture(shot.string());
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 480);
  EXPECT_TRUE(near(picture.at(2, 2), first_background)) << picture.at(2, 2);
  // The sprite and the text, not a frame of one colour.
  EXPECT_GT(distinct_colours(picture), 50u);

  // The edit a developer makes while the game runs, built as they build it.
  const fs::path last = g.dir / "last.png";
  const fs::path trace = g.dir / "trace.txt";
  Child running(g.runner.string(),
                {"--module", g.module.string(), "--headless", "--reload", "--fps", "60", "--frames", "36000",
                 "--screenshot", last.string(), "--trace", trace.string()},
                g.dir.path(), quiet_audio);
  const auto frames_run = [&] { return lines_of(read_text(trace)).size(); };
  ASSERT_TRUE(wait_until([&] { return frames_run() >= 30; }, std::chrono::seconds(60))) << running.errors();
  replace_in_file(g.game / "game.cpp", first_clear, edited_clear);
  build(g);
  const bool reloaded =
      wait_until([&] { return running.errors().find("reloaded ") != std::string::npos; }, std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running.send_signal(SIGINT);
  const Finished finished = running.wait(std::chrono::seconds(60));
  ASSERT_TRUE(reloaded) << finished.err;
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_NE(finished.err.find("the game state carried across"), std::string::npos) << finished.err;
  const Picture after = read_picture(last.string());
  EXPECT_TRUE(near(after.at(2, 2), edited_background)) << after.at(2, 2);
}

}  // namespace
