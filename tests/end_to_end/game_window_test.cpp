// The complete game in a window on a display of its own
// (tests/support/run_in_xvfb.sh), played with a game controller: SDL's virtual
// joystick stands for a pad plugged into the player's machine, and only its
// buttons steer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "in_process_game.hpp"
#include "virtual_controller.hpp"

namespace {

using namespace in_process_game;

// The d-pad button that steps in a maze direction (1 N, 2 E, 3 S, 4 W).
SDL_GameControllerButton dpad_toward(int32_t direction) {
  switch (direction) {
    case 1:
      return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case 2:
      return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    case 3:
      return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    default:
      return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
  }
}

TEST(GameWithAController, TheDPadWalksTheMouseToTheCheeseAndAContinuesToThePicker) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: xvfb-run is missing";
  Game game(QUILLFEN_BIN_DIR, Surface::window);
  VirtualController pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  ASSERT_TRUE(game.run_until_phase(phase_play));
  int64_t moves = 0;
  const bool reached = game.run_until(
      [&] {
        if (game.i32(keys::player::completed) == 1) return true;
        const maze_companion::MazeReading view = game.view();
        const int32_t goal = view.maze_width * view.maze_height - 1;
        const int32_t step = maze_companion::first_step_toward(game.live_walls(), view.maze_width, view.maze_height,
                                                              view.player_cell, goal);
        pad.hold_only(dpad_toward(step));
        moves = game.i32(keys::player::moves);
        return false;
      },
      20000);
  pad.hold_only(SDL_CONTROLLER_BUTTON_INVALID);
  ASSERT_TRUE(reached) << "the mouse did not reach the cheese; " << moves << " moves";
  EXPECT_GT(moves, 10) << "the mouse walked there";
  EXPECT_EQ(game.i32(keys::flow::phase), phase_play);
  game.frames(30);
  pad.hold_only(SDL_CONTROLLER_BUTTON_A);
  EXPECT_TRUE(game.run_until_phase(phase_picker, 120)) << "A is Enter: on to the picker";
  pad.hold_only(SDL_CONTROLLER_BUTTON_INVALID);
  pad.hold_only(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_TRUE(game.run_until([&] { return game.i32(keys::flow::phase) == phase_loading; }, 120))
      << "the right shoulder picks MODERATE";
  pad.hold_only(SDL_CONTROLLER_BUTTON_INVALID);
  EXPECT_EQ(game.i32(keys::level::selected_difficulty), 1);
}

}  // namespace
