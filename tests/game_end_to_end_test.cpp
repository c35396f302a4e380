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

const char* const sprite_records[] = {
    "general_background",     "title_logo_treatment",     "picker_panel",
    "picker_button_selected", "picker_button_unselected", "loading_progress_treatment",
    "footer_help_treatment",  "crumb_cheese_motif",       "outer_background_pattern",
    "maze_surface_motif",     "maze_wall_treatment",      "completion_celebration_accent",
    "maze_surface",           "mouse_idle_frame_0",       "mouse_idle_frame_1",
    "mouse_scurry_frame_0",   "mouse_scurry_frame_1",     "cheese_goal",
};
const char* const labels[] = {"title_game",
                              "title_loading",
                              "brewing",
                              "loading_audio",
                              "loading_art",
                              "easy",
                              "moderate",
                              "challenging",
                              "insane",
                              "help",
                              "footer_shortcut",
                              "footer_link",
                              "loading_failed",
                              "completion_title",
                              "completion_result",
                              "completion_action",
                              "completion_hint"};
const char* const font_groups[] = {"footer_link", "completion_title", "completion_result", "completion_action",
                                   "completion_hint"};
const char* const sounds[] = {"start", "cheese", "ui"};

// Everything the level needs has loaded: every sprite, the five fonts, the
// seventeen text runs and the three sounds.
void expect_everything_loaded(const Game& game) {
  EXPECT_EQ(game.i32("app.render.asset_stage"), 5);
  EXPECT_EQ(game.i32("app.render.progress.loaded_count"), 18);
  EXPECT_EQ(game.i32("app.render.progress.failed_count"), 0);
  for (const char* record : sprite_records)
    EXPECT_GT(game.i32(std::string("app.render.") + record + ".sprite_ref"), 0) << record;
  for (const char* group : font_groups) EXPECT_GT(game.i32(std::string("app.fonts.") + group + "_font"), 0) << group;
  EXPECT_EQ(game.i32("app.fonts.text_runs_loaded"), 1);
  EXPECT_EQ(game.i32("app.fonts.text_progress.loaded_count"), 17);
  EXPECT_EQ(game.i32("app.fonts.text_progress.failed_count"), 0);
  for (const char* label : labels) EXPECT_EQ(game.i32(std::string("app.ui.") + label + ".ready"), 1) << label;
  EXPECT_EQ(game.i32("app.audio.progress.loaded_count"), 3);
  EXPECT_EQ(game.i32("app.audio.progress.failed_count"), 0);
  for (const char* sound : sounds) {
    EXPECT_EQ(game.i32(std::string("app.audio_resources.") + sound + ".state"), 3) << sound;
    EXPECT_GT(game.i32(std::string("app.audio_resources.") + sound + ".handle"), 0) << sound;
  }
  EXPECT_EQ(game.i32("app.maze.ready"), 1);
  EXPECT_EQ(game.i32("app.maze_wall_cache.ready"), 1);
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
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading);
  EXPECT_EQ(game.i32("app.level.selected_difficulty"), 0);
  EXPECT_EQ(game.i32("app.level.seed"), 17731);
  EXPECT_EQ(game.i32("app.loading.attempt"), 2);

  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the first level did not load";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32("app.maze.width"), 12);
  EXPECT_EQ(game.i32("app.maze.height"), 12);
  EXPECT_EQ(game.i32("app.loading.attempt"), 2);

  ASSERT_TRUE(game.walk_to_cheese(5000)) << "the mouse did not reach the cheese";
  EXPECT_EQ(game.i32("app.player.cell"), game.i32("app.maze.goal_cell"));
  // The completion screen stays until the player continues.
  game.frames(30);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
  EXPECT_EQ(game.i32("app.player.completed"), 1);
  EXPECT_EQ(game.i32("app.level.cheese_sound_played"), 1);
  EXPECT_EQ(game.i32("app.level.difficulty_unlocked"), 0);
  // R does nothing once the level is completed.
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
  EXPECT_EQ(game.i32("app.loading.attempt"), 2);

  game.press(VEXLOR_KEY_ENTER);
  game.frame();
  game.release(VEXLOR_KEY_ENTER);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_picker);
  EXPECT_EQ(game.i32("app.level.index"), 1);
  EXPECT_EQ(game.i32("app.level.difficulty_unlocked"), 1);
  EXPECT_EQ(game.i32("app.level.picker_selection"), 0);
  game.frames(10);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_picker) << "the picker waits for a choice";

  game.press(VEXLOR_KEY_DIGIT_3);
  game.frame();
  game.release(VEXLOR_KEY_DIGIT_3);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading);
  EXPECT_EQ(game.i32("app.level.selected_difficulty"), 2);
  EXPECT_EQ(game.i32("app.level.seed"), 25747);
  EXPECT_EQ(game.i32("app.loading.attempt"), 3);

  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the CHALLENGING level did not load";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32("app.maze.tier"), 2);
  EXPECT_EQ(game.i32("app.maze.width"), 35);
  EXPECT_EQ(game.i32("app.maze.height"), 30);
  EXPECT_EQ(game.i32("app.player.completed"), 0);
  EXPECT_EQ(game.i32("app.player.cell"), 0);
}

TEST(GameEndToEnd, RKeyRestartsTheSameMazeOnceForEachPress) {
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  const std::vector<int32_t> walls = game.live_walls();
  const int32_t revision = game.i32("app.maze.revision");
  ASSERT_EQ(walls.size(), 144u);

  // Held through the whole reload and on into play: one restart only.
  game.press(VEXLOR_KEY_R);
  game.frame();
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading);
  EXPECT_EQ(game.i32("app.level.seed"), 17731);
  EXPECT_EQ(game.i32("app.level.selected_difficulty"), 0);
  EXPECT_EQ(game.i32("app.loading.attempt"), 3);
  ASSERT_TRUE(game.run_until_phase(phase_play));
  game.frames(20);
  game.release(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
  EXPECT_EQ(game.i32("app.loading.attempt"), 3);
  EXPECT_GT(game.i32("app.maze.revision"), revision) << "the maze was generated again";
  EXPECT_EQ(game.live_walls(), walls) << "the same seed gives the same maze";
  EXPECT_EQ(game.i32("app.player.cell"), 0);

  game.frame();
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32("app.loading.attempt"), 4) << "a new press restarts again";
}

// Before any level is completed the picker starts none; a pick there leads
// back to the level that was left, which then plays on to its end.
TEST(GameEndToEnd, BackToMainMenuBeforeAnyCompletionAndAPickLeadBackToTheLevelWhichPlaysToTheCheese) {
  Game game;
  ASSERT_TRUE(game.run_until_phase(phase_play));
  ASSERT_TRUE(game.walk_until([&] { return game.i32("app.player.moves") >= 3; }, 2000));
  game.frames(20);
  const int32_t cell = game.i32("app.player.cell");
  const int32_t moves = game.i32("app.player.moves");
  const std::vector<int32_t> walls = game.live_walls();
  const int32_t revision = game.i32("app.maze.revision");

  game.tap(game.rect("app.layout.gear_button"));
  ASSERT_EQ(game.i32("app.flow.modal"), 1);
  const int32_t elapsed = game.i32("app.level.elapsed_ticks");
  game.tap(game.rect("app.layout.play_menu.back"));
  ASSERT_EQ(game.i32("app.flow.phase"), phase_picker);
  EXPECT_EQ(game.i32("app.flow.modal"), 0);
  EXPECT_EQ(game.i32("app.level.difficulty_unlocked"), 0);
  game.frames(30);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_picker) << "the picker waits for an answer";

  // A tap on CHALLENGING, held on for a while after the picker has gone.
  game.pointer_down(game.picker_option(2));
  game.frame();
  EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
  EXPECT_EQ(game.i32("app.flow.modal"), 0);
  EXPECT_EQ(game.i32("app.level.picker_selection"), 0);
  EXPECT_EQ(game.i32("app.level.selected_difficulty"), 0);
  EXPECT_EQ(game.i32("app.level.seed"), 17731);
  EXPECT_EQ(game.i32("app.level.elapsed_ticks"), elapsed);
  EXPECT_EQ(game.i32("app.loading.attempt"), 2) << "nothing loads again";
  EXPECT_EQ(game.i32("app.maze.revision"), revision);
  EXPECT_EQ(game.live_walls(), walls);
  game.frames(30);
  game.pointer_up(game.picker_option(2));
  game.frame();
  EXPECT_EQ(game.i32("app.player.cell"), cell) << "the tap on the picker does not steer the mouse";
  EXPECT_EQ(game.i32("app.player.moves"), moves);
  EXPECT_GT(game.i32("app.level.elapsed_ticks"), elapsed) << "play time runs on";

  ASSERT_TRUE(game.walk_to_cheese(5000)) << "the mouse did not reach the cheese";
  EXPECT_EQ(game.i32("app.player.cell"), game.i32("app.maze.goal_cell"));
  EXPECT_EQ(game.i32("app.level.cheese_sound_played"), 1);
  game.tap_key(VEXLOR_KEY_ENTER);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_picker);
  EXPECT_EQ(game.i32("app.level.difficulty_unlocked"), 1);
  game.tap_key(VEXLOR_KEY_DIGIT_3);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading);
  EXPECT_EQ(game.i32("app.level.seed"), 25747);
  EXPECT_EQ(game.i32("app.loading.attempt"), 3);
}

// --- a level that cannot load -----------------------------------------------

TEST(GameEndToEnd, MissingSoundFailsTheLoadOnceEverythingElseHasSettledAndRRetries) {
  AssetsWithout assets("ui.wav");
  Game game(assets.root());
  ASSERT_TRUE(game.run_until([&] { return game.i32("app.flow.phase") != phase_loading; }, loading_frame_limit));
  ASSERT_EQ(game.i32("app.flow.phase"), phase_loading_failed);
  EXPECT_LT(game.frame_count(), 120) << "a missing file fails the load long before the time-out";
  EXPECT_EQ(game.i32("app.loading.failed"), 1);
  EXPECT_EQ(game.i32("app.loading.timed_out"), 0);
  // Art, texts and the other sounds had all settled, and loaded.
  EXPECT_EQ(game.i32("app.render.asset_stage"), 5);
  EXPECT_EQ(game.i32("app.render.progress.loaded_count"), 18);
  EXPECT_EQ(game.i32("app.fonts.text_progress.loaded_count"), 17);
  EXPECT_EQ(game.i32("app.audio.progress.loaded_count"), 2);
  EXPECT_EQ(game.i32("app.audio.progress.failed_count"), 1);
  EXPECT_EQ(game.i32("app.audio_resources.start.state"), 3);
  EXPECT_EQ(game.i32("app.audio_resources.cheese.state"), 3);
  EXPECT_GE(game.i32("app.audio_resources.ui.state"), 4);
  // "Unable to load the maze. Press R to retry." fits its box, so it shows.
  EXPECT_EQ(game.i32("app.ui.loading_failed.ready"), 1);
  const float scale = game.f32("app.layout.reference_scale");
  EXPECT_GT(game.f32("app.ui.loading_failed.text_width"), 0.0f);
  EXPECT_LE(game.f32("app.ui.loading_failed.text_width"), (412.0f - 28.0f) * scale);
  // The failed screen waits for R.
  game.frames(30);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading_failed);

  // R retries the same level; with the file back it loads.
  fs::copy_file(fs::path(QUILLFEN_BIN_DIR) / "assets" / "ui.wav", assets.root() / "assets" / "ui.wav");
  game.tap_key(VEXLOR_KEY_R);
  EXPECT_EQ(game.i32("app.loading.attempt"), 3);
  EXPECT_EQ(game.i32("app.level.seed"), 17731);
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
      EXPECT_TRUE(game.run_until([&] { return game.i32("app.flow.phase") != phase_loading; }, loading_frame_limit));
      EXPECT_EQ(game.i32("app.flow.phase"), phase_loading_failed);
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
  ASSERT_TRUE(game.run_until([&] { return game.i32("app.level.elapsed_ticks") > 0; }, 600));
  // One unit wider than the window; a safe area of zero height alike.
  const Rect unusable[] = {{0, 0, 406, 900}, {0, 0, 405, 0}};
  for (const Rect& safe : unusable) {
    game.set_safe_area(safe.x, safe.y, safe.width, safe.height);
    game.frame();
    EXPECT_EQ(game.i32("app.layout.mode"), 2);
    const int32_t elapsed = game.i32("app.level.elapsed_ticks");
    // Nothing but the layout error: play time stands still and input is
    // ignored.
    game.tap_key(VEXLOR_KEY_R);
    game.tap(game.rect("app.layout.gear_button"));
    game.frames(20);
    EXPECT_EQ(game.i32("app.level.elapsed_ticks"), elapsed);
    EXPECT_EQ(game.i32("app.flow.modal"), 0);
    EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
    EXPECT_EQ(game.i32("app.loading.attempt"), 2);

    game.set_safe_area(0, 0, 405, 900);
    game.frame();
    EXPECT_EQ(game.i32("app.layout.mode"), 0);
    game.frames(10);
    EXPECT_GT(game.i32("app.level.elapsed_ticks"), elapsed) << "play goes on by itself";
    EXPECT_EQ(game.i32("app.flow.phase"), phase_play);
  }
}

// The offscreen surface refuses a zero height, so the host reports one
// itself in the block it hands the game, as a host whose window has none.
TEST(GameEndToEnd, ZeroHeightWindowHoldsTheLoadingUntilTheWindowIsUsableAgain) {
  Game game;
  EXPECT_EQ(game.set_size(405, 0), 0);
  game.zero_height = true;
  game.frames(200);
  EXPECT_EQ(game.i32("app.layout.mode"), 1);
  EXPECT_EQ(game.i32("app.flow.phase"), phase_loading);
  EXPECT_EQ(game.i32("app.loading.content_started"), 0) << "no loading work without a usable window";
  EXPECT_EQ(game.i32("app.render.asset_stage"), 0);

  game.zero_height = false;
  game.frame();
  EXPECT_EQ(game.i32("app.layout.mode"), 0);
  ASSERT_TRUE(game.run_until_phase(phase_play)) << "the level did not load once the window was usable";
  expect_everything_loaded(game);
  EXPECT_EQ(game.i32("app.loading.attempt"), 2);
}

}  // namespace
