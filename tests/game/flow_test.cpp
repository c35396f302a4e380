// The game's flow, driven frame by frame as the host runner drives it: the
// start-up, the loading with its admission, time-out and verdicts, restart
// and retry with R, completion, the picker and its seeds, the play menu, the
// footer link and the layout error mode.
#include "flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "audio.hpp"
#include "bridge.hpp"
#include "game_session.hpp"
#include "input.hpp"
#include "level.hpp"
#include "loading.hpp"
#include "maze.hpp"
#include "player_view.hpp"
#include "state_keys.hpp"
#include "state_manifest.hpp"
#include "state_tree.hpp"
#include "ui.hpp"
#include "vexlor_host_frame.h"

namespace {

using namespace quillfen;
using namespace vexlor_bridge;
using namespace vexlor_game;
using game_session::GameTest;
using game_session::graphics;
using game_session::Host;
using game_session::services;

namespace flow = app::flow;
namespace level = app::level;
namespace loading = app::loading;

// gtest takes ownership of this environment and sets it up once before any test runs, so every
// test here sees the assets table of the "full" fake runtime.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("full")));

// plays_at tells sounds apart only by the volume they were played at, using exact float equality.
// These three values must therefore match the volumes the game passes, bit for bit.
constexpr float start_volume = 0.22f;
constexpr float cheese_volume = 0.24f;
constexpr float ui_volume = 0.16f;
// Upper bound on frames spent waiting for loading to end. The time-out case needs 601 frames, so
// this must stay well above that.
constexpr int32_t frame_limit = 2000;

// Counts the recorded plays whose volume equals the given value exactly. Two sounds sharing a
// volume would be counted together.
int32_t plays_at(float volume) {
  return static_cast<int32_t>(std::count_if(services.played.begin(), services.played.end(),
                                            [volume](const game_session::Played& p) { return p.volume == volume; }));
}

// The directions of a shortest route from the player's cell to the goal.
std::vector<int32_t> route_to_goal() {
  // Breadth-first search from the player's cell. A came_from of -1 marks an unvisited cell. The
  // start is marked with itself so it is never queued again.
  const int32_t cells = app::maze::cell_count;
  std::vector<int32_t> came_from(static_cast<size_t>(cells), -1);
  std::vector<int32_t> direction_in(static_cast<size_t>(cells), 0);
  std::deque<int32_t> queue{app::player::cell};
  came_from[static_cast<size_t>(app::player::cell)] = app::player::cell;
  while (!queue.empty()) {
    const int32_t cell = queue.front();
    queue.pop_front();
    // Relies on the four direction constants being consecutive from north to west.
    for (int32_t direction = direction_north; direction <= direction_west; ++direction) {
      const int32_t next = maze_neighbour(cell, direction);
      // Skips walled sides, neighbours off the maze (negative) and cells already reached. Because
      // the search is breadth-first, the first visit to a cell is along a shortest route.
      if (!maze_can_move(cell, direction) || next < 0 || came_from[static_cast<size_t>(next)] >= 0) continue;
      came_from[static_cast<size_t>(next)] = cell;
      direction_in[static_cast<size_t>(next)] = direction;
      queue.push_back(next);
    }
  }
  std::vector<int32_t> route;
  // Walks the predecessor chain back from the goal, collecting the direction used to enter each
  // cell, then reverses it into player-to-goal order. When the player already stands on the goal,
  // the route is empty.
  for (int32_t cell = app::maze::goal_cell; cell != app::player::cell; cell = came_from[static_cast<size_t>(cell)]) {
    route.push_back(direction_in[static_cast<size_t>(cell)]);
  }
  std::reverse(route.begin(), route.end());
  return route;
}

// Any value other than north, east or south maps to the left arrow, which covers west.
int32_t arrow_key(int32_t direction) {
  switch (direction) {
    case direction_north:
      return VEXLOR_KEY_UP;
    case direction_east:
      return VEXLOR_KEY_RIGHT;
    case direction_south:
      return VEXLOR_KEY_DOWN;
    default:
      return VEXLOR_KEY_LEFT;
  }
}

using Image = std::vector<uint8_t>;

// Byte snapshot of the replay image, sized by replay_image_size, so game state can be compared
// before and after a frame.
Image replay_image() {
  Image image(static_cast<size_t>(replay_image_size));
  replay_image_write(image.data(), replay_image_size);
  return image;
}

// The image's fields whose bytes differ.
std::vector<ManifestEntry> changed_fields(const Image& before, const Image& after) {
  std::vector<ManifestEntry> changed;
  for (const ManifestEntry& entry : read_state_manifest()) {
    // Entries without a place in the replay image have a negative offset and cannot be compared.
    if (entry.replay_offset < 0) continue;
    // i32 and f32 elements take 4 bytes and every other type 1. For example, an i32 field with
    // count 3 spans 12 bytes from its offset.
    const size_t element = entry.type == "i32" || entry.type == "f32" ? 4 : 1;
    const auto first = static_cast<std::ptrdiff_t>(entry.replay_offset);
    const auto last = first + static_cast<std::ptrdiff_t>(element * static_cast<size_t>(entry.count));
    if (!std::equal(before.begin() + first, before.begin() + last, after.begin() + first)) {
      changed.push_back(entry);
    }
  }
  return changed;
}

// Fixture holding the Host that drives frames. Its helpers build the common paths: load, step the
// mouse, walk to the cheese, press keys, tap rectangles and open the play menu.
class FlowTest : public GameTest {
 protected:
  // main, then frames until the level has left the loading phase.
  void start_and_load() {
    start_game();
    load();
  }

  // Waits up to frame_limit frames for the loading phase to end. It fails fatally unless play
  // followed, so a failed-load verdict stops the test here.
  void load() {
    host.frames_until([] { return flow::phase != flow_phase_loading; }, frame_limit);
    ASSERT_EQ(flow::phase, flow_phase_play);
  }

  // Holds the arrow key of `direction` until the mouse has left its cell.
  void step(int32_t direction) {
    // The key is released once the cell has changed, so the next step starts from released arrows.
    // The 60-frame bound turns a wall or a stuck mouse into a failure instead of a hang.
    const int32_t cell = app::player::cell;
    host.hold(arrow_key(direction));
    host.frames_until([cell] { return app::player::cell != cell; }, 60);
    host.hold(arrow_key(direction), false);
    ASSERT_NE(app::player::cell, cell);
  }

  // Holds the arrow keys along the route until the mouse stands on the goal.
  void walk_to_goal() {
    for (int32_t direction : route_to_goal()) {
      step(direction);
      // An ASSERT inside step only returns from step, so the walk checks for a fatal failure
      // itself and stops.
      if (testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(app::player::completed, 1);
  }

  // One frame down and one frame up. Each press therefore produces a single edge, and the next
  // press can produce another.
  void press(int32_t key) {
    host.hold(key);
    host.frame();
    host.hold(key, false);
    host.frame();
  }

  // Taps the middle of a layout rectangle, then runs two frames after the tap.
  void tap_centre_of(float x, float y, float w, float h) {
    host.tap(x + w * 0.5f, y + h * 0.5f);
    host.frame();
    host.frame();
  }

  void open_play_menu() {
    namespace gear = app::layout::gear_button;
    // Taps the gear button and fatally asserts that the play menu opened.
    tap_centre_of(gear::x, gear::y, gear::width, gear::height);
    ASSERT_EQ(flow::modal, modal_play_menu);
  }

  // The first level loaded and three steps walked, then left for the picker
  // through the play menu's "BACK TO MAIN MENU".
  void leave_the_first_level_for_the_picker() {
    start_and_load();
    const std::vector<int32_t> route = route_to_goal();
    // More than three steps are needed so the walk below cannot reach the cheese, leaving the
    // level uncompleted.
    ASSERT_GT(route.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(step(route[i]));
    for (int32_t i = 0; i < 20; ++i) host.frame();  // cooldown over, glide finished
    ASSERT_NO_FATAL_FAILURE(open_play_menu());
    namespace back = app::layout::play_menu::back;
    tap_centre_of(back::x, back::y, back::width, back::height);
    ASSERT_EQ(flow::phase, flow_phase_picker);
    ASSERT_EQ(flow::modal, modal_none);
    // No tier is unlocked yet, which is what makes the picker send the player back instead of
    // starting a level.
    ASSERT_EQ(level::difficulty_unlocked, 0);
  }

  Host host;
};

// -------------------------------------------------------------- start-up

TEST_F(FlowTest, MainRequestsTheWindowOpensTheStreamAndStartsTheFirstLevelLoading) {
  start_game();
  // main publishes its window request: sequence 1, flags 1, 405 by 900 pixels.
  EXPECT_EQ(host_req_seq, 1);
  EXPECT_EQ(host_req_flags, 1);
  EXPECT_EQ(host_req_window_w_px, 405);
  EXPECT_EQ(host_req_window_h_px, 900);
  EXPECT_EQ(app::audio_resources::stream::active, 1);
  EXPECT_EQ(app::schema_version, 10);
  EXPECT_EQ(flow::phase, flow_phase_loading);
  EXPECT_EQ(flow::modal, modal_none);
  EXPECT_EQ(level::selected_difficulty, 0);
  // The first level's seed. Restarts and retries keep it.
  EXPECT_EQ(level::seed, 17731);
  EXPECT_EQ(level::index, 0);
  EXPECT_EQ(level::difficulty_unlocked, 0);
  // Both start_game and start_level reset the loading.
  EXPECT_EQ(loading::attempt, 2);
  EXPECT_EQ(loading::submitted_tick, -1);
  // Tier 0 generates a 12 by 12 maze.
  EXPECT_EQ(app::maze_generation::width, 12);
  EXPECT_EQ(app::maze_generation::height, 12);
  EXPECT_EQ(app::ui::configured, 1);
  // The totals the loading counts against: 18 sprites, 17 text runs and 3 sounds. The failure
  // cases below check their counts against these.
  EXPECT_EQ(app::render::progress::total_count, 18);
  EXPECT_EQ(app::fonts::text_progress::total_count, 17);
  EXPECT_EQ(app::audio::progress::total_count, 3);
}

// ---------------------------------------------------------------- loading

TEST_F(FlowTest, NoLoadingWorkHappensUntilATickAfterTheFirstLoadingFrame) {
  start_game();
  host.frame();  // tick 0 runs before the first loading frame is drawn
  EXPECT_EQ(loading::frame_submitted, 1);
  EXPECT_EQ(loading::submitted_tick, 0);
  EXPECT_EQ(loading::content_started, 0);
  EXPECT_EQ(app::render::asset_stage, 0);
  EXPECT_EQ(flow::maze_generation_started, 0);
  EXPECT_EQ(loading::wait_ticks, 0);
  EXPECT_TRUE(graphics.sprite_paths.empty());
  EXPECT_EQ(app::audio::loading_started, 0);

  // A second tick of the same index: the screen was drawn in this tick.
  host.set_tick_index(0);
  host.tick();
  EXPECT_EQ(loading::content_started, 0);
  EXPECT_EQ(app::render::asset_stage, 0);
  host.render();
  EXPECT_EQ(loading::submitted_tick, 0);

  // Tick index 1 admits all the content work in a single tick: maze generation, all 18 sprite
  // requests, the text runs and the sounds.
  host.set_tick_index(1);
  host.frame();  // tick 1: the loading screen has been presented
  EXPECT_EQ(loading::content_started, 1);
  EXPECT_EQ(loading::admission_count, 1);
  EXPECT_EQ(flow::maze_generation_started, 1);
  EXPECT_EQ(app::render::asset_stage, asset_stage_done);
  EXPECT_EQ(graphics.sprite_paths.size(), 18u);
  EXPECT_EQ(app::fonts::text_runs_loaded, 1);
  EXPECT_EQ(app::audio::loading_started, 1);
  EXPECT_EQ(loading::wait_ticks, 1);

  // A further loading frame neither admits again nor requests the sprites a second time.
  host.frame();
  EXPECT_EQ(loading::admission_count, 1);
  EXPECT_EQ(graphics.sprite_paths.size(), 18u);
}

TEST_F(FlowTest, ACompleteLoadStartsPlayWithTheStartSoundOnce) {
  start_and_load();
  // The load finished before the time-out.
  EXPECT_LT(loading::wait_ticks, loading_timeout_ticks);
  EXPECT_EQ(loading::failed, 0);
  EXPECT_EQ(app::maze::ready, 1);
  EXPECT_EQ(app::maze_wall_cache::ready, 1);
  // The mouse starts on cell 0.
  EXPECT_EQ(app::player::cell, 0);
  EXPECT_EQ(plays_at(start_volume), 1);
  // Ten more play frames play no second start sound, and play time counts one tick per frame.
  for (int32_t i = 0; i < 10; ++i) host.frame();
  EXPECT_EQ(plays_at(start_volume), 1);
  EXPECT_EQ(level::elapsed_ticks, 10);
}

TEST_F(FlowTest, AnUnfinishedLoadTimesOutAfter600CountedTicksAndRRetriesTheSameSeed) {
  game_session::set_sound_tasks(1);  // the sounds never finish loading
  start_game();
  host.frames_until([] { return flow::phase != flow_phase_loading; }, frame_limit);
  EXPECT_EQ(flow::phase, flow_phase_loading_failed);
  EXPECT_EQ(loading::timed_out, 1);
  EXPECT_EQ(loading::failed, 1);
  // The wait stops at exactly the 600-tick time-out.
  EXPECT_EQ(loading::wait_ticks, 600);
  // The first frame is not counted: the screen was not presented yet.
  EXPECT_EQ(host.tick_index(), 601);

  // R is held for five frames: one restarts, and the other four are counted by the new load, hence
  // at most 4 wait ticks.
  const int32_t attempt = loading::attempt;
  host.hold(VEXLOR_KEY_R);
  for (int32_t i = 0; i < 5; ++i) host.frame();
  EXPECT_EQ(flow::phase, flow_phase_loading);
  EXPECT_EQ(loading::attempt, attempt + 1);
  // A retry keeps the seed, so the same maze loads.
  EXPECT_EQ(level::seed, 17731);
  EXPECT_EQ(loading::timed_out, 0);
  EXPECT_LE(loading::wait_ticks, 4);
}

TEST_F(FlowTest, ALoadThatCountsAFailureEndsAsSoonAsEverythingHasSettled) {
  // Each case names the assets to fail and the failure counts expected in art, text and audio. The
  // mouse-scurry name fails two frames, and a font failure fails all 17 text runs.
  struct Case {
    const char* what;
    std::vector<std::string> failing_sprites;
    bool fonts_fail;
    std::string failing_text;
    int32_t sound_poll;
    int32_t art_failed, text_failed, audio_failed;
  };
  const Case cases[] = {
      {"a sprite no screen draws", {"maze-wall-treatment"}, false, "", 3, 1, 0, 0},
      {"the maze surface", {"maze-surface.png"}, false, "", 3, 1, 0, 0},
      {"two mouse frames", {"mouse-scurry"}, false, "", 3, 2, 0, 0},
      {"the font", {}, true, "", 3, 0, 17, 0},
      {"one text run", {}, false, "LEVEL CLEARED", 3, 0, 1, 0},
      {"the sounds", {}, false, "", 4, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp and TearDown are run by hand, with a fresh Host, so each case starts from reset global
    // state inside this one test.
    SetUp();
    graphics.failing_sprites = c.failing_sprites;
    graphics.fonts_fail = c.fonts_fail;
    graphics.failing_text = c.failing_text;
    game_session::set_sound_tasks(c.sound_poll);
    Host fresh;
    start_game();
    fresh.frames_until([] { return flow::phase != flow_phase_loading; }, frame_limit);
    EXPECT_EQ(flow::phase, flow_phase_loading_failed);
    EXPECT_EQ(loading::failed, 1);
    EXPECT_EQ(loading::timed_out, 0);
    // The verdict lands at tick index 2, right after the content started at tick 1, long before
    // the time-out.
    EXPECT_EQ(fresh.tick_index(), 2);
    EXPECT_EQ(app::render::progress::failed_count, c.art_failed);
    // Loaded and failed art always add up to the 18 sprites.
    EXPECT_EQ(app::render::progress::loaded_count, 18 - c.art_failed);
    EXPECT_EQ(app::fonts::text_progress::failed_count, c.text_failed);
    EXPECT_EQ(app::audio::progress::failed_count, c.audio_failed);
    EXPECT_EQ(fresh.render_status(), 0);
    // A failed load plays nothing, not even the start sound.
    EXPECT_TRUE(services.played.empty());
    TearDown();
  }
}

TEST_F(FlowTest, RetryAfterAFailedLoadLoadsTheSameMazeOnceTheAssetIsBack) {
  graphics.failing_sprites = {"cheese-goal"};
  start_game();
  host.frames_until([] { return flow::phase != flow_phase_loading; }, frame_limit);
  ASSERT_EQ(flow::phase, flow_phase_loading_failed);
  EXPECT_EQ(app::render::cheese_goal_ready, 0);

  // The sprite loads again from here on, so the retry succeeds.
  graphics.failing_sprites.clear();
  press(VEXLOR_KEY_R);
  // The retry keeps the seed.
  EXPECT_EQ(level::seed, 17731);
  load();
  EXPECT_EQ(app::render::cheese_goal_ready, 1);
  EXPECT_EQ(app::render::progress::failed_count, 0);
}

// --------------------------------------------------------- restart with R

TEST_F(FlowTest, HoldingRRestartsOnceAndPressingItAgainRestartsAgain) {
  start_and_load();
  const int32_t attempt = loading::attempt;
  // R is edge-triggered: holding it restarts once.
  host.hold(VEXLOR_KEY_R);
  host.frame();
  EXPECT_EQ(flow::phase, flow_phase_loading);
  EXPECT_EQ(loading::attempt, attempt + 1);
  // Still held through the whole new load and into play.
  load();
  // Five more frames with R still held leave the attempt count unchanged.
  for (int32_t i = 0; i < 5; ++i) host.frame();
  EXPECT_EQ(flow::phase, flow_phase_play);
  EXPECT_EQ(loading::attempt, attempt + 1);

  // Releasing R and pressing it again gives a new edge, and with it a second restart on the same
  // seed.
  host.hold(VEXLOR_KEY_R, false);
  host.frame();
  host.hold(VEXLOR_KEY_R);
  host.frame();
  EXPECT_EQ(flow::phase, flow_phase_loading);
  EXPECT_EQ(loading::attempt, attempt + 2);
  EXPECT_EQ(level::seed, 17731);
}

// The wall value of every cell, in cell order, so two mazes can be compared whole.
std::vector<int32_t> live_maze() {
  std::vector<int32_t> walls;
  for (int32_t cell = 0; cell < app::maze::cell_count; ++cell) walls.push_back(live_walls(cell));
  return walls;
}

TEST_F(FlowTest, RestartingReplaysTheSameMaze) {
  start_and_load();
  const std::vector<int32_t> first = live_maze();
  // Each restart bumps the revision by one, yet the same seed rebuilds identical walls.
  const int32_t revision = app::maze::revision;
  press(VEXLOR_KEY_R);
  load();
  EXPECT_EQ(app::maze::revision, revision + 1);
  EXPECT_EQ(live_maze(), first);
}

TEST_F(FlowTest, RDoesNothingOnceTheLevelIsCompleted) {
  start_and_load();
  walk_to_goal();
  EXPECT_EQ(flow::phase, flow_phase_play);
  // Reaching the cheese plays its sound exactly once.
  EXPECT_EQ(plays_at(cheese_volume), 1);
  const int32_t attempt = loading::attempt;
  // After completion R neither restarts nor replays the cheese sound.
  press(VEXLOR_KEY_R);
  EXPECT_EQ(flow::phase, flow_phase_play);
  EXPECT_EQ(loading::attempt, attempt);
  EXPECT_EQ(plays_at(cheese_volume), 1);

  // Enter answers the completion screen. The next level index is 1, tier 1 is unlocked and the
  // picker highlights tier 0.
  press(VEXLOR_KEY_ENTER);
  EXPECT_EQ(flow::phase, flow_phase_picker);
  EXPECT_EQ(level::index, 1);
  EXPECT_EQ(level::difficulty_unlocked, 1);
  EXPECT_EQ(level::picker_selection, 0);
}

// -------------------------------------------------- completion and picker

TEST_F(FlowTest, EnterHeldAsTheMouseReachesTheCheeseContinuesAtOnce) {
  start_and_load();
  // Enter held before the final step answers the completion screen at once, without a separate
  // press.
  host.hold(VEXLOR_KEY_ENTER);
  walk_to_goal();
  EXPECT_EQ(flow::phase, flow_phase_picker);
  EXPECT_EQ(level::index, 1);
  EXPECT_EQ(plays_at(cheese_volume), 1);
}

TEST_F(FlowTest, TheTapThatReachesTheCheeseShowsTheCompletionScreenAndTheNextTapContinues) {
  start_and_load();
  const std::vector<int32_t> route = route_to_goal();
  ASSERT_FALSE(route.empty());
  // Steps every direction but the last, leaving the mouse one cell short of the cheese.
  for (size_t i = 0; i + 1 < route.size(); ++i) step(route[i]);
  for (int32_t i = 0; i < 20; ++i) host.frame();  // cooldown over, glide finished, input neutral

  // A tap two cells beyond the mouse toward the goal.
  const float cell_size = app::camera::cell_size;
  const int32_t last = route.back();
  // The tap lands two cells beyond the mouse in the last direction. For example, a last step east
  // gives dx = 2 and dy = 0, so the tap is two cell sizes right of the mouse's centre.
  const float dx = last == direction_east ? 2.0f : last == direction_west ? -2.0f : 0.0f;
  const float dy = last == direction_south ? 2.0f : last == direction_north ? -2.0f : 0.0f;
  host.tap(player_view_centre_x() + dx * cell_size, player_view_centre_y() + dy * cell_size);
  host.frames_until([] { return app::player::completed == 1; }, 60);
  ASSERT_EQ(app::player::completed, 1);
  // Two more frames pass with the level completed, and the phase stays in play.
  host.frame();
  host.frame();
  EXPECT_EQ(flow::phase, flow_phase_play) << "the completion screen stays until the player answers it";

  // Any tap answers the completion screen; the position here is arbitrary.
  host.tap(100.0f, 100.0f);
  host.frame();
  EXPECT_EQ(flow::phase, flow_phase_picker);
  EXPECT_EQ(level::index, 1);
}

TEST_F(FlowTest, ThePickerStartsTheChosenTierWithTheNextSeed) {
  start_and_load();
  host.hold(VEXLOR_KEY_ENTER);
  walk_to_goal();
  host.hold(VEXLOR_KEY_ENTER, false);
  ASSERT_EQ(flow::phase, flow_phase_picker);

  // DIGIT_1 + 2 is the third digit key, which picks tier 2 because tiers count from zero.
  press(VEXLOR_KEY_DIGIT_1 + 2);
  EXPECT_EQ(level::selected_difficulty, 2);
  EXPECT_EQ(level::seed, 25747);  // 17731 + 7919 + 1 x 97
  EXPECT_EQ(flow::phase, flow_phase_loading);
  // Tier 2 generates a 35 by 30 maze.
  EXPECT_EQ(app::maze_generation::width, 35);
  EXPECT_EQ(app::maze_generation::height, 30);
  // The pick plays the UI sound once.
  EXPECT_EQ(plays_at(ui_volume), 1);
  load();
  EXPECT_EQ(app::maze::tier, 2);
  EXPECT_EQ(app::maze::width, 35);
}

TEST_F(FlowTest, ATapOnAnOptionPicksItsTier) {
  start_and_load();
  host.hold(VEXLOR_KEY_ENTER);
  walk_to_goal();
  host.hold(VEXLOR_KEY_ENTER, false);
  namespace options = app::layout::picker::options;
  // The fourth option is tier 3, 53 cells wide. The seed matches the digit pick because both come
  // from seed 17731 and index 1.
  tap_centre_of(options::x.get(3), options::y.get(3), options::width.get(3), options::height.get(3));
  EXPECT_EQ(level::selected_difficulty, 3);
  EXPECT_EQ(level::seed, 25747);
  EXPECT_EQ(app::maze_generation::width, 53);
}

TEST_F(FlowTest, NextSeedsWrapAround) {
  struct Case {
    int32_t seed, index, next;
  };
  // The cases show the next seed is seed + 7919 + index x 97 in wrapping 32-bit arithmetic. For
  // example, 2147483647 + 7919 wraps to -2147475730, and -2147483648 + 7919 - 485 gives
  // -2147476214.
  for (const Case& c : {Case{17731, 1, 25747}, Case{25747, 2, 33860}, Case{2147483647, 0, -2147475730},
                        Case{0, 2147483647, -2147475826}, Case{-2147483647 - 1, -5, -2147476214}}) {
    level::seed = c.seed;
    level::index = c.index;
    EXPECT_EQ(next_level_seed(), c.next) << c.seed << " " << c.index;
  }
}

// ------------------------------------------------------------- play menu

// Before any level is completed the picker starts none: a pick, Enter or an
// Escape edge leads back to the level that was left, as it was left.
TEST_F(FlowTest, BeforeAnyCompletionEveryAnswerToThePickerReturnsToTheLevelAsItWasLeft) {
  namespace options = app::layout::picker::options;
  // One way of answering the picker, with the state that answer must leave behind.
  struct Case {
    const char* what;
    void (*answer)(Host&);  // the input of the frame that answers the picker
    int32_t highlighted;    // the selection once the picker has read the answer
    bool pointer_held;      // a tap that stays down on into play
    bool escape_latched;    // the Escape latch records the key
  };
  const Case cases[] = {
      {"digit 2", [](Host& host) { host.hold(VEXLOR_KEY_DIGIT_1 + 1); }, 1, false, false},
      {"a tap on the fourth option, held on",
       [](Host& host) {
         // Taps the centre of the fourth option.
         host.tap(options::x.get(3) + options::width.get(3) * 0.5f, options::y.get(3) + options::height.get(3) * 0.5f,
                  30);
       },
       3, true, false},
      {"Enter", [](Host& host) { host.hold(VEXLOR_KEY_ENTER); }, 0, false, false},
      {"Escape", [](Host& host) { host.hold(VEXLOR_KEY_ESCAPE); }, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Global state and the Host are reset for each case, so the cases cannot affect one another.
    SetUp();
    host = Host();
    leave_the_first_level_for_the_picker();
    // Stops the whole test on a fatal failure rather than running later cases on half-built state.
    if (HasFatalFailure()) return;
    // A tap beside the options answers nothing.
    namespace header = app::layout::header;
    // The header lies beside the options, and the picker must ignore this tap.
    tap_centre_of(header::x, header::y, header::width, header::height);
    // A resize whose texts cannot be built leaves a failed text transition
    // behind: state the return must keep like any other.
    graphics.fonts_fail = true;
    // The resize happens while fonts fail. Fonts are restored right after the frame, so only the
    // failed transition is left behind.
    host.set_window(500.0f, 1100.0f);
    host.frame();
    graphics.fonts_fail = false;
    ASSERT_EQ(app::fonts::transition::failed, 1);
    // Ten idle frames show the picker does not time out or pick anything by itself.
    for (int32_t i = 0; i < 10; ++i) host.frame();
    ASSERT_EQ(flow::phase, flow_phase_picker) << "the picker waits for an answer";
    // Snapshots taken before the answer, to compare against after the return.
    const Image left = replay_image();
    const size_t sprite_loads = graphics.sprite_paths.size();
    const size_t sounds = services.played.size();
    const int32_t cell = app::player::cell;
    const int32_t moves = app::player::moves;
    const int32_t elapsed = level::elapsed_ticks;
    // Moves above zero means a reset of the mouse would show up in the checks below.
    ASSERT_GT(moves, 0);

    // The answering frame, its flow step taken apart: the selection follows
    // the answer, then the level resumes.
    c.answer(host);
    // The answering frame is run by hand: take input, update the flow, run the returned action,
    // render, then advance the tick index. This lets the action and the selection be checked
    // between steps.
    host.take_input();
    const int32_t action = update_flow();
    EXPECT_EQ(level::picker_selection, c.highlighted);
    EXPECT_EQ(action, flow_action_return_to_level);
    run_flow_action(action);
    host.render();
    host.set_tick_index(host.tick_index() + 1);
    EXPECT_EQ(host.render_status(), 0);
    EXPECT_EQ(flow::phase, flow_phase_play);
    EXPECT_EQ(flow::modal, modal_none);
    // Whatever the answer highlighted, the selection goes back to the selected difficulty on
    // return.
    EXPECT_EQ(level::picker_selection, level::selected_difficulty);
    // Besides the phase only the Escape latch differs (the host's frame is
    // not in the image): the maze, the mouse, the camera, the play time, the
    // seed, the loading and the texts are those the player left.
    for (const ManifestEntry& field : changed_fields(left, replay_image())) {
      // Only scalar fields may differ. The phase always differs, and the Escape latch only in the
      // Escape case.
      const bool phase = field.first_key == state_keys::app::flow::phase;
      const bool escape_latch = field.first_key == state_keys::app::input::modal_cancel_key_down;
      const bool expected = field.klass == "scalar" && (phase || (escape_latch && c.escape_latched));
      EXPECT_TRUE(expected) << field.path << " changed";
    }
    EXPECT_EQ(graphics.sprite_paths.size(), sprite_loads) << "nothing loads again";
    EXPECT_EQ(services.played.size(), sounds) << "the return plays no sound";

    // In the tap case the pointer is still down on an open corridor as play resumes.
    if (c.pointer_held) {
      EXPECT_EQ(app::host::frame::pointers::is_down.get(0), 1);
      EXPECT_NE(pointer_direction(0), direction_none) << "the held tap points down an open corridor";
    }
    // Twenty frames pass with that input still in place, yet the mouse does not move and play time
    // advances by exactly 20.
    for (int32_t i = 0; i < 20; ++i) host.frame();
    EXPECT_EQ(app::player::cell, cell) << "the answer does not steer the mouse";
    EXPECT_EQ(app::player::moves, moves);
    EXPECT_EQ(level::elapsed_ticks, elapsed + 20) << "play time runs on from where it stood";
    EXPECT_EQ(flow::phase, flow_phase_play);
    TearDown();
  }
}

TEST_F(FlowTest, TheLevelReturnedToCompletesAsUsualAndThenThePickerStartsTheNextLevel) {
  leave_the_first_level_for_the_picker();
  const int32_t attempt = loading::attempt;
  // Before any completion, an Escape edge returns to the level that was left.
  press(VEXLOR_KEY_ESCAPE);
  ASSERT_EQ(flow::phase, flow_phase_play);
  walk_to_goal();
  EXPECT_EQ(plays_at(cheese_volume), 1);
  press(VEXLOR_KEY_ENTER);
  ASSERT_EQ(flow::phase, flow_phase_picker);
  EXPECT_EQ(level::difficulty_unlocked, 1);
  EXPECT_EQ(level::index, 1);

  // Once unlocked, only a pick answers the picker.
  press(VEXLOR_KEY_ENTER);
  press(VEXLOR_KEY_ESCAPE);
  EXPECT_EQ(flow::phase, flow_phase_picker);
  // The third digit picks tier 2. The attempt count rises by one because the earlier return loaded
  // nothing.
  press(VEXLOR_KEY_DIGIT_1 + 2);
  EXPECT_EQ(flow::phase, flow_phase_loading);
  EXPECT_EQ(level::selected_difficulty, 2);
  EXPECT_EQ(level::seed, 25747);
  EXPECT_EQ(loading::attempt, attempt + 1);
  EXPECT_EQ(plays_at(ui_volume), 1);
}

TEST_F(FlowTest, CancelOrAnEscapeEdgeClosesThePlayMenu) {
  start_and_load();
  open_play_menu();
  namespace cancel = app::layout::play_menu::cancel;
  // The play menu's cancel button closes it without leaving play.
  tap_centre_of(cancel::x, cancel::y, cancel::width, cancel::height);
  EXPECT_EQ(flow::modal, modal_none);
  EXPECT_EQ(flow::phase, flow_phase_play);

  open_play_menu();
  // An Escape edge also closes the menu.
  host.hold(VEXLOR_KEY_ESCAPE);
  host.frame();
  EXPECT_EQ(flow::modal, modal_none);
  // Escape still held: reopening needs a new edge to close again.
  open_play_menu();
  // Escape is still held, so no new edge arrives and the menu stays open.
  host.frame();
  EXPECT_EQ(flow::modal, modal_play_menu);
  // Releasing Escape and pressing it again gives the edge that closes the menu.
  host.hold(VEXLOR_KEY_ESCAPE, false);
  host.frame();
  press(VEXLOR_KEY_ESCAPE);
  EXPECT_EQ(flow::modal, modal_none);
}

TEST_F(FlowTest, RWhileTheMenuIsOpenOrStillHeldAfterClosingItDoesNotRestart) {
  start_and_load();
  open_play_menu();
  const int32_t attempt = loading::attempt;
  // R held with the menu open does nothing. It still does nothing after Escape closes the menu
  // while R stays held.
  host.hold(VEXLOR_KEY_R);
  for (int32_t i = 0; i < 3; ++i) host.frame();
  EXPECT_EQ(flow::modal, modal_play_menu);
  host.hold(VEXLOR_KEY_ESCAPE);
  host.frame();
  EXPECT_EQ(flow::modal, modal_none);
  for (int32_t i = 0; i < 3; ++i) host.frame();
  EXPECT_EQ(flow::phase, flow_phase_play);
  EXPECT_EQ(loading::attempt, attempt);

  // Only a fresh press of R after a release restarts the level.
  host.hold(VEXLOR_KEY_R, false);
  host.frame();
  host.hold(VEXLOR_KEY_R);
  host.frame();
  EXPECT_EQ(loading::attempt, attempt + 1);
}

TEST_F(FlowTest, TheGearIsIgnoredOnceTheLevelIsCompleted) {
  start_and_load();
  walk_to_goal();
  namespace gear = app::layout::gear_button;
  // Once the level is completed, a tap on the gear opens no menu.
  host.tap(gear::x + gear::width * 0.5f, gear::y + gear::height * 0.5f);
  host.frame();
  EXPECT_EQ(flow::modal, modal_none);
  // The tap continues instead.
  EXPECT_EQ(flow::phase, flow_phase_picker);
}

// ------------------------------------------------------------ footer link

TEST_F(FlowTest, TheFooterLinkOpensThePublisherPageOnASpaceEdgeOrATap) {
  start_and_load();
  // Space held three frames opens the footer link once.
  host.hold(VEXLOR_KEY_SPACE);
  for (int32_t i = 0; i < 3; ++i) host.frame();
  ASSERT_EQ(services.links.size(), 1u);
  EXPECT_EQ(services.links[0], "https://varnholtlabs.com/");
  host.hold(VEXLOR_KEY_SPACE, false);
  host.frame();
  // A release and a new press open it a second time.
  press(VEXLOR_KEY_SPACE);
  EXPECT_EQ(services.links.size(), 2u);

  namespace link = app::layout::footer_link;
  // A tap on the footer link opens it a third time.
  tap_centre_of(link::x, link::y, link::width, link::height);
  EXPECT_EQ(services.links.size(), 3u);

  // With the play menu open, Space opens no link.
  open_play_menu();
  press(VEXLOR_KEY_SPACE);
  EXPECT_EQ(services.links.size(), 3u);
}

TEST_F(FlowTest, TheFooterLinkWorksOnTheLoadingScreenToo) {
  // A single sound task keeps the loading from finishing, so the loading screen stays up for the
  // Space press.
  game_session::set_sound_tasks(1);
  start_game();
  host.frame();
  press(VEXLOR_KEY_SPACE);
  EXPECT_EQ(services.links.size(), 1u);
  EXPECT_EQ(flow::phase, flow_phase_loading);
}

// ------------------------------------------------------------ layout error

TEST_F(FlowTest, AnUnusableWindowPausesEverythingButTheRKeyLatch) {
  start_and_load();
  for (int32_t i = 0; i < 3; ++i) host.frame();
  const int32_t elapsed = level::elapsed_ticks;
  const int32_t attempt = loading::attempt;

  // A window of zero height leaves no usable layout. R and Space are held through it.
  host.set_window(405.0f, 0.0f);
  host.hold(VEXLOR_KEY_R);
  host.hold(VEXLOR_KEY_SPACE);
  for (int32_t i = 0; i < 5; ++i) host.frame();
  EXPECT_EQ(app::layout::mode, layout_mode_no_display_size);
  // Play time, restarts and links all stay frozen while the layout is unusable.
  EXPECT_EQ(level::elapsed_ticks, elapsed);
  EXPECT_EQ(loading::attempt, attempt);
  EXPECT_TRUE(services.links.empty());

  // The window comes back with R still held: no restart.
  host.set_window(405.0f, 900.0f);
  // Space is released on the same frame the window returns.
  host.hold(VEXLOR_KEY_SPACE, false);
  host.frame();
  EXPECT_EQ(app::layout::mode, layout_mode_normal);
  EXPECT_EQ(flow::phase, flow_phase_play);
  EXPECT_EQ(loading::attempt, attempt);
  // Only the frame after the window returned counts as play time.
  EXPECT_EQ(level::elapsed_ticks, elapsed + 1);
}

TEST_F(FlowTest, LoadingWaitsWhileTheSafeAreaIsOutsideTheWindow) {
  game_session::set_sound_tasks(1);
  start_game();
  // A safe area 406 pixels wide does not fit a 405-pixel window, so the layout is out of bounds.
  host.set_window(405.0f, 900.0f, 0.0f, 0.0f, 406.0f, 900.0f);
  for (int32_t i = 0; i < 5; ++i) host.frame();
  EXPECT_EQ(app::layout::mode, layout_mode_out_of_bounds);
  // Out of bounds, no loading frame is submitted and no wait ticks are counted.
  EXPECT_EQ(loading::frame_submitted, 0);
  EXPECT_EQ(loading::wait_ticks, 0);
  // Once the window is restored, the first frame submits the loading screen and the second starts
  // the content.
  host.set_window(405.0f, 900.0f);
  host.frame();
  host.frame();
  EXPECT_EQ(loading::content_started, 1);
}

}  // namespace
