// The maze companion's bot (companion/maze_bot): its path finding through
// the walls of a maze.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "maze_bot.hpp"

namespace {

// A 3 x 3 maze (cells 0 1 2 / 3 4 5 / 6 7 8) with the passages 0-1, 1-2,
// 2-5, 5-8, 3-4, 4-5, 3-6 and 6-7: from 6 the way east is a dead end, so the
// shortest way to the goal 8 starts north.
TEST(MazeBot, FirstStepFollowsTheShortestPathThroughTheWalls) {
  // Wall bits 1 N, 2 E, 4 S, 8 W.
  const std::vector<int32_t> walls = {13, 5, 3, 9, 5, 2, 12, 7, 14};
  using maze_companion::first_step_toward;
  EXPECT_EQ(first_step_toward(walls, 3, 3, 0, 8), 2);  // east along the top
  EXPECT_EQ(first_step_toward(walls, 3, 3, 2, 8), 3);  // then south
  EXPECT_EQ(first_step_toward(walls, 3, 3, 6, 8), 1);  // north, not into the dead end
  EXPECT_EQ(first_step_toward(walls, 3, 3, 7, 8), 4);  // out of the dead end
  EXPECT_EQ(first_step_toward(walls, 3, 3, 8, 8), 0);  // there already
  EXPECT_EQ(first_step_toward(walls, 3, 3, 0, 9), 0);  // no such cell
  const std::vector<int32_t> closed(9, 15);
  EXPECT_EQ(first_step_toward(closed, 3, 3, 0, 8), 0);  // no way at all
}

}  // namespace
