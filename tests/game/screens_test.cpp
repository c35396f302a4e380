// The screens as the command frame records them: the order of the draw
// records and their colours for the loading, loading failed, picker and play
// screens (with the completion overlay and the play menu), the rules of the
// footer, the picker options and the tier badge, the staged art loading, and
// the layout error screen with its numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "audio.hpp"
#include "vexlor_render_trace.h"
#include "flow.hpp"
#include "fonts.hpp"
#include "game_session.hpp"
#include "game_kit.hpp"
#include "layout.hpp"
#include "level.hpp"
#include "maze_view.hpp"
#include "render.hpp"
#include "state_tree.hpp"
#include "ui.hpp"

namespace {

using namespace quillfen;
using game_session::GameTest;
using game_session::graphics;
using game_session::Host;

// gtest runs every registered global environment's SetUp before any test, so the assets table from
// the "full" runtime path is in place before the first screen is drawn.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

// ------------------------------------------------------------ frame reading

// One draw record: its kind and colour, and what identifies its content.
struct Op {
  // The draw kind, taken from the bits of the draw entry above GXF_DRAW_KIND_SHIFT and compared
  // against the GXF_DRAW_* constants.
  int32_t kind = 0;
  // Filled only for rectangles and texts; every other kind keeps the zero colour, which is also
  // what op_of gives expectations that pass no colour.
  Rgba colour{};
  // A rectangle's own box, a text's origin (w and h stay 0), or a batch's first sprite box;
  // same_op never looks at these, so tests that care about place read them directly.
  float x = 0, y = 0, w = 0, h = 0;
  int32_t run = 0;    // the text run's handle (0 for inline text)
  std::string text;   // inline text
  int32_t image = 0;  // first sprite of a batch
};

// Used by testing::PrintToString in expect_ops failure messages. The kind names are indexed by
// kind number 0 to 6, and anything outside that range prints as "?".
std::ostream& operator<<(std::ostream& out, const Op& op) {
  static const char* const kinds[] = {"?", "lower", "sprite", "text", "rect", "clip", "unclip"};
  out << (op.kind >= 0 && op.kind <= 6 ? kinds[op.kind] : "?");
  // Only rectangles and texts print a colour, the same two kinds whose colour same_op compares.
  if (op.kind == GXF_DRAW_UPPER_RECT || op.kind == GXF_DRAW_TEXT) {
    out << "(" << op.colour.red << "," << op.colour.green << "," << op.colour.blue << "," << op.colour.alpha << ")";
  }
  // A text prints as its run handle when it has one, otherwise as its inline bytes in quotes.
  if (op.kind == GXF_DRAW_TEXT) out << (op.run != 0 ? " run " + std::to_string(op.run) : " \"" + op.text + "\"");
  return out;
}

Rgba floats_colour(const float* f) { return {f[0], f[1], f[2], f[3]}; }

// Reads the command frame the last frame_end left in the gfx_cmd arrays. The draw count word is
// followed by one entry per draw, which packs the kind in its high bits and, in its low bits, an
// index into that kind's own table.
std::vector<Op> frame_ops() {
  std::vector<Op> ops;
  for (int32_t d = 0; d < gfx_cmd_i32[GXF_WORD_DRAWS]; ++d) {
    const int32_t entry = gfx_cmd_i32[GXF_I32_DRAWS + d];
    Op op;
    op.kind = entry >> GXF_DRAW_KIND_SHIFT;
    const int32_t index = entry & GXF_DRAW_INDEX_MASK;
    if (op.kind == GXF_DRAW_UPPER_RECT) {
      // Rectangles are stored downward from GXF_F32_UPPER_RECT_0, so index n lies GXF_RECT_FLOATS
      // * n floats below the first one. Each holds four geometry floats followed by four colour
      // floats.
      const float* r = &gfx_cmd_f32[GXF_F32_UPPER_RECT_0 - GXF_RECT_FLOATS * index];
      op.x = r[0], op.y = r[1], op.w = r[2], op.h = r[3];
      op.colour = floats_colour(r + 4);
    } else if (op.kind == GXF_DRAW_TEXT) {
      // words[1] below zero is a run handle stored negated, so -5 becomes run 5. Otherwise
      // words[1] is a byte offset into gfx_cmd_u8 and words[2] is the length of the inline text.
      const int32_t* words = &gfx_cmd_i32[GXF_I32_TEXTS + GXF_TEXT_WORDS * index];
      const float* f = &gfx_cmd_f32[GXF_F32_TEXTS + GXF_TEXT_FLOATS * index];
      op.x = f[0], op.y = f[1];
      op.colour = floats_colour(f + 2);
      if (words[1] < 0) {
        op.run = -words[1];
      } else {
        op.text.assign(reinterpret_cast<const char*>(&gfx_cmd_u8[words[1]]), static_cast<size_t>(words[2]));
      }
    } else if (op.kind == GXF_DRAW_BATCH) {
      // A batch records only its first sprite: the word at the batch's index gives that sprite's
      // slot, and the slot gives the image id and the box.
      const int32_t start = gfx_cmd_i32[GXF_I32_BATCHES + GXF_BATCH_WORDS * index];
      op.image = gfx_cmd_i32[GXF_I32_SPRITES + GXF_SPRITE_WORDS * start];
      const float* s = &gfx_cmd_f32[GXF_F32_SPRITES + GXF_SPRITE_FLOATS * start];
      op.x = s[0], op.y = s[1], op.w = s[2], op.h = s[3];
    }
    // Lower, clip and unclip records are kept with only their kind set, so the expected order
    // still accounts for them.
    ops.push_back(op);
  }
  return ops;
}

// An absolute tolerance of 1e-4 covers the float rounding between the colour constants written
// here and the colours the game computes.
bool near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

bool same_colour(const Rgba& a, const Rgba& b) {
  return near(a.red, b.red) && near(a.green, b.green) && near(a.blue, b.blue) && near(a.alpha, b.alpha);
}

// Geometry is never compared. Rectangles match on colour, texts on colour plus run or bytes, and
// sprites and clips on kind alone.
bool same_op(const Op& a, const Op& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == GXF_DRAW_UPPER_RECT) return same_colour(a.colour, b.colour);
  if (a.kind == GXF_DRAW_TEXT) return same_colour(a.colour, b.colour) && a.run == b.run && a.text == b.text;
  return true;
}

// The records in order, rectangles of one colour in a row counted once (a
// rounded rectangle or a blob is several).
std::vector<Op> merged(const std::vector<Op>& ops) {
  std::vector<Op> out;
  for (const Op& op : ops) {
    // Only a rectangle equal to the record just kept is dropped. For example, gold, gold, ink,
    // gold merges to gold, ink, gold, so the alternating rectangles in gear() survive.
    if (!out.empty() && op.kind == GXF_DRAW_UPPER_RECT && same_op(out.back(), op)) continue;
    out.push_back(op);
  }
  return out;
}

// Only the actual records are merged, so an expected list must already write each run of
// same-coloured rectangles once. The check stops at the first mismatch, so one missing record is
// reported once instead of shifting every record after it.
void expect_ops(const std::vector<Op>& actual, const std::vector<Op>& expected) {
  const std::vector<Op> got = merged(actual);
  // Running to the longer length makes a frame that is too short or too long fail at the first
  // index only one side has.
  const size_t n = std::max(got.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= got.size() || i >= expected.size() || !same_op(got[i], expected[i])) {
      ADD_FAILURE() << "record " << i << ": got " << (i < got.size() ? testing::PrintToString(got[i]) : "nothing")
                    << ", expected " << (i < expected.size() ? testing::PrintToString(expected[i]) : "nothing");
      return;
    }
  }
}

// ------------------------------------------------------ expected records

constexpr Rgba board = {0.36f, 0.22f, 0.12f, 1.0f};
// Colours shared by several screens. board is also the clear colour and the base that rounded()
// blends over.
constexpr Rgba gold = {1.0f, 0.83f, 0.42f, 1.0f};
constexpr Rgba ink = {0.06f, 0.1f, 0.13f, 1.0f};
constexpr Rgba face = {0.04f, 0.08f, 0.1f, 1.0f};
constexpr Rgba cream = {1.0f, 0.96f, 0.84f, 1.0f};
constexpr Rgba header_colour = {1.0f, 0.94f, 0.69f, 0.96f};
constexpr Rgba tier_name_colour = {0.66f, 0.17f, 0.07f, 1.0f};

// With no colour given, the expected colour is zero, which is what kinds not compared by colour
// carry in frame_ops.
Op op_of(int32_t kind, Rgba colour = {}) {
  Op op;
  op.kind = kind;
  op.colour = colour;
  return op;
}

Op rect(Rgba c) { return op_of(GXF_DRAW_UPPER_RECT, c); }
// A rounded rectangle: pre-blended over the board colour, opaque.
Op rounded(Rgba c, float a) {
  // Blends each channel linearly from board toward c by a and forces alpha to 1. For a = 0.09 and
  // a red of 0.47, the red is 0.36 + (0.47 - 0.36) * 0.09 = 0.3699.
  return rect({board.red + (c.red - board.red) * a, board.green + (c.green - board.green) * a,
               board.blue + (c.blue - board.blue) * a, 1.0f});
}
Op text(const std::string& bytes, Rgba c) {
  Op op = op_of(GXF_DRAW_TEXT, c);
  op.text = bytes;
  return op;
}
Op sprite() { return op_of(GXF_DRAW_BATCH); }

// A label's text run in the label's colour.
Op label_run(int32_t label) {
  // The colour is read from the label's stored style fields, so expectations follow the label
  // table instead of restating its colours.
  Op op = op_of(GXF_DRAW_TEXT, {load_field_f32(label, ".style.red"), load_field_f32(label, ".style.green"),
                                load_field_f32(label, ".style.blue"), load_field_f32(label, ".style.alpha")});
  // The handle is looked up through the label's run_index in the loaded text runs, so this gives a
  // meaningful handle only after the game has loaded its texts.
  op.run = app::fonts::text_runs::handle.get(load_field_i32(label, ".run_index"));
  return op;
}

// A dark track, the fill in the bar's colour, then a translucent white rectangle over it.
std::vector<Op> progress_bar(Rgba c) {
  return {rect({0.1f, 0.06f, 0.03f, 1.0f}), rect(c), rect({1.0f, 1.0f, 1.0f, 0.22f})};
}

// Two opaque rounded boxes, the shortcut label, the link label, then a gold rectangle, which the
// footer width test treats as the underline under the link.
std::vector<Op> footer_link() {
  return {rounded({0.1f, 0.05f, 0.02f, 1.0f}, 1.0f), rounded({0.96f, 0.87f, 0.66f, 1.0f}, 1.0f),
          label_run(label::footer_shortcut::key), label_run(label::footer_link::key), rect(gold)};
}

// Takes the left list by value and appends the right, so expected screens can be composed left to
// right with +.
std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The maze bar follows the brewing label, and the art and audio bars each follow their own label.
// The first two bars are green, the audio bar blue, and the footer link comes last.
std::vector<Op> loading_screen() {
  return std::vector<Op>{rect(gold), rect({0.2f, 0.11f, 0.05f, 1.0f}), label_run(label::title_loading::key),
                         label_run(label::brewing::key)} +
         progress_bar({0.29f, 0.61f, 0.38f, 1.0f}) + std::vector<Op>{label_run(label::loading_art::key)} +
         progress_bar({0.29f, 0.61f, 0.38f, 1.0f}) + std::vector<Op>{label_run(label::loading_audio::key)} +
         progress_bar({0.28f, 0.56f, 0.76f, 1.0f}) + footer_link();
}

std::vector<Op> header() { return {rect(header_colour), label_run(label::title_game::key)}; }

// Ink and gold alternate, so merged keeps all four records.
std::vector<Op> gear() { return {rect(ink), rect(gold), rect(ink), rect(gold)}; }

// The size text is inline bytes rather than a run. The rectangle after the button sprite is gold
// for the selected option and cream otherwise.
std::vector<Op> picker_option(bool selected, const std::string& size_label, int32_t name) {
  return {sprite(), rect(selected ? gold : Rgba{1.0f, 0.95f, 0.8f, 1.0f}), text(size_label, {0.45f, 0.3f, 0.18f, 1.0f}),
          label_run(name)};
}

std::vector<Op> completion_overlay() {
  return {rect({0.03f, 0.05f, 0.07f, 0.78f}),
          rect(gold),
          rect(ink),
          label_run(label::completion_title::key),
          label_run(label::completion_result::key),
          rect(gold),
          rect(face),
          rect(gold),
          label_run(label::completion_action::key),
          label_run(label::completion_hint::key)};
}

std::vector<Op> play_menu() {
  return {rect({0.03f, 0.05f, 0.07f, 0.72f}), rect(gold), rect(ink),  text("GAME MENU", cream), rect(gold), rect(face),
          text("BACK TO MAIN MENU", cream),   rect(gold), rect(face), text("CANCEL", cream)};
}

// The maze view's own records, drawn alone.
std::vector<Op> maze_view() {
  // Draws the maze view in a frame of its own and returns its merged records. This overwrites the
  // command arrays, so tests call it before drawing the screen they check.
  frame_begin();
  draw_maze_view();
  frame_end(0);
  return merged(frame_ops());
}

// One rounded rectangle whose colour board_palette picks from the four by seed and tier, blended
// at 0.09 over the board.
std::vector<Op> decorations(int32_t seed, int32_t tier) {
  constexpr Rgba colours[4] = {{0.47f, 0.72f, 0.62f, 1.0f},
                               {0.72f, 0.78f, 0.47f, 1.0f},
                               {0.42f, 0.68f, 0.52f, 1.0f},
                               {0.48f, 0.68f, 0.78f, 1.0f}};
  return {rounded(colours[board_palette(seed, tier)], 0.09f)};
}

// frame_end(0) must return 0, and the native render trace must accept the arrays with a nonzero
// result. An ASSERT failing inside this void helper ends only the helper, and the calling test
// goes on.
void draw(void (*screen)()) {
  frame_begin();
  screen();
  ASSERT_EQ(frame_end(0), 0);
  ASSERT_NE(vexlor_render_trace_native(gfx_cmd_i32, gfx_cmd_f32, gfx_cmd_u8), 0u);
}

// The clear colour is the four floats at GXF_F32_CLEAR_COLOR.
Rgba clear_colour() { return floats_colour(&gfx_cmd_f32[GXF_F32_CLEAR_COLOR]); }

// Filters the unmerged records, so every rectangle of a colour counts, including each part of a
// rounded rectangle.
std::vector<Op> rects_of(const std::vector<Op>& ops, Rgba c) {
  std::vector<Op> out;
  for (const Op& op : ops) {
    if (op.kind == GXF_DRAW_UPPER_RECT && same_colour(op.colour, c)) out.push_back(op);
  }
  return out;
}

// ------------------------------------------------------------------ tests

class ScreensTest : public GameTest {
 protected:
  // The first level loaded at reference scale 1 (a 540 x 1200 window).
  void load_first_level() {
    // Runs up to 2000 frames until the phase leaves loading. A load that ends in any phase other
    // than play stops the test.
    start_game();
    host.frames_until([] { return app::flow::phase != flow_phase_loading; }, 2000);
    ASSERT_EQ(app::flow::phase, flow_phase_play);
  }

  // Drives the game's frames. The marker test replaces it for each window size.
  Host host;
};

TEST_F(ScreensTest, LoadingScreen) {
  // One sound task keeps the audio loading, so the second frame draws with assets and texts ready
  // and the audio bar still in progress.
  game_session::set_sound_tasks(1);
  start_game();
  host.frame();
  host.frame();  // assets and texts are loaded, the sounds still loading
  draw(draw_loading_screen);
  EXPECT_TRUE(same_colour(clear_colour(), board));
  expect_ops(frame_ops(), loading_screen());

  // The bars: the maze, then the art and audio progress as shown.
  app::maze_diagnostics::percent = 50;
  // Shown percents outside 0 to 100 are clamped: 150 draws as 100 and -3 as 0. A fill is percent *
  // 3.72 wide, so 50 gives 186.
  app::render::progress::displayed_percent = 150;
  app::audio::progress::displayed_percent = -3;
  draw(draw_loading_screen);
  // The green fills are the maze bar, then the art bar. The bars sit 130 apart: 320, 450 and 580.
  const std::vector<Op> green = rects_of(frame_ops(), {0.29f, 0.61f, 0.38f, 1.0f});
  ASSERT_EQ(green.size(), 2u);
  EXPECT_FLOAT_EQ(green[0].w, 50 * 3.72f);
  EXPECT_FLOAT_EQ(green[0].y, 320.0f);
  EXPECT_FLOAT_EQ(green[1].w, 100 * 3.72f);
  EXPECT_FLOAT_EQ(green[1].y, 450.0f);
  const std::vector<Op> blue = rects_of(frame_ops(), {0.28f, 0.56f, 0.76f, 1.0f});
  ASSERT_EQ(blue.size(), 1u);
  // The clamped -3 leaves the audio fill 0 wide while its track is still drawn.
  EXPECT_FLOAT_EQ(blue[0].w, 0.0f);
  EXPECT_FLOAT_EQ(blue[0].y, 580.0f);
}

TEST_F(ScreensTest, LoadingFailedScreenDimsTheLoadingScreenAndAsksForR) {
  // One sprite that fails to load ends loading in loading_failed instead of play.
  graphics.failing_sprites = {"picker-panel"};
  start_game();
  host.frames_until([] { return app::flow::phase != flow_phase_loading; }, 2000);
  ASSERT_EQ(app::flow::phase, flow_phase_loading_failed);
  draw(draw_loading_failed_screen);
  // The failed screen is the whole loading screen, then a near-opaque shade, then the failure
  // label.
  expect_ops(frame_ops(),
             loading_screen() + std::vector<Op>{rect({0.1f, 0.14f, 0.19f, 0.94f}), label_run(label::loading_failed::key)});
  // The last record is the failure label's run. The graphics host keeps the text it laid out under
  // that handle.
  EXPECT_EQ(game_session::graphics.texts[frame_ops().back().run], "Unable to load the maze. Press R to retry.");
}

TEST_F(ScreensTest, PickerScreen) {
  load_first_level();
  // The phase is set directly after loading. picker_selection 2 makes the third option the
  // selected, gold one.
  app::flow::phase = flow_phase_picker;
  app::level::picker_selection = 2;
  draw(draw_picker_screen);
  EXPECT_TRUE(same_colour(clear_colour(), board));
  // The four options come in tier order, each with its maze size as inline text, after the header
  // and the prompt in the tier name colour.
  expect_ops(frame_ops(), header() + std::vector<Op>{text("PICK A DIFFICULTY", tier_name_colour)} +
                              picker_option(false, "12 x 12 MAZE", label::easy::key) +
                              picker_option(false, "22 x 18 MAZE", label::moderate::key) +
                              picker_option(true, "35 x 30 MAZE", label::challenging::key) +
                              picker_option(false, "53 x 41 MAZE", label::insane::key) + footer_link());
  // Each button is the sprite of its kind, at the option's place.
  const std::vector<Op> ops = frame_ops();
  std::vector<int32_t> images;
  for (const Op& op : ops) {
    if (op.kind == GXF_DRAW_BATCH) images.push_back(op.image);
  }
  // Each batch's first image must be the sprite ref for selected or unselected, by position.
  const int32_t selected = app::render::picker_button_selected::sprite_ref;
  const int32_t unselected = app::render::picker_button_unselected::sprite_ref;
  EXPECT_EQ(images, (std::vector<int32_t>{unselected, unselected, selected, unselected}));
}

TEST_F(ScreensTest, PickerOptionsWithoutButtonSpritesAreRectanglesInTheOptionColours) {
  load_first_level();
  // With both sprite refs zeroed, no button sprite is drawn and each option falls back to a
  // rectangle in its option colour.
  app::render::picker_button_selected::sprite_ref = 0;
  app::render::picker_button_unselected::sprite_ref = 0;
  app::level::picker_selection = 0;
  draw(draw_picker_screen);
  const Rgba selected = {0.29f, 0.61f, 0.76f, 0.96f};
  const Rgba unselected = {0.4f, 0.56f, 0.48f, 0.92f};
  const std::vector<Op> ops = frame_ops();
  ASSERT_EQ(rects_of(ops, selected).size(), 1u);
  ASSERT_EQ(rects_of(ops, unselected).size(), 3u);
  // With selection 0, the selected rectangle is the first option at y 210 and 400 wide. The third
  // unselected one is the fourth option at 630, so the options sit 140 apart.
  EXPECT_FLOAT_EQ(rects_of(ops, selected)[0].y, 210.0f);
  EXPECT_FLOAT_EQ(rects_of(ops, selected)[0].w, 400.0f);
  EXPECT_FLOAT_EQ(rects_of(ops, unselected)[2].y, 630.0f);
}

TEST_F(ScreensTest, PlayScreenDrawsTheMazeBetweenTheDecorationsAndTheHeader) {
  load_first_level();
  // Recorded before draw, which overwrites the command arrays.
  const std::vector<Op> maze = maze_view();
  // A lambda with no captures converts to the void(*)() that draw takes.
  draw([] { draw_play_screen(app::level::seed); });
  EXPECT_TRUE(same_colour(clear_colour(), board));
  // The order is decorations, the maze, the header, the tier badge (easy for tier 0), the gear,
  // the help label and the footer, all at scale 1.
  expect_ops(frame_ops(), decorations(app::level::seed, 0) + maze + header() + std::vector<Op>{label_run(label::easy::key)} +
                              gear() + std::vector<Op>{label_run(label::help::key)} + footer_link());
}

TEST_F(ScreensTest, CompletedPlayScreenShowsTheOverlayInsteadOfTheGear) {
  load_first_level();
  app::player::completed = 1;
  // The completion overlay comes last, no play menu is drawn, and the gear is gone, even with the
  // menu modal set.
  app::flow::modal = modal_play_menu;  // the menu is not drawn over a completed level
  const std::vector<Op> maze = maze_view();
  draw([] { draw_play_screen(app::level::seed); });
  expect_ops(frame_ops(), decorations(app::level::seed, 0) + maze + header() +
                              std::vector<Op>{label_run(label::easy::key), label_run(label::help::key)} + footer_link() +
                              completion_overlay());
}

TEST_F(ScreensTest, PlayMenuCoversTheWholeWindow) {
  load_first_level();
  app::flow::modal = modal_play_menu;
  const std::vector<Op> maze = maze_view();
  draw([] { draw_play_screen(app::level::seed); });
  expect_ops(frame_ops(), decorations(app::level::seed, 0) + maze + header() + std::vector<Op>{label_run(label::easy::key)} +
                              gear() + std::vector<Op>{label_run(label::help::key)} + footer_link() + play_menu());
  // At scale 1 the shade fills the whole 540 x 1200 window. EXPECT_EQ is exact because these
  // values are whole numbers.
  const std::vector<Op> shade = rects_of(frame_ops(), {0.03f, 0.05f, 0.07f, 0.72f});
  ASSERT_EQ(shade.size(), 1u);
  EXPECT_EQ(shade[0].x, 0.0f);
  EXPECT_EQ(shade[0].y, 0.0f);
  EXPECT_EQ(shade[0].w, 540.0f);
  EXPECT_EQ(shade[0].h, 1200.0f);
}

TEST_F(ScreensTest, TheTierBadgeNamesTheTierAndAnyOtherTierIsInsane) {
  load_first_level();
  const struct {
    int32_t tier;
    int32_t label;
  } cases[] = {{0, label::easy::key},   {1, label::moderate::key}, {2, label::challenging::key},
               {3, label::insane::key}, {7, label::insane::key},   {-1, label::insane::key}};
  // Tiers 7 and -1 lie outside 0 to 3, and both show the insane label.
  for (const auto& c : cases) {
    // Only the tier field changes, so the maze drawn stays the same while the badge follows the
    // tier.
    app::maze::tier = c.tier;
    draw([] { draw_play_screen(app::level::seed); });
    const std::vector<Op> ops = merged(frame_ops());
    // The badge follows the header's title.
    const Op title = label_run(label::title_game::key);
    // Finds the first record matching the title run. ASSERT_LT fails when the title is missing or
    // is the last record.
    size_t i = 0;
    while (i < ops.size() && !same_op(ops[i], title)) ++i;
    ASSERT_LT(i + 1, ops.size());
    EXPECT_TRUE(same_op(ops[i + 1], label_run(c.label))) << c.tier;
    // The badge always starts at x 34, whatever its label.
    EXPECT_FLOAT_EQ(ops[i + 1].x, 34.0f);
  }
}

TEST_F(ScreensTest, AFooterLinkTooWideForItsBoxDrawsNeitherTheKeyCapNorTheLink) {
  // The link box is 488 - 60 - 9 = 419 units wide at scale 1.
  graphics.widths["More from Kelm Varnholt at Varnholt Labs"] = 419.5f;
  // The reported link width of 419.5 is half a unit over the 419 box.
  load_first_level();
  draw([] { draw_play_screen(app::level::seed); });
  const std::vector<Op> ops = frame_ops();
  ASSERT_FALSE(ops.empty());
  // When the link is too wide, the frame ends with the help label: neither the key cap boxes, the
  // labels, nor the underline follow.
  EXPECT_TRUE(same_op(ops.back(), label_run(label::help::key)));

  graphics.widths["More from Kelm Varnholt at Varnholt Labs"] = 419.0f;
  // Clearing text_runs_loaded and calling relayout_texts measures the texts again, so the new
  // width of exactly 419 takes effect and is shown to fit.
  app::fonts::text_runs_loaded = 0;
  relayout_texts();
  ASSERT_EQ(app::ui::footer_link::text_width, 419.0f);
  draw([] { draw_play_screen(app::level::seed); });
  const std::vector<Op> fitting = merged(frame_ops());
  ASSERT_GE(fitting.size(), 5u);
  // The link label comes just before the underline, which is the last merged record.
  EXPECT_TRUE(same_op(fitting[fitting.size() - 2], label_run(label::footer_link::key)));
  // The underline is centred under the link.
  EXPECT_FLOAT_EQ(fitting.back().x, 26.0f + 60.0f + 0.0f);
  EXPECT_FLOAT_EQ(fitting.back().w, 419.0f);
}

// ------------------------------------------------------------ maze markers

constexpr Rgba marker_post = {0.12f, 0.24f, 0.20f, 1.0f};

// Each marker drawn, in order: its post and the four rectangles drawn after
// it (the flag and the knob's three).
std::vector<std::vector<Op>> drawn_markers(const std::vector<Op>& ops) {
  std::vector<std::vector<Op>> markers;
  for (size_t i = 0; i < ops.size(); ++i) {
    // Each rectangle in the marker post colour starts a group of up to five unmerged records. A
    // group near the end of the frame is cut short, and markers_in_place reports that as a
    // failure.
    if (ops[i].kind != GXF_DRAW_UPPER_RECT || !same_colour(ops[i].colour, marker_post)) continue;
    markers.emplace_back(ops.begin() + static_cast<std::ptrdiff_t>(i),
                         ops.begin() + static_cast<std::ptrdiff_t>(std::min(ops.size(), i + 5)));
  }
  return markers;
}

// What a play frame showed of the maze and its markers.
struct MarkerCount {
  // Frames seen with the whole maze, frames seen with part of it, and markers missing across the
  // partial frames.
  int32_t whole_maze_frames = 0, part_maze_frames = 0, markers_hidden = 0;
};

// The play frame just drawn: with the whole maze in the play rectangle both
// markers stand where they always stood, beside the start and goal cells,
// even when that is out on the margin; with part of it, no shape of a marker
// lies outside the play rectangle.
testing::AssertionResult markers_in_place(MarkerCount& count) {
  namespace play = app::layout::play;
  // For example, with s = 1, c = 20 and ox = 30, the entry post is expected at x 30 - 11 - 2.5 =
  // 16.5 and y oy + 10 - 11. That is left of the first column, in the first row. The exit post is
  // expected right of the last column, in the last row.
  const float s = app::layout::reference_scale;
  const float c = app::camera::cell_size;
  const float ox = app::camera::origin_x;
  const float oy = app::camera::origin_y;
  const float maze_w = static_cast<float>(app::maze::width) * c;
  const float maze_h = static_cast<float>(app::maze::height) * c;
  const std::vector<std::vector<Op>> markers = drawn_markers(frame_ops());
  const int32_t tick = app::host::frame::tick_index;
  // The maze's box in screen units must lie fully inside the play rectangle for the whole maze to
  // count as shown.
  const bool whole = ox >= play::x && oy >= play::y && ox + maze_w <= play::x + play::width &&
                     oy + maze_h <= play::y + play::height;
  if (whole) {
    ++count.whole_maze_frames;
    // With the whole maze shown, exactly two markers must be drawn.
    if (markers.size() != 2) return testing::AssertionFailure() << "tick " << tick << ": " << markers.size() << " markers";
    const float expected[4] = {ox - 11.0f * s - 2.5f * s, oy + 0.5f * c - 11.0f * s,
                               ox + maze_w + 11.0f * s - 2.5f * s, oy + maze_h - 0.5f * c - 11.0f * s};
    const float posts[4] = {markers[0][0].x, markers[0][0].y, markers[1][0].x, markers[1][0].y};
    for (int32_t i = 0; i < 4; ++i) {
      if (std::fabs(posts[i] - expected[i]) > 1e-3f) {
        // i & 2 selects the x index of the post that i belongs to: 0 and 1 give the entry post, 2
        // and 3 the exit post.
        return testing::AssertionFailure() << "tick " << tick << ": the " << (i < 2 ? "entry" : "exit") << " post at "
                                           << posts[i & 2] << ", " << posts[(i & 2) + 1] << ", expected "
                                           << expected[i & 2] << ", " << expected[(i & 2) + 1];
      }
    }
    return testing::AssertionSuccess();
  }
  ++count.part_maze_frames;
  // Each of the two markers not drawn on a partial frame adds one to markers_hidden.
  count.markers_hidden += 2 - static_cast<int32_t>(markers.size());
  // Allows shapes to touch the play rectangle's edges despite float rounding.
  const float tolerance = 1e-3f;
  for (const std::vector<Op>& marker : markers) {
    // On a partial frame, a marker must be drawn whole, as five records, with every shape inside
    // the play rectangle.
    if (marker.size() != 5) return testing::AssertionFailure() << "tick " << tick << ": a marker cut short";
    for (const Op& shape : marker) {
      if (shape.x >= play::x - tolerance && shape.x + shape.w <= play::x + play::width + tolerance &&
          shape.y >= play::y - tolerance && shape.y + shape.h <= play::y + play::height + tolerance) {
        continue;
      }
      return testing::AssertionFailure() << "tick " << tick << ": a marker shape at (" << shape.x << ", " << shape.y
                                         << ") " << shape.w << " x " << shape.h << " outside the play rectangle ("
                                         << play::x << ", " << play::y << ") " << play::width << " x "
                                         << play::height;
    }
  }
  return testing::AssertionSuccess();
}

TEST_F(ScreensTest, MarkersAreDrawnOnlyInsideThePlayRectangleWhileTheCameraShowsPartOfTheMaze) {
  const struct {
    float w, h;
  } windows[] = {{540, 1200}, {405, 900}, {1366, 768}, {1920, 1080}, {1000, 1000}};
  for (const auto& window : windows) {
    for (int32_t tier = 0; tier < difficulty_count; ++tier) {
      SCOPED_TRACE(testing::Message() << window.w << " x " << window.h << ", tier " << tier);
      // SetUp and a fresh Host reset the game and the window for each size and tier.
      SetUp();
      host = Host();
      host.set_window(window.w, window.h);
      start_game();
      app::level::selected_difficulty = tier;
      start_level(first_level_seed);
      // Allows up to 4000 frames, twice the limit load_first_level uses.
      host.frames_until([] { return app::flow::phase != flow_phase_loading; }, 4000);
      ASSERT_EQ(app::flow::phase, flow_phase_play);
      ASSERT_EQ(app::maze::tier, tier);
      MarkerCount count;
      // The overview, the zoom in and the close view at the start cell; then
      // the mouse glides to the far corner and the camera pans with it. The
      // first frame wrong ends the case.
      for (int32_t frame = 0; frame < 300; ++frame) {
        if (frame == 240) {
          // The target is the centre of the far corner cell, in cell units, so the camera pans
          // across the maze for the last 60 frames.
          app::player_view::target_x = static_cast<float>(app::maze::width) - 0.5f;
          app::player_view::target_y = static_cast<float>(app::maze::height) - 0.5f;
        }
        host.frame();
        const testing::AssertionResult in_place = markers_in_place(count);
        EXPECT_TRUE(in_place);
        // Stopping at the first wrong frame keeps one case from reporting every later frame.
        if (!in_place) break;
      }
      EXPECT_GT(count.whole_maze_frames, 0);
      // Only higher tiers must show a partial view with hidden markers, since the check does not
      // require this of tier 0.
      if (tier > 0) {
        EXPECT_GT(count.part_maze_frames, 0);
        EXPECT_GT(count.markers_hidden, 0);
      }
    }
  }
}

// ------------------------------------------------------------- art loading

TEST_F(ScreensTest, TheArtLoadsInFiveStagesWithinOneTick) {
  start_game();
  host.frame();
  // After the first frame no art stage has run, and after the second every stage is done.
  EXPECT_EQ(app::render::asset_stage, 0);
  host.frame();
  EXPECT_EQ(app::render::asset_stage, asset_stage_done);
  const std::vector<std::string> expected = {
      "assets/background-general.png",
      "assets/canonical/title-logo-treatment.svg",
      "assets/canonical/picker-panel.svg",
      "assets/canonical/picker-button-selected.svg",
      "assets/canonical/picker-button-unselected.svg",
      "assets/canonical/loading-progress-treatment.svg",
      "assets/canonical/footer-help-treatment.svg",
      "assets/canonical/crumb-cheese-motif.svg",
      "assets/canonical/outer-background-pattern.svg",
      "assets/canonical/maze-surface-motif.svg",
      "assets/canonical/maze-wall-treatment.svg",
      "assets/canonical/completion-celebration-accent.svg",
      "assets/maze-surface.png",
      "assets/canonical/mouse-idle-frame-0.svg",
      "assets/canonical/mouse-idle-frame-1.svg",
      "assets/canonical/mouse-scurry-frame-0.svg",
      "assets/canonical/mouse-scurry-frame-1.svg",
      "assets/canonical/cheese-goal.svg",
  };
  // The sprites are requested in exactly this order.
  EXPECT_EQ(graphics.sprite_paths, expected);
  namespace render = app::render;
  for (int32_t flag :
       {render::general_background_ready, render::maze_surface_ready, render::player_sprite_ready,
        render::mouse_idle_frame_0_ready, render::mouse_idle_frame_1_ready, render::mouse_scurry_frame_0_ready,
        render::mouse_scurry_frame_1_ready, render::cheese_goal_ready}) {
    EXPECT_EQ(flag, 1);
  }
  // 18 is the number of paths listed above, all loaded and none failed.
  EXPECT_EQ(render::progress::total_count, 18);
  EXPECT_EQ(render::progress::loaded_count, 18);
  EXPECT_EQ(render::progress::failed_count, 0);
  // The sizes the screens draw at, at scale 1; the maze surface keeps its
  // load size and the title logo is left alone.
  EXPECT_EQ(render::picker_button_selected::width, 400);
  EXPECT_EQ(render::picker_button_selected::height, 108);
  EXPECT_EQ(render::mouse_idle_frame_0::width, 36);
  EXPECT_EQ(render::cheese_goal::height, 32);
  EXPECT_EQ(render::maze_surface::width, 512);
  EXPECT_EQ(render::title_logo_treatment::width, 420);
}

TEST_F(ScreensTest, DrawSizesFollowTheLayoutScale) {
  // At scale 0.75 the sizes shrink by the same factor: 400 becomes 300, 36 becomes 27 and 32
  // becomes 24. The general background takes the window's width of 405, and the maze surface stays
  // 512.
  host.set_window(405.0f, 900.0f);  // scale 0.75
  start_game();
  host.frame();
  host.frame();
  EXPECT_EQ(app::render::general_background::width, 405);
  EXPECT_EQ(app::render::picker_button_selected::width, 300);
  EXPECT_EQ(app::render::mouse_idle_frame_1::height, 27);
  EXPECT_EQ(app::render::cheese_goal::width, 24);
  EXPECT_EQ(app::render::maze_surface::width, 512);
}

TEST_F(ScreensTest, WithoutEitherIdleFrameTheMouseIsNotASprite) {
  // "mouse-idle" matches both idle frame paths, so 2 of the 18 sprites fail and 16 load. The
  // scurry frames still load.
  graphics.failing_sprites = {"mouse-idle"};
  start_game();
  host.frame();
  host.frame();
  EXPECT_EQ(app::render::player_sprite_ready, 0);
  EXPECT_EQ(app::render::mouse_scurry_frame_0_ready, 1);
  EXPECT_EQ(app::render::progress::failed_count, 2);
  EXPECT_EQ(app::render::progress::loaded_count, 16);
  // Drawn at its size even though it did not load.
  EXPECT_EQ(app::render::mouse_idle_frame_0::width, 36);
}

// ----------------------------------------------------- layout error screen

struct ErrorText {
  // One text record of the error screen: its inline bytes and its origin.
  std::string text;
  float x, y;
};

std::vector<ErrorText> error_texts() {
  std::vector<ErrorText> out;
  for (const Op& op : frame_ops()) {
    // Collects only text records, in draw order, keeping their inline bytes.
    if (op.kind == GXF_DRAW_TEXT) out.push_back({op.text, op.x, op.y});
  }
  return out;
}

TEST_F(ScreensTest, LayoutErrorScreenForAUsableAreaOutOfBounds) {
  start_game();
  // The expected texts below show a window of 100 x 100, origin 0, 0 and a usable area of 101 x
  // 100, one unit wider than the window.
  host.set_window(100.0f, 100.0f, 0.0f, 0.0f, 101.0f, 100.0f);
  host.frame();
  ASSERT_EQ(app::layout::mode, layout_mode_out_of_bounds);
  EXPECT_TRUE(same_colour(clear_colour(), {0.055f, 0.075f, 0.1f, 1.0f}));
  // pw = 76, u = 2, ph = 40, panel at (12, 30); font size 3.6 raised to 4.
  ASSERT_EQ(graphics.font_sizes, std::vector<int32_t>{4});
  const std::vector<Op> ops = frame_ops();
  ASSERT_GE(ops.size(), 2u);
  // The panel rectangle comes first, then an amber rectangle 0.5 wide along its left edge.
  EXPECT_TRUE(same_op(ops[0], rect({0.1f, 0.14f, 0.19f, 1.0f})));
  EXPECT_EQ(std::vector<float>({ops[0].x, ops[0].y, ops[0].w, ops[0].h}), std::vector<float>({12, 30, 76, 40}));
  EXPECT_TRUE(same_op(ops[1], rect({0.96f, 0.68f, 0.24f, 1.0f})));
  EXPECT_EQ(std::vector<float>({ops[1].x, ops[1].y, ops[1].w, ops[1].h}), std::vector<float>({12, 30, 0.5f, 40}));
  // Text starts at x 14 and y 32. The three message lines are 4 apart. Later rows fall at 32 + k *
  // 2 for k = 5.6, 7.8, 9.6, 11.4 and 13.2, and the table's columns sit at 34, 50 and 54.
  const std::vector<ErrorText> expected = {
      {"Waiting for a usable window", 14, 32},
      {"The usable area is out of bounds.", 14, 36},
      {"Resize or restore this window.", 14, 40},
      {"Your game will resume automatically.", 14, 32 + 5.6f * 2},
      {"Window", 14, 32 + 7.8f * 2},
      {"100", 34, 32 + 7.8f * 2},
      {"x", 50, 32 + 7.8f * 2},
      {"100", 54, 32 + 7.8f * 2},
      {"Pixels", 14, 32 + 9.6f * 2},
      {"100", 34, 32 + 9.6f * 2},
      {"x", 50, 32 + 9.6f * 2},
      {"100", 54, 32 + 9.6f * 2},
      {"Usable", 14, 32 + 11.4f * 2},
      {"101", 34, 32 + 11.4f * 2},
      {"x", 50, 32 + 11.4f * 2},
      {"100", 54, 32 + 11.4f * 2},
      {"Origin", 14, 32 + 13.2f * 2},
      {"0", 34, 32 + 13.2f * 2},
      {"x", 50, 32 + 13.2f * 2},
      {"0", 54, 32 + 13.2f * 2},
  };
  const std::vector<ErrorText> texts = error_texts();
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(texts[i].text, expected[i].text) << i;
    EXPECT_FLOAT_EQ(texts[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(texts[i].y, expected[i].y) << i;
  }
  for (const Op& op : ops) {
    if (op.kind != GXF_DRAW_TEXT) continue;
    // The heading is amber, the message lines above the first table row are near white, and the
    // table rows are a dimmer grey blue.
    const Rgba c = op.text == "Waiting for a usable window" ? Rgba{1.0f, 0.81f, 0.43f, 1.0f}
                   : op.y < 32 + 7.8f * 2                   ? Rgba{0.95f, 0.96f, 0.98f, 1.0f}
                                                            : Rgba{0.78f, 0.84f, 0.9f, 1.0f};
    EXPECT_TRUE(same_colour(op.colour, c)) << op.text;
  }
}

TEST_F(ScreensTest, LayoutErrorScreenForAZeroHeightWindowThenTheGameResumes) {
  start_game();
  // A zero height selects the no display size mode.
  host.set_window(405.0f, 0.0f);
  host.frame();
  ASSERT_EQ(app::layout::mode, layout_mode_no_display_size);
  const std::vector<ErrorText> texts = error_texts();
  // The same 20 texts as the out-of-bounds screen. Index 5 is the window width and index 7 the
  // window height.
  ASSERT_EQ(texts.size(), 20u);
  EXPECT_EQ(texts[1].text, "No valid display size is available.");
  EXPECT_EQ(texts[5].text, "405");
  EXPECT_EQ(texts[7].text, "0");
  // W = 405, H = 1200 in place of 0: pw = 381, u = 381 / 38, font 18.
  EXPECT_EQ(graphics.font_sizes, std::vector<int32_t>{18});
  // No game frame is submitted while the error screen shows. Once the window is usable, the frame
  // is submitted and starts with the loading screen's gold rectangle.
  EXPECT_EQ(app::loading::frame_submitted, 0);

  host.set_window(405.0f, 900.0f);
  host.frame();
  EXPECT_EQ(app::layout::mode, layout_mode_normal);
  EXPECT_EQ(app::loading::frame_submitted, 1);
  EXPECT_TRUE(same_op(frame_ops().at(0), rect(gold)));
  // The layout error font is released once the layout is normal again.
  EXPECT_EQ(app::fonts::layout_error_font, 0);
  // Exactly one font was released, the error font.
  EXPECT_EQ(graphics.released_fonts.size(), 1u);
}

TEST_F(ScreensTest, LayoutErrorFontIsReloadedOnlyForANewSizeAndKeptWhenLoadingFails) {
  // Draws the error screen directly with live labels, without running the game's frames.
  configure_labels(label_target_live);
  app::layout::mode = layout_mode_no_display_size;
  app::layout::logical_width = 100.0f;
  app::layout::logical_height = 100.0f;
  draw(draw_layout_error);
  draw(draw_layout_error);
  // Two draws at one size load the font only once.
  ASSERT_EQ(graphics.font_sizes, std::vector<int32_t>{4});
  const int32_t small = app::fonts::layout_error_font;

  app::layout::logical_width = 400.0f;
  app::layout::logical_height = 400.0f;
  draw(draw_layout_error);  // u = 9.89, font 17
  EXPECT_EQ(graphics.font_sizes, (std::vector<int32_t>{4, 17}));
  // A new size loads a font and releases only the old one.
  EXPECT_EQ(graphics.released_fonts, std::vector<int32_t>{small});
  const int32_t large = app::fonts::layout_error_font;

  // When loading the size 4 font fails, the size 17 font stays with its size recorded, nothing
  // more is released, and the screen still ends with text.
  graphics.fonts_fail = true;
  app::layout::logical_width = 100.0f;
  app::layout::logical_height = 100.0f;
  draw(draw_layout_error);
  EXPECT_EQ(app::fonts::layout_error_font, large);
  EXPECT_EQ(app::fonts::layout_error_font_size, 17);
  EXPECT_EQ(graphics.released_fonts.size(), 1u);
  EXPECT_EQ(frame_ops().back().kind, GXF_DRAW_TEXT);
}

TEST_F(ScreensTest, ATooSmallWindowShowsOnlyTheClearColour) {
  configure_labels(label_target_live);
  app::layout::mode = layout_mode_out_of_bounds;
  // Widths of 61 and 61.9 are both too small for the panel: nothing is drawn, and only the clear
  // colour is set.
  for (float w : {61.0f, 0.0f + 61.9f}) {
    app::layout::logical_width = w;
    app::layout::logical_height = 500.0f;
    draw(draw_layout_error);
    EXPECT_EQ(gfx_cmd_i32[GXF_WORD_DRAWS], 0) << w;
    EXPECT_TRUE(same_colour(clear_colour(), {0.055f, 0.075f, 0.1f, 1.0f}));
  }
  // A height too small for 20 units of 1 does the same.
  app::layout::logical_width = 500.0f;
  // A height of 43 is too small in the same way, and no font is loaded.
  app::layout::logical_height = 43.0f;
  draw(draw_layout_error);
  EXPECT_EQ(gfx_cmd_i32[GXF_WORD_DRAWS], 0);
  EXPECT_TRUE(graphics.font_sizes.empty());
}

TEST_F(ScreensTest, LayoutErrorNumbers) {
  const struct {
    float value;
    std::string text;
  } cases[] = {
      {0.0f, "0"},
      {405.9f, "405"},
      {-12.7f, "-12"},
      {-0.5f, "0"},
      {2147483520.0f, "2147483520"},
      {-2147483648.0f, "-2147483648"},
      // Outside the 32-bit range and NaN: the nearest value, and 0.
      {1e10f, "2147483647"},
      {-1e10f, "-2147483648"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const auto& c : cases) {
    // The formatter writes its digits into layout_error_number and sets the length. The cases show
    // it truncates toward zero (405.9 gives 405, -0.5 gives "0" with no sign), clamps to the
    // 32-bit range and turns NaN into 0.
    format_layout_error_number(c.value);
    const int32_t length = app::fonts::layout_error_number_length;
    ASSERT_GE(length, 0);
    // The longest case, "-2147483648", is 11 bytes, inside the limit of 12.
    ASSERT_LE(length, 12);
    std::string bytes;
    for (int32_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(app::fonts::layout_error_number.get(i)));
    EXPECT_EQ(bytes, c.text) << c.value;
  }
}

}  // namespace
