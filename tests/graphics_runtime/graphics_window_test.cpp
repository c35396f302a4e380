// The graphics runtime in a real window: CTest runs each test under its own
// Xvfb server (tests/support/run_in_xvfb.sh). The window is opened, frames are
// drawn and presented and read back from the window's canvas, the window is
// resized through the game's request, and events pushed into SDL's queue reach
// the host frame like those of a real keyboard and mouse.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include <thread>

#include "graphics_runtime_fixture.hpp"
#include "virtual_controller.hpp"
#include "x11_window.hpp"

namespace {

constexpr int window_width = 320;
constexpr int window_height = 240;

class WindowRuntime : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no display: xvfb-run is missing, so the window test cannot run";
    // Clearing VEXLOR_HEADLESS makes the runtime open a real SDL window rather than an offscreen
    // surface, which every test in this fixture relies on; init_window must then report 1 or the
    // test stops here.
    unsetenv("VEXLOR_HEADLESS");
    ASSERT_EQ(gfx().init_window(window_width, window_height, "Quillfen window test"), 1);
  }
};

struct HostBlock {
  // Each HostBlock is zero-filled and sized for host_get_frame to write into. The tests read key
  // states at i32[32 + scancode], pointer fields at i32[544..547], and the logical size at f32[50]
  // and f32[51].
  std::vector<int32_t> i32 = std::vector<int32_t>(768);
  std::vector<float> f32 = std::vector<float>(64);
};

// Each call asks the runtime for one new host frame, so calling it also advances the runtime by a
// frame; that is why several tests call it just to step past a frame.
HostBlock next_host_frame() {
  HostBlock block;
  gfx().host_get_frame(block.i32.data(), block.f32.data());
  return block;
}

// Frames until the window reports the logical size, or the last one seen.
HostBlock wait_for_size(int width, int height) {
  HostBlock block = next_host_frame();
  // Tries at most 100 frames, 10 ms apart (about a second). If the size never matches, the last
  // block is returned so the caller's own EXPECTs report the mismatch.
  for (int i = 0; i < 100 && (block.f32[50] != width || block.f32[51] != height); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    block = next_host_frame();
  }
  return block;
}

std::string backend_name() {
  VexlorPerformanceMetricsV1 record{};
  // The runtime fills a VexlorPerformanceMetricsV1 record whose size is passed so it knows how
  // much it may write; 1 means it did.
  EXPECT_EQ(gfx().host_get_latest_performance_metrics_v1(&record, sizeof record), 1);
  // strnlen stops at the array's end, so a name that fills backend_name with no terminating zero
  // is still read within bounds.
  return std::string(record.backend_name, strnlen(record.backend_name, sizeof record.backend_name));
}

TEST_F(WindowRuntime, OpensAWindowNotAnOffscreenSurface) {
  const std::string backend = backend_name();
  // rfind with position 0 can only match at the start, so this checks that the backend name begins
  // with "sdl2:".
  EXPECT_EQ(backend.rfind("sdl2:", 0), 0u) << backend;
  EXPECT_NE(backend, "sdl2:offscreen");
  const HostBlock block = wait_for_size(window_width, window_height);
  EXPECT_EQ(block.i32[15] & 1, 0) << "not headless";
  EXPECT_EQ(block.f32[50], window_width);
  EXPECT_EQ(block.f32[51], window_height);
  EXPECT_GT(block.i32[24], 0);
  // i32[24] is the drawable width (the canvas width in pixels); i32[22] is checked only as a
  // positive screen size.
  EXPECT_GT(block.i32[22], 0) << "the screen's size";
  // f32[48] is the pixel scale, drawable width over logical width: a 640-pixel drawable in the
  // 320-wide window gives 2.0, and under Xvfb it gives 1.0.
  EXPECT_EQ(block.f32[48], static_cast<float>(block.i32[24]) / window_width);
}

TEST_F(WindowRuntime, AFrameIsDrawnPresentedAndReadBack) {
  // The sprite's left 20 columns get one colour and its right 20 another, so a rotation can be
  // read from which colour ends up on which side.
  const std::string path =
      write_png("window_sprite.png", 40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0xFF0000FFu; });
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 40, 20);
  ASSERT_GT(sprite, 0);
  const HostBlock block = next_host_frame();
  // The scale is read before drawing and assumed to stay the same until the dump, since no resize
  // happens in between.
  const float scale = block.f32[48];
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
  ASSERT_EQ(gfx().gfx_dump_png(dump.c_str()), 1);
  const Picture picture = read_picture(dump);
  // The dump holds the canvas at drawable resolution, so its width must equal i32[24], not the
  // logical 320.
  ASSERT_EQ(picture.width, block.i32[24]);
  // Turns a logical point into a canvas pixel by multiplying by the scale and truncating: at scale
  // 1, (30, 20) stays (30, 20); at scale 2 it becomes (60, 40).
  const auto at = [&](float x, float y) { return std::pair{static_cast<int>(x * scale), static_cast<int>(y * scale)}; };
  const auto [rect_x, rect_y] = at(30, 20);
  EXPECT_TRUE(colour_near(picture, rect_x, rect_y, white, 0));
  const auto [clipped_x, clipped_y] = at(50, 110);
  // The blue bar was drawn from x 0 but clipped to start at x 100, so at x 50 the green clear
  // colour must still show.
  EXPECT_TRUE(colour_near(picture, clipped_x, clipped_y, green, 0)) << "left of the clip";
  const auto [bar_x, bar_y] = at(150, 110);
  EXPECT_TRUE(colour_near(picture, bar_x, bar_y, blue, 0));
  // Turned a quarter clockwise about (220, 160): red above, blue below.
  const auto [top_x, top_y] = at(220, 150);
  const auto [bottom_x, bottom_y] = at(220, 170);
  // Tolerance 40 rather than 0 allows for filtering of the rotated sprite's pixels.
  EXPECT_TRUE(colour_near(picture, top_x, top_y, red, 40));
  EXPECT_TRUE(colour_near(picture, bottom_x, bottom_y, blue, 40));
  // Presenting again keeps working, and so does a second dump.
  TestFrame().clear_to(1, 0, 0).submit();
  ASSERT_EQ(gfx().gfx_dump_png(dump.c_str()), 1);
  // Reading pixel (5, 5) as red shows that the second dump overwrote the file with the new frame.
  EXPECT_TRUE(colour_near(read_picture(dump), 5, 5, red, 0));
}

TEST_F(WindowRuntime, AScheduledScreenshotWritesTheNextFramePresented) {
  const std::string path = (test_folder() / "screenshot.png").string();
  ASSERT_EQ(gfx().host_schedule_screenshot(path.c_str()), 1);
  TestFrame().clear_to(0, 0, 1).rect(0, 0, 20, 20, 1, 1, 0).submit();
  // The file must exist as soon as submit returns, so the scheduled screenshot is written while
  // that frame is presented, not later.
  ASSERT_TRUE(std::filesystem::exists(path));
  const Picture picture = read_picture(path);
  EXPECT_TRUE(colour_near(picture, 2, 2, Rgba{255, 255, 0, 255}, 0));
  EXPECT_TRUE(colour_near(picture, picture.width - 2, picture.height - 2, blue, 0));
}

// What the window shows after each change of its size: green in the top
// left corner, yellow in the bottom right, blue between.
void draw_corners(const HostBlock& block) {
  const float width = block.f32[50];
  const float height = block.f32[51];
  // The yellow square's position is taken from the block's current logical size, so it must be
  // recomputed after every resize to stay in the bottom-right corner.
  TestFrame().clear_to(0, 0, 1).rect(0, 0, 16, 16, 0, 1, 0).rect(width - 16, height - 16, 16, 16, 1, 1, 0).submit();
}

// Draws frames until the host block reports the size the X server gives the
// window, the way a game keeps drawing while the player resizes.
HostBlock draw_until_the_block_follows(unsigned long window) {
  HostBlock block = next_host_frame();
  for (int i = 0; i < 200; ++i) {
    const x11_window::Geometry now = x11_window::geometry(window);
    // All three must agree with the X server's geometry: logical width and height, and drawable
    // width. The last one means a scale of 1, with no stretching. Gives up after 200 frames, 10 ms
    // apart.
    if (block.f32[50] == now.width && block.f32[51] == now.height && block.i32[24] == now.width) break;
    draw_corners(block);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    block = next_host_frame();
  }
  return block;
}

uint32_t shot_at(const x11_window::Shot& shot, int x, int y) {
  // Row-major indexing into the shot's pixels; the operands are cast to size_t first so the
  // product is computed in size_t.
  return shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)];
}

struct ResizeStep {
  const char* what;
  std::function<void(unsigned long window)> change;
};

TEST_F(WindowRuntime, TheHostBlockTheCanvasAndTheWindowFollowEveryResizeWhileFramesAreDrawn) {
  // Looks the window up by the title passed to init_window in SetUp; 0 means it was not found.
  const unsigned long window = x11_window::find("Quillfen window test");
  ASSERT_NE(window, 0u);
  // Lets the initial size settle and draws once, so the first step starts from a frame that
  // matches the window.
  draw_corners(draw_until_the_block_follows(window));
  const HostBlock first = next_host_frame();
  // The order matters: fullscreen is followed by back from fullscreen, and the check after the
  // loop expects the window to end up not fullscreen.
  const ResizeStep steps[] = {
      {"the player makes it larger", [](unsigned long w) { x11_window::resize(w, 640, 480); }},
      {"the player makes it smaller", [](unsigned long w) { x11_window::resize(w, 300, 420); }},
      {"the game asks for a size", [](unsigned long) { gfx().host_bulk_apply_requests(7, 1, 500, 400); }},
      {"fullscreen", [](unsigned long) { ASSERT_EQ(gfx().window_set_fullscreen(1), 1); }},
      {"back from fullscreen", [](unsigned long) { ASSERT_EQ(gfx().window_set_fullscreen(0), 1); }},
  };
  // i32[30] is the display generation; each step below must change it, and the new value becomes
  // the baseline for the next step.
  int32_t generation = first.i32[30];
  for (const ResizeStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(window);
    // Gives the X server and window manager time to apply the change first. Otherwise
    // draw_until_the_block_follows could compare against the old geometry, find it matching and
    // return before the resize happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const HostBlock block = draw_until_the_block_follows(window);
    const x11_window::Geometry shown = x11_window::geometry(window);
    EXPECT_EQ(block.f32[50], shown.width);
    EXPECT_EQ(block.f32[51], shown.height);
    // Drawable and logical sizes both equal the window's, so nothing is scaled.
    EXPECT_EQ(block.i32[24], shown.width) << "drawable width";
    EXPECT_EQ(block.i32[25], shown.height) << "drawable height";
    EXPECT_NE(block.i32[30], generation) << "the display generation moves with the size";
    generation = block.i32[30];
    draw_corners(block);
    const std::string dump = (test_folder() / "resized.png").string();
    ASSERT_EQ(gfx().gfx_dump_png(dump.c_str()), 1);
    const Picture canvas = read_picture(dump);
    EXPECT_EQ(canvas.width, shown.width);
    EXPECT_EQ(canvas.height, shown.height);
    // The shot is read from the X server's copy of the window, independent of the runtime's canvas
    // dump checked just above.
    const x11_window::Shot shot = x11_window::shoot(window);
    ASSERT_EQ(shot.width, shown.width);
    ASSERT_EQ(shot.height, shown.height);
    EXPECT_EQ(shot_at(shot, 2, 2), 0xFF00FF00u) << "green in the top left corner of the window";
    EXPECT_EQ(shot_at(shot, shot.width - 3, shot.height - 3), 0xFFFFFF00u) << "yellow in the bottom right";
    EXPECT_EQ(shot_at(shot, shot.width / 2, shot.height / 2), 0xFF0000FFu) << "blue between";
    // Column 20 lies past the 16-pixel corner square; if an older, smaller frame were stretched to
    // the new size, the green would reach further.
    EXPECT_EQ(shot_at(shot, 20, 2), 0xFF0000FFu) << "the corner is 16 pixels wide, not stretched";
  }
  EXPECT_EQ(gfx().window_is_fullscreen(), 0);
}

// ASSERT in this helper only returns from push itself, so a failed push marks the test failed
// while the caller goes on.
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
  // SDL_SCANCODE_D is 7, so its held state sits at i32[32 + 7] in the key table.
  EXPECT_EQ(pressed.i32[32 + 7], 1) << "D is held";
  ASSERT_GE(pressed.i32[7], 1);
  // i32[544] holds the pointer id: the mouse reports 1, while the injected pointer in
  // InjectedInputWorksBesideTheWindow reports its own id of -5.
  EXPECT_EQ(pressed.i32[544], 1) << "the mouse is pointer 1";
  EXPECT_EQ(pressed.i32[545], 1);
  EXPECT_EQ(pressed.i32[546], 1);
  EXPECT_EQ(pressed.f32[0], 40.0f);
  EXPECT_EQ(pressed.f32[1], 50.0f);
  key.type = SDL_KEYUP;
  push(key);
  SDL_Event release = press;
  release.type = SDL_MOUSEBUTTONUP;
  push(release);
  const HostBlock released = next_host_frame();
  EXPECT_EQ(released.i32[32 + 7], 0);
  EXPECT_EQ(released.i32[547], 1) << "went up";
  // i32[9] is the quit request; it must stay 0 until the close event below, and once set it stays
  // set in later frames.
  EXPECT_EQ(released.i32[9], 0) << "no quit yet";
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  push(close);
  EXPECT_EQ(next_host_frame().i32[9], 1) << "closing the window asks to quit";
  EXPECT_EQ(next_host_frame().i32[9], 1) << "and the request stays";
}

TEST_F(WindowRuntime, AKeyPressedAndReleasedBetweenTwoFramesIsHeldInTheNextFrameOnly) {
  wait_for_size(window_width, window_height);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_R;
  push(key);
  key.type = SDL_KEYUP;
  push(key);
  // Injected keys go through the same per-frame tap handling as real SDL events.
  ASSERT_EQ(gfx().headless_set_key(SDL_SCANCODE_SPACE, 1), 1);
  ASSERT_EQ(gfx().headless_set_key(SDL_SCANCODE_SPACE, 0), 1);
  const HostBlock tapped = next_host_frame();
  // A key pressed and released between two frames is still reported as held in the next frame, so
  // the tap is not lost when both events are drained together.
  EXPECT_EQ(tapped.i32[32 + SDL_SCANCODE_R], 1) << "a key tapped between frames";
  EXPECT_EQ(tapped.i32[32 + SDL_SCANCODE_SPACE], 1) << "an injected tap";
  const HostBlock after = next_host_frame();
  // One frame later both taps are released.
  EXPECT_EQ(after.i32[32 + SDL_SCANCODE_R], 0);
  EXPECT_EQ(after.i32[32 + SDL_SCANCODE_SPACE], 0);
}

TEST_F(WindowRuntime, F11AndAltEnterSwitchFullscreenAndNeverReachTheGame) {
  wait_for_size(window_width, window_height);
  const auto key = [](SDL_Scancode code, Uint32 type, Uint16 mod) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = code;
    event.key.keysym.mod = mod;
    push(event);
  };
  key(SDL_SCANCODE_F11, SDL_KEYDOWN, KMOD_NONE);
  key(SDL_SCANCODE_F11, SDL_KEYUP, KMOD_NONE);
  const HostBlock after_f11 = next_host_frame();
  EXPECT_EQ(gfx().window_is_fullscreen(), 1);
  // F11 toggles fullscreen and is kept out of the game's key table, so its entry stays 0.
  EXPECT_EQ(after_f11.i32[32 + SDL_SCANCODE_F11], 0) << "F11 is the window's key";
  // Alt goes down in one frame, Enter in the next: still the chord.
  key(SDL_SCANCODE_LALT, SDL_KEYDOWN, KMOD_LALT);
  // A frame passes between Alt going down and Enter going down; the Enter event carries KMOD_LALT,
  // and it still counts as the chord.
  next_host_frame();
  key(SDL_SCANCODE_RETURN, SDL_KEYDOWN, KMOD_LALT);
  key(SDL_SCANCODE_LALT, SDL_KEYUP, KMOD_NONE);
  key(SDL_SCANCODE_RETURN, SDL_KEYUP, KMOD_NONE);
  const HostBlock after_chord = next_host_frame();
  // The chord toggled fullscreen back off.
  EXPECT_EQ(gfx().window_is_fullscreen(), 0);
  EXPECT_EQ(after_chord.i32[32 + SDL_SCANCODE_RETURN], 0) << "Enter with Alt never reaches the game";
  key(SDL_SCANCODE_RETURN, SDL_KEYDOWN, KMOD_NONE);
  // Without a modifier, Enter reaches the game as usual.
  EXPECT_EQ(next_host_frame().i32[32 + SDL_SCANCODE_RETURN], 1) << "Enter alone does";
  EXPECT_EQ(gfx().window_is_fullscreen(), 0);
}

// The keys of the host block that a controller may hold.
const std::vector<int> controller_keys = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE,
    SDL_SCANCODE_R,  SDL_SCANCODE_M,    SDL_SCANCODE_1,    SDL_SCANCODE_2,     SDL_SCANCODE_3,      SDL_SCANCODE_4};

// Returns the held keys in controller_keys order, which is why each expected vector below lists
// keys in that order.
std::vector<int> held_keys(const HostBlock& block) {
  std::vector<int> held;
  for (int key : controller_keys)
    if (block.i32[32 + key] != 0) held.push_back(key);
  return held;
}

TEST_F(WindowRuntime, AGameControllerHoldsTheKeysItsButtonsAndStickAreMappedTo) {
  wait_for_size(window_width, window_height);
  VirtualController pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  next_host_frame();
  struct Case {
    const char* what;
    std::function<void(bool)> hold;
    std::vector<int> keys;
  };
  // Each case's closure holds pad by reference; pad outlives cases because both live in this
  // test's scope.
  const auto button = [&pad](SDL_GameControllerButton b) { return [&pad, b](bool down) { pad.button(b, down); }; };
  const auto stick = [&pad](SDL_GameControllerAxis a, Sint16 v) {
    // A stick is released by returning its axis to 0.
    return [&pad, a, v](bool down) { pad.axis(a, down ? v : Sint16{0}); };
  };
  const Case cases[] = {
      {"d-pad up", button(SDL_CONTROLLER_BUTTON_DPAD_UP), {SDL_SCANCODE_UP}},
      {"d-pad down", button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), {SDL_SCANCODE_DOWN}},
      {"d-pad left", button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), {SDL_SCANCODE_LEFT}},
      {"d-pad right", button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), {SDL_SCANCODE_RIGHT}},
      {"A", button(SDL_CONTROLLER_BUTTON_A), {SDL_SCANCODE_RETURN}},
      {"Start", button(SDL_CONTROLLER_BUTTON_START), {SDL_SCANCODE_RETURN}},
      {"B", button(SDL_CONTROLLER_BUTTON_B), {SDL_SCANCODE_ESCAPE}},
      {"Back", button(SDL_CONTROLLER_BUTTON_BACK), {SDL_SCANCODE_ESCAPE}},
      {"X", button(SDL_CONTROLLER_BUTTON_X), {SDL_SCANCODE_R}},
      {"Y", button(SDL_CONTROLLER_BUTTON_Y), {SDL_SCANCODE_M}},
      {"left shoulder", button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), {SDL_SCANCODE_1}},
      {"right shoulder", button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), {SDL_SCANCODE_2}},
      {"left trigger", stick(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), {SDL_SCANCODE_3}},
      {"right trigger", stick(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), {SDL_SCANCODE_4}},
      {"stick left", stick(SDL_CONTROLLER_AXIS_LEFTX, -32768), {SDL_SCANCODE_LEFT}},
      {"stick right", stick(SDL_CONTROLLER_AXIS_LEFTX, 32767), {SDL_SCANCODE_RIGHT}},
      {"stick up", stick(SDL_CONTROLLER_AXIS_LEFTY, -32768), {SDL_SCANCODE_UP}},
      {"stick down", stick(SDL_CONTROLLER_AXIS_LEFTY, 32767), {SDL_SCANCODE_DOWN}},
      {"stick nudged, inside its dead zone", stick(SDL_CONTROLLER_AXIS_LEFTX, 9000), {}},
  };
  // Each case is checked held over two frames, so a press is not just a one-frame edge, then
  // checked released.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.hold(true);
    EXPECT_EQ(held_keys(next_host_frame()), c.keys);
    EXPECT_EQ(held_keys(next_host_frame()), c.keys) << "still held";
    c.hold(false);
    EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{});
  }
  // Pressed and released between two frames: held for one.
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  // Lets SDL read the pressed state before the release below, so the quick press becomes an event
  // that the next host frame must still report.
  SDL_JoystickUpdate();
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{SDL_SCANCODE_RETURN}) << "a quick press";
  EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{});
  // Unplugged while a button is down: the key goes up; a new controller works.
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{SDL_SCANCODE_LEFT});
  // The unplug happens while d-pad left is down; the next frame must show no key held rather than
  // a key stuck down.
  pad.unplug();
  EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{}) << "unplugged";
  VirtualController second;
  ASSERT_TRUE(second.attached());
  // One frame lets the runtime take up the new controller before its button is pressed.
  next_host_frame();
  second.button(SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(held_keys(next_host_frame()), std::vector<int>{SDL_SCANCODE_ESCAPE}) << "plugged in while running";
}

TEST_F(WindowRuntime, WhileMinimisedTheHostWaitsForTheWindowSystemInsteadOfDrawing) {
  wait_for_size(window_width, window_height);
  // When the window is not minimised the call returns 0 at once.
  EXPECT_EQ(gfx().window_wait_while_minimized(500), 0) << "not minimised: no wait";
  const unsigned long window = x11_window::find("Quillfen window test");
  ASSERT_NE(window, 0u);
  x11_window::minimize(window);
  // A busy machine may take seconds to pass the window manager's change on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool minimized = false;
  while (!minimized && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each attempt waits up to 100 ms and returns 1 once the runtime sees the window as minimised.
    minimized = gfx().window_wait_while_minimized(100) == 1;
  }
  ASSERT_TRUE(minimized);
  // i32[18] is the host block's minimised flag.
  EXPECT_EQ(next_host_frame().i32[18], 1) << "the host block says minimised";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(gfx().window_wait_while_minimized(300), 1);
  // 250 ms rather than 300 ms leaves slack for timer granularity while still showing the call
  // slept instead of returning early.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250)) << "it slept";
  x11_window::restore(window);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20))
    shown = gfx().window_wait_while_minimized(100) == 0;
  EXPECT_TRUE(shown);
}

TEST_F(WindowRuntime, InjectedInputWorksBesideTheWindow) {
  ASSERT_EQ(gfx().headless_set_key(SDL_SCANCODE_SPACE, 1), 1);
  // Injects pointer id -5 with its down flag set to 1; the block must report both next to the real
  // window's input.
  ASSERT_EQ(gfx().headless_pointer(-5, 12, 34, 1), 1);
  const HostBlock block = next_host_frame();
  EXPECT_EQ(block.i32[32 + SDL_SCANCODE_SPACE], 1);
  EXPECT_EQ(block.i32[544], -5);
  EXPECT_EQ(block.i32[546], 1);
}

TEST_F(WindowRuntime, TheClipboardIsTheSystemsOne) {
  const std::string text = "seed 17731";
  ASSERT_EQ(
      gfx().clipboard_save_ascii(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())), 1);
  char* system_text = SDL_GetClipboardText();
  EXPECT_STREQ(system_text, text.c_str());
  SDL_free(system_text);
  ASSERT_EQ(SDL_SetClipboardText("from the system"), 0);
  std::array<uint8_t, 64> buffer{};
  const int32_t length = gfx().clipboard_load_ascii(buffer.data(), 64);
  // std::max keeps a negative length from building a string out of a bad iterator range; the
  // system's text must come back in full.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::max(length, 0)), "from the system");
}

TEST_F(WindowRuntime, PlacementFocusAndMonitorDescribeTheWindow) {
  std::array<int32_t, 10> ints{};
  std::array<float, 2> floats{};
  // ints[2] and ints[3] are the window's size, and ints[6] the monitor width.
  ASSERT_EQ(gfx().host_get_window_placement(ints.data(), 10, floats.data(), 2), 1);
  EXPECT_EQ(ints[2], window_width);
  EXPECT_EQ(ints[3], window_height);
  EXPECT_GT(ints[6], 0) << "monitor width";
  EXPECT_GT(floats[0], 0.0f);
  std::array<int32_t, 4> bounds{};
  // A point one pixel past ints[4], ints[5] must find a monitor, while a point far off every
  // screen makes the call return 0.
  ASSERT_EQ(gfx().host_get_monitor_usable_bounds(ints[4] + 1, ints[5] + 1, bounds.data(), 4, floats.data(), 2), 1);
  EXPECT_GT(bounds[2], 0);
  EXPECT_GT(floats[1], 0.0f);
  EXPECT_EQ(gfx().host_get_monitor_usable_bounds(-100000, -100000, bounds.data(), 4, floats.data(), 2), 0);
  EXPECT_EQ(gfx().host_focus_window(), 1);
  EXPECT_EQ(gfx().host_focus_game_window(), 2);
}

TEST_F(WindowRuntime, OnlyWholeWebLinksGoToTheOpener) {
  // Each of these is refused with 0: a file scheme, a script scheme, a link containing a space,
  // and one ending in a newline.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://example.org/a b", "http://x\n"})
    EXPECT_EQ(gfx().open_external_url(url), 0) << url;
}

// set_recording_config returns 0 while a window is open.
TEST_F(WindowRuntime, RecordingIsRefusedWhileAWindowIsOpen) { EXPECT_EQ(gfx().set_recording_config(30, 64, 48), 0); }

// A frame drawn exactly as the one the window shows is not uploaded and
// presented again; a frame that differs is, and so is the same frame after
// the window system asks for the window to be drawn again.
TEST_F(WindowRuntime, AStillScreenIsShownOnceAndAChangedFrameAgain) {
  const auto presents = [] {
    uint32_t values[6] = {};
    EXPECT_EQ(gfx().test_get_render_submission_state(values, 6), 1);
    // values[5] of the render submission state counts presents; the tests compare it before and
    // after submits.
    return values[5];
  };
  // A host frame is taken before each submit, the way a game's loop runs.
  next_host_frame();
  TestFrame().clear_to(0, 0, 1).rect(10, 10, 50, 30, 1, 1, 1).submit();
  const uint32_t first = presents();
  for (int frame = 0; frame < 5; ++frame) {
    next_host_frame();
    TestFrame().clear_to(0, 0, 1).rect(10, 10, 50, 30, 1, 1, 1).submit();
  }
  // Five identical frames add no presents beyond the first.
  EXPECT_EQ(presents(), first) << "the same picture five more times";
  next_host_frame();
  TestFrame().clear_to(0, 0, 1).rect(11, 10, 50, 30, 1, 1, 1).submit();
  // Moving the rectangle by one unit is enough for the frame to count as changed.
  EXPECT_EQ(presents(), first + 1) << "a rectangle moved by one unit";
  SDL_Event exposed{};
  exposed.type = SDL_WINDOWEVENT;
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  push(exposed);
  next_host_frame();
  TestFrame().clear_to(0, 0, 1).rect(11, 10, 50, 30, 1, 1, 1).submit();
  // After an expose event, the identical frame is presented again.
  EXPECT_EQ(presents(), first + 2) << "the window was exposed";
}

// The same frame draws something else when a number in it stands for other
// pixels: a sprite whose file was reloaded, a text run that was replaced.
// Such a frame is drawn and shown again.
TEST_F(WindowRuntime, AnUnchangedFrameWhoseSpriteOrTextChangedIsShownAgain) {
  uint32_t values[6] = {};
  const auto presents = [&values] {
    EXPECT_EQ(gfx().test_get_render_submission_state(values, 6), 1);
    return values[5];
  };
  const std::string path = write_png("changing.png", 8, 8, [](int, int) { return 0xFFFF0000u; });
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 8, 8);
  ASSERT_GT(sprite, 0);
  const int32_t font = gfx().load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 16);
  ASSERT_GT(font, 0);
  const int32_t run = gfx().gfx_cache_text(font, "CHEESE");
  ASSERT_GT(run, 0);
  const auto submit = [&] {
    next_host_frame();
    TestFrame()
        .clear_to(0, 0, 0)
        .sprite({.image = sprite, .x = 10, .y = 10, .width = 8, .height = 8})
        .text_run(font, run, 40, 40, 1, 1, 1)
        .submit();
  };
  // The first submit presents the new picture and the second is identical, so still is taken once
  // the picture is on screen.
  submit();
  submit();
  const uint32_t still = presents();
  submit();
  EXPECT_EQ(presents(), still) << "nothing changed";

  write_png("changing.png", 8, 8, [](int, int) { return 0xFF0000FFu; });
  // The sprite id in the frame stays the same, but it now stands for different pixels after the
  // reload.
  EXPECT_EQ(gfx().gfx_notify_file_changed(path.c_str()), 1);
  submit();
  EXPECT_EQ(presents(), still + 1) << "the sprite's file was reloaded";

  // The run id stays the same but its text changes, so the unchanged frame must be drawn again.
  ASSERT_GT(gfx().gfx_replace_text(run, font, "BREAD"), 0);
  submit();
  EXPECT_EQ(presents(), still + 2) << "the run the frame names is gone";
  submit();
  // With nothing changed since, the count stays put.
  EXPECT_EQ(presents(), still + 2);
}

// The host's overlay is shown over the frame in the window, for its time,
// and is never part of the frame: the canvas (screenshots, dumps) holds
// the game's picture alone.
TEST_F(WindowRuntime, TheOverlayShowsOverTheFrameForItsTimeAndStaysOutOfTheCanvas) {
  constexpr uint32_t panel = 0xFF204060u;
  constexpr uint32_t edge = 0xFFFFD46Bu;
  const unsigned long window = x11_window::find("Quillfen window test");
  ASSERT_NE(window, 0u);
  uint32_t values[6] = {};
  const auto presents = [&values] {
    EXPECT_EQ(gfx().test_get_render_submission_state(values, 6), 1);
    return values[5];
  };
  const auto submit = [] {
    next_host_frame();
    TestFrame().clear_to(0, 0, 1).submit();
  };
  // Pixels of a colour in the window's top quarter, where the overlay goes.
  const auto shown_in_window = [window](uint32_t colour) {
    const x11_window::Shot shot = x11_window::shoot(window);
    int count = 0;
    for (int y = 0; y < shot.height / 4; ++y)
      for (int x = 0; x < shot.width; ++x) count += shot_at(shot, x, y) == colour ? 1 : 0;
    return count;
  };
  // Before window_overlay_style succeeds there is no font or colour to draw with, so saying
  // anything returns 0.
  EXPECT_EQ(gfx().window_overlay_say("muted", 0), 0) << "no look yet: nothing to show it with";
  EXPECT_EQ(gfx().window_overlay_style("no-such-font.ttf", 18, 0xFFFFFFFFu, panel, edge), 0);
  ASSERT_EQ(gfx().window_overlay_style("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 18, 0xFFFFFFFFu,
                                       panel, edge),
            1);
  // Text containing the byte 0xFF is refused with 0.
  EXPECT_EQ(gfx().window_overlay_say("bad \xFF text", 0), 0);
  submit();
  submit();
  const uint32_t still = presents();
  // Shown for 600 ms; the 700 ms sleep below outlasts it.
  EXPECT_EQ(gfx().window_overlay_say("muted", 600), 1);
  submit();
  EXPECT_EQ(presents(), still + 1) << "the same frame is shown again with the overlay";
  // Counted in the window's top quarter only: more than 100 panel pixels and more than 20 edge
  // pixels.
  EXPECT_GT(shown_in_window(panel), 100) << "the panel is shown";
  EXPECT_GT(shown_in_window(edge), 20) << "inside its edge";
  const std::string dump = (test_folder() / "overlay.png").string();
  ASSERT_EQ(gfx().gfx_dump_png(dump.c_str()), 1);
  const Picture canvas = read_picture(dump);
  // Every canvas pixel in that same top quarter is still the blue clear colour, so the overlay
  // never reaches the dump.
  for (int y = 0; y < canvas.height / 4; ++y)
    for (int x = 0; x < canvas.width; ++x) ASSERT_TRUE(colour_near(canvas, x, y, blue, 0));

  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  submit();
  EXPECT_EQ(presents(), still + 2) << "its time ran out: shown without it";
  EXPECT_EQ(shown_in_window(panel), 0);

  EXPECT_EQ(gfx().window_overlay_say("paused", 0), 1);
  // Presents the last frame again with the new overlay, without the game submitting, which adds
  // one to the count.
  EXPECT_EQ(gfx().window_show_again(), 1) << "shown without a new frame";
  EXPECT_EQ(presents(), still + 3);
  EXPECT_GT(shown_in_window(panel), 100);
  // Empty text returns 0 and clears the overlay, so the next frame shows no panel.
  EXPECT_EQ(gfx().window_overlay_say("", 0), 0) << "cleared";
  submit();
  EXPECT_EQ(shown_in_window(panel), 0);
}

}  // namespace
