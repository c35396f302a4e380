// The complete game end to end: the built module and the real graphics
// runtime loaded into this process the way the host runner loads them,
// headless, driven frame by frame through the runtime's own keyboard and
// pointer input, with the game state read back through the module's
// registry after every frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "in_process_game.hpp"
#include "vexlor_host_frame.h"

namespace {

using namespace in_process_game;

// A key with its name, for the failure message.
struct NamedKey {
  const char* name;
  int32_t key;
};
#define NAMED_KEY(key) NamedKey{#key, key}

namespace render = keys::render;
namespace ui = keys::ui;
namespace sounds = keys::audio_resources;

const NamedKey sprite_refs[] = {
    NAMED_KEY(render::general_background::sprite_ref),
    NAMED_KEY(render::title_logo_treatment::sprite_ref),
    NAMED_KEY(render::picker_panel::sprite_ref),
    NAMED_KEY(render::picker_button_selected::sprite_ref),
    NAMED_KEY(render::picker_button_unselected::sprite_ref),
    NAMED_KEY(render::loading_progress_treatment::sprite_ref),
    NAMED_KEY(render::footer_help_treatment::sprite_ref),
    NAMED_KEY(render::crumb_cheese_motif::sprite_ref),
    NAMED_KEY(render::outer_background_pattern::sprite_ref),
    NAMED_KEY(render::maze_surface_motif::sprite_ref),
    NAMED_KEY(render::maze_wall_treatment::sprite_ref),
    NAMED_KEY(render::completion_celebration_accent::sprite_ref),
    NAMED_KEY(render::maze_surface::sprite_ref),
    NAMED_KEY(render::mouse_idle_frame_0::sprite_ref),
    NAMED_KEY(render::mouse_idle_frame_1::sprite_ref),
    NAMED_KEY(render::mouse_scurry_frame_0::sprite_ref),
    NAMED_KEY(render::mouse_scurry_frame_1::sprite_ref),
    NAMED_KEY(render::cheese_goal::sprite_ref),
};
const NamedKey labels_ready[] = {
    NAMED_KEY(ui::title_game::ready),        NAMED_KEY(ui::title_loading::ready),
    NAMED_KEY(ui::brewing::ready),           NAMED_KEY(ui::loading_audio::ready),
    NAMED_KEY(ui::loading_art::ready),       NAMED_KEY(ui::easy::ready),
    NAMED_KEY(ui::moderate::ready),          NAMED_KEY(ui::challenging::ready),
    NAMED_KEY(ui::insane::ready),            NAMED_KEY(ui::help::ready),
    NAMED_KEY(ui::footer_shortcut::ready),   NAMED_KEY(ui::footer_link::ready),
    NAMED_KEY(ui::loading_failed::ready),    NAMED_KEY(ui::completion_title::ready),
    NAMED_KEY(ui::completion_result::ready), NAMED_KEY(ui::completion_action::ready),
    NAMED_KEY(ui::completion_hint::ready),
};
const NamedKey font_groups[] = {
    NAMED_KEY(keys::fonts::footer_link_font),       NAMED_KEY(keys::fonts::completion_title_font),
    NAMED_KEY(keys::fonts::completion_result_font), NAMED_KEY(keys::fonts::completion_action_font),
    NAMED_KEY(keys::fonts::completion_hint_font),
};
const NamedKey sound_states[] = {NAMED_KEY(sounds::start::state), NAMED_KEY(sounds::cheese::state),
                                 NAMED_KEY(sounds::ui::state)};
const NamedKey sound_handles[] = {NAMED_KEY(sounds::start::handle), NAMED_KEY(sounds::cheese::handle),
                                  NAMED_KEY(sounds::ui::handle)};

// Everything the level needs has loaded: every sprite, the five fonts, the
// seventeen text runs and the three sounds.
void expect_everything_loaded(const Game& game) {
  EXPECT_EQ(game.i32(keys::render::asset_stage), 5);
  EXPECT_EQ(game.i32(keys::render::progress::loaded_count), 18);
  EXPECT_EQ(game.i32(keys::render::progress::failed_count), 0);
  for (const NamedKey& sprite_ref : sprite_refs) EXPECT_GT(game.i32(sprite_ref.key), 0) << sprite_ref.name;
  for (const NamedKey& font : font_groups) EXPECT_GT(game.i32(font.key), 0) << font.name;
  EXPECT_EQ(game.i32(keys::fonts::text_runs_loaded), 1);
  EXPECT_EQ(game.i32(keys::fonts::text_progress::loaded_count), 17);
  EXPECT_EQ(game.i32(keys::fonts::text_progress::failed_count), 0);
  for (const NamedKey& ready : labels_ready) EXPECT_EQ(game.i32(ready.key), 1) << ready.name;
  EXPECT_EQ(game.i32(keys::audio::progress::loaded_count), 3);
  EXPECT_EQ(game.i32(keys::audio::progress::failed_count), 0);
  for (const NamedKey& state : sound_states) EXPECT_EQ(game.i32(state.key), 3) << state.name;
  for (const NamedKey& handle : sound_handles) EXPECT_GT(game.i32(handle.key), 0) << handle.name;
  EXPECT_EQ(game.i32(keys::maze::ready), 1);
  EXPECT_EQ(game.i32(keys::maze_wall_cache::ready), 1);
}

// The game's assets copied to a directory of their own, without one file,
// or with that file's bytes replaced by others.
class AssetsWithout {
 public:
  explicit AssetsWithout(const std::string& missing, const std::optional<std::string>& replacement = std::nullopt) {
    root_ = fs::temp_directory_path() / ("quillfen_e2e_assets_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::copy(fs::path(QUILLFEN_BIN_DIR) / "assets", root_ / "assets", fs::copy_options::recursive);
    fs::remove(root_ / "assets" / missing);
    if (replacement) std::ofstream(root_ / "assets" / missing, std::ios::binary) << *replacement;
  }
  ~AssetsWithout() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  AssetsWithout(const AssetsWithout&) = delete;
  AssetsWithout& operator=(const AssetsWithout&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// --- the first level, the picker and the next level -------------------------

TEST(GameEndToEnd, FirstLevelLoadsPlaysToTheCheeseAndLeadsThroughThePickerToTheNextTier) {
  Game game;
  // main has run: the first level is loading.
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading);
  EXPECT_EQ(game.i32(keys::level::selected_difficulty), 0);
  EXPECT_EQ(game.i32(keys::level::seed), 17731);
  EXPECT_EQ(game.i32(keys::loading::attempt), 2);

  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the first level did not load";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32(keys::maze::width), 12);
  EXPECT_EQ(game.i32(keys::maze::height), 12);
  EXPECT_EQ(game.i32(keys::loading::attempt), 2);

  ASSERT_TRUE(game.walk_to_cheese(5000)) << "the mouse did not reach the cheese";
  EXPECT_EQ(game.i32(keys::player::cell), game.i32(keys::maze::goal_cell));
  // The completion screen stays until the player continues.
  game.frames(30);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  EXPECT_EQ(game.i32(keys::player::completed), 1);
  EXPECT_EQ(game.i32(keys::level::cheese_sound_played), 1);
  EXPECT_EQ(game.i32(keys::level::difficulty_unlocked), 0);
  // R does nothing once the level is completed.
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  EXPECT_EQ(game.i32(keys::loading::attempt), 2);

  game.press(VEXLOR_KEY_ENTER);
  game.frame();
  game.release(VEXLOR_KEY_ENTER);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_picker);
  EXPECT_EQ(game.i32(keys::level::index), 1);
  EXPECT_EQ(game.i32(keys::level::difficulty_unlocked), 1);
  EXPECT_EQ(game.i32(keys::level::picker_selection), 0);
  game.frames(10);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_picker) << "the picker waits for a choice";

  game.press(VEXLOR_KEY_DIGIT_3);
  game.frame();
  game.release(VEXLOR_KEY_DIGIT_3);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading);
  EXPECT_EQ(game.i32(keys::level::selected_difficulty), 2);
  EXPECT_EQ(game.i32(keys::level::seed), 25747);
  EXPECT_EQ(game.i32(keys::loading::attempt), 3);

  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the CHALLENGING level did not load";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32(keys::maze::tier), 2);
  EXPECT_EQ(game.i32(keys::maze::width), 35);
  EXPECT_EQ(game.i32(keys::maze::height), 30);
  EXPECT_EQ(game.i32(keys::player::completed), 0);
  EXPECT_EQ(game.i32(keys::player::cell), 0);
}

TEST(GameEndToEnd, RKeyRestartsTheSameMazeOnceForEachPress) {
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  const std::vector<int32_t> walls = game.live_walls();
  const int32_t revision = game.i32(keys::maze::revision);
  ASSERT_EQ(walls.size(), 144u);

  // Held through the whole reload and on into play: one restart only.
  game.press(VEXLOR_KEY_R);
  game.frame();
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading);
  EXPECT_EQ(game.i32(keys::level::seed), 17731);
  EXPECT_EQ(game.i32(keys::level::selected_difficulty), 0);
  EXPECT_EQ(game.i32(keys::loading::attempt), 3);
  ASSERT_TRUE(game.run_until_phase(phase_play));
  game.frames(20);
  game.release(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  EXPECT_EQ(game.i32(keys::loading::attempt), 3);
  EXPECT_GT(game.i32(keys::maze::revision), revision) << "the maze was generated again";
  EXPECT_EQ(game.live_walls(), walls) << "the same seed gives the same maze";
  EXPECT_EQ(game.i32(keys::player::cell), 0);

  game.frame();
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32(keys::loading::attempt), 4) << "a new press restarts again";
}

// Before any level is completed the picker starts none; a pick there leads
// back to the level that was left, which then plays on to its end.
TEST(GameEndToEnd, BackToMainMenuBeforeAnyCompletionAndAPickLeadBackToTheLevelWhichPlaysToTheCheese) {
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  ASSERT_TRUE(game.walk_until([&] { return game.i32(keys::player::moves) >= 3; }, 2000));
  game.frames(20);
  const int32_t cell = game.i32(keys::player::cell);
  const int32_t moves = game.i32(keys::player::moves);
  const std::vector<int32_t> walls = game.live_walls();
  const int32_t revision = game.i32(keys::maze::revision);

  game.tap(game.rect(keys::layout::gear_button::key));
  ASSERT_EQ(game.i32(keys::flow::modal), 1);
  const int32_t elapsed = game.i32(keys::level::elapsed_ticks);
  game.tap(game.rect(keys::layout::play_menu::back::key));
  ASSERT_EQ(game.i32(keys::flow::phase), phase_picker);
  EXPECT_EQ(game.i32(keys::flow::modal), 0);
  EXPECT_EQ(game.i32(keys::level::difficulty_unlocked), 0);
  game.frames(30);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_picker) << "the picker waits for an answer";

  // A tap on CHALLENGING, held on for a while after the picker has gone.
  game.pointer_down(game.picker_option(2));
  game.frame();
  EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  EXPECT_EQ(game.i32(keys::flow::modal), 0);
  EXPECT_EQ(game.i32(keys::level::picker_selection), 0);
  EXPECT_EQ(game.i32(keys::level::selected_difficulty), 0);
  EXPECT_EQ(game.i32(keys::level::seed), 17731);
  EXPECT_EQ(game.i32(keys::level::elapsed_ticks), elapsed);
  EXPECT_EQ(game.i32(keys::loading::attempt), 2) << "nothing loads again";
  EXPECT_EQ(game.i32(keys::maze::revision), revision);
  EXPECT_EQ(game.live_walls(), walls);
  game.frames(30);
  game.pointer_up(game.picker_option(2));
  game.frame();
  EXPECT_EQ(game.i32(keys::player::cell), cell) << "the tap on the picker does not steer the mouse";
  EXPECT_EQ(game.i32(keys::player::moves), moves);
  EXPECT_GT(game.i32(keys::level::elapsed_ticks), elapsed) << "play time runs on";

  ASSERT_TRUE(game.walk_to_cheese(5000)) << "the mouse did not reach the cheese";
  EXPECT_EQ(game.i32(keys::player::cell), game.i32(keys::maze::goal_cell));
  EXPECT_EQ(game.i32(keys::level::cheese_sound_played), 1);
  game.tap_key(VEXLOR_KEY_ENTER);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_picker);
  EXPECT_EQ(game.i32(keys::level::difficulty_unlocked), 1);
  game.tap_key(VEXLOR_KEY_DIGIT_3);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading);
  EXPECT_EQ(game.i32(keys::level::seed), 25747);
  EXPECT_EQ(game.i32(keys::loading::attempt), 3);
}

// --- a level that cannot load -----------------------------------------------

TEST(GameEndToEnd, MissingSoundFailsTheLoadOnceEverythingElseHasSettledAndRRetries) {
  AssetsWithout assets("ui.wav");
  Game game(assets.root());
  ASSERT_TRUE(game.run_until([&] { return game.i32(keys::flow::phase) != phase_loading; }, loading_frame_limit));
  ASSERT_EQ(game.i32(keys::flow::phase), phase_loading_failed);
  EXPECT_LT(game.frame_count(), 120) << "a missing file fails the load long before the time-out";
  EXPECT_EQ(game.i32(keys::loading::failed), 1);
  EXPECT_EQ(game.i32(keys::loading::timed_out), 0);
  // Art, texts and the other sounds had all settled, and loaded.
  EXPECT_EQ(game.i32(keys::render::asset_stage), 5);
  EXPECT_EQ(game.i32(keys::render::progress::loaded_count), 18);
  EXPECT_EQ(game.i32(keys::fonts::text_progress::loaded_count), 17);
  EXPECT_EQ(game.i32(keys::audio::progress::loaded_count), 2);
  EXPECT_EQ(game.i32(keys::audio::progress::failed_count), 1);
  EXPECT_EQ(game.i32(keys::audio_resources::start::state), 3);
  EXPECT_EQ(game.i32(keys::audio_resources::cheese::state), 3);
  EXPECT_GE(game.i32(keys::audio_resources::ui::state), 4);
  // "Unable to load the maze. Press R to retry." fits its box, so it shows.
  EXPECT_EQ(game.i32(keys::ui::loading_failed::ready), 1);
  const float scale = game.f32(keys::layout::reference_scale);
  EXPECT_GT(game.f32(keys::ui::loading_failed::text_width), 0.0f);
  EXPECT_LE(game.f32(keys::ui::loading_failed::text_width), (412.0f - 28.0f) * scale);
  // The failed screen waits for R.
  game.frames(30);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading_failed);

  // R retries the same level; with the file back it loads.
  fs::copy_file(fs::path(QUILLFEN_BIN_DIR) / "assets" / "ui.wav", assets.root() / "assets" / "ui.wav");
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32(keys::loading::attempt), 3);
  EXPECT_EQ(game.i32(keys::level::seed), 17731);
  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the retry did not load the level";
  expect_everything_loaded(game);
}

TEST(GameEndToEnd, AnAssetThatCannotLoadFailsTheLevelAndStandardErrorNamesTheFileAndWhy) {
  struct Case {
    const char* file;
    std::optional<std::string> bytes;  // nothing: the file is missing
    const char* message;               // after the asset root
  };
  const Case cases[] = {
      {"ui.ttf", std::nullopt, "cannot load font ${root}/assets/ui.ttf: No such file or directory"},
      {"ui.ttf", "not a font", "cannot load font ${root}/assets/ui.ttf: "},
      {"start.wav", std::nullopt, "cannot load sound ${root}/assets/start.wav: No such file or directory"},
      {"start.wav", "RIFF", "cannot load sound ${root}/assets/start.wav: not a WAV file, or its sound data is cut off"},
      {"maze-surface.png", "\x89PNG broken", "cannot decode sprite ${root}/assets/maze-surface.png: "},
      {"canonical/cheese-goal.svg", std::nullopt,
       "cannot read sprite ${root}/assets/canonical/cheese-goal.svg: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.bytes ? " broken" : " missing"));
    AssetsWithout assets(c.file, c.bytes);
    std::string message = c.message;
    message.replace(message.find("${root}"), 7, assets.root().string());
    testing::internal::CaptureStderr();
    {
      Game game(assets.root());
      EXPECT_TRUE(game.run_until([&] { return game.i32(keys::flow::phase) != phase_loading; }, loading_frame_limit));
      EXPECT_EQ(game.i32(keys::flow::phase), phase_loading_failed);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("vexlor graphics: " + message), std::string::npos) << said;
  }
}

// --- a window the game cannot use ----------------------------------------------

TEST(GameEndToEnd, SafeAreaOutsideTheWindowShowsTheLayoutErrorAndPlayResumesByItself) {
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  // Play time counts once the camera's intro is over.
  ASSERT_TRUE(game.run_until([&] { return game.i32(keys::level::elapsed_ticks) > 0; }, 600));
  // One unit wider than the window; a safe area of zero height alike.
  const Rect unusable[] = {{0, 0, 406, 900}, {0, 0, 405, 0}};
  for (const Rect& safe : unusable) {
    game.set_safe_area(safe.x, safe.y, safe.width, safe.height);
    game.frame();
    EXPECT_EQ(game.i32(keys::layout::mode), 2);
    const int32_t elapsed = game.i32(keys::level::elapsed_ticks);
    // Nothing but the layout error: play time stands still and input is
    // ignored.
    game.tap_key(VEXLOR_KEY_R);
    game.tap(game.rect(keys::layout::gear_button::key));
    game.frames(20);
    EXPECT_EQ(game.i32(keys::level::elapsed_ticks), elapsed);
    EXPECT_EQ(game.i32(keys::flow::modal), 0);
    EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
    EXPECT_EQ(game.i32(keys::loading::attempt), 2);

    game.set_safe_area(0, 0, 405, 900);
    game.frame();
    EXPECT_EQ(game.i32(keys::layout::mode), 0);
    game.frames(10);
    EXPECT_GT(game.i32(keys::level::elapsed_ticks), elapsed) << "play goes on by itself";
    EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  }
}

// The offscreen surface refuses a zero height, so the host reports one
// itself in the block it hands the game, as a host whose window has none.
TEST(GameEndToEnd, ZeroHeightWindowHoldsTheLoadingUntilTheWindowIsUsableAgain) {
  Game game;
  EXPECT_EQ(game.set_size(405, 0), 0);
  game.zero_height = true;
  game.frames(200);
  EXPECT_EQ(game.i32(keys::layout::mode), 1);
  EXPECT_EQ(game.i32(keys::flow::phase), phase_loading);
  EXPECT_EQ(game.i32(keys::loading::content_started), 0) << "no loading work without a usable window";
  EXPECT_EQ(game.i32(keys::render::asset_stage), 0);

  game.zero_height = false;
  game.frame();
  EXPECT_EQ(game.i32(keys::layout::mode), 0);
  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the level did not load once the window was usable";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32(keys::loading::attempt), 2);
}

}  // namespace
