// The graphics runtime library, loaded with dlopen like the module loads it,
// drawing offscreen (VEXLOR_HEADLESS=1): frames drawn and read back pixel by
// pixel, the host frame, sprites and their files, atlas pages, pictures of
// the last frame, the platform calls, metrics, and bad input of every kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "game_sprite_assets.hpp"
#include "graphics_runtime_fixture.hpp"
#include "vexlor_build_identity.h"

// Full stacks for LeakSanitizer (read only by sanitizer builds), so that a
// leak inside SDL_image can be told by name from one of the runtime's.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // The sanitizer reads this string at start-up; fast_unwind_on_malloc=0 has it record each
  // allocation's stack with the slower full unwinder, which reaches through frames the fast
  // unwinder can lose.
  return "fast_unwind_on_malloc=0";
}

namespace {

// Every HeadlessRuntime test opens a canvas of this size at density 1, so pixel (99, 79) is its
// last pixel and checks just past an edge can use fixed coordinates.
constexpr int frame_width = 100;
constexpr int frame_height = 80;

// Each test sets VEXLOR_HEADLESS and removes VEXLOR_HEADLESS_SCALE before init_window, so the
// canvas is offscreen at density 1. The scale variable must go because the process environment is
// shared and GraphicsClosed.TheScaleComesFromTheEnvironment sets it to 1.5 without removing it.
class HeadlessRuntime : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEXLOR_HEADLESS", "1", 1);
    unsetenv("VEXLOR_HEADLESS_SCALE");
    ASSERT_EQ(gfx().init_window(frame_width, frame_height, "headless test"), 1);
  }
};

// Room for one host frame: 768 int32 words and 64 floats. word and value go through at(), so an
// index past those sizes throws instead of reading beyond the buffers.
struct HostBlock {
  std::vector<int32_t> i32 = std::vector<int32_t>(768);
  std::vector<float> f32 = std::vector<float>(64);
  int32_t word(int index) const { return i32.at(static_cast<size_t>(index)); }
  float value(int index) const { return f32.at(static_cast<size_t>(index)); }
};

// Each call fetches a new host frame, and the tests below show that this advances the tick index
// in word 10 by one, so a test that reads two frames sees two ticks.
HostBlock next_host_frame() {
  HostBlock block;
  gfx().host_get_frame(block.i32.data(), block.f32.data());
  return block;
}

// Five counters, as the tests below use them: [0] frames drawn, [1] frames refused, [2] draw
// entries of the last frame, [3] sprites drawn and [4] texts drawn. The call returns 1 only when
// given room for five; with four it returns 0.
std::array<uint32_t, 5> submission_state() {
  std::array<uint32_t, 5> values{};
  EXPECT_EQ(gfx().test_get_render_submission_state(values.data(), 5), 1);
  return values;
}

// ---- identity --------------------------------------------------------------

TEST(GraphicsIdentity, MatchesTheModuleBuiltInTheSameTree) {
  // The runtime and the module of the same tree must agree: the ABI number, the release id and the
  // fingerprint macro compiled into this test. The length check holds the shared fingerprint
  // itself to 64 characters.
  EXPECT_EQ(gfx().graphics_runtime_abi_version(), 4);
  EXPECT_STREQ(gfx().graphics_release_id(), "nightly-20261002-379");
  EXPECT_STREQ(gfx().graphics_build_fingerprint(), VEXLOR_BUILD_FINGERPRINT);
  EXPECT_EQ(std::strlen(gfx().graphics_build_fingerprint()), 64u);
}

TEST(GraphicsIdentity, ExportsNothingButItsOwnFunctions) {
  // dlsym returns null for a name the library does not export, so these two runtime functions must
  // stay inside the library.
  EXPECT_EQ(dlsym(graphics_runtime_handle(), "vexlor_render_trace_native"), nullptr);
  EXPECT_EQ(dlsym(graphics_runtime_handle(), "vexlor_render_frame_validate"), nullptr);
}

// ---- rectangles, blending, order and clips ------------------------------------

TEST_F(HeadlessRuntime, ARectangleCoversExactlyItsPixels) {
  // The rectangle is x, y, width, height, then red, green, blue. At (10, 20) with size 30 x 15 it
  // covers columns 10 to 39 and rows 20 to 34; each black check sits one pixel past an edge, with
  // no tolerance.
  TestFrame().clear_to(0, 0, 0).rect(10, 20, 30, 15, 1, 0, 0).submit();
  const Picture picture = last_frame();
  ASSERT_EQ(picture.width, frame_width);
  ASSERT_EQ(picture.height, frame_height);
  EXPECT_TRUE(colour_near(picture, 10, 20, red, 0));
  EXPECT_TRUE(colour_near(picture, 39, 34, red, 0));
  EXPECT_TRUE(colour_near(picture, 9, 20, black, 0));
  EXPECT_TRUE(colour_near(picture, 40, 34, black, 0));
  EXPECT_TRUE(colour_near(picture, 10, 19, black, 0));
  EXPECT_TRUE(colour_near(picture, 10, 35, black, 0));
}

TEST_F(HeadlessRuntime, LogicalUnitsMapToThePixelsOfADenserCanvas) {
  // At density 2 the canvas is 200 x 160 pixels, so the logical rectangle (10, 20, 30, 15) becomes
  // pixels 20 to 79 across and 40 to 69 down; (80, 69) and (79, 70) are the first pixels past its
  // edges.
  ASSERT_EQ(gfx().headless_set_size(frame_width, frame_height, 2.0f), 1);
  TestFrame().rect(10, 20, 30, 15, 0, 1, 0).submit();
  const Picture picture = last_frame();
  ASSERT_EQ(picture.width, 2 * frame_width);
  EXPECT_TRUE(colour_near(picture, 20, 40, green, 0));
  EXPECT_TRUE(colour_near(picture, 79, 69, green, 0));
  EXPECT_TRUE(colour_near(picture, 80, 69, black, 0));
  EXPECT_TRUE(colour_near(picture, 79, 70, black, 0));
}

TEST_F(HeadlessRuntime, RectanglesThatShareAnEdgeLeaveNoGapAndDoNotOverlap) {
  // At 1.5 pixels a unit the shared edge 10.5 falls between pixels.
  ASSERT_EQ(gfx().headless_set_size(frame_width, frame_height, 1.5f), 1);
  // Both rectangles are red at half alpha: a pixel drawn by both would blend twice and come out
  // above 128, and a pixel drawn by neither would stay black, so one expected value of 128 across
  // 31 columns shows neither overlap nor gap.
  TestFrame().rect(0, 0, 10.5f, 10, 1, 0, 0, 0.5f).rect(10.5f, 0, 10, 10, 1, 0, 0, 0.5f).submit();
  const Picture picture = last_frame();
  // 0 to 15.75 and 15.75 to 30.75 pixels: columns 0 to 15 and 16 to 30.
  for (int x = 0; x < 31; ++x) EXPECT_TRUE(colour_near(picture, x, 5, Rgba{128, 0, 0, 255})) << "column " << x;
  EXPECT_TRUE(colour_near(picture, 31, 5, black, 0));
}

TEST_F(HeadlessRuntime, TranslucentRectanglesBlendInPaintersOrder) {
  // Traced: half white over the blue clear gives (128, 128, 255) at (10, 20); the opaque red from
  // x 25 hides everything under it; a quarter of green over red gives 255 x 0.75 = 191 red and 255
  // x 0.25 = 64 green at (28, 5); (90, 70) lies outside every rectangle.
  TestFrame()
      .clear_to(0, 0, 1)
      .rect(0, 0, 50, 50, 1, 1, 1, 0.5f)
      .rect(25, 0, 50, 50, 1, 0, 0, 1)
      .rect(25, 0, 10, 10, 0, 1, 0, 0.25f)
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 10, 20, Rgba{128, 128, 255, 255}));
  EXPECT_TRUE(colour_near(picture, 40, 20, red, 0));
  EXPECT_TRUE(colour_near(picture, 28, 5, Rgba{191, 64, 0, 255}));
  EXPECT_TRUE(colour_near(picture, 90, 70, blue, 0));
}

TEST_F(HeadlessRuntime, WithoutADrawListRecordsDrawLowerRectanglesFirst) {
  // The same two records are submitted twice with only the draw list removed, so the change from
  // red to green comes from the ordering rule alone: the list draws the lower rectangle last,
  // record order draws lower rectangles before upper ones.
  TestFrame listed;
  listed.rect(0, 0, 20, 20, 0, 1, 0).lower_rect(0, 0, 20, 20, 1, 0, 0);
  listed.submit();
  EXPECT_TRUE(colour_near(last_frame(), 5, 5, red, 0)) << "the draw list puts the lower rectangle last";
  listed.without_draw_list().submit();
  EXPECT_TRUE(colour_near(last_frame(), 5, 5, green, 0)) << "record order puts upper rectangles after lower ones";
}

TEST_F(HeadlessRuntime, ClipsNestAsIntersectionsUntilTheyArePopped) {
  // The outer clip covers pixels 10 to 49 and the inner one 30 to 69, so while both are pushed
  // only 30 to 49 on each axis is drawn; after the first pop the green half-alpha rectangle
  // reaches all of 10 to 49.
  TestFrame()
      .push_clip(10, 10, 40, 40)
      .push_clip(30, 30, 40, 40)
      .rect(0, 0, 100, 80, 1, 0, 0)
      .pop_clip()
      .rect(0, 0, 100, 80, 0, 1, 0, 0.5f)
      .pop_clip()
      .rect(90, 0, 10, 10, 0, 0, 1)
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 30, 30, Rgba{128, 128, 0, 255}));  // both clips: red, then green over it
  EXPECT_TRUE(colour_near(picture, 49, 49, Rgba{128, 128, 0, 255}));
  EXPECT_TRUE(colour_near(picture, 50, 49, black, 0));              // outside the outer clip
  EXPECT_TRUE(colour_near(picture, 20, 20, Rgba{0, 128, 0, 255}));  // the outer clip only: green
  EXPECT_TRUE(colour_near(picture, 9, 20, black, 0));
  EXPECT_TRUE(colour_near(picture, 95, 5, blue, 0));  // after the last pop, no clip
}

TEST_F(HeadlessRuntime, AClipWithNothingInsideHidesEverythingUntilItsPop) {
  // The two clips do not meet, so their intersection is empty and the full-canvas red rectangle
  // draws nowhere, not even at (65, 65), which lies inside the inner clip alone.
  TestFrame()
      .push_clip(10, 10, 40, 40)
      .push_clip(60, 60, 10, 10)
      .rect(0, 0, 100, 80, 1, 0, 0)
      .pop_clip()
      .pop_clip()
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 20, 20, black, 0));
  EXPECT_TRUE(colour_near(picture, 65, 65, black, 0));
}

// ---- sprites ---------------------------------------------------------------------

// 40 x 20: the left half red, the right half blue.
int32_t load_red_blue_sprite() {
  // Loaded at the size of its file, so each sprite pixel maps to one canvas pixel when drawn at 40
  // x 20 and density 1.
  const std::string path =
      write_png("red_blue.png", 40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0xFF0000FFu; });
  return gfx().gfx_load_sprite(path.c_str(), 40, 20);
}

TEST_F(HeadlessRuntime, ASpriteIsDrawnAtItsDestination) {
  // Drawn at its own size at (10, 30): red covers columns 10 to 29, blue 30 to 49, on rows 30 to
  // 49; the black checks sit one column past each side.
  const int32_t sprite = load_red_blue_sprite();
  ASSERT_GT(sprite, 0);
  TestFrame().sprite({.image = sprite, .x = 10, .y = 30, .width = 40, .height = 20}).submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 10, 30, red, 0));
  EXPECT_TRUE(colour_near(picture, 29, 49, red, 0));
  EXPECT_TRUE(colour_near(picture, 30, 30, blue, 0));
  EXPECT_TRUE(colour_near(picture, 49, 49, blue, 0));
  EXPECT_TRUE(colour_near(picture, 50, 40, black, 0));
  EXPECT_TRUE(colour_near(picture, 9, 40, black, 0));
}

// Each case gives, as offsets from the pivot, where the middles of the red and blue halves land
// after the turn; unturned they sit 10 units left and right of it.
struct RotationCase {
  float degrees;
  // Where the red half ends up, seen from the pivot (50, 40).
  int red_x;
  int red_y;
  int blue_x;
  int blue_y;
};

// Names a case by its angle in gtest's messages, so a failing quarter turn is told apart from the
// others.
std::ostream& operator<<(std::ostream& out, const RotationCase& c) { return out << c.degrees << " degrees"; }

class SpriteRotation : public HeadlessRuntime, public testing::WithParamInterface<RotationCase> {};

// The 40 x 20 sprite centred on (50, 40) turns clockwise about its centre.
TEST_P(SpriteRotation, TurnsClockwiseAboutThePivot) {
  // The top-left (30, 30) plus origin (20, 10) puts the sprite's centre and pivot at (50, 40).
  // Turning clockwise with y pointing down, the red middle at (-10, 0) goes to (0, -10) at 90
  // degrees, matching the second case; the tolerance of 40 allows for filtered edges.
  const RotationCase c = GetParam();
  const int32_t sprite = load_red_blue_sprite();
  ASSERT_GT(sprite, 0);
  TestFrame()
      .sprite({.image = sprite,
               .x = 30,
               .y = 30,
               .width = 40,
               .height = 20,
               .origin_x = 20,
               .origin_y = 10,
               .rotation = c.degrees})
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 50 + c.red_x, 40 + c.red_y, red, 40));
  EXPECT_TRUE(colour_near(picture, 50 + c.blue_x, 40 + c.blue_y, blue, 40));
  // The corners of the unturned sprite are empty unless it was turned back.
  if (c.degrees == 90.0f || c.degrees == -90.0f) {
    // Turned a quarter, the 40 x 20 sprite stands 20 wide and 40 tall about (50, 40), covering
    // columns 40 to 59 only, so (33, 40), inside its unturned span of 30 to 69, must now be black.
    EXPECT_TRUE(colour_near(picture, 33, 40, black, 0)) << "the sprite must have left its unturned place";
  }
}

// 450 is a whole turn plus 90 and -90 is the same as 270, so these two cases expect the angle to
// be taken modulo a full turn.
INSTANTIATE_TEST_SUITE_P(QuarterTurns, SpriteRotation,
                         testing::Values(RotationCase{0, -10, 0, 10, 0}, RotationCase{90, 0, -10, 0, 10},
                                         RotationCase{180, 10, 0, -10, 0}, RotationCase{270, 0, 10, 0, -10},
                                         RotationCase{-90, 0, 10, 0, -10}, RotationCase{450, 0, -10, 0, 10}));

// Scaled by 2 about the pivot (50, 40), the 40 x 20 sprite covers 80 x 40: columns 10 to 89 and
// rows 20 to 59. The negative x scale swaps the halves, putting blue at (12, 40) and red at (88,
// 40); (9, 40) and (50, 19) sit just outside.
TEST_F(HeadlessRuntime, ScaleGrowsAboutThePivotAndANegativeScaleMirrors) {
  const int32_t sprite = load_red_blue_sprite();
  ASSERT_GT(sprite, 0);
  // Centred on (50, 40), twice as large and mirrored left to right.
  TestFrame()
      .sprite({.image = sprite,
               .x = 30,
               .y = 30,
               .width = 40,
               .height = 20,
               .origin_x = 20,
               .origin_y = 10,
               .scale_x = -2,
               .scale_y = 2})
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 12, 40, blue, 0));
  EXPECT_TRUE(colour_near(picture, 88, 40, red, 0));
  EXPECT_TRUE(colour_near(picture, 60, 21, red, 0));
  EXPECT_TRUE(colour_near(picture, 40, 58, blue, 0));
  EXPECT_TRUE(colour_near(picture, 9, 40, black, 0));
  EXPECT_TRUE(colour_near(picture, 50, 19, black, 0));
}

TEST_F(HeadlessRuntime, ASourceRectangleDrawsThatPartOfTheImage) {
  // Quadrants of 10 x 10: red, green / blue, white.
  const std::string path = write_png("quadrants.png", 20, 20, [](int x, int y) {
    if (y < 10) return x < 10 ? 0xFFFF0000u : 0xFF00FF00u;
    return x < 10 ? 0xFF0000FFu : 0xFFFFFFFFu;
  });
  // Loaded at the file's own size, so source coordinates count the PNG's pixels and each quadrant
  // is 10 x 10 of them.
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 20, 20);
  ASSERT_GT(sprite, 0);
  // The first sprite takes the 10 x 10 source from (10, 0), the green quadrant (source_y defaults
  // to 0), stretched four times to 40 x 40. The second asks for 30 x 30 from (10, 10), which is
  // cut to the 10 x 10 white quadrant and stretched to 20 x 20.
  TestFrame()
      .sprite({.image = sprite,
               .x = 0,
               .y = 0,
               .width = 40,
               .height = 40,
               .source_x = 10,
               .source_width = 10,
               .source_height = 10})
      .sprite({.image = sprite,
               .x = 50,
               .y = 0,
               .width = 20,
               .height = 20,
               .source_x = 10,
               .source_y = 10,
               .source_width = 30,
               .source_height = 30})
      .submit();
  const Picture picture = last_frame();
  for (int at : {2, 20, 37}) EXPECT_TRUE(colour_near(picture, at, at, green, 8)) << "at " << at;
  // A source rectangle beyond the image is cut to the image: white only.
  EXPECT_TRUE(colour_near(picture, 52, 2, white, 8));
  EXPECT_TRUE(colour_near(picture, 67, 17, white, 8));
}

TEST_F(HeadlessRuntime, ThePackedColourTintsAndFadesASprite) {
  const std::string path = write_png("white.png", 8, 8, [](int, int) { return 0xFFFFFFFFu; });
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 8, 8);
  ASSERT_GT(sprite, 0);
  // The packed colour reads as red, green, blue, alpha from the high byte down: 0xFF008080 is
  // (255, 0, 128) at alpha 128, giving 128 red and 128 x 0.5 + 255 x 0.5 = 191 blue over the blue
  // clear; 0x00FF00FF is opaque green; 0xFFFFFF00 has alpha 0.
  TestFrame()
      .clear_to(0, 0, 1)
      .sprite({.image = sprite, .colour = 0xFF008080u, .x = 0, .y = 0, .width = 8, .height = 8})
      .sprite({.image = sprite, .colour = 0x00FF00FFu, .x = 10, .y = 0, .width = 8, .height = 8})
      .sprite({.image = sprite, .colour = 0xFFFFFF00u, .x = 20, .y = 0, .width = 8, .height = 8})
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 4, 4, Rgba{128, 0, 191, 255}));  // (255, 0, 128) at half over blue
  EXPECT_TRUE(colour_near(picture, 14, 4, green, 0));
  EXPECT_TRUE(colour_near(picture, 24, 4, blue, 0));  // alpha 0: nothing
}

TEST_F(HeadlessRuntime, ABatchClipLimitsItsSprites) {
  const int32_t sprite = load_red_blue_sprite();
  ASSERT_GT(sprite, 0);
  TestFrame frame;
  // clip_rect returns the index the sprite's clip field refers to. The clip ends at x 20, so of
  // the sprite's span 10 to 49 only the red columns 10 to 19 appear, and (25, 15), which would be
  // blue, stays black.
  const int32_t clip = frame.clip_rect(0, 0, 20, 80);
  frame.sprite({.image = sprite, .x = 10, .y = 10, .width = 40, .height = 20, .clip = clip}).submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 15, 15, red, 0));
  EXPECT_TRUE(colour_near(picture, 25, 15, black, 0));
}

// ---- texts ------------------------------------------------------------------------------

constexpr const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A box of pixels with right and bottom excluded, so a box from 10 to 92 holds columns 10 to 91.
struct PixelBox {
  int left, top, right, bottom;  // right and bottom excluded
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Converts a logical box to pixels, rounding left and top down and right and bottom up, plus one
// more pixel so antialiased edges spilling into the next pixel still count. Example: x 5, width
// 40.3 at scale 2 gives left 10 and right ceil(90.6) + 1 = 92.
PixelBox box_of(float x, float y, float width, float height, float scale) {
  return PixelBox{static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)),
                  static_cast<int>(std::ceil((x + width) * scale)) + 1,
                  static_cast<int>(std::ceil((y + height) * scale)) + 1};
}

// An inline text in red and a prepared run in green: each draws within its
// measured box, in its colour only, at every density.
TEST_F(HeadlessRuntime, TextsDrawInTheirColoursWithinTheirMeasuredBoxes) {
  // The test reads a fixed system font path; when the file cannot be read it stops here and the
  // message says how to install it.
  ASSERT_EQ(access(font_path, R_OK), 0) << font_path << " is missing (scripts/deps.sh installs fonts-dejavu-core)";
  // The density is changed before the font is loaded and the run is cached, so each pass measures
  // and draws at that density; the font is released at the end of each pass.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    ASSERT_EQ(gfx().headless_set_size(frame_width, frame_height, scale), 1);
    const int32_t font = gfx().load_font(font_path, 16);
    const int32_t run = gfx().gfx_cache_text(font, "MAZE");
    ASSERT_GT(run, 0);
    const float width = gfx().gfx_measure_text_cached(run);
    const float height = gfx().gfx_measure_text_cached_height(run);
    TestFrame().text(font, "MAZE", 5, 5, 1, 0, 0).text_run(font, run, 5, 40, 0, 1, 0).submit();
    const Picture picture = last_frame();
    const PixelBox inline_box = box_of(5, 5, width, height, scale);
    const PixelBox run_box = box_of(5, 40, width, height, scale);
    int inline_pixels = 0;
    int run_pixels = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const Rgba c = picture.at(x, y);
        // Black pixels are skipped. Any other pixel must be pure red inside the inline text's box
        // or pure green inside the run's box; a pixel that fits neither is reported as stray.
        if (c.red == 0 && c.green == 0 && c.blue == 0) continue;
        if (inline_box.contains(x, y) && c.green == 0 && c.blue == 0)
          ++inline_pixels;
        else if (run_box.contains(x, y) && c.red == 0 && c.blue == 0)
          ++run_pixels;
        else
          ADD_FAILURE() << "stray pixel (" << x << ", " << y << ") " << c;
      }
    }
    // The lit pixels grow with the square of the density, so the floor is 40 at scale 1 and 160 at
    // scale 2.
    EXPECT_GT(inline_pixels, 40 * scale * scale);
    EXPECT_GT(run_pixels, 40 * scale * scale);
    gfx().gfx_release_font(font);
  }
}

TEST_F(HeadlessRuntime, TextsThatCannotBeDrawnAreSkipped) {
  // None of the five texts can be drawn: an empty string, the unknown font 999, the unknown run
  // 4242, a position far beyond the canvas and a NaN position. The frame is still drawn, shown by
  // the rectangle after them, and the text counter stays at 0.
  const int32_t font = gfx().load_font(font_path, 16);
  ASSERT_GT(font, 0);
  TestFrame()
      .text(font, "", 5, 5, 1, 1, 1)
      .text(999, "unknown font", 5, 20, 1, 1, 1)
      .text_run(font, 4242, 5, 40, 1, 1, 1)
      .text(font, "far away", 1e9f, 5, 1, 1, 1)
      .text(font, "no position", NAN, 5, 1, 1, 1)
      .rect(90, 70, 5, 5, 1, 0, 0)
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 92, 72, red, 0));
  EXPECT_EQ(submission_state()[4], 0u) << "no text was drawn";
  gfx().gfx_release_font(font);
}

// ---- loading sprites ---------------------------------------------------------------

// 10 x 20 units: the left half red, the right half blue.
const char* const red_blue_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20' viewBox='0 0 10 20'>"
    "<rect width='5' height='20' fill='#ff0000'/><rect x='5' width='5' height='20' fill='#0000ff'/></svg>";

TEST_F(HeadlessRuntime, AnSvgIsRasterisedAtTheRequestedSize) {
  // The document is 10 x 20, a ratio of 1 to 2. The tall request keeps that ratio; the square one
  // does not, yet its red and blue reach the corners (52, 38) and (87, 2) of its 40 x 40
  // destination at 50 to 89.
  const std::string path = write_text_file("red_blue.svg", red_blue_svg);
  // The same aspect ratio, and a different one: both come out at the size asked for.
  const int32_t tall = gfx().gfx_load_sprite(path.c_str(), 30, 60);
  const int32_t square = gfx().gfx_load_sprite(path.c_str(), 40, 40);
  ASSERT_GT(tall, 0);
  ASSERT_GT(square, 0);
  TestFrame()
      .sprite({.image = tall, .x = 0, .y = 0, .width = 30, .height = 60})
      .sprite({.image = square, .x = 50, .y = 0, .width = 40, .height = 40})
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 2, 58, red, 8));
  EXPECT_TRUE(colour_near(picture, 27, 2, blue, 8));
  EXPECT_TRUE(colour_near(picture, 30, 30, black, 0));
  EXPECT_TRUE(colour_near(picture, 52, 38, red, 8));
  EXPECT_TRUE(colour_near(picture, 87, 2, blue, 8));
  EXPECT_TRUE(colour_near(picture, 90, 20, black, 0));
}

TEST_F(HeadlessRuntime, APngOfAnotherSizeIsScaledToTheRequest) {
  // The 4 x 2 file is stretched ten times: its two red columns become columns 0 to 19 and the blue
  // ones 20 to 39; the tolerance of 8 allows for filtering.
  const std::string path = write_png("small.png", 4, 2, [](int x, int) { return x < 2 ? 0xFFFF0000u : 0xFF0000FFu; });
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 40, 20);
  ASSERT_GT(sprite, 0);
  TestFrame().sprite({.image = sprite, .x = 0, .y = 0, .width = 40, .height = 20}).submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 3, 10, red, 8));
  EXPECT_TRUE(colour_near(picture, 36, 10, blue, 8));
}

// Every sprite the game loads, at its load size, from the built assets beside
// the library (the default asset root).
TEST_F(HeadlessRuntime, TheGamesAssetsLoadFromBesideTheLibrary) {
  // Each asset from the shared list is loaded at its own width and height and drawn stretched over
  // the whole canvas. The mask 0xFFFFFF drops the alpha byte, so any pixel with a non-zero colour
  // counts as drawn.
  for (const GameSpriteAsset& asset : game_sprite_assets) {
    const int32_t sprite = gfx().gfx_load_sprite(asset.path, asset.width, asset.height);
    ASSERT_GT(sprite, 0) << asset.path;
    // Drawn at its size, the sprite leaves some pixel of the canvas changed.
    TestFrame().sprite({.image = sprite, .x = 0, .y = 0, .width = 100, .height = 80}).submit();
    const Picture picture = last_frame();
    const bool drawn =
        std::any_of(picture.argb.begin(), picture.argb.end(), [](uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
    EXPECT_TRUE(drawn) << asset.path;
  }
}

TEST_F(HeadlessRuntime, RelativePathsAreReadFromTheAssetRoot) {
  // write_png puts the file in the test folder, so the relative name is not found under the
  // default root beside the library and the load returns 0. Once the root is the test folder the
  // same name loads; a folder that does not exist and a null root are refused with 0.
  write_png("rooted.png", 4, 4, [](int, int) { return 0xFF00FF00u; });
  EXPECT_EQ(gfx().gfx_load_sprite("rooted.png", 4, 4), 0) << "not under the library's folder";
  ASSERT_EQ(gfx().set_asset_root(test_folder().c_str()), 1);
  EXPECT_GT(gfx().gfx_load_sprite("rooted.png", 4, 4), 0);
  EXPECT_EQ(gfx().set_asset_root((test_folder() / "missing").c_str()), 0);
  EXPECT_EQ(gfx().set_asset_root(nullptr), 0);
}

struct BadSprite {
  const char* name;
  std::optional<std::string> content;  // written to a file of this name; nothing: no file
  int32_t width;
  int32_t height;
  const char* message;  // what standard error says, after the file's name
};

std::ostream& operator<<(std::ostream& out, const BadSprite& c) {
  return out << c.name << " at " << c.width << " x " << c.height;
}

class BadSpriteLoad : public HeadlessRuntime, public testing::WithParamInterface<BadSprite> {};

// Refused with 0 by both the loading call and an asset task, without
// allocating what the file claims, and standard error says why; also when
// it was asked to be decoded ahead, which refuses only what a load refuses
// before reading the file.
TEST_P(BadSpriteLoad, IsRefusedWithZeroAndTheReason) {
  // With content, the file is written under its name; without, the path names a file in the test
  // folder that nobody writes, giving the missing-file case.
  const BadSprite c = GetParam();
  const std::string path = c.content ? write_text_file(c.name, *c.content) : (test_folder() / c.name).string();
  // The same limits the refusals below give, 1 to 8192 pixels a side: decode-ahead refuses only a
  // size outside them and accepts a missing or corrupt file, since it does not read the file at
  // the time of the call.
  const bool size_allowed = c.width >= 1 && c.height >= 1 && c.width <= 8192 && c.height <= 8192;
  EXPECT_EQ(gfx().sprite_decode_ahead(path.c_str(), c.width, c.height), size_allowed ? 1 : 0);
  gfx().headless_set_reproducible_asset_tasks(1);  // a poll waits for the task's job
  // Standard error is captured around both the direct load and the task, so the expected reason
  // may come from either. A task of 0 was refused at the request and has nothing to poll.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx().gfx_load_sprite(path.c_str(), c.width, c.height), 0);
  const int32_t task = gfx().asset_request_sprite(path.c_str(), c.width, c.height);
  if (task != 0) {
    EXPECT_EQ(gfx().asset_task_poll(task), VEXLOR_ASSET_TASK_FAILED);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  // The reproducible mode is switched back off once the capture is over.
  gfx().headless_set_reproducible_asset_tasks(0);
  EXPECT_NE(said.find(c.message), std::string::npos) << said;
}

// The PNG signature and an IHDR chunk header, then width and height written most significant byte
// first, then 20 zero bytes: enough header for the size to be read, with no image data behind it.
std::string png_claiming(uint32_t width, uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift & 0xFF);
  return bytes + std::string(20, '\0');
}

// An SVG whose width and height attributes are the given strings, filled by a red rectangle, so
// only the document's stated size varies.
std::string svg_of_size(const char* width, const char* height) {
  return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='") + width + "' height='" + height +
         "'><rect width='100%' height='100%' fill='red'/></svg>";
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, BadSpriteLoad,
    testing::Values(
        BadSprite{"missing.png", std::nullopt, 16, 16, "missing.png: No such file or directory"},
        BadSprite{"corrupt.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a png", 16, 16,
                  "cannot decode sprite"},
        BadSprite{"huge.png", png_claiming(100000, 100000), 16, 16,
                  "huge.png: the PNG header gives a size of 100000 x 100000 (1 to 16384 pixels a side"},
        BadSprite{"many_pixels.png", png_claiming(16384, 16384), 16, 16, "16384 x 16384 (1 to 16384 pixels a side, at most 67108864 pixels)"},
        BadSprite{"notes.txt", "plain words, not an image", 16, 16, "notes.txt: neither PNG nor SVG"},
        BadSprite{"empty.svg", std::string(), 16, 16, "empty.svg: the file is empty"},
        BadSprite{"broken.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10'", 16, 16, "broken.svg: "},
        BadSprite{"needle.svg", svg_of_size("1", "100000"), 64, 64,
                  "needle.svg: the SVG's proportions (1 x 64 at 64 x 64) are too far from the requested size"},
        BadSprite{"ribbon.svg", svg_of_size("100000", "3"), 8192, 8192, "are too far from the requested size"},
        BadSprite{"zero_width.svg", red_blue_svg, 0, 16, "at 0 x 16 (1 to 8192 pixels a side)"},
        BadSprite{"negative.svg", red_blue_svg, 16, -4, "at 16 x -4"},
        BadSprite{"too_large.svg", red_blue_svg, 9000, 16, "at 9000 x 16"}),
    [](const testing::TestParamInfo<BadSprite>& info) {
      // gtest test names may hold only letters, digits and underscores, so each dot in the file
      // name becomes an underscore.
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

// A document far from square still loads when its cover stays in bounds.
TEST_F(HeadlessRuntime, ALongSvgWithinTheLimitsLoadsAtTheRequestedSize) {
  // A ratio of 10 to 1, far from the square request yet within the limits that refuse needle.svg's
  // 1 to 100000, so the sprite loads and is described at the requested 64 x 64.
  const std::string path = write_text_file("banner.svg", svg_of_size("1000", "100"));
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 64, 64);
  EXPECT_GT(sprite, 0);
  VexlorSpriteDescriptionV1 described{};
  ASSERT_EQ(gfx().sprite_describe(sprite, &described, nullptr, 0), 1);
  EXPECT_EQ(described.width, 64);
  EXPECT_EQ(described.height, 64);
}

TEST_F(HeadlessRuntime, TheOverlayAndShowingAgainNeedAWindow) {
  // Setting the overlay's style succeeds without a window, but showing a message or showing the
  // window again needs one and returns 0 headless.
  ASSERT_EQ(gfx().window_overlay_style("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 18, 0xFFFFFFFFu,
                                       0xFF000000u, 0xFF000000u),
            1);
  EXPECT_EQ(gfx().window_overlay_say("muted", 1000), 0);
  EXPECT_EQ(gfx().window_show_again(), 0);
}

TEST_F(HeadlessRuntime, NoPathAndUnknownHandlesAreHarmless) {
  // A null or empty path is refused with 0; releasing, polling and change notices for unknown
  // handles or a null path return 0 or do nothing.
  EXPECT_EQ(gfx().gfx_load_sprite(nullptr, 16, 16), 0);
  EXPECT_EQ(gfx().gfx_load_sprite("", 16, 16), 0);
  gfx().gfx_release_sprite(12345);
  EXPECT_EQ(gfx().gfx_poll_reload(12345), 0);
  EXPECT_EQ(gfx().gfx_notify_file_changed(nullptr), 0);
  // A frame that names a sprite nobody loaded draws the rest of itself.
  TestFrame().sprite({.image = 777, .x = 0, .y = 0, .width = 10, .height = 10}).rect(20, 0, 10, 10, 1, 0, 0).submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 5, 5, black, 0));
  EXPECT_TRUE(colour_near(picture, 25, 5, red, 0));
  EXPECT_EQ(submission_state()[3], 0u) << "no sprite was drawn";
}

TEST_F(HeadlessRuntime, AReleasedSpriteIsNoLongerDrawn) {
  const int32_t sprite = load_red_blue_sprite();
  ASSERT_GT(sprite, 0);
  // The second release names a sprite already gone and must have no effect the frame can show; the
  // released handle then draws nothing and the canvas stays black.
  gfx().gfx_release_sprite(sprite);
  gfx().gfx_release_sprite(sprite);
  TestFrame().sprite({.image = sprite, .x = 0, .y = 0, .width = 40, .height = 20}).submit();
  EXPECT_TRUE(colour_near(last_frame(), 5, 5, black, 0));
}

// ---- reloading changed files ----------------------------------------------------------

void write_solid_png(const std::string& name, uint32_t colour, int seconds_later) {
  // times[0] is the access time, left as it is by UTIME_OMIT; times[1] sets the modification time
  // seconds_later ahead of now, so 0, 10 and 20 give three distinct times.
  const std::string path = write_png(name, 8, 8, [colour](int, int) { return colour; });
  // A clearly later modification time, whatever the file system's clock.
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + seconds_later, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Draws the sprite at its own 8 x 8 size in the top-left corner and reads its middle pixel (4, 4).
Rgba colour_of_sprite(int32_t sprite) {
  TestFrame().sprite({.image = sprite, .x = 0, .y = 0, .width = 8, .height = 8}).submit();
  return last_frame().at(4, 4);
}

TEST_F(HeadlessRuntime, PollingReloadsASpriteWhoseFileChanged) {
  write_solid_png("reloaded.png", 0xFFFF0000u, 0);
  const std::string path = (test_folder() / "reloaded.png").string();
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 8, 8);
  ASSERT_GT(sprite, 0);
  // The poll reports 1 only once for each change of the file: 0 before the change, 1 for it, then
  // 0 again, and the pixels are then the new blue.
  EXPECT_EQ(gfx().gfx_poll_reload(sprite), 0);
  write_solid_png("reloaded.png", 0xFF0000FFu, 10);
  EXPECT_EQ(gfx().gfx_poll_reload(sprite), 1);
  EXPECT_EQ(gfx().gfx_poll_reload(sprite), 0);
  EXPECT_EQ(colour_of_sprite(sprite).blue, 255);
  // A broken file keeps the old pixels.
  write_text_file("reloaded.png", "garbage");
  // The modification time moves 20 seconds ahead so the poll sees a change; the file can no longer
  // be decoded, so the poll reports 0 and the sprite keeps the blue of its last good load.
  const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 20, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(gfx().gfx_poll_reload(sprite), 0);
  EXPECT_EQ(colour_of_sprite(sprite).blue, 255);
}

TEST_F(HeadlessRuntime, AChangeNoticeReloadsEverySpriteOfTheFile) {
  write_solid_png("noticed.png", 0xFFFF0000u, 0);
  const std::string path = (test_folder() / "noticed.png").string();
  const int32_t first = gfx().gfx_load_sprite(path.c_str(), 8, 8);
  const int32_t second = gfx().gfx_load_sprite(path.c_str(), 8, 8);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  write_solid_png("noticed.png", 0xFF00FF00u, 10);
  // The notice names the file through an extra "." folder and still finds both sprites of that
  // file: 2 is the number reloaded. A notice for a file no sprite was loaded from returns 0.
  EXPECT_EQ(gfx().gfx_notify_file_changed((test_folder() / "." / "noticed.png").c_str()), 2);
  EXPECT_EQ(colour_of_sprite(second).green, 255);
  EXPECT_EQ(gfx().gfx_poll_reload(first), 1) << "the poll reports a reload made by a notice, once";
  EXPECT_EQ(gfx().gfx_poll_reload(first), 0);
  EXPECT_EQ(gfx().gfx_notify_file_changed((test_folder() / "other.png").c_str()), 0);
}

// ---- atlas pages ----------------------------------------------------------------------

uint64_t atlas_pages() {
  // The metrics record carries the number of atlas pages in use; the helper fails the test if the
  // record cannot be read.
  VexlorPerformanceMetricsV1 record{};
  EXPECT_EQ(gfx().host_get_latest_performance_metrics_v1(&record, sizeof record), 1);
  return record.atlas_pages;
}

// A white square of the given side, loaded at its file size; squares of one side share a file name
// and rewrite the same file.
int32_t load_square(int side) {
  const std::string name = "square_" + std::to_string(side) + ".png";
  const std::string path = write_png(name, side, side, [](int, int) { return 0xFFFFFFFFu; });
  return gfx().gfx_load_sprite(path.c_str(), side, side);
}

TEST_F(HeadlessRuntime, SpritesShareAPageUntilItIsFull) {
  // With padding each 120 square takes 124, so two rows of two fill a 256 page; the fifth square
  // opens a second page, and releasing all five leaves no page.
  ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(256), 1);
  // 120 + 2 x 2 padding = 124: two rows of two fill a page of 256.
  std::vector<int32_t> sprites;
  for (int i = 0; i < 4; ++i) sprites.push_back(load_square(120));
  EXPECT_EQ(atlas_pages(), 1u);
  sprites.push_back(load_square(120));
  EXPECT_EQ(atlas_pages(), 2u);
  // Emptied pages are given back.
  for (int32_t sprite : sprites) gfx().gfx_release_sprite(sprite);
  EXPECT_EQ(atlas_pages(), 0u);
}

TEST_F(HeadlessRuntime, ThePolicyBeforeALoadChoosesThePageGroup) {
  // The first square goes on a default page. The policy puts the second on a page of its own
  // group, making 2; the third, loaded with no policy, returns to the default page, so the count
  // stays 2.
  ASSERT_GT(load_square(16), 0);
  gfx().gfx_set_next_sprite_atlas_policy_v3(1, 0xABCDEFu, 3, 7, 0, 0);
  ASSERT_GT(load_square(16), 0);
  EXPECT_EQ(atlas_pages(), 2u);
  // The policy held for that one load only.
  ASSERT_GT(load_square(16), 0);
  EXPECT_EQ(atlas_pages(), 2u);
}

VexlorSpriteDescriptionV1 described(int32_t sprite) {
  VexlorSpriteDescriptionV1 description{};
  EXPECT_EQ(gfx().sprite_describe(sprite, &description, nullptr, 0), 1) << sprite;
  return description;
}

// A policy's asked page size (its last two arguments), the side of the square loaded with it, and
// the page size the test expects it to get.
struct GroupPageCase {
  const char* name;
  uint32_t asked_width;  // group_param_a
  uint32_t asked_height;
  int sprite_side;
  uint32_t page_width;
  uint32_t page_height;
};

TEST_F(HeadlessRuntime, AGroupsNewPagesTakeTheSizeItsPolicyAsksWhenTheSpriteFits) {
  ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(1024), 1);
  // Only the first case is honoured; each other case falls back to the configured page size of
  // 1024: nothing asked, a size below the smallest page, one beyond the configured size, and a 128
  // page that cannot hold a 200 square.
  const GroupPageCase cases[] = {
      {"asked", 256, 192, 40, 256, 192},
      {"nothing asked", 0, 0, 40, 1024, 1024},
      {"below the smallest page", 64, 64, 40, 1024, 1024},
      {"beyond the page size", 2048, 2048, 40, 1024, 1024},
      {"too small for the sprite", 128, 128, 200, 1024, 1024},
  };
  // The group number is raised before each case, so every case opens a new page whose size comes
  // only from its own policy.
  uint64_t group = 100;
  for (const GroupPageCase& c : cases) {
    gfx().gfx_set_next_sprite_atlas_policy_v3(1, ++group, 2, 0, c.asked_width, c.asked_height);
    const int32_t sprite = load_square(c.sprite_side);
    const VexlorSpriteDescriptionV1 description = described(sprite);
    EXPECT_EQ(description.group_id, group) << c.name;
    EXPECT_EQ(description.page_flags, VEXLOR_ATLAS_PAGE_REARRANGEABLE) << c.name;
    const AtlasSnapshot snapshot = atlas_snapshot();
    const NativeAtlasPageV1& page = snapshot.page(description.page_index);
    EXPECT_EQ(page.width, c.page_width) << c.name;
    EXPECT_EQ(page.height, c.page_height) << c.name;
    // Releasing the sprite after each case leaves its group's page empty before the next case
    // opens another.
    gfx().gfx_release_sprite(sprite);
  }
}

// Each sprite loaded again while the one it replaces is still held, round
// after round, as the game loads its art for every level: the page makes
// room from what was released instead of opening another.
TEST_F(HeadlessRuntime, SpritesReplacedOneByOneStayOnTheirGroupsPage) {
  ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(256), 1);
  // 120 + 2 x 2 padding = 124: a page of 256 holds four; three are held.
  std::vector<int32_t> held(3, 0);
  const uint64_t pages_before = atlas_pages();
  for (int round = 0; round < 5; ++round) {
    for (int32_t& sprite : held) {
      gfx().gfx_set_next_sprite_atlas_policy_v3(1, 42, 3, 0, 0, 0);
      const int32_t replacement = load_square(120);
      ASSERT_GT(replacement, 0);
      if (sprite != 0) gfx().gfx_release_sprite(sprite);
      sprite = replacement;
    }
  }
  // pages_before is read before the loop, so exactly one page was added for group 42 over all
  // fifteen loads.
  EXPECT_EQ(atlas_pages(), pages_before + 1);
  const uint32_t page = described(held[0]).page_index;
  for (const int32_t sprite : held) EXPECT_EQ(described(sprite).page_index, page);
  // Moved, they still draw their own pixels.
  TestFrame().sprite({.image = held[2], .x = 0, .y = 0, .width = 50, .height = 50}).submit();
  EXPECT_TRUE(colour_near(last_frame(), 25, 25, white, 0));
  for (const int32_t sprite : held) gfx().gfx_release_sprite(sprite);
}

VexlorLiveResourcesV1 live_resources() {
  VexlorLiveResourcesV1 live{};
  EXPECT_EQ(gfx().live_resources(&live), 1);
  return live;
}

// What the runtime holds goes up with every load and back down with every
// release: a long run's counts stay flat only when the game releases.
TEST_F(HeadlessRuntime, LiveResourcesCountWhatIsHeldUntilItIsReleased) {
  // The sprite, font, run and task each add one to their counts; the inline text is counted only
  // once a frame has drawn it, which is why the frame is submitted before the counts are read.
  gfx().headless_set_reproducible_asset_tasks(1);  // taking the task's handle waits for its job
  const VexlorLiveResourcesV1 before = live_resources();
  const int32_t sprite = load_square(10);
  const int32_t font = gfx().load_font(font_path, 16);
  const int32_t run = gfx().gfx_cache_text(font, "HELD");
  const int32_t task = gfx().asset_request_sprite(write_text_file("task.svg", red_blue_svg).c_str(), 8, 8);
  ASSERT_GT(sprite, 0);
  ASSERT_GT(run, 0);
  ASSERT_GT(task, 0);
  TestFrame().text(font, "inline", 0, 0, 1, 1, 1).submit();
  const VexlorLiveResourcesV1 held = live_resources();
  EXPECT_EQ(held.sprites, before.sprites + 1);
  EXPECT_EQ(held.fonts, before.fonts + 1);
  EXPECT_EQ(held.text_runs, before.text_runs + 1);
  EXPECT_EQ(held.inline_texts, before.inline_texts + 1);
  EXPECT_EQ(held.asset_tasks, before.asset_tasks + 1);
  EXPECT_GE(held.atlas_pages, 1u);

  // Taking the task's handle moves its sprite into the sprites the game holds, giving two above
  // the start, and ends the task, so the task count returns to where it began.
  const int32_t task_sprite = gfx().asset_task_take_handle(task);
  ASSERT_GT(task_sprite, 0);
  EXPECT_EQ(live_resources().sprites, before.sprites + 2) << "a taken task's sprite is the game's";
  EXPECT_EQ(live_resources().asset_tasks, before.asset_tasks);
  for (int32_t released : {sprite, task_sprite}) gfx().gfx_release_sprite(released);
  gfx().gfx_release_font(font);
  const VexlorLiveResourcesV1 after = live_resources();
  EXPECT_EQ(after.sprites, before.sprites);
  EXPECT_EQ(after.fonts, before.fonts);
  EXPECT_EQ(after.text_runs, before.text_runs) << "a font's runs go with it";
  EXPECT_EQ(gfx().live_resources(nullptr), 0);
  gfx().headless_set_reproducible_asset_tasks(0);
}

// What a frame's drawing costs in atlas terms: the pages its sprites came
// from, and every change of texture between one textured draw and the next.
TEST_F(HeadlessRuntime, AFrameCountsThePagesItsSpritesCameFromAndItsTextureSwitches) {
  // At 2048 the three default squares share one page, while the policy puts other_page on a page
  // of group 9; the assertion checks the two pages differ before the counts depend on it.
  ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(2048), 1);
  const int32_t font = gfx().load_font(font_path, 16);
  ASSERT_GT(font, 0);
  const int32_t a = load_square(10);
  const int32_t b = load_square(12);
  gfx().gfx_set_next_sprite_atlas_policy_v3(1, 9, 2, 0, 0, 0);
  const int32_t other_page = load_square(14);
  ASSERT_NE(described(a).page_index, described(other_page).page_index);
  TestFrame()
      .sprite({.image = a, .x = 0, .y = 0, .width = 10, .height = 10})
      .sprite({.image = b, .x = 10, .y = 0, .width = 10, .height = 10})
      .text(font, "A", 0, 20, 1, 1, 1)
      .sprite({.image = a, .x = 0, .y = 40, .width = 10, .height = 10})
      .rect(0, 60, 5, 5, 1, 0, 0)
      .sprite({.image = other_page, .x = 20, .y = 40, .width = 10, .height = 10})
      .submit();
  // Four sprite draws come from two pages; the text is not counted as a page. The rectangle
  // between them draws without a texture. Two pages of 2048 x 2048 at four bytes a pixel make
  // 33554432 bytes.
  VexlorAtlasDrawingStatsV1 stats{};
  ASSERT_EQ(gfx().atlas_drawing_stats(&stats), 1);
  EXPECT_EQ(stats.sprites_drawn, 4u);
  EXPECT_EQ(stats.pages_touched, 2u);
  // a and b share a texture; the text, a again and the other page switch.
  EXPECT_EQ(stats.texture_switches, 4u);
  EXPECT_GE(stats.group_pages, 1u);
  EXPECT_GE(stats.texture_bytes, uint64_t{2} * 2048 * 2048 * 4) << "both pages were drawn from";
  EXPECT_EQ(gfx().atlas_drawing_stats(nullptr), 0);
  for (const int32_t sprite : {a, b, other_page}) gfx().gfx_release_sprite(sprite);
  gfx().gfx_release_font(font);
}

TEST_F(HeadlessRuntime, ASpriteIsDescribedAsItWasRequested) {
  const std::string path = write_png("described.png", 30, 20, [](int, int) { return 0xFF00FF00u; });
  // The file is 30 x 20 but the description gives the requested 60 x 40. The path buffer of 8
  // receives only the first 8 bytes of the path, while path_length still reports the whole length.
  const int32_t sprite = gfx().gfx_load_sprite(path.c_str(), 60, 40);
  ASSERT_GT(sprite, 0);
  VexlorSpriteDescriptionV1 description{};
  char shortened[8] = {};
  ASSERT_EQ(gfx().sprite_describe(sprite, &description, shortened, sizeof shortened), 1);
  EXPECT_EQ(description.width, 60);
  EXPECT_EQ(description.height, 40);
  EXPECT_EQ(description.group_id, 0u);
  EXPECT_EQ(description.page_flags, 0u);
  EXPECT_EQ(description.path_length, path.size());
  EXPECT_EQ(std::string(shortened, sizeof shortened), path.substr(0, sizeof shortened)) << "cut to the room given";
  // Refused with 0: an unknown handle, a null description, and a path size of 4 with no buffer to
  // write to.
  EXPECT_EQ(gfx().sprite_describe(sprite + 1000, &description, nullptr, 0), 0);
  EXPECT_EQ(gfx().sprite_describe(sprite, nullptr, nullptr, 0), 0);
  EXPECT_EQ(gfx().sprite_describe(sprite, &description, nullptr, 4), 0);
  gfx().gfx_release_sprite(sprite);
}

// The 200 square cannot fit a 128 page, so it gets a texture of its own; the page count still
// reads 1, and the sprite draws white.
TEST_F(HeadlessRuntime, ASpriteLargerThanAPageGetsATextureOfItsOwn) {
  ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(128), 1);
  const int32_t large = load_square(200);
  ASSERT_GT(large, 0);
  EXPECT_EQ(atlas_pages(), 1u);
  TestFrame().sprite({.image = large, .x = 0, .y = 0, .width = 50, .height = 50}).submit();
  EXPECT_TRUE(colour_near(last_frame(), 25, 25, white, 0));
}

TEST_F(HeadlessRuntime, PageSizesOutsideTheRangeAreRefused) {
  // The earlier tests show 128 to 2048 accepted; 0, 64 and 100000 are refused, 4096 accepted.
  for (uint32_t size : {0u, 64u, 100000u}) EXPECT_EQ(gfx().gfx_set_sprite_atlas_page_size(size), 0) << size;
  EXPECT_EQ(gfx().gfx_set_sprite_atlas_page_size(4096), 1);
}

// ---- refused frames ---------------------------------------------------------------------

struct BadFrame {
  const char* name;
  std::function<void(TestFrame&)> spoil;
};

std::ostream& operator<<(std::ostream& out, const BadFrame& c) { return out << c.name; }

class RefusedFrame : public HeadlessRuntime, public testing::WithParamInterface<BadFrame> {};

TEST_P(RefusedFrame, IsCountedAndNotDrawn) {
  // A good frame first makes the canvas blue. The spoiled frame would clear to red and draw green,
  // so a blue pixel afterwards shows it was not drawn, while the counters show one frame drawn and
  // one refused.
  TestFrame().clear_to(0, 0, 1).submit();
  TestFrame frame;
  frame.clear_to(1, 0, 0).rect(0, 0, 10, 10, 0, 1, 0);
  GetParam().spoil(frame);
  frame.submit();
  const auto state = submission_state();
  EXPECT_EQ(state[0], 1u) << "drawn frames";
  EXPECT_EQ(state[1], 1u) << "refused frames";
  EXPECT_TRUE(colour_near(last_frame(), 50, 50, blue, 0)) << "the canvas keeps the last good frame";
}

// Each case breaks one rule of an otherwise good frame: its header word, a clip pushed or popped
// out of balance, an entry kind or index beyond the frame's records, a sprite with zero width or a
// NaN position, a source width without a height, or a batch clip index with no such clip.
INSTANTIATE_TEST_SUITE_P(
    BadFrames, RefusedFrame,
    testing::Values(BadFrame{"WrongMagic", [](TestFrame& f) { f.i32[GXF_WORD_MAGIC] = 0x12345678; }},
                    BadFrame{"UnknownVersion", [](TestFrame& f) { f.i32[GXF_WORD_VERSION] = 9; }},
                    BadFrame{"IncompleteVersion8", [](TestFrame& f) { f.i32[GXF_WORD_FLAGS] = GXF_FLAG_CLEAR_COLOR; }},
                    BadFrame{"TooManyRectangles", [](TestFrame& f) { f.i32[GXF_WORD_UPPER_RECTS] = 10001; }},
                    BadFrame{"PopWithoutPush", [](TestFrame& f) { f.pop_clip(); }},
                    BadFrame{"UnbalancedPush", [](TestFrame& f) { f.push_clip(0, 0, 5, 5); }},
                    BadFrame{"UnknownKind", [](TestFrame& f) { f.draw(7, 0); }},
                    BadFrame{"EntryBeyondItsRecords", [](TestFrame& f) { f.draw(GXF_DRAW_UPPER_RECT, 1); }},
                    BadFrame{"SpriteWithoutWidth", [](TestFrame& f) { f.sprite({.image = 1, .height = 4}); }},
                    BadFrame{"SpriteWithNaN",
                             [](TestFrame& f) { f.sprite({.image = 1, .x = NAN, .width = 4, .height = 4}); }},
                    BadFrame{"HalfASourceRectangle",
                             [](TestFrame& f) { f.sprite({.image = 1, .width = 4, .height = 4, .source_width = 2}); }},
                    BadFrame{"BatchClipOutOfRange",
                             [](TestFrame& f) { f.sprite({.image = 1, .width = 4, .height = 4, .clip = 3}); }}),
    [](const testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.name); });

TEST_F(HeadlessRuntime, MissingBuffersAreRefused) {
  const TestFrame frame;
  // A null word buffer and a null float buffer are each refused and counted, making two refusals.
  gfx().gfx_submit_u8(nullptr, frame.f32.data(), frame.u8.data());
  gfx().gfx_submit_u8(frame.i32.data(), nullptr, frame.u8.data());
  EXPECT_EQ(submission_state()[1], 2u);
}

// Unlike a version 8 frame, where flags holding only the clear colour are refused, a version 7
// frame with flags 0 is still drawn.
TEST_F(HeadlessRuntime, AnIncompleteVersion7FrameIsDrawn) {
  TestFrame frame;
  frame.rect(0, 0, 10, 10, 1, 0, 0);
  frame.i32[GXF_WORD_VERSION] = 7;
  frame.i32[GXF_WORD_FLAGS] = 0;
  frame.submit();
  EXPECT_TRUE(colour_near(last_frame(), 5, 5, red, 0));
}

TEST_F(HeadlessRuntime, RectanglesBeyondEveryLimitAreClampedOrSkipped) {
  // The huge rectangle is clamped to cover the canvas in blue. Infinite and NaN positions are
  // skipped, and so is the negative width, so (8, 12) stays blue. The NaN red channel counts as 0
  // and yields pure green. The NaN clip hides the red rectangle after it everywhere.
  TestFrame()
      .rect(-1e30f, -1e30f, 2e30f, 2e30f, 0, 0, 1)
      .rect(INFINITY, 0, 10, 10, 1, 0, 0)
      .rect(NAN, 0, 10, 10, 1, 0, 0)
      .rect(10, 10, -5, 5, 1, 0, 0)
      .rect(20, 20, 5, 5, NAN, 1, 0, 1)
      .push_clip(NAN, 0, 10, 10)
      .rect(0, 0, 100, 80, 1, 0, 0)
      .pop_clip()
      .submit();
  const Picture picture = last_frame();
  EXPECT_TRUE(colour_near(picture, 0, 0, blue, 0));
  EXPECT_TRUE(colour_near(picture, 99, 79, blue, 0));
  EXPECT_TRUE(colour_near(picture, 8, 12, blue, 0));
  EXPECT_TRUE(colour_near(picture, 22, 22, green, 0));
}

// ---- the host frame -------------------------------------------------------------------

TEST_F(HeadlessRuntime, TheHostFrameDescribesTheOffscreenSurface) {
  // At 120 x 90 and density 2 the pixel size is 240 x 180 (words 24 and 25, and word 12), the
  // logical size 120 x 90 (floats 50 and 51), the density 2 (floats 48 and 49), and floats 52 to
  // 55 span the whole canvas.
  gfx().host_bulk_init(3);
  ASSERT_EQ(gfx().headless_set_size(120, 90, 2.0f), 1);
  const HostBlock first = next_host_frame();
  EXPECT_EQ(first.word(14), 3) << "block version";
  EXPECT_EQ(first.word(15) & 1, 1) << "headless flag";
  EXPECT_EQ(first.word(16), 60) << "ticks a second";
  EXPECT_EQ(first.word(17), 1) << "focused";
  EXPECT_EQ(first.word(18), 0) << "minimised";
  EXPECT_EQ(first.word(24), 240);
  EXPECT_EQ(first.word(25), 180);
  EXPECT_EQ(first.word(12), 240);
  EXPECT_EQ(first.value(50), 120.0f);
  EXPECT_EQ(first.value(51), 90.0f);
  EXPECT_EQ(first.value(48), 2.0f);
  EXPECT_EQ(first.value(49), 2.0f);
  const float whole[4] = {0, 0, 120, 90};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(first.value(52 + i), whole[i]) << "safe area word " << 52 + i;
  EXPECT_EQ(first.word(11), 1) << "resized since the last frame";
  // The next frame advances the tick by one, clears the resize flag, and keeps the generation in
  // word 30 since nothing changed.
  const HostBlock second = next_host_frame();
  EXPECT_EQ(second.word(10), first.word(10) + 1) << "tick index";
  EXPECT_EQ(second.word(11), 0);
  EXPECT_EQ(second.word(30), first.word(30)) << "no change, same generation";
  EXPECT_GE(second.word(19), first.word(19)) << "time_us";
}

TEST_F(HeadlessRuntime, GenerationsMoveWithSizeSafeAreaAndDensity) {
  // Word 30 moves when the size or the area of floats 52 to 55 changes and word 31 only when the
  // density does. At density 1.5 the 110 width gives 165 pixels; clearing the area restores its
  // width to 110, and a NaN area is refused.
  const HostBlock start = next_host_frame();
  ASSERT_EQ(gfx().headless_set_size(frame_width + 10, frame_height, 1.0f), 1);
  const HostBlock resized = next_host_frame();
  EXPECT_NE(resized.word(30), start.word(30));
  EXPECT_EQ(resized.word(31), start.word(31)) << "same density";
  ASSERT_EQ(gfx().headless_set_safe_area(5, 6, 50, 60), 1);
  const HostBlock safe = next_host_frame();
  EXPECT_NE(safe.word(30), resized.word(30));
  EXPECT_EQ(safe.value(52), 5.0f);
  EXPECT_EQ(safe.value(55), 60.0f);
  ASSERT_EQ(gfx().headless_set_size(frame_width + 10, frame_height, 1.5f), 1);
  const HostBlock denser = next_host_frame();
  EXPECT_NE(denser.word(31), safe.word(31));
  EXPECT_EQ(denser.word(24), 165);
  gfx().headless_clear_safe_area();
  EXPECT_EQ(next_host_frame().value(54), static_cast<float>(frame_width + 10));
  EXPECT_EQ(gfx().headless_set_safe_area(NAN, 0, 1, 1), 0);
}

TEST_F(HeadlessRuntime, KeysAreReportedByScancode) {
  // Key states sit at word 32 plus the scancode, and a held key stays set until released.
  // Scancodes 512 and -1 are refused; 512 would land at word 544, where the pointer slots begin.
  ASSERT_EQ(gfx().headless_set_key(82, 1), 1);  // Up
  ASSERT_EQ(gfx().headless_set_key(26, 1), 1);  // W
  const HostBlock held = next_host_frame();
  EXPECT_EQ(held.word(32 + 82), 1);
  EXPECT_EQ(held.word(32 + 26), 1);
  EXPECT_EQ(held.word(32 + 81), 0);
  ASSERT_EQ(gfx().headless_set_key(82, 0), 1);
  EXPECT_EQ(next_host_frame().word(32 + 82), 0);
  EXPECT_EQ(next_host_frame().word(32 + 26), 1) << "held keys stay held";
  EXPECT_EQ(gfx().headless_set_key(512, 1), 0);
  EXPECT_EQ(gfx().headless_set_key(-1, 1), 0);
}

TEST_F(HeadlessRuntime, APointerReportsItsPressMotionAndRelease) {
  // Word 7 counts pointers; slot words from 544 hold id, down, pressed this frame and released
  // this frame. Floats 0 and 1 are the position, 4 and 5 its fraction of the 100 x 80 canvas: 25 /
  // 100 = 0.25, 40 / 80 = 0.5.
  ASSERT_EQ(gfx().headless_pointer(7, 25, 40, 1), 1);
  const HostBlock pressed = next_host_frame();
  EXPECT_EQ(pressed.word(7), 1);
  EXPECT_EQ(pressed.word(544), 7);
  EXPECT_EQ(pressed.word(545), 1);
  EXPECT_EQ(pressed.word(546), 1);
  EXPECT_EQ(pressed.word(547), 0);
  EXPECT_EQ(pressed.value(0), 25.0f);
  EXPECT_EQ(pressed.value(1), 40.0f);
  EXPECT_EQ(pressed.value(4), 0.25f);
  EXPECT_EQ(pressed.value(5), 0.5f);
  // Both moves fall into one frame, so the delta in floats 2 and 3 adds up from (25, 40) to (35,
  // 36): 10 and -4.
  gfx().headless_pointer(7, 30, 38, 1);
  gfx().headless_pointer(7, 35, 36, 1);
  const HostBlock moved = next_host_frame();
  EXPECT_EQ(moved.word(546), 0) << "went down only in its own frame";
  EXPECT_EQ(moved.word(545), 1);
  EXPECT_EQ(moved.value(2), 10.0f);
  EXPECT_EQ(moved.value(3), -4.0f);
  gfx().headless_pointer(7, 35, 36, 0);
  const HostBlock released = next_host_frame();
  // In the frame of its release the pointer is still listed, with its release edge; in the frame
  // after, it is gone and the count returns to 0.
  EXPECT_EQ(released.word(7), 1);
  EXPECT_EQ(released.word(545), 0);
  EXPECT_EQ(released.word(547), 1);
  EXPECT_EQ(next_host_frame().word(7), 0) << "a released pointer leaves its slot";
  EXPECT_EQ(gfx().headless_pointer(7, NAN, 0, 1), 0);
}

TEST_F(HeadlessRuntime, ATapWithinOneFrameReportsBothEdges) {
  // Press and release within one frame: the pointer is listed with both edges set and is no longer
  // down.
  gfx().headless_pointer(3, 10, 10, 1);
  gfx().headless_pointer(3, 10, 10, 0);
  const HostBlock tap = next_host_frame();
  EXPECT_EQ(tap.word(7), 1);
  EXPECT_EQ(tap.word(545), 0);
  EXPECT_EQ(tap.word(546), 1);
  EXPECT_EQ(tap.word(547), 1);
}

TEST_F(HeadlessRuntime, PointersBeyondEightAreCountedAsDropped) {
  // Nine pointers press but only eight slots exist: word 7 reads 8, word 8 counts the one dropped,
  // and slot p holds id p + 1, the order they arrived in.
  for (int id = 1; id <= 9; ++id) gfx().headless_pointer(id, static_cast<float>(id), 1, 1);
  const HostBlock crowded = next_host_frame();
  EXPECT_EQ(crowded.word(7), 8);
  EXPECT_EQ(crowded.word(8), 1);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(crowded.word(544 + 4 * p), p + 1) << "in order of arrival";
}

TEST_F(HeadlessRuntime, AWindowRequestIsAppliedOncePerSequence) {
  // The arguments are a sequence number, flags, width and height. A request runs only once for its
  // sequence, needs flag bit 0, and is ignored for a negative width; sequence 4 is the next one
  // applied.
  gfx().host_bulk_apply_requests(1, 1, 60, 70);
  EXPECT_EQ(next_host_frame().value(50), 60.0f);
  gfx().host_bulk_apply_requests(1, 1, 90, 90);
  EXPECT_EQ(next_host_frame().value(50), 60.0f) << "the same sequence is not applied again";
  gfx().host_bulk_apply_requests(2, 0, 90, 90);
  EXPECT_EQ(next_host_frame().value(50), 60.0f) << "flags bit 0 clear: no valid size";
  gfx().host_bulk_apply_requests(3, 1, -5, 90);
  EXPECT_EQ(next_host_frame().value(50), 60.0f);
  gfx().host_bulk_apply_requests(4, 1, 80, 50);
  const HostBlock block = next_host_frame();
  EXPECT_EQ(block.value(50), 80.0f);
  EXPECT_EQ(block.value(51), 50.0f);
}

TEST_F(HeadlessRuntime, RecordingDrawsAFixedSurfaceOnItsOwnClock) {
  // Recording fixes the pixel surface at 64 x 48 and 30 ticks a second, while the logical size
  // follows the request to 200 x 150; bit 1 of word 15 marks recording.
  ASSERT_EQ(gfx().set_recording_config(30, 64, 48), 1);
  gfx().host_bulk_apply_requests(1, 1, 200, 150);
  const HostBlock first = next_host_frame();
  EXPECT_EQ(first.word(24), 64);
  EXPECT_EQ(first.word(25), 48);
  EXPECT_EQ(first.value(50), 200.0f);
  EXPECT_EQ(first.word(16), 30);
  EXPECT_EQ(first.word(15) & 2, 2);
  for (int i = 0; i < 29; ++i) next_host_frame();
  const HostBlock second_later = next_host_frame();
  // Time here follows frames: 30 frames at 30 a second add exactly 1000000 microseconds in word 19
  // and 1000 milliseconds in word 0.
  EXPECT_EQ(second_later.word(19) - first.word(19), 1000000) << "30 frames at 30 a second";
  EXPECT_EQ(second_later.word(0) - first.word(0), 1000);
  // The logical width of 200 maps onto 64 pixels, so a rectangle 100 wide ends at 100 x 0.32 = 32
  // pixels: column 31 is red and column 33 black.
  TestFrame().rect(0, 0, 100, 150, 1, 0, 0).submit();
  const Picture picture = last_frame();
  EXPECT_EQ(picture.width, 64);
  EXPECT_TRUE(colour_near(picture, 31, 47, red, 0));
  EXPECT_TRUE(colour_near(picture, 33, 47, black, 0));
  // With recording off the pixel width returns to the logical 200 at density 1. A negative rate, a
  // zero width and a height of 9000 are refused.
  EXPECT_EQ(gfx().set_recording_config(0, 0, 0), 1);
  EXPECT_EQ(next_host_frame().word(24), 200);
  for (const auto& bad : {std::array{-1, 64, 48}, std::array{30, 0, 48}, std::array{30, 64, 9000}})
    EXPECT_EQ(gfx().set_recording_config(bad[0], bad[1], bad[2]), 0);
}

TEST_F(HeadlessRuntime, SizesBeyondTheLimitsAreRefused) {
  // A zero side, a density of 0.1, a NaN density, and 5000 units at density 2, or 10000 pixels,
  // are each refused, and the size from before stays.
  EXPECT_EQ(gfx().headless_set_size(0, 10, 1.0f), 0);
  EXPECT_EQ(gfx().headless_set_size(10, 10, 0.1f), 0);
  EXPECT_EQ(gfx().headless_set_size(10, 10, NAN), 0);
  EXPECT_EQ(gfx().headless_set_size(5000, 10, 2.0f), 0) << "10000 pixels wide";
  EXPECT_EQ(next_host_frame().value(50), static_cast<float>(frame_width)) << "the old size stays";
}

// ---- pictures of the last frame -----------------------------------------------------

TEST_F(HeadlessRuntime, DumpsWriteTheLastFrame) {
  // The dump is read back from disk and shows the red corner over the green clear. A folder that
  // does not exist, a null path and an empty path each return 0.
  TestFrame().clear_to(0, 1, 0).rect(0, 0, 10, 10, 1, 0, 0).submit();
  const std::string png = (test_folder() / "dump.png").string();
  ASSERT_EQ(gfx().gfx_dump_png(png.c_str()), 1);
  const Picture picture = read_picture(png);
  EXPECT_EQ(picture.width, frame_width);
  EXPECT_TRUE(colour_near(picture, 5, 5, red, 0));
  EXPECT_TRUE(colour_near(picture, 50, 50, green, 0));
  EXPECT_EQ(gfx().gfx_dump_png((test_folder() / "no_such_folder" / "dump.png").c_str()), 0);
  EXPECT_EQ(gfx().gfx_dump_bmp(nullptr), 0);
  EXPECT_EQ(gfx().gfx_dump_png(""), 0);
}

TEST_F(HeadlessRuntime, NothingIsDumpedBeforeTheFirstFrame) {
  // No frame has been submitted in this test yet, so there is no picture to write and the dump
  // returns 0.
  EXPECT_EQ(gfx().gfx_dump_png((test_folder() / "early.png").c_str()), 0);
}

TEST_F(HeadlessRuntime, AScheduledScreenshotIsTheNextFrameDrawn) {
  // Scheduling writes nothing at once; the file appears when the next frame is submitted and holds
  // that frame's blue, and a later frame does not write it again.
  TestFrame().clear_to(1, 0, 0).submit();
  const std::string path = (test_folder() / "scheduled.bmp").string();
  ASSERT_EQ(gfx().host_schedule_screenshot(path.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  TestFrame().clear_to(0, 0, 1).submit();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(colour_near(picture_from(SDL_LoadBMP(path.c_str())), 1, 1, blue, 0));
  std::filesystem::remove(path);
  TestFrame().submit();
  EXPECT_FALSE(std::filesystem::exists(path)) << "one screenshot per schedule";
  EXPECT_EQ(gfx().host_schedule_screenshot(nullptr), 0);
}

// ---- platform calls headless ---------------------------------------------------------

TEST_F(HeadlessRuntime, TheClipboardIsABufferOfTheProcess) {
  // The clipboard is held inside the process, so what is saved reads back exactly; a buffer too
  // small gets the first bytes while the return value is still the whole length, 12.
  const std::string text = "maze 53 x 41";
  ASSERT_EQ(
      gfx().clipboard_save_ascii(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())), 1);
  std::array<uint8_t, 32> buffer{};
  ASSERT_EQ(gfx().clipboard_load_ascii(buffer.data(), 32), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + text.size()), text);
  // Too small: the prefix is copied and the whole length reported.
  std::array<uint8_t, 4> small{};
  EXPECT_EQ(gfx().clipboard_load_ascii(small.data(), 4), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(small.begin(), small.end()), "maze");
  // A tab is refused like a null buffer or a negative length, and loading into a null buffer
  // returns 0.
  const uint8_t tab[] = {'a', '\t', 'b'};
  EXPECT_EQ(gfx().clipboard_save_ascii(tab, 3), 0);
  EXPECT_EQ(gfx().clipboard_save_ascii(nullptr, 3), 0);
  EXPECT_EQ(gfx().clipboard_save_ascii(tab, -1), 0);
  EXPECT_EQ(gfx().clipboard_load_ascii(nullptr, 4), 0);
}

TEST_F(HeadlessRuntime, LinksAreRefusedWithoutADisplay) {
  // Headless there is no display to open a link on, so any URL, and a null one, is refused with 0.
  EXPECT_EQ(gfx().open_external_url("https://example.org/"), 0);
  EXPECT_EQ(gfx().open_external_url(nullptr), 0);
}

TEST_F(HeadlessRuntime, PlacementAndMonitorDescribeTheSurface) {
  // Placement needs room for 10 ints and 2 floats and is refused with 9. Applying a placement
  // changes the logical width to 64, which the monitor bounds then report for a point inside the
  // surface; a zero width and a point at x 500 are refused.
  std::array<int32_t, 10> ints{};
  std::array<float, 2> floats{};
  ASSERT_EQ(gfx().host_get_window_placement(ints.data(), 10, floats.data(), 2), 1);
  EXPECT_EQ((std::array<int32_t, 4>{ints[0], ints[1], ints[2], ints[3]}),
            (std::array<int32_t, 4>{0, 0, frame_width, frame_height}));
  EXPECT_EQ(ints[6], frame_width);
  EXPECT_EQ(floats[0], 1.0f);
  EXPECT_EQ(gfx().host_get_window_placement(ints.data(), 9, floats.data(), 2), 0);
  ASSERT_EQ(gfx().host_apply_window_placement(5, 5, 64, 32, 0), 1);
  EXPECT_EQ(next_host_frame().value(50), 64.0f);
  EXPECT_EQ(gfx().host_apply_window_placement(5, 5, 0, 32, 0), 0);
  std::array<int32_t, 4> bounds{};
  ASSERT_EQ(gfx().host_get_monitor_usable_bounds(10, 10, bounds.data(), 4, floats.data(), 2), 1);
  EXPECT_EQ(bounds[2], 64);
  EXPECT_EQ(gfx().host_get_monitor_usable_bounds(500, 10, bounds.data(), 4, floats.data(), 2), 0);
  // Headless, focusing the window returns 0 while focusing the game window returns 1.
  EXPECT_EQ(gfx().host_focus_window(), 0);
  EXPECT_EQ(gfx().host_focus_game_window(), 1);
}

TEST(GraphicsSleep, SleepsAtLeastTheTimeAsked) {
  // The steady clock cannot be moved by changes to the system time, so the difference measures the
  // sleep itself.
  const auto start = std::chrono::steady_clock::now();
  gfx().sleep_ms(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// ---- metrics ---------------------------------------------------------------------------

VexlorPerformanceMetricsV1 prepared_record() {
  // Every field starts as all ones, so a field the runtime leaves unwritten still reads as
  // UINT64_MAX. version and size start at 0 so the runtime must set them, and the backend name
  // starts zeroed so its end is found.
  VexlorPerformanceMetricsV1 record;
  std::memset(&record, 0xFF, sizeof record);
  record.version = 0;
  record.size = 0;
  std::memset(record.backend_name, 0, sizeof record.backend_name);
  return record;
}

TEST_F(HeadlessRuntime, MetricsCountFramesAndTimeThemOnlyWhenEnabled) {
  // One host frame, one drawn frame and one frame refused for its version of 1 give frame_count,
  // submitted_frames and refused_frames of 1 each; without timing enabled last_frame_us keeps the
  // all-ones value.
  next_host_frame();
  TestFrame().rect(0, 0, 5, 5, 1, 1, 1).submit();
  TestFrame broken;
  broken.i32[GXF_WORD_VERSION] = 1;
  broken.submit();
  VexlorPerformanceMetricsV1 record = prepared_record();
  ASSERT_EQ(gfx().host_get_latest_performance_metrics_v1(&record, sizeof record), 1);
  EXPECT_EQ(record.version, 1u);
  EXPECT_EQ(record.size, 96u);
  EXPECT_EQ(record.frame_count, 1u);
  EXPECT_EQ(record.submitted_frames, 1u);
  EXPECT_EQ(record.refused_frames, 1u);
  EXPECT_EQ(record.last_frame_us, UINT64_MAX) << "not timed while disabled";
  EXPECT_STREQ(record.backend_name, "sdl2:offscreen");
  EXPECT_EQ(gfx().host_performance_metrics_enabled(), 0);
  gfx().host_set_performance_metrics_enabled(1);
  EXPECT_EQ(gfx().host_performance_metrics_enabled(), 1);
  // Once enabled, the next frame is timed, so the time fields are written. A size of 95, one short
  // of the record's 96, and a null record are refused.
  gfx().host_set_performance_metrics(1200, 16000);
  TestFrame().rect(0, 0, 5, 5, 1, 1, 1).submit();
  record = prepared_record();
  ASSERT_EQ(gfx().host_get_latest_performance_metrics_v1(&record, sizeof record), 1);
  EXPECT_NE(record.last_frame_us, UINT64_MAX);
  EXPECT_NE(record.average_frame_us, UINT64_MAX);
  EXPECT_EQ(record.submitted_frames, 2u);
  EXPECT_EQ(gfx().host_get_latest_performance_metrics_v1(&record, 95), 0);
  EXPECT_EQ(gfx().host_get_latest_performance_metrics_v1(nullptr, 96), 0);
  const auto state = submission_state();
  EXPECT_EQ(state[0], 2u);
  EXPECT_EQ(state[1], 1u);
  // The last submitted frame had one rectangle, hence one draw entry.
  EXPECT_EQ(state[2], 1u) << "draw entries of the last frame";
  uint32_t short_state[4];
  EXPECT_EQ(gfx().test_get_render_submission_state(short_state, 4), 0);
}

// ---- without init_window ---------------------------------------------------------------

TEST(GraphicsClosed, FramesAreRefusedUntilAWindowOpens) {
  // With no canvas open the frame is refused, nothing can be dumped and the host frame reports no
  // size.
  TestFrame().rect(0, 0, 5, 5, 1, 1, 1).submit();
  EXPECT_EQ(submission_state()[1], 1u);
  EXPECT_EQ(gfx().gfx_dump_png((test_folder() / "closed.png").c_str()), 0);
  const HostBlock block = next_host_frame();
  EXPECT_EQ(block.value(50), 0.0f) << "no size to report";
  // A zero side and a height of 100000 are refused, and the window placement is still unavailable
  // afterwards.
  EXPECT_EQ(gfx().init_window(0, 10, "bad"), 0);
  EXPECT_EQ(gfx().init_window(10, 100000, "bad"), 0);
  std::array<int32_t, 10> ints{};
  std::array<float, 2> floats{};
  EXPECT_EQ(gfx().host_get_window_placement(ints.data(), 10, floats.data(), 2), 0);
}

TEST(GraphicsClosed, TheScaleComesFromTheEnvironment) {
  // The scale comes from VEXLOR_HEADLESS_SCALE: 40 x 20 at 1.5 is 60 x 30 pixels.
  setenv("VEXLOR_HEADLESS", "1", 1);
  setenv("VEXLOR_HEADLESS_SCALE", "1.5", 1);
  ASSERT_EQ(gfx().init_window(40, 20, "scaled"), 1);
  const HostBlock block = next_host_frame();
  EXPECT_EQ(block.word(24), 60);
  EXPECT_EQ(block.word(25), 30);
}

}  // namespace
