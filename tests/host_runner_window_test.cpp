// The host runner in a real window: CTest runs this under its own Xvfb
// server (tests/run_in_xvfb.sh). Keys typed into the window with xdotool
// reach the game's host block, and the window shows the same maze as an
// offscreen run of the same game.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_runner_process.hpp"

namespace {

using namespace host_runner_test;

// LSAN_OPTIONS is read only by sanitizer builds.
const std::map<std::string, std::string> window_environment = {
    {"SDL_AUDIODRIVER", "dummy"},
    {"VEXLOR_HEADLESS", ""},
    {"VEXLOR_RUNTIME_LIBRARY_PATH", ""},
    {"LSAN_OPTIONS", "suppressions=" QUILLFEN_WINDOW_LEAK_SUPPRESSIONS}};

// Each test needs an X display and the xdotool binary, and is skipped rather than failed when
// either is absent.
class RunnerWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: xvfb-run is missing";
    // An empty path from find_xdotool means that neither of the two places holds the binary.
    if (find_xdotool().empty()) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)";
  }

  // Checks only these two fixed paths, in order, and returns the first one that exists.
  static std::string find_xdotool() {
    for (const char* path : {"/usr/bin/xdotool", "/usr/local/bin/xdotool"})
      if (fs::exists(path)) return path;
    return {};
  }

  // Runs one xdotool command in a throwaway directory with a 30-second limit; callers check the
  // status and read out or err.
  static Finished xdotool(const std::vector<std::string>& arguments) {
    TempDir scratch;
    return run_program(find_xdotool(), arguments, scratch.path(), {}, std::chrono::seconds(30));
  }
};

// An ARGB copy of a PNG file; empty when it cannot be read.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Converting to ARGB8888 makes each pixel one 32-bit word with blue in the low byte, red in bits
// 16..23 and alpha on top.
Picture read_png(const fs::path& path) {
  Picture picture;
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return picture;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (argb == nullptr) return picture;
  picture.width = argb->w;
  picture.height = argb->h;
  for (int y = 0; y < argb->h; ++y) {
    // Rows are addressed by pitch in bytes, which can exceed width times four, so each row is
    // copied separately and the padding is dropped.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
    picture.pixels.insert(picture.pixels.end(), row, row + argb->w);
  }
  SDL_FreeSurface(argb);
  return picture;
}

// The mean difference of the colour channels, 0..255.
double mean_difference(const Picture& a, const Picture& b) {
  // Callers must pass pictures of equal size; an empty one would make the divisor zero.
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int shift : {0, 8, 16}) sum += std::abs(int((a.pixels[i] >> shift) & 255) - int((b.pixels[i] >> shift) & 255));
  // For two pixels where only one red value differs by 30, the sum is 30 and the result is 30 / 6
  // = 5.
  return sum / (3.0 * static_cast<double>(a.pixels.size()));
}

TEST_F(RunnerWindow, KeysTypedIntoTheWindowReachTheGame) {
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH, {"--frames", "900", "--record-input", "input.txt", "--quiet"}, dir.path(),
              window_environment);
  // --sync blocks until a visible window with this exact title exists; its window id is the first
  // line of the output.
  const Finished found = xdotool({"search", "--sync", "--onlyvisible", "--name", "Quillfen Maze 3"});
  ASSERT_EQ(found.status, 0) << found.err;
  const std::string window = lines_of(found.out).at(0);
  // The keys are typed into the focused window, so it is focused before any key is sent.
  ASSERT_EQ(xdotool({"windowfocus", "--sync", window}).status, 0);
  ASSERT_EQ(xdotool({"keydown", "Right"}).status, 0);
  // The pause keeps Right held between two separate events, so the game records a down and an up
  // rather than one tap.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(xdotool({"keyup", "Right"}).status, 0);
  ASSERT_EQ(xdotool({"key", "--delay", "50", "Return", "Escape"}).status, 0);
  const Finished run = child.wait(std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string input = read_text(dir / "input.txt");
  // xdotool's Return is recorded as Enter; each expected event is only searched for as a substring
  // anywhere in the file.
  for (const char* seen : {" key Right down", " key Right up", " key Enter down", " key Escape up"})
    EXPECT_NE(input.find(seen), std::string::npos) << seen << " in\n" << input;
}

TEST_F(RunnerWindow, WindowShowsTheSameMazeAsAnOffscreenRun) {
  TempDir dir;
  const std::vector<std::string> play = {"--autoplay", "--levels", "1", "--quiet"};
  auto windowed = play;
  windowed.insert(windowed.end(), {"--screenshot-screens", "window"});
  // Both runs play the same autoplayed single level in one directory and write their screens into
  // separate subdirectories.
  const Finished in_window = run_program(QUILLFEN_RUNNER_PATH, windowed, dir.path(), window_environment);
  ASSERT_EQ(in_window.status, 0) << in_window.err;
  auto offscreen = play;
  offscreen.insert(offscreen.end(), {"--headless", "--screenshot-screens", "offscreen"});
  const Finished headless = run_program(QUILLFEN_RUNNER_PATH, offscreen, dir.path(), window_environment);
  ASSERT_EQ(headless.status, 0) << headless.err;

  // SDL_image must have PNG support initialised before read_png can load the screenshots.
  ASSERT_EQ(IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG, IMG_INIT_PNG);
  const Picture shown = read_png(dir / "window" / "play.png");
  const Picture drawn = read_png(dir / "offscreen" / "play.png");
  // A missing window screenshot shows as an empty picture, and the runner's error output is
  // printed to explain it.
  ASSERT_GT(shown.pixels.size(), 0u) << in_window.err;
  ASSERT_EQ(shown.width, drawn.width);
  ASSERT_EQ(shown.height, drawn.height);
  // 4.0 on the 0..255 scale allows small per-pixel rendering differences while still catching a
  // different maze.
  EXPECT_LT(mean_difference(shown, drawn), 4.0) << "the window's maze differs from the offscreen one";
}

}  // namespace
