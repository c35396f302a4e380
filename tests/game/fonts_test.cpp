// Fonts, text runs and labels: the copy table and label configuration, the
// first build of a level, rebuilds after a layout change that reuse what
// still fits and swap in only complete sets, the rebuild from new code after
// a code swap, failures that leave the live texts alone, and label drawing
// as the command frame records it. Fonts and texts come from an embedded
// graphics host whose loads fail on demand.
#include "fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio.hpp"
#include "bridge.hpp"
#include "code_swap.hpp"
#include "vexlor_render_trace.h"
#include "game_kit.hpp"
#include "graphics_runtime.hpp"
#include "literals.hpp"
#include "state_tables.hpp"
#include "state_tree.hpp"
#include "text.hpp"
#include "vexlor_host_api.h"

namespace {

using namespace quillfen;
using namespace vexlor_bridge;
using vexlor_game::replay_image_size;
namespace fonts = app::fonts;
namespace transition = app::fonts::transition;

// What the embedded host was asked and what it answers.
struct FakeGraphics {
  // Font handles start at 100 and grow by one for each successful load. A first build therefore
  // receives 100 to 104 in group order, and later loads continue at 105. A failed load returns 0
  // and uses up no handle.
  int32_t next_font = 100;
  // Text handles start at 500 and grow by one for each successful cache_text call, so with these
  // start values font and text handles come from separate ranges.
  int32_t next_text = 500;
  // Counts every load_font call, failed ones included; tests that arm fail_load_call partway
  // through reset it so the count starts again from that point.
  int32_t load_calls = 0;
  int32_t fail_load_call = 0;  // the 1-based load_font call that fails; 0 for none
  std::string failing_text;    // cache_text fails for this text
  // Holds the path of each load_font call, including calls that then fail, built from the pointer
  // and the explicit length rather than a terminating zero.
  std::vector<std::string> font_paths;
  // Pixel sizes in call order; a group that reuses its live font shows up as a missing entry when
  // this is compared with the expected sizes.
  std::vector<int32_t> loaded_sizes;
  // Every release is appended, repeats included, so the restored-state test can count how often
  // each handle went back.
  std::vector<int32_t> released_fonts;
  // The live footer font at the moment of each release.
  std::vector<int32_t> live_footer_font_at_release;
  // Counts every cache_text call, failing ones too.
  int32_t cache_calls = 0;
  // Maps each successfully cached text handle to its bytes; the measuring callbacks and the label
  // tests look texts up here, and a handle not in the map measures as zero.
  std::map<int32_t, std::string> cached_texts;
};

// The host callbacks are plain function pointers without a context argument, so they reach their
// state through this one global, which SetUp replaces for each test.
FakeGraphics fake;

// Every cached byte measures 7 units wide, so "EASY" measures 28 and "CONTINUE" 56.
constexpr float glyph_width = 7.0f;
// Every cached text measures 20 units high, whatever its content.
constexpr float cached_height = 20.0f;

// The sprite callbacks fill the host's sprite entries; nothing in these tests loads a sprite
// through them.
int32_t fake_load_sprite(const uint8_t*, size_t, int32_t, int32_t) { return 0; }
void fake_release_sprite(int32_t) {}

// The path and size are recorded before the failure check, so a failing call still appears in
// font_paths and loaded_sizes; 0 is the failure answer.
int32_t fake_load_font(const uint8_t* path, size_t length, int32_t size) {
  fake.font_paths.emplace_back(reinterpret_cast<const char*>(path), length);
  fake.loaded_sizes.push_back(size);
  // The counter is incremented before the comparison, which makes fail_load_call 1-based: with 3,
  // the first two calls succeed and the third returns 0.
  if (++fake.load_calls == fake.fail_load_call) return 0;
  return fake.next_font++;
}

void fake_release_font(int32_t font) {
  fake.released_fonts.push_back(font);
  // Recording the live footer font at each release lets a test tell whether an old footer font
  // went back before or after its replacement became live.
  fake.live_footer_font_at_release.push_back(fonts::footer_link_font);
}

// The font argument is ignored; the text is taken by pointer and length, so no terminating zero is
// needed.
int32_t fake_cache_text(int32_t, const uint8_t* text, size_t length) {
  ++fake.cache_calls;
  const std::string bytes(reinterpret_cast<const char*>(text), length);
  // A failing text returns 0, stores nothing and leaves next_text unchanged.
  if (bytes == fake.failing_text) return 0;
  fake.cached_texts[fake.next_text] = bytes;
  return fake.next_text++;
}

float fake_measure_cached(int32_t id) {
  const auto found = fake.cached_texts.find(id);
  // An unknown handle, 0 included, measures 0 wide.
  return found == fake.cached_texts.end() ? 0.0f : glyph_width * static_cast<float>(found->second.size());
}

float fake_measure_cached_height(int32_t id) { return fake.cached_texts.count(id) != 0 ? cached_height : 0.0f; }

// Computes the width the host would report, so expectations follow from the string itself: "MAZE
// COMPLETE" gives 13 × 7 = 91.
float text_width_of(const std::string& text) { return glyph_width * static_cast<float>(text.size()); }

// The five groups' live fonts and sizes, in group order: footer link,
// completion title, result, action, hint.
std::vector<int32_t> live_fonts() {
  return {fonts::footer_link_font, fonts::completion_title_font, fonts::completion_result_font,
          fonts::completion_action_font, fonts::completion_hint_font};
}

// Same group order as live_fonts.
std::vector<int32_t> live_sizes() {
  return {fonts::footer_link_font_size, fonts::completion_title_font_size, fonts::completion_result_font_size,
          fonts::completion_action_font_size, fonts::completion_hint_font_size};
}

// The sizes the transition asked for, in group order; all zero while the transition is idle.
std::vector<int32_t> transition_sizes() {
  return {transition::footer_link_font_size, transition::completion_title_font_size,
          transition::completion_result_font_size, transition::completion_action_font_size,
          transition::completion_hint_font_size};
}

// The committed font of each run slot from 0 to text_run_count - 1.
std::vector<int32_t> live_run_fonts() {
  std::vector<int32_t> out;
  for (int32_t r = 0; r < text_run_count; ++r) out.push_back(fonts::text_runs::font.get(r));
  return out;
}

// In order: total, loaded, failed, in progress, percent, displayed percent; a clean first build
// gives {17, 17, 0, 0, 100, 1}.
std::vector<int32_t> progress_of_texts() {
  namespace p = app::fonts::text_progress;
  return {p::total_count, p::loaded_count, p::failed_count, p::in_progress_count, p::percent, p::displayed_percent};
}

// Font handles 100..104 at reference scale 1: footer 26, title 30, result 22,
// action 22, hint 17 pixels.
const std::vector<int32_t> first_fonts = {100, 101, 102, 103, 104};
// At scale 1 these are the groups' reference sizes themselves; at scale 2 they become 52, 60, 44,
// 44 and 34, at scale 3 78, 90, 66, 66 and 51.
const std::vector<int32_t> sizes_at_scale_1 = {26, 30, 22, 22, 17};
// The group font of each run, by slot: titles, brewing, eight action texts,
// help, two footer texts, loading failed, the four completion texts.
const std::vector<int32_t> run_fonts_of_first_build = {101, 101, 102, 103, 103, 103, 103, 103, 103,
                                                       104, 100, 100, 103, 101, 102, 103, 104};

// The art loader's stage 4: the first build of a level.
void first_build() {
  // Fonts are acquired before the runs are built; a build with no prepared fonts fails, as the
  // reset test shows.
  acquire_transition_fonts();
  build_text_transition();
  // Marking the art loader finished lets later relayout_texts calls rebuild; with the stage still
  // at 4, relayout loads nothing.
  app::render::asset_stage = art_stage_finished;
}

class FontsTest : public ::testing::Test {
 protected:
  // Binds the runtime globals once for the whole suite; SetUp resets their values for each test.
  static void SetUpTestSuite() { bind_runtime_globals(); }

  void SetUp() override {
    // Restoring an all-zero replay image of the full size returns every piece of restored state to
    // zero, and the restore must report the whole size as consumed.
    static const std::vector<uint8_t> zero_image(replay_image_size);
    ASSERT_EQ(replay_image_restore(zero_image.data(), replay_image_size), replay_image_size);
    // Reset before the host is installed, so no counter carries over from the previous test.
    fake = FakeGraphics{};
    vexlor::EmbeddedGraphicsHost host{};
    host.load_sprite = fake_load_sprite;
    host.release_sprite = fake_release_sprite;
    host.load_font = fake_load_font;
    host.release_font = fake_release_font;
    host.cache_text = fake_cache_text;
    host.measure_text_cached = fake_measure_cached;
    host.measure_text_cached_height = fake_measure_cached_height;
    vexlor::set_embedded_graphics_host(host);
    // At scale 1 each label's pixel size equals its reference size.
    app::layout::reference_scale = 1.0f;
    // Text progress is reset and then given its item total with nothing loaded or failed, which is
    // the state a first build starts from.
    reset_progress(text_progress_key);
    update_progress(text_progress_key, text_item_count, 0, 0);
  }

  // Installs an empty host so no later test calls back into this file's recording functions.
  void TearDown() override { vexlor::set_embedded_graphics_host(vexlor::EmbeddedGraphicsHost{}); }
};

// ------------------------------------------------------ copy and configuration

TEST_F(FontsTest, CopyIdsGiveTheirTextAndRun) {
  struct Case {
    int32_t copy_id;
    std::string text;
    int32_t run;
  };
  // Copy ids 1 and 2 share a text but feed different runs. Ids with text but no run map to run -1.
  // Ids outside the table (0, 28, -1 and INT32_MIN) give empty text and run -1.
  const Case cases[] = {
      {1, "QUILLFEN MAZE 3", 0},
      {2, "QUILLFEN MAZE 3", 1},
      {10, "TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD", 9},
      {12, "More from Kelm Varnholt at Varnholt Labs", 11},
      {13, "Waiting for a usable window", -1},
      {22, "x", -1},
      {23, "MAZE COMPLETE", 13},
      {26, "TAP, CLICK, OR PRESS ENTER TO CONTINUE", 16},
      {27, "Unable to load the maze. Press R to retry.", 12},
      {0, "", -1},
      {28, "", -1},
      {-1, "", -1},
      {std::numeric_limits<int32_t>::min(), "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy_id);
    // The copy bytes must be readable for every id, unknown ones included.
    const auto bytes = vexlor::jit_text_arg_bytes(copy_text(c.copy_id));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.text);
    EXPECT_EQ(run_index_for_copy(c.copy_id), c.run);
  }
}

// Pixel size is scale times reference size, truncated: 1.5 × 17 = 25.5 gives 25. Results below 4
// become 4, whether from a zero or NaN scale or from 0.1 × 30 = 3. A product beyond int32 range
// saturates at INT32_MAX.
TEST_F(FontsTest, FontSizeFollowsTheScaleAndIsAtLeastFour) {
  struct Case {
    float scale, reference_size;
    int32_t pixels;
  };
  for (const Case& c : {Case{1, 30, 30}, Case{1.5f, 17, 25}, Case{0.1f, 30, 4}, Case{0, 22, 4},
                        Case{std::numeric_limits<float>::quiet_NaN(), 22, 4}, Case{1e30f, 22, 2147483647}}) {
    app::layout::reference_scale = c.scale;
    EXPECT_EQ(label_font_size(c.reference_size), c.pixels) << c.scale << " x " << c.reference_size;
  }
}

TEST_F(FontsTest, LiveLabelsAreConfiguredOnceAndCandidatesOnEveryCall) {
  // The first live configuration fills the help label and the other live label data and marks the
  // live set configured.
  configure_labels(label_target_live);
  namespace help = app::ui::help;
  EXPECT_EQ(help::copy_id, 10);
  EXPECT_EQ(help::run_index, 9);
  EXPECT_EQ(help::style::alignment, 1);
  EXPECT_FLOAT_EQ(help::style::reference_size, 18);
  EXPECT_FLOAT_EQ(help::style::green, 0.9f);
  EXPECT_FLOAT_EQ(help::bounds::y, 1108);
  EXPECT_FLOAT_EQ(help::bounds::width, 470);
  EXPECT_EQ(app::ui::loading_failed::run_index, 12);
  EXPECT_EQ(app::ui::waiting_window, 13);
  EXPECT_EQ(app::ui::separator, 22);
  EXPECT_EQ(app::ui::configured, 1);

  // Changing a configured value and configuring again shows that a second live configuration
  // leaves it alone: the 99 survives.
  help::style::reference_size = 99;
  configure_labels(label_target_live);
  EXPECT_FLOAT_EQ(help::style::reference_size, 99);

  // Candidate labels are written on every call into per-slot arrays; slot 16 is the completion
  // hint, copy 26 on run 16.
  configure_labels(label_target_candidate);
  namespace candidate = transition::candidate_labels;
  EXPECT_EQ(candidate::copy_id.get(16), 26);
  EXPECT_EQ(candidate::run_index.get(16), 16);
  EXPECT_FLOAT_EQ(candidate::bounds::x.get(15), 96);
  EXPECT_FLOAT_EQ(candidate::style::reference_size.get(11), 26);
  EXPECT_EQ(transition::candidate_origin_label, 21);
  EXPECT_EQ(transition::candidate_configured, 1);
}

// ------------------------------------------------------------- first build

TEST_F(FontsTest, FirstBuildCommitsFontsRunsAndLabels) {
  first_build();

  // Five loads, one per group in group order, at the scale-1 sizes, all from the same font file.
  EXPECT_EQ(fake.loaded_sizes, sizes_at_scale_1);
  EXPECT_EQ(fake.font_paths, std::vector<std::string>(5, "assets/ui.ttf"));
  EXPECT_EQ(live_fonts(), first_fonts);
  EXPECT_EQ(live_sizes(), sizes_at_scale_1);
  // Each run takes its group's font: run 11, the footer link, takes 100, and run 13, the
  // completion title, takes 101.
  EXPECT_EQ(live_run_fonts(), run_fonts_of_first_build);
  // Nothing was live before, so nothing goes back.
  EXPECT_TRUE(fake.released_fonts.empty());

  namespace title = app::ui::title_game;
  EXPECT_EQ(title::ready, 1);
  EXPECT_EQ(title::run_index, 0);
  EXPECT_FLOAT_EQ(title::text_width, text_width_of("QUILLFEN MAZE 3"));
  EXPECT_FLOAT_EQ(title::text_height, cached_height);
  EXPECT_FLOAT_EQ(title::style::red, 0.35f);
  // Run 12 holds the loading-failed text.
  EXPECT_EQ(fake.cached_texts[fonts::text_runs::handle.get(12)], "Unable to load the maze. Press R to retry.");
  EXPECT_FLOAT_EQ(fonts::text_runs::width.get(9), text_width_of("TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD"));

  // All 17 runs loaded and none failed.
  EXPECT_EQ(progress_of_texts(), (std::vector<int32_t>{17, 17, 0, 0, 100, 1}));
  EXPECT_EQ(fonts::text_runs_loaded, 1);
  EXPECT_FLOAT_EQ(fonts::completion_title_text_width, text_width_of("MAZE COMPLETE"));
  EXPECT_FLOAT_EQ(fonts::footer_link_text_width, text_width_of("More from Kelm Varnholt at Varnholt Labs"));
  EXPECT_FLOAT_EQ(fonts::completion_fonts_scale, 1.0f);
  EXPECT_EQ(app::ui::usable_label, 20);

  // The transition is idle again and owns nothing.
  EXPECT_EQ(transition::ready, 0);
  EXPECT_EQ(transition::failed, 0);
  EXPECT_EQ(transition_sizes(), std::vector<int32_t>(5, 0));
  EXPECT_EQ(transition::completion_title_font, 0);
  EXPECT_EQ(transition::completion_title_acquired, 0);
  // After the commit the candidate slots are cleared again: run index -1, no cached handle and no
  // ready flag.
  EXPECT_EQ(transition::candidate_labels::run_index.get(4), -1);
  EXPECT_EQ(transition::text_runs::handle.get(4), 0);
  EXPECT_EQ(transition::text_ready.get(4), 0);
}

TEST_F(FontsTest, OneFailingRunFailsTheFirstBuildAndTheLevelsLoading) {
  // Only one of the 17 runs fails to cache.
  fake.failing_text = "LOADING ART";
  first_build();

  // The one failed run is counted as failed and the other 16 as loaded, yet the build as a whole
  // is marked failed and nothing is committed.
  EXPECT_EQ(progress_of_texts(), (std::vector<int32_t>{17, 16, 1, 0, 100, 1}));
  EXPECT_EQ(fonts::text_runs_loaded, 0);
  EXPECT_EQ(transition::failed, 1);
  // Nothing reached the live set; the fonts the transition loaded went back.
  EXPECT_EQ(live_fonts(), std::vector<int32_t>(5, 0));
  EXPECT_EQ(live_run_fonts(), std::vector<int32_t>(17, 0));
  EXPECT_EQ(app::ui::title_game::ready, 0);
  // The five fonts the transition loaded, 100 to 104, are all released in group order.
  EXPECT_EQ(fake.released_fonts, first_fonts);

  // Art and audio loaded cleanly; the text failure fails the loading.
  set_art_progress(art_item_count, art_stage_finished);
  // Audio is marked started with every item done, so text is the only source of failure left.
  app::audio::loading_started = 1;
  update_progress(audio_progress_key, audio_item_count, audio_item_count, 0);
  EXPECT_EQ(content_loading_failed(), 1);
  EXPECT_EQ(content_loading_ready(), 0);
}

TEST_F(FontsTest, AFontFailingAtTheFirstBuildReportsEveryRunFailed) {
  // The very first font load fails.
  fake.fail_load_call = 1;
  first_build();
  // With no fonts, all 17 runs count as failed without a single cache_text call, and since nothing
  // was loaded nothing is released.
  EXPECT_EQ(progress_of_texts(), (std::vector<int32_t>{17, 0, 17, 0, 100, 1}));
  EXPECT_EQ(fonts::text_runs_loaded, 0);
  EXPECT_EQ(fake.cache_calls, 0);
  EXPECT_TRUE(fake.released_fonts.empty());
}

// ------------------------------------------------------------ relayout

TEST_F(FontsTest, UnchangedSizesRebuildNothingAndOnlyUpdateTheScales) {
  first_build();
  // Fresh counters, so any load or cache caused by the relayout would show.
  fake = FakeGraphics{};
  app::layout::reference_scale = 1.02f;  // 26.52, 30.6, 22.44, 17.34: the same pixel sizes
  relayout_texts();
  EXPECT_TRUE(fake.loaded_sizes.empty());
  EXPECT_EQ(fake.cache_calls, 0);
  EXPECT_TRUE(fake.released_fonts.empty());
  EXPECT_EQ(live_fonts(), first_fonts);
  // Even with nothing rebuilt, the stored font scales follow the new reference scale.
  EXPECT_FLOAT_EQ(fonts::completion_fonts_scale, 1.02f);
  EXPECT_FLOAT_EQ(fonts::footer_link_font_scale, 1.02f);
}

TEST_F(FontsTest, RelayoutWaitsForTheArtLoaderButReleasesTheLayoutErrorFont) {
  // A leftover layout error font of size 9.
  fonts::layout_error_font = 77;
  fonts::layout_error_font_size = 9;
  // Stage 4 means the art loader has not finished, so the relayout does not rebuild texts.
  app::render::asset_stage = 4;
  relayout_texts();
  // The layout error font is released and cleared even while the rebuild waits, and labels still
  // end up configured.
  EXPECT_EQ(fake.released_fonts, std::vector<int32_t>{77});
  EXPECT_EQ(fonts::layout_error_font, 0);
  EXPECT_EQ(fonts::layout_error_font_size, 0);
  EXPECT_TRUE(fake.loaded_sizes.empty());
  EXPECT_EQ(app::ui::configured, 1);
}

TEST_F(FontsTest, AChangedFooterSizeLoadsOneFontAndReleasesTheOldOneAfterTheCommit) {
  first_build();
  fonts::footer_link_font_size = 24;  // the footer font was committed at another size
  fake.loaded_sizes.clear();
  relayout_texts();

  // Only the footer group's stored size differs from the 26 it should have, so exactly one font
  // loads, as handle 105.
  EXPECT_EQ(fake.loaded_sizes, std::vector<int32_t>{26});
  EXPECT_EQ(live_fonts(), (std::vector<int32_t>{105, 101, 102, 103, 104}));
  EXPECT_EQ(fonts::footer_link_font_size, 26);
  // The footer group's run (slot 11) switches to the new font, while runs of other groups, such as
  // slot 13, keep theirs.
  EXPECT_EQ(fonts::text_runs::font.get(11), 105);
  EXPECT_EQ(fonts::text_runs::font.get(13), 101);
  // Only the replaced footer font goes, once the new one is live.
  EXPECT_EQ(fake.released_fonts, std::vector<int32_t>{100});
  // When 100 was released the live footer font was already 105, so the commit came first.
  EXPECT_EQ(fake.live_footer_font_at_release, std::vector<int32_t>{105});
  EXPECT_EQ(fonts::text_runs_loaded, 1);
  EXPECT_EQ(transition::footer_link_acquired, 0);
}

TEST_F(FontsTest, AFailingThirdFontReleasesTheFirstTwoAndIsNotRetriedAtTheSameSizes) {
  first_build();
  // Saved to show that the failing rebuild leaves the live label untouched.
  const float title_width = app::ui::title_game::text_width;
  const auto progress_before = progress_of_texts();
  fake.loaded_sizes.clear();
  // Resetting load_calls makes fail_load_call count from this relayout: 52 and 60 load as 105 and
  // 106, and 44 fails.
  fake.load_calls = 0;
  fake.fail_load_call = 3;
  app::layout::reference_scale = 2.0f;
  relayout_texts();

  // Loading stops at the failure; only three sizes were asked for.
  EXPECT_EQ(fake.loaded_sizes, (std::vector<int32_t>{52, 60, 44}));
  // The two fonts loaded before the failure go back.
  EXPECT_EQ(fake.released_fonts, (std::vector<int32_t>{105, 106}));
  EXPECT_EQ(transition::failed, 1);
  EXPECT_EQ(transition::ready, 0);
  // The transition keeps all five sizes it attempted, which is how the next relayout recognises
  // the same failed sizes.
  EXPECT_EQ(transition_sizes(), (std::vector<int32_t>{52, 60, 44, 44, 34}));
  EXPECT_EQ(transition::footer_link_font, 0);
  EXPECT_EQ(transition::footer_link_acquired, 0);
  // The live texts stay exactly as they were.
  EXPECT_EQ(live_fonts(), first_fonts);
  EXPECT_EQ(live_sizes(), sizes_at_scale_1);
  EXPECT_EQ(live_run_fonts(), run_fonts_of_first_build);
  EXPECT_FLOAT_EQ(app::ui::title_game::text_width, title_width);
  EXPECT_EQ(progress_of_texts(), progress_before);
  EXPECT_EQ(fonts::text_runs_loaded, 1);

  fake.loaded_sizes.clear();
  relayout_texts();
  // Same scale, same sizes: the failed attempt is not repeated.
  EXPECT_TRUE(fake.loaded_sizes.empty());

  // New sizes are tried again; the commit releases every replaced font.
  app::layout::reference_scale = 3.0f;
  fake.released_fonts.clear();
  relayout_texts();
  // Handles 107 to 111, because 105 and 106 were used and the failing call took none; load_calls
  // is already past 3, so no load fails.
  EXPECT_EQ(fake.loaded_sizes, (std::vector<int32_t>{78, 90, 66, 66, 51}));
  EXPECT_EQ(live_fonts(), (std::vector<int32_t>{107, 108, 109, 110, 111}));
  // The commit releases the five replaced first-build fonts.
  EXPECT_EQ(fake.released_fonts, first_fonts);
  EXPECT_EQ(transition::failed, 0);
}

TEST_F(FontsTest, AFailedRunInARebuildLeavesTheLiveRunsAndProgress) {
  first_build();
  const auto handles_before = fonts::text_runs::handle.get(3);
  const auto progress_before = progress_of_texts();
  // At scale 2 all five fonts load as 105 to 109, and then caching "EASY" fails.
  fake.failing_text = "EASY";
  app::layout::reference_scale = 2.0f;
  relayout_texts();
  EXPECT_EQ(transition::failed, 1);
  // The live handle of run 3 is unchanged.
  EXPECT_EQ(fonts::text_runs::handle.get(3), handles_before);
  EXPECT_EQ(live_fonts(), first_fonts);
  EXPECT_EQ(progress_of_texts(), progress_before);
  EXPECT_EQ(fonts::text_runs_loaded, 1);
  // The failed build releases all five fonts it loaded.
  EXPECT_EQ(fake.released_fonts, (std::vector<int32_t>{105, 106, 107, 108, 109}));
}

TEST_F(FontsTest, ResetDropsAPreparedSetAndReleasesOnlyWhatItAcquired) {
  first_build();
  // Only the hint group now differs from its wanted size of 17.
  fonts::completion_hint_font_size = 16;
  acquire_transition_fonts();
  EXPECT_EQ(transition::ready, 1);
  // The hint font loads anew as 105, while the title group takes the live 101 without acquiring
  // it.
  EXPECT_EQ(transition::completion_hint_font, 105);
  EXPECT_EQ(transition::completion_title_font, 101);  // reused, not acquired
  reset_text_transition();
  // The reset releases only the acquired 105, not the borrowed live 101.
  EXPECT_EQ(fake.released_fonts, std::vector<int32_t>{105});
  EXPECT_EQ(transition::ready, 0);
  EXPECT_EQ(transition::completion_title_font, 0);
  EXPECT_EQ(transition_sizes(), std::vector<int32_t>(5, 0));
  EXPECT_EQ(transition::candidate_configured, 0);
  EXPECT_EQ(live_fonts(), first_fonts);

  // A build with no fonts prepared fails without touching the committed set.
  build_text_transition();
  EXPECT_EQ(transition::failed, 1);
  EXPECT_EQ(fonts::text_runs_loaded, 1);
  EXPECT_EQ(live_fonts(), first_fonts);
}

// ------------------------------------------------------ after a code swap

// The committed run handles, by run index.
std::vector<int32_t> live_run_handles() {
  std::vector<int32_t> out;
  for (int32_t r = 0; r < text_run_count; ++r) out.push_back(fonts::text_runs::handle.get(r));
  return out;
}

// State that other game code left: a label configured otherwise, a run of
// another text, another layout error copy. Preparing again puts back what
// this code says, reusing the live fonts whose sizes hold.
TEST_F(FontsTest, PreparingAgainAfterACodeSwapPutsBackWhatThisCodeSays) {
  first_build();
  namespace help = app::ui::help;
  // Each of these changes is put back by the reprepare below, as the checks after it show.
  help::style::red = 0.2f;
  help::style::reference_size = 40.0f;
  help::bounds::width = 300.0f;
  fonts::text_runs::handle.set(9, 9999);
  app::ui::usable_label = 5;
  // Fresh counters, so the reprepare's own loads and caches can be counted.
  fake = FakeGraphics{};

  // Every live size still matches, so no font loads or goes back, but every run is cached again:
  // cache_calls equals text_run_count.
  EXPECT_EQ(reprepare_texts(), 1);

  EXPECT_TRUE(fake.loaded_sizes.empty());
  EXPECT_TRUE(fake.released_fonts.empty());
  EXPECT_EQ(live_fonts(), first_fonts);
  EXPECT_EQ(fake.cache_calls, text_run_count);
  // Unlike a second live configure_labels, repreparing rewrites configured label values: red
  // returns from 0.2 to 1 and width to 470.
  EXPECT_FLOAT_EQ(help::style::red, 1.0f);
  EXPECT_FLOAT_EQ(help::style::reference_size, 18.0f);
  EXPECT_FLOAT_EQ(help::bounds::width, 470.0f);
  EXPECT_EQ(help::ready, 1);
  // Run 9 holds the help text again instead of the 9999 written above.
  EXPECT_EQ(fake.cached_texts[fonts::text_runs::handle.get(9)], "TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD");
  EXPECT_FLOAT_EQ(help::text_width, text_width_of("TAP / HOLD TOWARD PATH  -  HOLD ARROWS / WASD"));
  // usable_label returns from 5 to 20.
  EXPECT_EQ(app::ui::usable_label, 20);
  EXPECT_EQ(fonts::text_runs_loaded, 1);
  EXPECT_EQ(transition::ready, 0);
  EXPECT_EQ(transition::failed, 0);
}

// When the new set cannot be prepared, the set the previous code prepared
// stays live as it was, and the swap says the texts were kept.
TEST_F(FontsTest, APreparationThatFailsAfterACodeSwapKeepsTheLiveSetAndSaysSo) {
  struct Case {
    const char* name;
    void (*break_it)();
  };
  const Case cases[] = {
      {"a run fails", [] { fake.failing_text = "EASY"; }},
      // The live hint font has another size than this code asks for, so a
      // font must load, and it fails.
      {"a font fails",
       [] {
         // Size 16 against the 17 this code asks for forces a hint font load, and fail_load_call 1
         // makes that first load fail.
         fonts::completion_hint_font_size = 16;
         fake.fail_load_call = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one test body, so SetUp is called by hand to restore zero state and the
    // host.
    SetUp();
    first_build();
    // A label value that reprepare rewrites on success; here it must survive the failure.
    app::ui::help::style::red = 0.2f;
    const std::vector<int32_t> handles = live_run_handles();
    const std::vector<int32_t> progress = progress_of_texts();
    // Fresh counters come before break_it, so the case's breaking change is not wiped.
    fake = FakeGraphics{};
    c.break_it();
    // Taken after break_it, because the font case changes the live hint size to 16 itself.
    const std::vector<int32_t> sizes = live_sizes();

    // Only the kept-texts bit of the result is checked.
    EXPECT_EQ(reprepare_after_code_swap() & VEXLOR_CODE_SWAP_KEPT_TEXTS, VEXLOR_CODE_SWAP_KEPT_TEXTS);

    EXPECT_FLOAT_EQ(app::ui::help::style::red, 0.2f);
    EXPECT_EQ(live_run_handles(), handles);
    EXPECT_EQ(live_fonts(), first_fonts);
    EXPECT_EQ(live_sizes(), sizes);
    EXPECT_EQ(progress_of_texts(), progress);
    EXPECT_EQ(fonts::text_runs_loaded, 1);
    EXPECT_EQ(transition::failed, 1);
  }
}

TEST_F(FontsTest, BeforeTheFirstBuildPreparingAgainLeavesTheTextsToTheArtLoader) {
  // The art loader is still at stage 4, so no first build has happened.
  app::render::asset_stage = 4;
  // Repreparing still reports 1 but caches and loads nothing.
  EXPECT_EQ(reprepare_texts(), 1);
  EXPECT_EQ(fake.cache_calls, 0);
  EXPECT_TRUE(fake.loaded_sizes.empty());
  // With nothing built, the swap does not report texts kept.
  EXPECT_EQ(reprepare_after_code_swap() & VEXLOR_CODE_SWAP_KEPT_TEXTS, 0u);
}

// Whatever state a replay restored, the text routines keep the fonts they
// load accounted for: each is either held by the live set or the transition,
// or released exactly once. Under the sanitizers this also shows that no
// restored value leads to undefined behaviour.
TEST_F(FontsTest, AnyRestoredStateKeepsEveryLoadedFontHeldOrReleasedOnce) {
  // The fake hands out handles from here up, so the loop below can walk exactly the fonts loaded
  // in this round.
  constexpr int32_t first_handed_font = 0x40000000;
  // The keys of all 17 labels, each drawn every round.
  const int32_t label_keys[] = {label::title_game::key,
                                label::title_loading::key,
                                label::brewing::key,
                                label::loading_audio::key,
                                label::loading_art::key,
                                label::easy::key,
                                label::moderate::key,
                                label::challenging::key,
                                label::insane::key,
                                label::help::key,
                                label::footer_shortcut::key,
                                label::footer_link::key,
                                label::loading_failed::key,
                                label::completion_title::key,
                                label::completion_result::key,
                                label::completion_action::key,
                                label::completion_hint::key};
  const char* failing_texts[] = {"", "", "SPACE", "MAZE COMPLETE"};
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20260917);
  std::vector<uint8_t> image(replay_image_size);
  // Three ordinary scales or a float made from random bits, which may be NaN, infinite, negative
  // or tiny.
  auto random_scale = [&random] {
    const float choices[] = {0.5f, 1.0f, 2.0f, std::bit_cast<float>(static_cast<uint32_t>(random()))};
    return choices[random() % 4];
  };
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Restoring random bytes as the whole replay image leaves every field of the text state
    // arbitrary.
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
    ASSERT_EQ(replay_image_restore(image.data(), replay_image_size), replay_image_size);
    fake = FakeGraphics{};
    fake.next_font = first_handed_font;
    // Values 1 to 11 fail that load call of the round; 0 fails none.
    fake.fail_load_call = static_cast<int32_t>(random() % 12);
    fake.failing_text = failing_texts[random() % 4];
    // In about half the rounds the art loader counts as finished, so the relayouts may rebuild.
    if (random() % 2 == 0) app::render::asset_stage = art_stage_finished;
    app::layout::reference_scale = random_scale();

    // Runs the routines in a sequence: relayout, a first build, a relayout at another scale, a
    // reprepare, and in about a third of rounds an acquire followed by a reset.
    relayout_texts();
    acquire_transition_fonts();
    build_text_transition();
    app::layout::reference_scale = random_scale();
    relayout_texts();
    reprepare_texts();
    if (random() % 3 == 0) {
      acquire_transition_fonts();
      reset_text_transition();
    }

    // Drawing every label at a random x plus one run with a random handle must still give a frame
    // that ends with status 0 and has a nonzero trace.
    frame_begin();
    for (int32_t label : label_keys) {
      draw_label(label, std::bit_cast<float>(static_cast<uint32_t>(random())), 10, 400, 60);
    }
    draw_text_run(text_runs_key, static_cast<int32_t>(random()), 0, 0, 1, 1, 1, 1);
    ASSERT_EQ(frame_end(0), 0);
    ASSERT_NE(vexlor_render_trace_native(gfx_cmd_i32, gfx_cmd_f32, gfx_cmd_u8), 0u);

    std::map<int32_t, int32_t> releases;
    for (int32_t font : fake.released_fonts) ++releases[font];
    // A font counts as held if any live group or any transition group names it.
    std::vector<int32_t> held = live_fonts();
    for (int32_t font :
         {transition::footer_link_font, transition::completion_title_font, transition::completion_result_font,
          transition::completion_action_font, transition::completion_hint_font}) {
      held.push_back(font);
    }
    // Each handed-out handle must be released exactly once or be held and not released; held and
    // released, released twice, or neither all fail.
    for (int32_t font = first_handed_font; font < fake.next_font; ++font) {
      const bool is_held = std::count(held.begin(), held.end(), font) > 0;
      EXPECT_EQ(releases[font] + (is_held ? 1 : 0), 1) << "font " << font;
    }
  }
}

// ----------------------------------------------------------- draw_label

struct DrawnText {
  int32_t font, run;
  float x, y, red, green, blue, alpha;
};

// Reads each recorded text: word 0 is the font, word 1 the negated run handle, word 2 the inline
// length (0 for a run); the floats are x, y and the colour.
std::vector<DrawnText> drawn_texts() {
  std::vector<DrawnText> out;
  for (int32_t n = 0; n < gfx_cmd_i32[GXF_WORD_TEXTS]; ++n) {
    const int32_t* words = &gfx_cmd_i32[GXF_I32_TEXTS + GXF_TEXT_WORDS * n];
    const float* floats = &gfx_cmd_f32[GXF_F32_TEXTS + GXF_TEXT_FLOATS * n];
    EXPECT_EQ(words[2], 0);
    // Runs are recorded with a negated handle, so negating again gives the run back.
    out.push_back({words[0], -words[1], floats[0], floats[1], floats[2], floats[3], floats[4], floats[5]});
  }
  return out;
}

TEST_F(FontsTest, DrawLabelPlacesTheRunInItsBoxOrDrawsNothing) {
  namespace footer = app::ui::footer_link;
  // Run 11, the footer link's run, is given font 7 and handle 9 directly.
  fonts::text_runs::font.set(11, 7);
  fonts::text_runs::handle.set(11, 9);
  struct Case {
    const char* name;
    int32_t ready;
    float text_width, text_height;
    int32_t alignment, run_index;
    float box_width;
    bool drawn;
    float x, y;
  };
  // Box at (10, 100), 40 high; reference size 10 at scale 2 gives 20 units.
  const Case cases[] = {
      {"centred", 1, 100, 16, 1, 11, 300, true, 10 + 100, 100 + 12},
      {"left aligned", 1, 100, 16, 0, 11, 300, true, 10, 100 + 12},
      {"alignment 2 is left", 1, 100, 16, 2, 11, 300, true, 10, 100 + 12},
      {"no height: scaled reference size", 1, 100, 0, 0, 11, 300, true, 10, 100 + 10},
      {"exactly as wide as the box", 1, 300, 16, 1, 11, 300, true, 10, 100 + 12},
      {"too wide", 1, 300.5f, 16, 1, 11, 300, false, 0, 0},
      {"not ready", 0, 100, 16, 1, 11, 300, false, 0, 0},
      {"no width", 1, 0, 16, 1, 11, 300, false, 0, 0},
      {"NaN width", 1, std::numeric_limits<float>::quiet_NaN(), 16, 1, 11, 300, false, 0, 0},
      {"run without a handle", 1, 100, 16, 1, 3, 300, false, 0, 0},
      {"run index past the runs", 1, 100, 16, 1, 17, 300, false, 0, 0},
      {"negative run index", 1, 100, 16, 1, -1, 300, false, 0, 0},
  };
  // Scale 2 times reference size 10 gives the 20-unit height used when a label has no measured
  // height.
  app::layout::reference_scale = 2.0f;
  footer::style::reference_size = 10;
  footer::style::red = 1;
  footer::style::green = 0.83f;
  footer::style::blue = 0.42f;
  footer::style::alpha = 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    footer::ready = c.ready;
    footer::text_width = c.text_width;
    footer::text_height = c.text_height;
    footer::style::alignment = c.alignment;
    footer::run_index = c.run_index;
    frame_begin();
    // For the box at (10, 100), 300 wide and 40 high: centred gives x = 10 + (300 − 100) / 2 = 110
    // and y = 100 + (40 − 16) / 2 = 112; with no height, y = 100 + (40 − 20) / 2 = 110.
    draw_label(label::footer_link::key, 10, 100, c.box_width, 40);
    ASSERT_EQ(frame_end(0), 0);
    ASSERT_NE(vexlor_render_trace_native(gfx_cmd_i32, gfx_cmd_f32, gfx_cmd_u8), 0u);
    const auto texts = drawn_texts();
    // A refused case must leave the frame without any text.
    if (!c.drawn) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font, 7);
    EXPECT_EQ(texts[0].run, 9);
    EXPECT_FLOAT_EQ(texts[0].x, c.x);
    EXPECT_FLOAT_EQ(texts[0].y, c.y);
    EXPECT_FLOAT_EQ(texts[0].green, 0.83f);
    EXPECT_FLOAT_EQ(texts[0].alpha, 0.5f);
    // A drawn label drops nothing.
    EXPECT_EQ(gfx_cmd_i32[GXF_WORD_DROPPED_TEXTS], 0);
  }
}

TEST_F(FontsTest, CommittedLabelsDrawTheirOwnRuns) {
  first_build();
  frame_begin();
  // With the committed set, the action label draws "CONTINUE" in the action font 103, centred: x =
  // 96 + (348 − 56) / 2 = 242 and y = 500 + (64 − 20) / 2 = 522.
  draw_label(label::completion_action::key, 96, 500, 348, 64);
  draw_label(label::easy::key, 78, 214, 384, 92);
  ASSERT_EQ(frame_end(0), 0);
  const auto texts = drawn_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].font, 103);
  EXPECT_EQ(fake.cached_texts[texts[0].run], "CONTINUE");
  EXPECT_FLOAT_EQ(texts[0].x, 96 + (348 - text_width_of("CONTINUE")) * 0.5f);
  EXPECT_FLOAT_EQ(texts[0].y, 500 + (64 - cached_height) * 0.5f);
  EXPECT_FLOAT_EQ(texts[0].red, 0.04f);
  EXPECT_EQ(fake.cached_texts[texts[1].run], "EASY");
}

}  // namespace
