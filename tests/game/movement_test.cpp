// Input and movement: taps, held pointers and keys turned into intents, the
// cooldown cadence, stale-intent rejection and the double-checked commit,
// the glide and animation of the drawn mouse, and safety on garbage state.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "game_kit.hpp"
#include "bridge.hpp"
#include "camera.hpp"
#include "input.hpp"
#include "maze.hpp"
#include "movement_outcome.hpp"
#include "player.hpp"
#include "player_view.hpp"
#include "state_tables.hpp"
#include "state_tree.hpp"
#include "vexlor_host_frame.h"

namespace {

using namespace quillfen;
using namespace vexlor_bridge;
using namespace vexlor_game;
namespace camera = app::camera;
namespace frame = app::host::frame;
namespace intents = app::input::intents;
namespace maze = app::maze;
namespace outcome = app::movement_outcome;
namespace player = app::player;
namespace pointers = app::host::frame::pointers;
namespace view = app::player_view;

struct Passage {
  int32_t from, to;
};

// A live maze of width x height cells with walls everywhere except the given
// passages between neighbours; the goal is the last cell.
void set_live_maze(int32_t width, int32_t height, const std::vector<Passage>& passages, int32_t revision = 1) {
  maze::width = width;
  maze::height = height;
  maze::cell_count = width * height;
  maze::goal_cell = width * height - 1;
  maze::alternate_walls_active = 0;
  // Every cell first gets all its wall bits, so the passages loop below is the only way any wall
  // opens.
  for (int32_t cell = 0; cell < width * height; ++cell) maze::walls.set(cell, 15);
  for (const Passage& p : passages) {
    for (int32_t direction = 1; direction <= 4; ++direction) {
      if (grid_neighbour(p.from, direction, width, height) != p.to) continue;
      maze::walls.set(p.from, maze::walls.get(p.from) - wall_bit(direction));
      maze::walls.set(p.to, maze::walls.get(p.to) - wall_bit(opposite_direction(direction)));
    }
  }
  // Intents record this revision when they are made, so a later change to it makes them stale.
  maze::revision = revision;
  // ready goes up only after the walls and sizes are in place. evaluate_move rejects every move
  // while it is 0.
  maze::ready = 1;
}

// 3 x 3 cells:  +--+--+--+   cell 0 opens east and south, cell 4 only
//               |0  1  2 |   north, the goal 8 only north.
//               +  +  +  +
//               |3 |4 |5 |
//               +  +--+  +
//               |6  7 |8 |
//               +--+--+--+
const std::vector<Passage> small_maze = {{0, 1}, {1, 2}, {2, 5}, {5, 8}, {0, 3}, {3, 6}, {6, 7}, {1, 4}};
// 3 x 3 with no inner walls.
const std::vector<Passage> open_maze = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8},
                                        {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}};
// 5 x 1, one corridor from the start to the goal.
const std::vector<Passage> corridor = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};

// Clears all 512 key states and all 8 pointer slots, including the went_down and went_up edges.
// Any case that follows starts with nothing held or pressed.
void clear_host_input() {
  for (int32_t key = 0; key < 512; ++key) frame::keys.set(key, 0);
  for (int32_t slot = 0; slot < 8; ++slot) {
    pointers::id.set(slot, 0);
    pointers::is_down.set(slot, 0);
    pointers::went_down.set(slot, 0);
    pointers::went_up.set(slot, 0);
    pointers::x_logical.set(slot, 0.0f);
    pointers::y_logical.set(slot, 0.0f);
  }
  frame::pointer_count = 0;
  frame::dropped_pointer_count = 0;
}

// A 540 x 1200 window, all of it safe: reference scale 1, the play
// rectangle (30, 170, 480, 920) and a close-view cell of 480 / 12 = 40.
void set_full_reference_window() {
  namespace display = app::host::frame::display;
  // The remaining fields give a 540 x 1200 logical window whose safe area is the whole window,
  // with the drawable size equal to it in pixels.
  frame::version = 1;
  display::logical_width = 540.0f;
  display::logical_height = 1200.0f;
  display::safe_x = 0.0f;
  display::safe_y = 0.0f;
  display::safe_width = 540.0f;
  display::safe_height = 1200.0f;
  display::drawable_width_px = 540;
  display::drawable_height_px = 1200;
}

// view::x is in cell units, with 0.5 the middle of column 0. On the reference window at the start,
// 210 + 0.5 * 40 = 230 along x. Taps are measured from this drawn point, not from the cell's
// logical centre.
float mouse_centre_x() { return camera::origin_x + view::x * camera::cell_size; }
float mouse_centre_y() { return camera::origin_y + view::y * camera::cell_size; }

// Writes one host pointer slot. `down` is the held state, while `went_down` and `went_up` are this
// frame's press and release edges, so a plain hold is (true, false).
void set_pointer(int32_t slot, int32_t id, float x, float y, bool down, bool went_down, bool went_up = false) {
  pointers::id.set(slot, id);
  pointers::x_logical.set(slot, x);
  pointers::y_logical.set(slot, y);
  pointers::is_down.set(slot, down ? 1 : 0);
  pointers::went_down.set(slot, went_down ? 1 : 0);
  pointers::went_up.set(slot, went_up ? 1 : 0);
}

// A fresh press of pointer 0 at an offset from the mouse's drawn centre.
void tap_at_offset(float dx, float dy) {
  // Only slot 0 counts because pointer_count is 1. The id 1 is the one later expected in
  // app::input::pointer_id.
  frame::pointer_count = 1;
  set_pointer(0, 1, mouse_centre_x() + dx, mouse_centre_y() + dy, true, true);
}

void hold_key(int32_t key, bool held = true) { frame::keys.set(key, held ? 1 : 0); }

// Puts the mouse, still, on the centre of `cell`.
void place_player(int32_t cell) {
  // Setting the target equal to the drawn position leaves nothing to glide, so taps are measured
  // from the cell's centre.
  player::cell = cell;
  view::x = view::target_x = static_cast<float>(cell_column(cell)) + 0.5f;
  view::y = view::target_y = static_cast<float>(cell_row(cell)) + 0.5f;
}

// Intents are collected before the player update, so a press moves the mouse in the same tick.
void play_tick() {
  collect_intents();
  update_player();
}

// The ticks (1-based) on which the player moved during `ticks` play ticks.
std::vector<int32_t> move_ticks(int32_t ticks) {
  // A move is detected by a change in player::moves. A rejected intent or a still mouse adds
  // nothing.
  std::vector<int32_t> moved;
  for (int32_t t = 1; t <= ticks; ++t) {
    const int32_t before = player::moves;
    play_tick();
    if (player::moves != before) moved.push_back(t);
  }
  return moved;
}

class MovementTest : public ::testing::Test {
 protected:
  // The runtime globals are bound once for the suite. Each case then resets their values in SetUp.
  static void SetUpTestSuite() { bind_runtime_globals(); }

  void SetUp() override {
    // Restoring a zero-filled image of the full replay size wipes the game state between cases.
    // The ASSERT stops a case if fewer bytes were taken.
    static const std::vector<uint8_t> zero_image(replay_image_size);
    ASSERT_EQ(replay_image_restore(zero_image.data(), replay_image_size), replay_image_size);
    clear_host_input();
    set_full_reference_window();
    start_level(small_maze);
  }

  // Resets the player after the maze goes live. The expectations in the first case show that
  // reset_player also refits the camera to the maze size.
  static void start_level(const std::vector<Passage>& passages, int32_t width = 3, int32_t height = 3) {
    set_live_maze(width, height, passages);
    reset_player();
  }
};

// ------------------------------------------------------------ level start

TEST_F(MovementTest, ResetPlayerStartsAtCellZeroWithTheCameraFittedAndNoInput) {
  // Leftovers of a previous level everywhere.
  player::cell = 5;
  // Each field is set to a value that reset_player must overwrite, so every expectation below
  // actually checks the reset.
  player::moves = 12;
  player::cooldown = 3;
  player::completed = 1;
  view::x = view::target_x = 2.5f;
  view::facing = 4;
  view::animation_tick = 9;
  view::animation_frame = 1;
  view::is_moving = 1;
  view::roll_angle = 100.0f;
  app::input::pointer_id = 4;
  app::input::pointer_active = 1;
  // A leftover queued intent, so the slot checks below see the intent table cleared rather than
  // merely untouched.
  add_intent(direction_east, intent_source_keyboard, -1);
  app::input::overflowed = 1;
  camera::stage = camera_stage_zooming_in;
  camera::stage_ticks = 30;
  camera::needs_neutral = 1;

  reset_player();

  EXPECT_EQ(player::cell, 0);
  EXPECT_EQ(player::moves, 0);
  EXPECT_EQ(player::cooldown, 0);
  EXPECT_EQ(player::completed, 0);
  for (float position : {view::x, view::y, view::target_x, view::target_y}) EXPECT_EQ(position, 0.5f);
  EXPECT_EQ(view::facing, direction_east);
  EXPECT_EQ(view::animation_tick, 0);
  EXPECT_EQ(view::animation_frame, 0);
  EXPECT_EQ(view::is_moving, 0);
  EXPECT_EQ(view::roll_angle, 0.0f);
  EXPECT_EQ(app::input::pointer_id, -1);
  EXPECT_EQ(app::input::pointer_active, 0);
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(app::input::overflowed, 0);
  // Cleared slots hold 0 in valid, direction and source but -1 in the id, cell, revision and
  // ordinal columns.
  for (int32_t slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(intents::valid.get(slot), 0);
    EXPECT_EQ(intents::direction.get(slot), 0);
    EXPECT_EQ(intents::source.get(slot), 0);
    for (auto column : {intents::pointer_id, intents::player_cell, intents::topology_revision, intents::ordinal}) {
      EXPECT_EQ(column.get(slot), -1) << "slot " << slot;
    }
  }
  EXPECT_EQ(camera::stage, camera_stage_normal);
  EXPECT_EQ(camera::stage_ticks, 0);
  EXPECT_EQ(camera::needs_neutral, 0);
  // The layout was recomputed from the host window and the close view of the
  // 3 x 3 maze (120 units) is centred in the play rectangle.
  EXPECT_EQ(app::layout::reference_scale, 1.0f);
  // 40 comes from the play width of 480 divided by 12.
  EXPECT_EQ(camera::cell_size, 40.0f);
  // Worked: the play x of 30 plus half its width (240), minus half the maze's 3 * 40 = 120, gives
  // 210. The y is 170 + 920 / 2 - 60 = 570.
  EXPECT_EQ(camera::origin_x, 30.0f + 240.0f - 60.0f);
  EXPECT_EQ(camera::origin_y, 170.0f + 460.0f - 60.0f);
}

// ------------------------------------------------------------ pointer taps

TEST_F(MovementTest, ATapPicksTheOpenCorridorItPointsToMost) {
  // expected_cell equal to cell means the tap must not move the mouse, and the loop then also
  // expects zero moves.
  struct Case {
    const char* name;
    int32_t cell;
    float dx, dy;
    int32_t expected_cell;
  };
  // Cell 0 opens east and south; cell 4 only north.
  const Case cases[] = {
      {"east of the mouse", 0, 100.0f, 0.0f, 1},
      {"below the mouse", 0, 0.0f, 100.0f, 3},
      {"toward the west wall", 0, -100.0f, 0.0f, 0},
      {"toward the north wall", 0, 0.0f, -100.0f, 0},
      {"mostly toward a wall, a little south", 0, -100.0f, 5.0f, 3},
      {"more south than east", 0, 50.0f, 60.0f, 3},
      {"east and south tie: east comes first", 0, 50.0f, 50.0f, 1},
      {"inside the dead zone on both axes", 0, 9.5f, -9.5f, 0},
      {"on the dead zone's edge", 0, 10.0f, 0.0f, 1},
      {"up and right, above the centre, only north open", 4, 30.0f, -20.0f, 1},
      {"up and right, below the centre, only north open", 4, 30.0f, 20.0f, 4},
  };
  // Each case restarts the level, because a move from the previous case would leave the player
  // elsewhere and on a cooldown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expectations across the cases: the dead zone is 10 units at scale 1 and a tap exactly on its
    // edge counts. Closed directions are skipped, so a tap mostly west still picks south from cell
    // 0. A tie between east and south goes to east. From cell 4 a tap below the centre gives north
    // no weight at all.
    start_level(small_maze);
    place_player(c.cell);
    tap_at_offset(c.dx, c.dy);
    play_tick();
    EXPECT_EQ(player::cell, c.expected_cell);
    EXPECT_EQ(player::moves, c.expected_cell == c.cell ? 0 : 1);
  }
}

TEST_F(MovementTest, TheDeadZoneScalesWithTheReferenceScale) {
  // With scale 2 the dead zone doubles to 20 units. The offset of 15 falls inside it and adds no
  // intent, while 20 lies on its edge and yields east in slot 0.
  app::layout::reference_scale = 2.0f;
  tap_at_offset(15.0f, 0.0f);
  collect_intents();
  EXPECT_EQ(app::input::intent_count, 0);
  tap_at_offset(20.0f, 0.0f);
  collect_intents();
  EXPECT_EQ(intents::direction.get(0), direction_east);
}

TEST_F(MovementTest, ATapMovesAtOnceAndAHeldPointerRepeatsAfterTheCooldown) {
  // Pressed far to the right of the mouse and held there.
  frame::pointer_count = 1;
  // The pointer's screen position is fixed here from cell 0's centre, 200 units east, and does not
  // follow the mouse afterwards.
  set_pointer(0, 3, mouse_centre_x() + 200.0f, mouse_centre_y(), true, true);
  play_tick();
  EXPECT_EQ(player::cell, 1);
  EXPECT_EQ(player::cooldown, player_move_cooldown_ticks);
  EXPECT_EQ(outcome::accepted, 1);
  EXPECT_EQ(outcome::direction, direction_east);
  EXPECT_EQ(outcome::source_cell, 0);
  EXPECT_EQ(outcome::next_cell, 1);

  // Clearing the press edge turns the tap into a held pointer for the rest of the case.
  pointers::went_down.set(0, 0);
  // On to cell 2 after the cooldown; there the pointer lies straight east, a
  // wall, so the mouse stays.
  EXPECT_EQ(move_ticks(30), (std::vector<int32_t>{7}));
  EXPECT_EQ(player::cell, 2);
  EXPECT_EQ(app::input::pointer_active, 1);
  EXPECT_EQ(app::input::pointer_id, 3);
}

// ------------------------------------------------------------ keys

TEST_F(MovementTest, EachDirectionKeyMovesItsWayAndNorthEastSouthWestIsThePriority) {
  struct Case {
    std::vector<int32_t> keys;
    int32_t expected_cell;  // from the centre cell 4 of an open maze
  };
  // Combined keys resolve by the fixed order north, east, south, west, not by which key comes
  // first in the list. LEFT with D goes east.
  const Case cases[] = {
      {{VEXLOR_KEY_UP}, 1},
      {{VEXLOR_KEY_W}, 1},
      {{VEXLOR_KEY_RIGHT}, 5},
      {{VEXLOR_KEY_D}, 5},
      {{VEXLOR_KEY_DOWN}, 7},
      {{VEXLOR_KEY_S}, 7},
      {{VEXLOR_KEY_LEFT}, 3},
      {{VEXLOR_KEY_A}, 3},
      {{VEXLOR_KEY_UP, VEXLOR_KEY_RIGHT}, 1},
      {{VEXLOR_KEY_RIGHT, VEXLOR_KEY_DOWN}, 5},
      {{VEXLOR_KEY_S, VEXLOR_KEY_A}, 7},
      {{VEXLOR_KEY_A, VEXLOR_KEY_W}, 1},
      {{VEXLOR_KEY_LEFT, VEXLOR_KEY_D}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    clear_host_input();
    start_level(open_maze);
    place_player(4);
    for (int32_t key : c.keys) hold_key(key);
    play_tick();
    EXPECT_EQ(player::cell, c.expected_cell);
  }
}

TEST_F(MovementTest, AKeyIntentRecordsTheCellTheRevisionAndNoPointer) {
  // The revision is set before collecting so that the intent's topology_revision can be told apart
  // from the default of 1.
  maze::revision = 9;
  place_player(3);
  hold_key(VEXLOR_KEY_DOWN);
  collect_intents();
  ASSERT_EQ(app::input::intent_count, 1);
  EXPECT_EQ(intents::valid.get(0), 1);
  EXPECT_EQ(intents::direction.get(0), direction_south);
  EXPECT_EQ(intents::source.get(0), intent_source_keyboard);
  EXPECT_EQ(intents::pointer_id.get(0), -1);
  EXPECT_EQ(intents::player_cell.get(0), 3);
  EXPECT_EQ(intents::topology_revision.get(0), 9);
  // The ordinal counts from 0 for the first intent of the tick. Slot 1 staying invalid shows a key
  // adds only one intent.
  EXPECT_EQ(intents::ordinal.get(0), 0);
  EXPECT_EQ(intents::valid.get(1), 0);
}

TEST_F(MovementTest, HoldingAKeyMovesOnceEverySevenTicksUntilTheGoal) {
  start_level(corridor, 5, 1);
  hold_key(VEXLOR_KEY_RIGHT);
  // Moves land 7 ticks apart, at ticks 1, 8, 15 and 22. The fourth reaches cell 4, the goal of the
  // 5 x 1 corridor, and later ticks add nothing.
  EXPECT_EQ(move_ticks(60), (std::vector<int32_t>{1, 8, 15, 22}));
  EXPECT_EQ(player::cell, 4);
  EXPECT_EQ(player::moves, 4) << "the move into the goal counts";
  EXPECT_EQ(player::completed, 1);
  EXPECT_EQ(outcome::reached_goal, 1);

  // Completed: nothing is accepted any more, whichever way.
  hold_key(VEXLOR_KEY_RIGHT, false);
  hold_key(VEXLOR_KEY_LEFT);
  EXPECT_TRUE(move_ticks(20).empty());
  // A direct evaluate_move after completion is refused too, and it leaves reached_goal from the
  // last accepted move in the outcome.
  evaluate_move(direction_west);
  EXPECT_EQ(outcome::accepted, 0);
  EXPECT_EQ(outcome::reached_goal, 1);
}

TEST_F(MovementTest, ReleasingAndPressingAgainDoesNotBeatTheCooldown) {
  start_level(corridor, 5, 1);
  hold_key(VEXLOR_KEY_RIGHT);
  // The cooldown is counted from the move itself, not from the key press.
  EXPECT_EQ(move_ticks(1), (std::vector<int32_t>{1}));
  hold_key(VEXLOR_KEY_RIGHT, false);
  // The key is released for overall ticks 2 and 3 and pressed again from tick 4. The next move
  // comes at tick 5 of this run, which is overall tick 8, the same as if the key had been held
  // throughout.
  EXPECT_TRUE(move_ticks(2).empty());
  hold_key(VEXLOR_KEY_RIGHT);
  EXPECT_EQ(move_ticks(10), (std::vector<int32_t>{5})) << "tick 8 counted from the first move";
}

// ------------------------------------------------------------ pointers and keys together

TEST_F(MovementTest, ATrackedPointerOverridesTheKeysOnlyWhenItGivesADirection) {
  // When the pointer gives no direction, because it is in the dead zone or aims at a closed wall,
  // the held Down key still moves the mouse south to cell 3.
  struct Case {
    const char* name;
    bool pointer;
    float dx, dy;
    int32_t expected_cell;
  };
  // Down is held throughout; cell 0 opens east and south.
  const Case cases[] = {
      {"pointer pointing east", true, 100.0f, 0.0f, 1},
      {"pointer inside the dead zone", true, 3.0f, 3.0f, 3},
      {"pointer pointing at a wall", true, -100.0f, 0.0f, 3},
      {"no pointer", false, 0.0f, 0.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_host_input();
    start_level(small_maze);
    hold_key(VEXLOR_KEY_DOWN);
    if (c.pointer) tap_at_offset(c.dx, c.dy);
    play_tick();
    EXPECT_EQ(player::cell, c.expected_cell);
  }
}

TEST_F(MovementTest, OnePointerIsTrackedFromItsPressUntilItGoesUp) {
  const float x = mouse_centre_x();
  const float y = mouse_centre_y();
  // Slot 0 was already down before; slots 1 and 2 go down now: the first of
  // them in slot order is tracked.
  frame::pointer_count = 3;
  set_pointer(0, 5, x + 100.0f, y, true, false);
  set_pointer(1, 9, x, y + 100.0f, true, true);
  set_pointer(2, 11, x + 100.0f, y, true, true);
  collect_intents();
  ASSERT_EQ(app::input::intent_count, 1);
  EXPECT_EQ(intents::direction.get(0), direction_south);
  EXPECT_EQ(intents::source.get(0), intent_source_pointer);
  EXPECT_EQ(intents::pointer_id.get(0), 9);
  EXPECT_EQ(app::input::pointer_active, 1);
  EXPECT_EQ(app::input::pointer_id, 9);

  // The host reorders its slots: pointer 9 is found by its id.
  set_pointer(0, 11, x, y + 100.0f, true, false);
  set_pointer(1, 5, x, y + 100.0f, true, false);
  set_pointer(2, 9, x + 100.0f, y, true, false);
  collect_intents();
  EXPECT_EQ(intents::direction.get(0), direction_east);
  EXPECT_EQ(intents::pointer_id.get(0), 9);

  // Pointer 9 goes up while a new one goes down: no pointer intent this tick
  // and the new one is not taken.
  set_pointer(0, 12, x, y + 100.0f, true, true);
  set_pointer(2, 9, x + 100.0f, y, false, false, true);
  collect_intents();
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(app::input::pointer_active, 0);
  EXPECT_EQ(app::input::pointer_id, -1);

  // Pointer 12 is down but no longer new: still nothing.
  set_pointer(0, 12, x, y + 100.0f, true, false);
  collect_intents();
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(app::input::pointer_active, 0);
}

TEST_F(MovementTest, PointerSlotsBeyondThePointerCountAreIgnored) {
  // pointer_count 1 limits the scan to slot 0. The fresh press in slot 1 is never read.
  frame::pointer_count = 1;
  set_pointer(1, 7, mouse_centre_x() + 100.0f, mouse_centre_y(), true, true);
  collect_intents();
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(app::input::pointer_active, 0);
}

TEST_F(MovementTest, DroppedPointersEndTheTrackingAndLeaveTheKeysToDecide) {
  tap_at_offset(100.0f, 0.0f);
  collect_intents();
  ASSERT_EQ(app::input::pointer_active, 1);

  // Any nonzero dropped_pointer_count clears the tracked pointer and ignores even a fresh press in
  // that tick. The held Down key becomes the only intent.
  frame::dropped_pointer_count = 1;
  frame::pointer_count = 2;
  set_pointer(1, 8, mouse_centre_x() + 100.0f, mouse_centre_y(), true, true);
  hold_key(VEXLOR_KEY_DOWN);
  collect_intents();
  EXPECT_EQ(app::input::pointer_active, 0);
  EXPECT_EQ(app::input::pointer_id, -1);
  ASSERT_EQ(app::input::intent_count, 1);
  EXPECT_EQ(intents::source.get(0), intent_source_keyboard);
  EXPECT_EQ(intents::direction.get(0), direction_south);
}

TEST_F(MovementTest, ATrackedPointerTheHostNoLongerReportsStaysTrackedWithoutADirection) {
  tap_at_offset(100.0f, 0.0f);
  collect_intents();
  // With no pointers reported, the tracked id 1 is kept but yields no direction, so the keyboard
  // intent takes slot 0.
  frame::pointer_count = 0;
  hold_key(VEXLOR_KEY_DOWN);
  collect_intents();
  EXPECT_EQ(app::input::pointer_active, 1);
  EXPECT_EQ(app::input::pointer_id, 1);
  EXPECT_EQ(intents::source.get(0), intent_source_keyboard);
}

TEST_F(MovementTest, APointerThatGoesDownAndUpInOneFrameStillMovesTheMouse) {
  frame::pointer_count = 1;
  // is_down false with both edges set models a press and release within one frame. The press still
  // produces a move.
  set_pointer(0, 2, mouse_centre_x() + 100.0f, mouse_centre_y(), false, true, true);
  play_tick();
  EXPECT_EQ(player::cell, 1);
  // Nothing will report it going up later, so it is not left tracked and a
  // second quick tap is taken as well.
  EXPECT_EQ(app::input::pointer_active, 0);
  // The first tick started the 7-tick cooldown. Only the last iteration carries a new press edge,
  // landing on the first tick the mouse may move again. The offset of 200 is taken from the drawn
  // centre at that moment.
  for (int32_t t = 0; t < player_move_cooldown_ticks; ++t) {
    set_pointer(0, 2, mouse_centre_x() + 200.0f, mouse_centre_y(), false, t + 1 == player_move_cooldown_ticks, true);
    play_tick();
  }
  EXPECT_EQ(player::cell, 2);
}

// ------------------------------------------------------------ intent slots

TEST_F(MovementTest, EightIntentsFillTheSlotsAndANinthSetsOverflowed) {
  place_player(3);
  maze::revision = 4;
  // Directions cycle 1 to 4 and pointer ids run 100 to 108. The ninth call has no free slot, so it
  // only raises overflowed.
  for (int32_t i = 0; i < 9; ++i) add_intent(1 + i % 4, intent_source_pointer, 100 + i);
  EXPECT_EQ(app::input::intent_count, 8);
  EXPECT_EQ(app::input::overflowed, 1);
  for (int32_t slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(intents::valid.get(slot), 1);
    EXPECT_EQ(intents::direction.get(slot), 1 + slot % 4);
    EXPECT_EQ(intents::pointer_id.get(slot), 100 + slot);
    EXPECT_EQ(intents::player_cell.get(slot), 3);
    EXPECT_EQ(intents::topology_revision.get(slot), 4);
    EXPECT_EQ(intents::ordinal.get(slot), slot);
  }
}

TEST_F(MovementTest, IntentsWithoutDirectionOrSourceAddNothingAndANegativeCountCountsAsZero) {
  // An intent with direction_none or source 0 is dropped without touching the count or any slot.
  add_intent(direction_none, intent_source_keyboard, -1);
  add_intent(direction_east, 0, -1);
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(intents::valid.get(0), 0);

  // A count corrupted to -5 is read as 0, so the next intent goes into slot 0 with ordinal 0
  // instead of writing at a negative index.
  app::input::intent_count = -5;
  add_intent(direction_east, intent_source_keyboard, -1);
  EXPECT_EQ(app::input::intent_count, 1);
  EXPECT_EQ(intents::direction.get(0), direction_east);
  EXPECT_EQ(intents::ordinal.get(0), 0);
}

TEST_F(MovementTest, TheFirstIntentThatStillHoldsIsAppliedAndOnlyOne) {
  // Slots 1 and 2 are made stale below through their revision and cell. Slot 0 is blocked by a
  // wall, so slot 3 (south) is the first that holds. Slot 4 would also hold but is never applied.
  place_player(3);                                          // opens north and south
  add_intent(direction_east, intent_source_keyboard, -1);   // a wall
  add_intent(direction_north, intent_source_keyboard, -1);  // made for the old revision
  add_intent(direction_north, intent_source_keyboard, -1);  // made for another cell
  add_intent(direction_south, intent_source_keyboard, -1);
  add_intent(direction_north, intent_source_keyboard, -1);
  intents::topology_revision.set(1, maze::revision - 1);
  intents::player_cell.set(2, 0);
  // After processing, every slot is consumed and the count is 0, whether its intent was applied,
  // rejected or skipped.
  process_intents();
  EXPECT_EQ(player::cell, 6);
  EXPECT_EQ(player::moves, 1);
  EXPECT_EQ(app::input::intent_count, 0);
  for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(intents::valid.get(slot), 0);
}

TEST_F(MovementTest, StaleIntentsAreRejected) {
  struct Case {
    const char* name;
    void (*make_stale)();
  };
  // Each case spoils slot 0 in one way. The rejected outcome keeps intent_index 0 but resets
  // next_cell and direction, and process_intents then moves nothing.
  const Case cases[] = {
      {"a new maze went live", [] { maze::revision += 1; }},
      {"made for another cell", [] { intents::player_cell.set(0, 3); }},
      {"already used", [] { intents::valid.set(0, 0); }},
      {"no direction", [] { intents::direction.set(0, direction_none); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_level(small_maze);
    add_intent(direction_east, intent_source_keyboard, -1);
    c.make_stale();
    evaluate_intent(0);
    EXPECT_EQ(outcome::accepted, 0);
    EXPECT_EQ(outcome::next_cell, 0);
    EXPECT_EQ(outcome::direction, direction_none);
    EXPECT_EQ(outcome::intent_index, 0);
    process_intents();
    EXPECT_EQ(player::cell, 0);
    EXPECT_EQ(player::moves, 0);
  }
}

TEST_F(MovementTest, AnIndexOutsideTheCollectedIntentsIsRejectedWithThatIndex) {
  add_intent(direction_east, intent_source_keyboard, -1);
  // Indices 1, 7, 8 and -1 all lie outside the one collected intent. Each rejection still reports
  // the index it was asked about.
  for (int32_t index : {1, 7, 8, -1}) {
    SCOPED_TRACE(index);
    evaluate_intent(index);
    EXPECT_EQ(outcome::accepted, 0);
    EXPECT_EQ(outcome::intent_index, index);
  }
  evaluate_intent(0);
  // A valid evaluation also records the current maze revision in the outcome, for the commit to
  // compare later.
  EXPECT_EQ(outcome::accepted, 1);
  EXPECT_EQ(outcome::next_cell, 1);
  EXPECT_EQ(outcome::reached_goal, 0);
  EXPECT_EQ(outcome::topology_revision, maze::revision);
}

TEST_F(MovementTest, AMoveIsRejectedWhileThePlayerMayNotMove) {
  struct Case {
    const char* name;
    void (*set_up)();
  };
  // A move is refused in five cases: an active cooldown, a completed level, an unready maze, a
  // cell of 9 (equal to cell_count) and a negative cell.
  const Case cases[] = {
      {"cooling down", [] { player::cooldown = 1; }}, {"level completed", [] { player::completed = 1; }},
      {"maze not ready", [] { maze::ready = 0; }},    {"cell beyond the maze", [] { player::cell = 9; }},
      {"negative cell", [] { player::cell = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_level(small_maze);
    c.set_up();
    // A direct evaluate_move has no intent behind it, so intent_index is -1. On rejection,
    // next_cell and source_cell both equal the current cell.
    evaluate_move(direction_east);
    EXPECT_EQ(outcome::accepted, 0);
    EXPECT_EQ(outcome::next_cell, player::cell);
    EXPECT_EQ(outcome::source_cell, player::cell);
    EXPECT_EQ(outcome::intent_index, -1);
  }
}

TEST_F(MovementTest, TheCommitChecksTheVerdictAgainAndUsesTheIntentUpEitherWay) {
  struct Case {
    const char* name;
    void (*change)();
    bool moves;
  };
  // Each change comes after intent 0 (east from cell 0) was accepted.
  const Case cases[] = {
      {"nothing changed", [] {}, true},
      {"the wall closed in the same revision", [] { maze::walls.set(0, maze::walls.get(0) | 2); }, false},
      {"the goal moved onto the next cell", [] { maze::goal_cell = 1; }, false},
      {"the player is elsewhere", [] { player::cell = 3; }, false},
      {"a new maze revision", [] { maze::revision += 1; }, false},
      {"a cooldown started", [] { player::cooldown = 2; }, false},
      {"the level completed", [] { player::completed = 1; }, false},
      {"the maze is not ready", [] { maze::ready = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_level(small_maze);
    add_intent(direction_east, intent_source_keyboard, -1);
    evaluate_intent(0);
    ASSERT_EQ(outcome::accepted, 1);
    c.change();
    const int32_t cell_before = player::cell;
    EXPECT_EQ(apply_movement_outcome(), c.moves);
    EXPECT_EQ(intents::valid.get(0), 0);
    EXPECT_EQ(player::cell, c.moves ? 1 : cell_before);
    EXPECT_EQ(player::moves, c.moves ? 1 : 0);
  }
}

TEST_F(MovementTest, TheCommittedMoveUpdatesThePlayerAndWhereTheMouseIsHeaded) {
  // Cell 2 is at column 2, row 0 and opens south into 5, then 8, in the small maze.
  place_player(2);
  add_intent(direction_south, intent_source_keyboard, -1);
  process_intents();
  EXPECT_EQ(player::cell, 5);
  // 7 is the cooldown that player_move_cooldown_ticks stands for elsewhere in these cases.
  EXPECT_EQ(player::cooldown, 7);
  EXPECT_EQ(player::completed, 0);
  EXPECT_EQ(view::facing, direction_south);
  EXPECT_EQ(view::is_moving, 1);
  // The target is cell 5's centre, column 2 and row 1, giving (2.5, 1.5). The drawn position stays
  // at (2.5, 0.5) until update_player's glide runs on a later tick.
  EXPECT_EQ(view::target_x, 2.5f);
  EXPECT_EQ(view::target_y, 1.5f);
  EXPECT_EQ(view::x, 2.5f) << "the glide starts on the next tick";
  EXPECT_EQ(view::y, 0.5f);

  // The cooldown is cleared by hand so the second move can be evaluated at once.
  player::cooldown = 0;
  add_intent(direction_south, intent_source_keyboard, -1);
  process_intents();
  EXPECT_EQ(player::cell, 8);
  EXPECT_EQ(player::completed, 1);
  EXPECT_EQ(outcome::reached_goal, 1);
}

// ------------------------------------------------------------ camera

TEST_F(MovementTest, NothingMovesOrQueuesUntilTheIntroEndsAndInputWasReleased) {
  // One tick before the zoom-in ends. That tick finishes the intro and demands neutral input while
  // Right is still held.
  camera::stage = camera_stage_zooming_in;
  camera::stage_ticks = camera_zoom_ticks - 1;
  hold_key(VEXLOR_KEY_RIGHT);
  play_tick();
  EXPECT_EQ(camera::stage, camera_stage_normal);
  EXPECT_EQ(camera::needs_neutral, 1);
  EXPECT_EQ(player::moves, 0);
  EXPECT_EQ(app::input::intent_count, 0);

  // While needs_neutral is set, neither the held key nor a fresh tap queues an intent or starts
  // pointer tracking.
  tap_at_offset(0.0f, 100.0f);
  EXPECT_TRUE(move_ticks(5).empty()) << "still held";
  EXPECT_EQ(app::input::intent_count, 0);
  EXPECT_EQ(app::input::pointer_active, 0);

  // The first tick with nothing held or pressed only clears needs_neutral. A move needs a press on
  // a later tick.
  clear_host_input();
  EXPECT_TRUE(move_ticks(1).empty()) << "the tick that finds the input neutral";
  EXPECT_EQ(camera::needs_neutral, 0);
  hold_key(VEXLOR_KEY_RIGHT);
  EXPECT_EQ(move_ticks(1), (std::vector<int32_t>{1}));
}

// ------------------------------------------------------------ glide and animation

TEST_F(MovementTest, TheMouseGlidesTowardItsNewCellAndScurries) {
  hold_key(VEXLOR_KEY_RIGHT);
  // The move is committed after the view update of the same tick, so the glide begins on the next
  // play_tick.
  play_tick();  // moves at the end of the tick
  hold_key(VEXLOR_KEY_RIGHT, false);
  ASSERT_EQ(player::cell, 1);
  EXPECT_EQ(view::animation_tick, 1) << "still during the first tick";

  struct Tick {
    int32_t animation_tick, animation_frame;
  };
  // The expected frames are 0 for animation ticks 1 and 2, 1 for 3 to 5, 0 for 6 to 8 and 1 again
  // at 9. The moving cycle switches frame every few ticks.
  const Tick expected[] = {{2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 1}};
  // The remaining distance shrinks by the factor (1 - player_glide_rate) each tick, so x
  // approaches 1.5 without jumping there.
  float gap = 1.0f;
  for (const Tick& t : expected) {
    SCOPED_TRACE(t.animation_tick);
    play_tick();
    gap *= 1.0f - player_glide_rate;
    EXPECT_NEAR(view::x, 1.5f - gap, 1e-5f);
    EXPECT_EQ(view::y, 0.5f);
    EXPECT_EQ(view::is_moving, 1);
    EXPECT_EQ(view::animation_tick, t.animation_tick);
    EXPECT_EQ(view::animation_frame, t.animation_frame);
  }
  // Eastward the roll is 180 degrees per cell glided so far.
  EXPECT_NEAR(view::roll_angle, (view::x - 0.5f) * 180.0f, 1e-3f);

  // 60 more ticks close the gap to within 1e-3. The mouse then counts as still, and its frame
  // returns to 0.
  for (int32_t t = 0; t < 60; ++t) play_tick();
  EXPECT_NEAR(view::x, 1.5f, 1e-3f);
  EXPECT_EQ(view::is_moving, 0);
  EXPECT_EQ(view::animation_frame, 0);
  // Set one short of 48 so that the next idle tick wraps the counter to 0.
  view::animation_tick = 47;
  play_tick();
  EXPECT_EQ(view::animation_tick, 0) << "the idle cycle is 48 ticks";
}

TEST_F(MovementTest, TheRollAngleStaysWithinOneTurn) {
  struct Case {
    const char* name;
    int32_t from_cell, key;
    float start_angle, expected_angle;
  };
  // The expectations take the first glide tick to cover 0.24 of a cell, or 0.24 * 180 = 43.2
  // degrees. East adds to the angle and west subtracts. Results are wrapped into [0, 360): 350 +
  // 43.2 becomes 33.2, and 0 - 43.2 becomes 316.8.
  const Case cases[] = {
      {"east rolls forward", 0, VEXLOR_KEY_RIGHT, 10.0f, 10.0f + 0.24f * 180.0f},
      {"east past a full turn", 0, VEXLOR_KEY_RIGHT, 350.0f, 350.0f + 0.24f * 180.0f - 360.0f},
      {"west below zero", 1, VEXLOR_KEY_LEFT, 0.0f, 360.0f - 0.24f * 180.0f},
      {"north rolls forward", 3, VEXLOR_KEY_UP, 0.0f, 0.24f * 180.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_host_input();
    start_level(small_maze);
    place_player(c.from_cell);
    hold_key(c.key);
    play_tick();
    hold_key(c.key, false);
    // The angle is overwritten after the move tick and before the first glide tick. Only that one
    // tick's roll is measured.
    view::roll_angle = c.start_angle;
    play_tick();
    EXPECT_NEAR(view::roll_angle, c.expected_angle, 1e-3f);
  }
}

// ------------------------------------------------------------ garbage state

class GarbageState {
 public:
  explicit GarbageState(uint32_t seed) : random_(seed) {}

  int32_t integer() {
    // Two of five draws take any 32-bit value. The others are small values from -3 to 10, values
    // from 0 to 59, or one of six edge values that include both int32 limits and -1.
    switch (random_() % 5) {
      case 0: return static_cast<int32_t>(random_() % 14) - 3;
      case 1:
        return pick_integer(
            {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 4095, 4096, 8, -1});
      case 2: return static_cast<int32_t>(random_() % 60);
      default: return static_cast<int32_t>(random_());
    }
  }

  float real() {
    // One in six draws is NaN, an infinity, a value near the float limit or 0. One in six is an
    // integer() as float, and the rest are half-unit steps from -500 to 500.
    switch (random_() % 6) {
      case 0:
        return pick_real({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 0.0f});
      case 1: return static_cast<float>(integer());
      default: return static_cast<float>(static_cast<int32_t>(random_() % 2001) - 1000) * 0.5f;
    }
  }

  bool chance(uint32_t one_in) { return random_() % one_in == 0; }

  void scramble_state() {
    namespace input = app::input;
    // Every listed integer field, including the maze size, revision, camera stage and outcome, is
    // overwritten. Nothing from the previous scramble survives.
    for (int32_t* field : {&input::intent_count,
                           &input::overflowed,
                           &input::pointer_active,
                           &input::pointer_id,
                           &player::cell,
                           &player::completed,
                           &player::cooldown,
                           &player::moves,
                           &view::animation_frame,
                           &view::animation_tick,
                           &view::facing,
                           &view::is_moving,
                           &outcome::accepted,
                           &outcome::direction,
                           &outcome::intent_index,
                           &outcome::next_cell,
                           &outcome::reached_goal,
                           &outcome::source_cell,
                           &outcome::topology_revision,
                           &maze::width,
                           &maze::height,
                           &maze::cell_count,
                           &maze::goal_cell,
                           &maze::revision,
                           &maze::ready,
                           &maze::alternate_walls_active,
                           &camera::stage,
                           &camera::stage_ticks,
                           &camera::needs_neutral}) {
      *field = integer();
    }
    for (float* field : {&view::x, &view::y, &view::target_x, &view::target_y, &view::roll_angle, &camera::origin_x,
                         &camera::origin_y, &camera::cell_size, &camera::normal_origin_x, &camera::normal_origin_y,
                         &camera::normal_cell_size, &camera::overview_origin_x, &camera::overview_origin_y,
                         &camera::overview_cell_size, &app::layout::reference_scale, &app::layout::play::x,
                         &app::layout::play::y, &app::layout::play::width, &app::layout::play::height}) {
      *field = real();
    }
    // Each intent column is scrambled in all 8 slots, so stale, invalid and out-of-range intents
    // are present when update_player runs.
    for (auto column : {intents::valid, intents::direction, intents::source, intents::pointer_id, intents::player_cell,
                        intents::topology_revision, intents::ordinal}) {
      for (int32_t slot = 0; slot < 8; ++slot) column.set(slot, integer());
    }
    // Mostly small mazes with few walls, so that moves do happen.
    if (chance(2)) {
      // Half the time the maze is cut back to at most 8 x 8. Its cell_count then differs from
      // width * height by -1, 0 or +1, which checks that the code keeps within the size fields.
      maze::width = 1 + static_cast<int32_t>(random_() % 8);
      maze::height = 1 + static_cast<int32_t>(random_() % 8);
      maze::cell_count = maze::width * maze::height + static_cast<int32_t>(random_() % 3) - 1;
      maze::ready = 1;
      player::completed = 0;
    }
    for (int32_t cell = 0; cell < 4096; ++cell) {
      // All 4096 cells get walls. Three in four are in 0 to 15 and the rest are garbage. The
      // alternate wall table is fully garbage.
      maze::walls.set(cell, chance(4) ? integer() : static_cast<int32_t>(random_() % 16));
      maze::alternate_walls.set(cell, integer());
    }
  }

  void scramble_host_input() {
    // Two in three frames report 0 to 8 pointers. The rest report any integer, including negatives
    // and counts beyond the 8 slots.
    frame::pointer_count = chance(3) ? integer() : static_cast<int32_t>(random_() % 9);
    frame::dropped_pointer_count = chance(8) ? integer() : 0;
    for (int32_t slot = 0; slot < 8; ++slot) {
      // Half the ids are 0 to 3, so ids repeat across frames and a tracked pointer can be found
      // again.
      pointers::id.set(slot, chance(2) ? static_cast<int32_t>(random_() % 4) : integer());
      pointers::is_down.set(slot, static_cast<int32_t>(random_() % 2));
      pointers::went_down.set(slot, static_cast<int32_t>(random_() % 2));
      pointers::went_up.set(slot, static_cast<int32_t>(random_() % 2));
      pointers::x_logical.set(slot, real());
      pointers::y_logical.set(slot, real());
    }
    for (int32_t key : {VEXLOR_KEY_UP, VEXLOR_KEY_W, VEXLOR_KEY_RIGHT, VEXLOR_KEY_D, VEXLOR_KEY_DOWN, VEXLOR_KEY_S, VEXLOR_KEY_LEFT, VEXLOR_KEY_A}) {
      // Only the eight direction keys are touched. Three in four frames leave each key released,
      // so input goes neutral often enough to clear needs_neutral.
      frame::keys.set(key, chance(4) ? integer() : 0);
    }
    namespace display = app::host::frame::display;
    for (float* field : {&display::logical_width, &display::logical_height, &display::safe_x, &display::safe_y,
                         &display::safe_width, &display::safe_height}) {
      // Each display field is garbage only one frame in ten and otherwise keeps its previous
      // value.
      if (chance(10)) *field = real();
    }
  }

 private:
  // The list is indexed uniformly through its begin pointer, so every listed value is equally
  // likely.
  int32_t pick_integer(std::initializer_list<int32_t> values) { return values.begin()[random_() % values.size()]; }
  float pick_real(std::initializer_list<float> values) { return values.begin()[random_() % values.size()]; }

  std::mt19937 random_;
};

TEST_F(MovementTest, AnyStateAndAnyInputKeepTheRulesOfAMove) {
  // A fixed seed makes every run draw the same sequence, so a failing step can be reproduced.
  GarbageState garbage(20240611);
  int32_t moves_seen = 0;
  for (int32_t step = 0; step < 20000; ++step) {
    // Game state is scrambled only every 40 steps, while host input changes every step. Cooldowns,
    // tracking and glides therefore run across many ticks between scrambles.
    if (step % 40 == 0) garbage.scramble_state();
    if (garbage.chance(200)) reset_player();
    garbage.scramble_host_input();

    collect_intents();
    // Whatever the scrambled count was, collect_intents must leave it at 0 or 1.
    ASSERT_GE(app::input::intent_count, 0);
    ASSERT_LE(app::input::intent_count, 1) << "one intent at most per tick";

    const int32_t cell_before = player::cell;
    const int32_t moves_before = player::moves;
    const int32_t completed_before = player::completed;
    update_player();

    ASSERT_EQ(app::input::intent_count, 0);
    for (int32_t slot = 0; slot < 8; ++slot) ASSERT_EQ(intents::valid.get(slot), 0);
    if (player::moves != moves_before) {
      ++moves_seen;
      // moves may have been scrambled to the int32 maximum, so the single increment is compared
      // through wrapping_add rather than plain +1.
      ASSERT_EQ(player::moves, wrapping_add(moves_before, 1));
      ASSERT_EQ(completed_before, 0);
      ASSERT_EQ(maze::ready, 1);
      ASSERT_EQ(player::cooldown, player_move_cooldown_ticks);
      // view::facing is set by the committed move, so it tells which direction was taken. The move
      // must have been open from the old cell and must land on that neighbour.
      ASSERT_TRUE(maze_can_move(cell_before, view::facing)) << "from " << cell_before << " facing " << view::facing;
      ASSERT_EQ(player::cell, maze_neighbour(cell_before, view::facing));
      ASSERT_EQ(player::completed, player::cell == maze::goal_cell ? 1 : 0);
    } else {
      // A tick without a counted move must leave the cell exactly where it was.
      ASSERT_EQ(player::cell, cell_before);
    }
  }
  // Guards against the loop passing only because every move was refused.
  EXPECT_GT(moves_seen, 50) << "the garbage should still let some moves through";
}

}  // namespace
