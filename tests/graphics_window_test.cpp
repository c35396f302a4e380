// The graphics runtime in a real window: CTest runs each test under its own
// Xvfb server (tests/run_in_xvfb.sh). The window is opened, frames are drawn
// and presented and read back from the window's canvas, the window is
// resized through the game's request, and events pushed into SDL's queue
// reach the host frame like those of a real keyboard and mouse.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "graphics_runtime_fixture.hpp"

namespace {

// The logical size given to init_window. wait_for_size compares float words 50 and 51 of the host
// block against it.
constexpr int window_width = 320;
constexpr int window_height = 240;

class WindowRuntime : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well.
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no display: xvfb-run is missing, so the window test cannot run";
    // Cleared before the window opens. OpensAWindowNotAnOffscreenSurface then checks that bit 0 of
    // word 15 is clear.
    unsetenv("VEXLOR_HEADLESS");
    ASSERT_EQ(gfx().init_window(window_width, window_height, "Quillfen window test"), 1);
  }
};

struct HostBlock {
  // Zero-filled buffers for host_get_frame. The highest indices the tests read are 547 and 51.
  std::vector<int32_t> i32 = std::vector<int32_t>(768);
  std::vector<float> f32 = std::vector<float>(64);
};

HostBlock next_host_frame() {
  HostBlock block;
  // Each call asks the runtime for a new frame. Events pushed before a call show up in the block
  // it returns.
  gfx().host_get_frame(block.i32.data(), block.f32.data());
  return block;
}

// Frames until the window reports the logical size, or the last one seen.
HostBlock wait_for_size(int width, int height) {
  HostBlock block = next_host_frame();
  // At most 101 frames with a 10 ms sleep between them, about one second in all. The last block is
  // returned even when the size never matched, so callers assert on it themselves. The int sizes
  // are converted to float, and the comparison is exact.
  for (int i = 0; i < 100 && (block.f32[50] != width || block.f32[51] != height); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    block = next_host_frame();
  }
  return block;
}

std::string backend_name() {
  VexlorPerformanceMetricsV1 record{};
  // EXPECT rather than ASSERT, because this helper returns a value. If the call fails, the zeroed
  // record gives an empty name.
  EXPECT_EQ(gfx().latest_metrics(&record, sizeof record), 1);
  // strnlen stops at the end of the array, so a name that fills the array without a NUL is cut at
  // its last byte.
  return std::string(record.backend_name, strnlen(record.backend_name, sizeof record.backend_name));
}

TEST_F(WindowRuntime, OpensAWindowNotAnOffscreenSurface) {
  const std::string backend = backend_name();
  // rfind from position 0 returns 0 only when the string starts with the prefix.
  EXPECT_EQ(backend.rfind("sdl2:", 0), 0u) << backend;
  EXPECT_NE(backend, "sdl2:offscreen");
  const HostBlock block = wait_for_size(window_width, window_height);
  EXPECT_EQ(block.i32[15] & 1, 0) << "not headless";
  EXPECT_EQ(block.f32[50], window_width);
  EXPECT_EQ(block.f32[51], window_height);
  EXPECT_GT(block.i32[24], 0);
  EXPECT_GT(block.i32[22], 0) << "the screen's size";
  // Float word 48 must equal the pixel width in int word 24 divided by the logical width. A
  // 640-pixel canvas for the 320-wide window, for example, gives 2.
  EXPECT_EQ(block.f32[48], static_cast<float>(block.i32[24]) / window_width);
}

TEST_F(WindowRuntime, AFrameIsDrawnPresentedAndReadBack) {
  const std::string path =
      write_png("window_sprite.png", 40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0xFF0000FFu; });
  const int32_t sprite = gfx().load_sprite(path.c_str(), 40, 20);
  ASSERT_GT(sprite, 0);
  const HostBlock block = next_host_frame();
  // Taken before drawing, and used by at() to turn logical coordinates into pixel coordinates.
  const float scale = block.f32[48];
  // Green clear, a white rect over 10..60 by 10..40, and a blue bar across y 100..120 that the
  // clip keeps only from x 100 on. The sprite's pivot is its position plus its origin: 200 + 20
  // and 150 + 10.
  TestFrame()
      .clear_to(0, 1, 0)
      .rect(10, 10, 50, 30, 1, 1, 1)
      .push_clip(100, 0, 220, 240)
      .rect(0, 100, 320, 20, 0, 0, 1)
      .pop_clip()
      .sprite({.image = sprite,
               .x = 200,
               .y = 150,
               .width = 40,
               .height = 20,
               .origin_x = 20,
               .origin_y = 10,
               .rotation = 90})
      .submit();
  const std::string dump = (test_folder() / "window.png").string();
  ASSERT_EQ(gfx().dump_png(dump.c_str()), 1);
  const Picture picture = read_picture(dump);
  ASSERT_EQ(picture.width, block.i32[24]);
  // Truncates toward zero after scaling, so at a scale of 2 the point (30, 20) maps to pixel (60,
  // 40).
  const auto at = [&](float x, float y) { return std::pair{static_cast<int>(x * scale), static_cast<int>(y * scale)}; };
  const auto [rect_x, rect_y] = at(30, 20);
  EXPECT_TRUE(colour_near(picture, rect_x, rect_y, white, 0));
  // Inside the bar's rows but left of the clip's edge at x 100, so the green clear colour shows.
  const auto [clipped_x, clipped_y] = at(50, 110);
  EXPECT_TRUE(colour_near(picture, clipped_x, clipped_y, green, 0)) << "left of the clip";
  const auto [bar_x, bar_y] = at(150, 110);
  EXPECT_TRUE(colour_near(picture, bar_x, bar_y, blue, 0));
  // Turned a quarter clockwise about (220, 160): red above, blue below.
  const auto [top_x, top_y] = at(220, 150);
  const auto [bottom_x, bottom_y] = at(220, 170);
  EXPECT_TRUE(colour_near(picture, top_x, top_y, red, 40));
  EXPECT_TRUE(colour_near(picture, bottom_x, bottom_y, blue, 40));
  // Presenting again keeps working, and so does a second dump.
  TestFrame().clear_to(1, 0, 0).submit();
  ASSERT_EQ(gfx().dump_png(dump.c_str()), 1);
  EXPECT_TRUE(colour_near(read_picture(dump), 5, 5, red, 0));
}

TEST_F(WindowRuntime, TheGamesSizeRequestResizesTheWindow) {
  const HostBlock before = wait_for_size(window_width, window_height);
  // Asks for 400 by 300. The new size reaches the host block only on a later frame, so it is
  // polled for.
  gfx().apply_requests(1, 1, 400, 300);
  const HostBlock after = wait_for_size(400, 300);
  ASSERT_EQ(after.f32[50], 400.0f);
  ASSERT_EQ(after.f32[51], 300.0f);
  EXPECT_NE(after.i32[30], before.i32[30]) << "display generation";
  // The yellow rect covers 390..400 by 290..300, the bottom-right corner, so the last pixel is
  // yellow at any scale.
  TestFrame().clear_to(0, 0, 1).rect(390, 290, 10, 10, 1, 1, 0).submit();
  const std::string dump = (test_folder() / "resized.png").string();
  ASSERT_EQ(gfx().dump_png(dump.c_str()), 1);
  const Picture picture = read_picture(dump);
  EXPECT_EQ(picture.width, after.i32[24]);
  EXPECT_EQ(picture.height, after.i32[25]);
  EXPECT_TRUE(colour_near(picture, picture.width - 1, picture.height - 1, Rgba{255, 255, 0, 255}, 0));
}

// An ASSERT in a void helper returns only from the helper, and the test goes on. SDL2's
// SDL_PushEvent returns 1 when the event was queued.
void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

TEST_F(WindowRuntime, KeyboardMouseAndCloseEventsReachTheHostFrame) {
  // The window's first events (the X server's pointer entering it) go first.
  wait_for_size(window_width, window_height);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_D;
  push(key);
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_LEFT;
  press.button.x = 40;
  press.button.y = 50;
  push(press);
  const HostBlock pressed = next_host_frame();
  // Key state is read at word 32 plus the scancode. The injected-input test reads the same layout
  // for space.
  EXPECT_EQ(pressed.i32[32 + 7], 1) << "D is held";
  ASSERT_GE(pressed.i32[7], 1);
  EXPECT_EQ(pressed.i32[544], 1) << "the mouse is pointer 1";
  EXPECT_EQ(pressed.i32[545], 1);
  EXPECT_EQ(pressed.i32[546], 1);
  EXPECT_EQ(pressed.f32[0], 40.0f);
  EXPECT_EQ(pressed.f32[1], 50.0f);
  key.type = SDL_KEYUP;
  push(key);
  // A copy of the press, so the release has the same button and position.
  SDL_Event release = press;
  release.type = SDL_MOUSEBUTTONUP;
  push(release);
  const HostBlock released = next_host_frame();
  EXPECT_EQ(released.i32[32 + 7], 0);
  EXPECT_EQ(released.i32[547], 1) << "went up";
  EXPECT_EQ(released.i32[9], 0) << "no quit yet";
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  push(close);
  EXPECT_EQ(next_host_frame().i32[9], 1) << "closing the window asks to quit";
  // The quit word stays set on the frame after as well.
  EXPECT_EQ(next_host_frame().i32[9], 1) << "and the request stays";
}

TEST_F(WindowRuntime, InjectedInputWorksBesideTheWindow) {
  ASSERT_EQ(gfx().set_key(SDL_SCANCODE_SPACE, 1), 1);
  // The injected pointer's id, -5, shows in word 544, where the mouse read as 1.
  ASSERT_EQ(gfx().pointer(-5, 12, 34, 1), 1);
  const HostBlock block = next_host_frame();
  EXPECT_EQ(block.i32[32 + SDL_SCANCODE_SPACE], 1);
  EXPECT_EQ(block.i32[544], -5);
  EXPECT_EQ(block.i32[546], 1);
}

TEST_F(WindowRuntime, TheClipboardIsTheSystemsOne) {
  const std::string text = "seed 17731";
  // Passed as pointer and length, with no NUL terminator. SDL_GetClipboardText returns a copy that
  // must go back through SDL_free.
  ASSERT_EQ(gfx().clipboard_save(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())), 1);
  char* system_text = SDL_GetClipboardText();
  EXPECT_STREQ(system_text, text.c_str());
  SDL_free(system_text);
  ASSERT_EQ(SDL_SetClipboardText("from the system"), 0);
  std::array<uint8_t, 64> buffer{};
  const int32_t length = gfx().clipboard_load(buffer.data(), 64);
  // max with 0 keeps a negative return from forming a bad iterator range; it gives an empty string
  // instead.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::max(length, 0)), "from the system");
}

TEST_F(WindowRuntime, PlacementFocusAndMonitorDescribeTheWindow) {
  std::array<int32_t, 10> ints{};
  std::array<float, 2> floats{};
  ASSERT_EQ(gfx().window_placement(ints.data(), 10, floats.data(), 2), 1);
  EXPECT_EQ(ints[2], window_width);
  EXPECT_EQ(ints[3], window_height);
  EXPECT_GT(ints[6], 0) << "monitor width";
  EXPECT_GT(floats[0], 0.0f);
  std::array<int32_t, 4> bounds{};
  // The point one past ints[4] and ints[5] from the placement lies on a monitor. A point far
  // outside every screen returns 0.
  ASSERT_EQ(gfx().monitor_bounds(ints[4] + 1, ints[5] + 1, bounds.data(), 4, floats.data(), 2), 1);
  EXPECT_GT(bounds[2], 0);
  EXPECT_GT(floats[1], 0.0f);
  EXPECT_EQ(gfx().monitor_bounds(-100000, -100000, bounds.data(), 4, floats.data(), 2), 0);
  EXPECT_EQ(gfx().focus_window(), 1);
  EXPECT_EQ(gfx().focus_game_window(), 2);
}

TEST_F(WindowRuntime, OnlyWholeWebLinksGoToTheOpener) {
  // Each link is refused: two non-web schemes, one with a space, and one ending in a newline.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://example.org/a b", "http://x\n"})
    EXPECT_EQ(gfx().open_url(url), 0) << url;
}

TEST_F(WindowRuntime, RecordingIsRefusedWhileAWindowIsOpen) { EXPECT_EQ(gfx().set_recording_config(30, 64, 48), 0); }

}  // namespace
