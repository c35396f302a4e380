// The host runner in a real window: CTest runs this under its own Xvfb server
// with a window manager (tests/support/run_in_xvfb.sh). Keys typed into the
// window with xdotool reach the game's host block; the window shows the same
// maze as an offscreen run of the same game at whatever size the player gives
// it; it opens on the screen, comes back where it was left, and costs nothing
// while minimised.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_runner_process.hpp"
#include "x11_window.hpp"

namespace {

using namespace host_runner_test;

// The settings and the game the runner keeps between runs go to the test's
// own folders. LSAN_OPTIONS is read only by sanitizer builds.
std::map<std::string, std::string> window_environment(const TempDir& dir) {
  return {{"SDL_AUDIODRIVER", "dummy"},
          {"VEXLOR_HEADLESS", ""},
          {"VEXLOR_RUNTIME_LIBRARY_PATH", ""},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"LSAN_OPTIONS", "suppressions=" QUILLFEN_WINDOW_LEAK_SUPPRESSIONS}};
}

class RunnerWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: xvfb-run is missing";
    if (find_xdotool().empty()) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)";
  }

  static std::string find_xdotool() {
    for (const char* path : {"/usr/bin/xdotool", "/usr/local/bin/xdotool"})
      if (fs::exists(path)) return path;
    return {};
  }

  static Finished xdotool(const std::vector<std::string>& arguments) {
    TempDir scratch;
    return run_program(find_xdotool(), arguments, scratch.path(), {}, std::chrono::seconds(30));
  }

  // Gives the window the keyboard. A window the window manager has not shown
  // yet refuses the focus, which a busy machine makes likely: ask again.
  static bool focus(const std::string& window) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (xdotool({"windowfocus", "--sync", window}).status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
};

// An ARGB copy of a PNG file; empty when it cannot be read.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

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
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
    picture.pixels.insert(picture.pixels.end(), row, row + argb->w);
  }
  SDL_FreeSurface(argb);
  return picture;
}

// The mean difference of the colour channels, 0..255.
double mean_difference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int shift : {0, 8, 16}) sum += std::abs(int((a.pixels[i] >> shift) & 255) - int((b.pixels[i] >> shift) & 255));
  return sum / (3.0 * static_cast<double>(a.pixels.size()));
}

TEST_F(RunnerWindow, KeysTypedIntoTheWindowReachTheGame) {
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH, {"--frames", "900", "--record-input", "input.txt", "--quiet"}, dir.path(),
              window_environment(dir));
  const Finished found = xdotool({"search", "--sync", "--onlyvisible", "--name", "Quillfen Maze 3"});
  ASSERT_EQ(found.status, 0) << found.err;
  const std::string window = lines_of(found.out).at(0);
  ASSERT_TRUE(focus(window));
  ASSERT_EQ(xdotool({"keydown", "Right"}).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(xdotool({"keyup", "Right"}).status, 0);
  ASSERT_EQ(xdotool({"key", "--delay", "50", "Return", "Escape"}).status, 0);
  const Finished run = child.wait(std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string input = read_text(dir / "input.txt");
  for (const char* seen : {" key Right down", " key Right up", " key Enter down", " key Escape up"})
    EXPECT_NE(input.find(seen), std::string::npos) << seen << " in\n" << input;
}

TEST_F(RunnerWindow, WindowShowsTheSameMazeAsAnOffscreenRun) {
  TempDir dir;
  const std::vector<std::string> play = {"--autoplay", "--levels", "1", "--quiet"};
  auto windowed = play;
  windowed.insert(windowed.end(), {"--screenshot-screens", "window"});
  const Finished in_window = run_program(QUILLFEN_RUNNER_PATH, windowed, dir.path(), window_environment(dir));
  ASSERT_EQ(in_window.status, 0) << in_window.err;
  auto offscreen = play;
  offscreen.insert(offscreen.end(), {"--headless", "--screenshot-screens", "offscreen"});
  const Finished headless = run_program(QUILLFEN_RUNNER_PATH, offscreen, dir.path(), window_environment(dir));
  ASSERT_EQ(headless.status, 0) << headless.err;

  ASSERT_EQ(IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG, IMG_INIT_PNG);
  const Picture shown = read_png(dir / "window" / "play.png");
  const Picture drawn = read_png(dir / "offscreen" / "play.png");
  ASSERT_GT(shown.pixels.size(), 0u) << in_window.err;
  ASSERT_EQ(shown.width, drawn.width);
  ASSERT_EQ(shown.height, drawn.height);
  EXPECT_LT(mean_difference(shown, drawn), 4.0) << "the window's maze differs from the offscreen one";
}

constexpr const char* window_title = "Quillfen Maze 3";

// Waits until the runner's window is shown; 0 when it did not come.
// A busy machine may take seconds to start the runner and map its window.
// The game's window once it is there; 0 when 60 s pass without it. A
// failure shows what the runner said meanwhile.
unsigned long wait_for_window(const Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const unsigned long window = x11_window::find(window_title); window != 0) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no window in 60 s; the runner said:\n" << child.errors();
  return 0;
}

Picture picture_of(const x11_window::Shot& shot) { return Picture{shot.width, shot.height, shot.pixels}; }

// What the window shows once the game has drawn the new size: two shots
// in a row, a fifth of a second apart, the same (the mouse idles in place).
// A shot the server could not give (the window between two sizes) is empty,
// and two of them are not a settled picture.
Picture settled_picture(unsigned long window) {
  Picture last;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Picture now = picture_of(x11_window::shoot(window));
    if (i > 0 && !now.pixels.empty() && now.width == last.width && now.height == last.height &&
        now.pixels == last.pixels)
      return now;
    last = std::move(now);
  }
  return last;
}

size_t line_count(const fs::path& path) { return lines_of(read_text(path)).size(); }

// Waits until the file has at least `lines` lines; false when it did not grow so far.
bool wait_for_lines(const fs::path& path, size_t lines) {
  for (int i = 0; i < 500; ++i) {
    if (line_count(path) >= lines) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The processor time a process has used, user and system together.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::istringstream stat(read_text("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) fields.push_back(field);
  // Fields 14 and 15 (utime, stime), counted after the command name in parentheses.
  const long ticks = std::stol(fields.at(13)) + std::stol(fields.at(14));
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

TEST_F(RunnerWindow, ResizedOrFullscreenTheWindowShowsWhatAnOffscreenRunOfThatSizeDraws) {
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH, {"--seconds", "120", "--quiet", "--record-input", "input.txt"}, dir.path(),
              window_environment(dir));
  const unsigned long window = wait_for_window(child);
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the level loads and plays
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"larger", [&] { x11_window::resize(window, 640, 720); }},
      {"smaller", [&] { x11_window::resize(window, 300, 450); }},
      {"wide", [&] { x11_window::resize(window, 900, 500); }},
      {"F11: fullscreen", [&] { xdotool({"key", "--window", std::to_string(window), "F11"}); }},
      {"Alt+Enter: back to the window",
       [&] { xdotool({"key", "--window", std::to_string(window), "alt+Return"}); }},
  };
  ASSERT_TRUE(focus(std::to_string(window)));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Picture in_window = settled_picture(window);
    const x11_window::Geometry shown = x11_window::geometry(window);
    ASSERT_EQ(in_window.width, shown.width);
    const std::string size = std::to_string(shown.width) + "x" + std::to_string(shown.height);
    const Finished offscreen = run_program(
        QUILLFEN_RUNNER_PATH, {"--headless", "--window", size, "--frames", "300", "--screenshot", "off.png", "--quiet"},
        dir.path(), window_environment(dir));
    ASSERT_EQ(offscreen.status, 0) << offscreen.err;
    const Picture drawn = read_png(dir / "off.png");
    ASSERT_EQ(drawn.width, in_window.width);
    ASSERT_EQ(drawn.height, in_window.height);
    EXPECT_LT(mean_difference(in_window, drawn), 2.0) << "the window at " << size << " differs from the offscreen run";
  }
  const x11_window::Geometry last = x11_window::geometry(window);
  EXPECT_EQ(last.width, 900) << "Alt+Enter left fullscreen for the window as it was";
  child.send_signal(SIGTERM);
  const Finished run = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(dir / "input.txt").find(" key Enter down"), std::string::npos)
      << "Enter pressed with Alt never reaches the game";
}

// The window's place once the window manager has framed it and it stopped
// moving; a busy machine may take seconds for that.
x11_window::Geometry settled_geometry(unsigned long window) {
  const auto same = [](const x11_window::Geometry& a, const x11_window::Geometry& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.frame_top == b.frame_top;
  };
  x11_window::Geometry last = x11_window::geometry(window);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const x11_window::Geometry now = x11_window::geometry(window);
    if (now.frame_top > 0 && same(now, last)) return now;
    last = now;
  }
  return last;
}

TEST_F(RunnerWindow, TheNextRunOpensWhereThePlayerLeftTheWindowAndStaysMuted) {
  TempDir dir;
  {
    Child child(QUILLFEN_RUNNER_PATH, {"--seconds", "120"}, dir.path(), window_environment(dir));
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    x11_window::resize(window, 480, 640);
    ASSERT_EQ(xdotool({"windowmove", std::to_string(window), "60", "50"}).status, 0);
    ASSERT_TRUE(focus(std::to_string(window)));
    ASSERT_EQ(xdotool({"key", "--window", std::to_string(window), "m"}).status, 0);
    const x11_window::Geometry left = settled_geometry(window);
    child.send_signal(SIGTERM);
    const Finished first = child.wait(std::chrono::seconds(60));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("sound muted"), std::string::npos) << first.err;
    const std::string settings = read_text(dir / "config" / "quillfen" / "settings.conf");
    EXPECT_NE(settings.find("muted=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("window_width=480\nwindow_height=640"), std::string::npos) << settings;

    Child again(QUILLFEN_RUNNER_PATH, {"--seconds", "120"}, dir.path(), window_environment(dir));
    const unsigned long reopened = wait_for_window(again);
    ASSERT_NE(reopened, 0u);
    const x11_window::Geometry back = settled_geometry(reopened);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a status line or two
    EXPECT_EQ(back.x, left.x);
    EXPECT_EQ(back.y, left.y);
    EXPECT_EQ(back.width, 480);
    EXPECT_EQ(back.height, 640);
    again.send_signal(SIGTERM);
    const Finished second = again.wait(std::chrono::seconds(60));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find(", muted"), std::string::npos) << "the status line says muted:\n" << second.err;
  }
}

TEST_F(RunnerWindow, AMinimisedWindowMakesNoFramesAndCostsNoCore) {
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH, {"--seconds", "120", "--quiet", "--trace", "trace.txt"}, dir.path(),
              window_environment(dir));
  const unsigned long window = wait_for_window(child);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for_lines(dir / "trace.txt", 60));
  x11_window::minimize(window);
  // Once the window manager has passed the change on, no frame comes: wait
  // for the trace to stop (a busy machine may take seconds for that).
  size_t frames_before = line_count(dir / "trace.txt");
  for (int look = 0; look < 40; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t frames_now = line_count(dir / "trace.txt");
    if (frames_now == frames_before) break;
    frames_before = frames_now;
  }
  const auto cpu_before = cpu_time(child.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(line_count(dir / "trace.txt"), frames_before) << "frames were made while minimised";
  EXPECT_LT(cpu_time(child.pid()) - cpu_before, std::chrono::milliseconds(200)) << "two seconds minimised";
  x11_window::restore(window);
  EXPECT_TRUE(wait_for_lines(dir / "trace.txt", frames_before + 30)) << "the game goes on once the window is back";
  child.send_signal(SIGTERM);
  const Finished run = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.err;
}

// The tick index a trace line starts with.
int64_t tick_of(const std::string& trace_line) { return std::stoll(trace_line.substr(0, trace_line.find(' '))); }

// The game's replay image in a state file: its length is at byte 12, the
// image after the 20 bytes of the header. (The graphics runtime's record
// after it holds the runtime's clock, which goes on in a window.)
std::string replay_image_of(const fs::path& state_file) {
  const std::string bytes = read_text(state_file);
  if (bytes.size() < 20) return {};
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(bytes[12 + static_cast<size_t>(i)]);
  return bytes.substr(20, length);
}

// Waits until the trace's last line is of the maze in play (phase 2); false
// when 60 s pass without it.
bool wait_for_play(const fs::path& trace) {
  for (int i = 0; i < 3000; ++i) {
    const std::vector<std::string> lines = lines_of(read_text(trace));
    if (!lines.empty() && lines.back().back() == '2') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Asks the window manager to close the window, again every 5 s until the
// window is gone (60 s at most), as a player clicks again. A sanitizer build
// on a busy machine was seen, about once in fifteen runs, to play on after
// a close request, its frame loop running: the request never reached it
// (the runner keeps a close once it arrives and ends the run at the next
// frame).
void close_until_gone(unsigned long window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    x11_window::close_window(window);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < again) {
      if (x11_window::find(window_title) != window) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Closing the window (or Ctrl+C) keeps the game, and the next run in a
// window goes on from it where it was left; --new-game starts afresh, and
// its game is the one kept when its window closes.
TEST_F(RunnerWindow, ClosingTheWindowKeepsTheGameAndTheNextWindowGoesOnFromIt) {
  TempDir dir;
  const fs::path kept = dir / "state" / "quillfen" / "game.state";
  // A run in a window that plays a while, the right arrow held for a moment,
  // and ends as `end` ends it.
  const auto play = [&](std::vector<std::string> arguments, const std::string& trace,
                        const std::function<void(const Child&, unsigned long)>& end) {
    arguments.insert(arguments.end(), {"--seconds", "120", "--trace", trace, "--quiet"});
    Child child(QUILLFEN_RUNNER_PATH, arguments, dir.path(), window_environment(dir));
    const unsigned long window = wait_for_window(child);
    EXPECT_NE(window, 0u);
    EXPECT_TRUE(wait_for_play(dir / trace)) << child.errors();
    if (window != 0 && focus(std::to_string(window))) {
      xdotool({"keydown", "Right"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      xdotool({"keyup", "Right"});
    }
    EXPECT_TRUE(wait_for_lines(dir / trace, line_count(dir / trace) + 30));
    end(child, window);
    return child.wait(std::chrono::seconds(60));
  };
  const auto close = [](const Child&, unsigned long window) { close_until_gone(window); };
  const auto ctrl_c = [](const Child& child, unsigned long) { child.send_signal(SIGINT); };

  const Finished first = play({"--state-save", "first.bin"}, "first.txt", close);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(fs::exists(kept)) << first.err;
  EXPECT_EQ(replay_image_of(kept), replay_image_of(dir / "first.bin")) << "the game as the window closed is kept";
  const std::vector<std::string> first_trace = lines_of(read_text(dir / "first.txt"));
  ASSERT_EQ(first_trace.back().back(), '2') << "the window closed on the maze in play";

  const Finished again = play({"--state-save", "again.bin"}, "again.txt", ctrl_c);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("the game goes on from " + kept.string()), std::string::npos) << again.err;
  const std::vector<std::string> again_trace = lines_of(read_text(dir / "again.txt"));
  ASSERT_FALSE(again_trace.empty());
  // The frame the window closed in only read the close: it has a tick index
  // but no trace line.
  EXPECT_EQ(tick_of(again_trace.front()), tick_of(first_trace.back()) + 2) << "the game goes on where it was left";
  EXPECT_EQ(again_trace.front().back(), first_trace.back().back()) << "in the same phase";
  EXPECT_EQ(replay_image_of(kept), replay_image_of(dir / "again.bin")) << "Ctrl+C keeps the game too";

  const Finished fresh = play({"--new-game", "--state-save", "fresh.bin"}, "fresh.txt", close);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.err.find("goes on from"), std::string::npos) << fresh.err;
  const std::vector<std::string> fresh_trace = lines_of(read_text(dir / "fresh.txt"));
  ASSERT_FALSE(fresh_trace.empty());
  EXPECT_EQ(tick_of(fresh_trace.front()), 0);
  EXPECT_EQ(fresh_trace.front().back(), '0') << "a new game loads its first level";
  EXPECT_EQ(replay_image_of(kept), replay_image_of(dir / "fresh.bin")) << "the new game replaces the kept one";
}

// Registered to run on a 1366 x 768 screen of its own.
TEST(RunnerOnALaptopScreen, TheFirstWindowLiesWhollyInsideTheUsableAreaWithTheGamesShape) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: xvfb-run is missing";
  const x11_window::Geometry area = x11_window::work_area();
  ASSERT_EQ(area.width, 1366) << "this test needs a 1366 x 768 screen";
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH, {"--seconds", "120", "--quiet"}, dir.path(), window_environment(dir));
  const unsigned long window = wait_for_window(child);
  ASSERT_NE(window, 0u);
  const x11_window::Geometry shown = settled_geometry(window);
  EXPECT_GT(shown.frame_top, 0) << "the window manager drew a title bar";
  EXPECT_GE(shown.x - shown.frame_left, area.x);
  EXPECT_GE(shown.y - shown.frame_top, area.y) << "the title bar is on the screen";
  EXPECT_LE(shown.x + shown.width + shown.frame_right, area.x + area.width);
  EXPECT_LE(shown.y + shown.height + shown.frame_bottom, area.y + area.height) << "the bottom is on the screen";
  EXPECT_NEAR(static_cast<double>(shown.width) / shown.height, 405.0 / 900.0, 0.005) << "the game's shape";
  EXPECT_GT(shown.height, 700) << "as large as the screen allows";
  child.send_signal(SIGTERM);
  EXPECT_EQ(child.wait(std::chrono::seconds(60)).status, 0);
}

}  // namespace
