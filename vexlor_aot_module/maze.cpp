/*
 * Gives the grid geometry and read access to the live maze for drawing and movement. The walls are
 * double-buffered: alternate_walls_active picks which of the two arrays is live, a generator
 * writes into the other one, and make_spare_walls_live swaps them in a single step. Movement
 * checks the grid first and then the wall bit of the live buffer.
 */
#include "maze.hpp"

#include <cstdint>
#include <limits>

#include "game_kit.hpp"
#include "state_tree.hpp"

namespace quillfen {

namespace maze = app::maze;

int32_t opposite_direction(int32_t direction) {
  switch (direction) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 1;
    case 4: return 2;
    default: return 0;
  }
}

int32_t grid_column(int32_t cell, int32_t width, int32_t cell_count) {
  if (width < 1 || cell < 0 || cell >= cell_count) return -1;
  return cell % width;
}

int32_t grid_row(int32_t cell, int32_t width, int32_t cell_count) {
  if (width < 1 || cell < 0 || cell >= cell_count) return -1;
  return cell / width;
}

// This and spare_wall_buffer test the same flag with their branches swapped, so they always return
// different arrays.
WallBuffer live_wall_buffer() { return maze::alternate_walls_active == 1 ? maze::alternate_walls : maze::walls; }

WallBuffer spare_wall_buffer() { return maze::alternate_walls_active == 1 ? maze::walls : maze::alternate_walls; }

// A flag of 1 becomes 0, and any other value becomes 1.
void make_spare_walls_live() { maze::alternate_walls_active = maze::alternate_walls_active == 1 ? 0 : 1; }

int32_t live_walls(int32_t cell) { return live_wall_buffer().get(cell); }

int32_t maze_neighbour(int32_t cell, int32_t direction) {
  return grid_neighbour(cell, direction, maze::width, maze::height);
}

bool maze_can_move(int32_t cell, int32_t direction) {
  // A cell off the grid, or a step that leaves it, blocks the move before the wall buffer is read.
  if (cell < 0 || cell >= maze::cell_count || maze_neighbour(cell, direction) < 0) return false;
  return !wall_bit_set(live_walls(cell), wall_bit(direction));
}

int32_t cell_column(int32_t cell) { return grid_column(cell, maze::width, maze::cell_count); }

int32_t cell_row(int32_t cell) { return grid_row(cell, maze::width, maze::cell_count); }

// There is no bounds check here. For example, x 3 and y 2 on a width of 12 give cell 27.
int32_t maze_index(int32_t x, int32_t y) { return wrapping_add(wrapping_mul(y, maze::width), x); }

}  // namespace quillfen
