/*
 * Generates a maze as a state machine in which each unit step does one small piece of work, so
 * generate_maze_step can spread the work over frames by budget. Each candidate clears the working
 * walls, carves a tree with a weighted growing frontier, and braids some dead ends. It then runs a
 * breadth-first search from cell 0, traces the route back from the goal, splits it into straight
 * runs, and scores turns, junctions and switchbacks. A candidate that beats the best so far is
 * copied into the spare wall buffer. After maze_candidate_total candidates the spare buffer goes
 * live and the app::maze fields are published. begin_maze_generation must start the run.
 */
#include "maze_generation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "game_kit.hpp"
#include "maze.hpp"
#include "maze_wall_cache.hpp"
#include "state_tree.hpp"

namespace quillfen {

namespace {

namespace gen = app::maze_generation;
namespace diag = app::maze_diagnostics;

// effective_maze_tier maps any tier outside 0..2 onto index 3 of this table.
constexpr MazeTier maze_tiers[] = {{12, 12, 20}, {22, 18, 16}, {35, 30, 13}, {53, 41, 10}};

// All four wall bits set (1 + 2 + 4 + 8), so a fresh cell is closed on every side.
constexpr int32_t fresh_cell_walls = 15;
constexpr int32_t newest_slot_percent = 65;
// While a corridor's straight run is below 8 cells, going straight weighs 10 against 4 for each
// turn; from 8 on it weighs 3, which makes turns likelier.
constexpr int32_t straight_weight = 10;
constexpr int32_t long_straight_weight = 3;
constexpr int32_t turn_weight = 4;
constexpr int32_t long_straight_run = 8;
// The trace stops once the route length exceeds this value, which bounds how many route cells are
// written.
constexpr int32_t longest_traced_route = 4094;
// This only resets the diagnostic; beats_best accepts the first candidate through best_recorded,
// whatever its score.
constexpr int32_t lowest_best_score = -2147483647;

// Direction indexes 0..3 stand for the codes 1..4; -1 is none.
int32_t opposite_index(int32_t index) { return index >= 0 && index <= 3 ? (index + 2) % 4 : -1; }

// This uses the generator's grid, not the published maze, because both can differ while a new maze
// is being built.
int32_t work_neighbour(int32_t cell, int32_t direction) {
  return grid_neighbour(cell, direction, gen::width, gen::height);
}

// The working cell at (x, y) for coordinates already known to be on the grid.
int32_t work_cell(int32_t x, int32_t y) {
  // The product is computed in 64 bits, so a large grid yields -1 rather than an overflowed index.
  const int64_t cell = int64_t{y} * gen::width + x;
  return cell <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(cell) : -1;
}

// A side at the grid edge always counts as closed, because it has no neighbour.
bool work_side_open(int32_t cell, int32_t direction) {
  return work_neighbour(cell, direction) >= 0 && !wall_bit_set(gen::work_walls.get(cell), wall_bit(direction));
}

int32_t work_open_side_count(int32_t cell) {
  int32_t open = 0;
  for (int32_t direction = 1; direction <= 4; ++direction) open += work_side_open(cell, direction) ? 1 : 0;
  return open;
}

// Removes the wall on both sides, so the two cells agree about it.
void open_work_passage(int32_t cell, int32_t direction) {
  const int32_t next = work_neighbour(cell, direction);
  gen::work_walls.set(cell, wrapping_sub(gen::work_walls.get(cell), wall_bit(direction)));
  gen::work_walls.set(next, wrapping_sub(gen::work_walls.get(next), wall_bit(opposite_direction(direction))));
  gen::candidate_edge_count = wrapping_add(gen::candidate_edge_count, 1);
}

void begin_next_candidate() {
  // The index rises when a candidate starts, while candidate_count rises only when one closes.
  // update_percent relies on this difference.
  gen::candidate_index = wrapping_add(gen::candidate_index, 1);
  // Each candidate gets its own seed, derived from the run's seed and its index, so the same seed
  // always produces the same candidates.
  gen::candidate_seed = candidate_seed(gen::seed, gen::candidate_index);
  gen::rng = gen::candidate_seed;
  gen::candidate_edge_count = 0;
  gen::braid_cursor = 0;
  gen::init_cursor = 0;
  gen::phase = maze_phase::clearing_next;
}

void finish_generation() {
  // The copied best walls become live before the dimensions are published, and the wall cache is
  // invalidated last so that it is rebuilt against the new walls.
  make_spare_walls_live();
  app::maze::seed = gen::seed;
  app::maze::width = gen::width;
  app::maze::height = gen::height;
  app::maze::cell_count = gen::cell_count;
  app::maze::goal_cell = gen::goal_cell;
  app::maze::tier = gen::tier;
  app::maze::edge_count = gen::best_edge_count;
  app::maze::revision = wrapping_add(app::maze::revision, 1);
  app::maze::ready = 1;
  gen::phase = maze_phase::done;
  diag::percent = 100;
  invalidate_wall_cache();
}

void close_candidate() {
  gen::candidate_count = wrapping_add(gen::candidate_count, 1);
  if (gen::candidate_count < maze_candidate_total) {
    begin_next_candidate();
  } else {
    finish_generation();
  }
}

// Phases 1 and 2.
void clear_step() {
  // One cell is cleared per step. The step that clears the last cell also seeds the frontier with
  // the start cell 0. Its entry direction is set to -1, so no first move counts as straight.
  if (gen::init_cursor < gen::cell_count) {
    gen::work_walls.set(gen::init_cursor, fresh_cell_walls);
    gen::work_visited.set(gen::init_cursor, 0);
    gen::init_cursor += 1;
  }
  if (gen::init_cursor < gen::cell_count) return;
  gen::frontier.set(0, 0);
  gen::frontier_count = 1;
  gen::entry_direction.set(0, -1);
  gen::straight_run.set(0, 0);
  gen::work_visited.set(0, 1);
  gen::phase = maze_phase::carving;
}

// 65 in 100 picks continue from the newest cell, the rest jump to a random
// one. Needs frontier_count >= 1.
int32_t pick_frontier_slot() {
  // The first draw chooses the mode. For example, a draw whose value mod 100 is 40 keeps growing
  // the newest cell; one at 70 takes a second draw mod frontier_count.
  if (checked_rem(next_random(), 100) < newest_slot_percent) return gen::frontier_count - 1;
  return checked_rem(next_random(), gen::frontier_count);
}

void grow_from_frontier_slot(int32_t slot) {
  const int32_t cell = gen::frontier.get(slot);
  const int32_t direction = choose_carve_direction(cell);
  // A cell with no unvisited neighbour leaves the frontier: the last slot is moved into its place,
  // so the frontier's order is not preserved.
  if (direction == 0) {
    gen::frontier_count -= 1;
    gen::frontier.set(slot, gen::frontier.get(gen::frontier_count));
    return;
  }
  const int32_t next = work_neighbour(cell, direction);
  const int32_t index = direction - 1;
  open_work_passage(cell, direction);
  gen::work_visited.set(next, 1);
  gen::frontier.set(gen::frontier_count, next);
  gen::frontier_count = wrapping_add(gen::frontier_count, 1);
  // A move is straight when its direction index equals the one that entered the cell. A cell
  // entered heading east with a run of 3 that continues east gives the next cell a run of 4; a
  // turn resets the run to 1.
  const bool straight = index == gen::entry_direction.get(cell);
  gen::straight_run.set(next, straight ? wrapping_add(gen::straight_run.get(cell), 1) : 1);
  gen::entry_direction.set(next, index);
  diag::steps = wrapping_add(diag::steps, 1);
}

// Phase 3.
void carve_step() {
  if (gen::frontier_count >= 1) grow_from_frontier_slot(pick_frontier_slot());
  // The frontier empties only after every cell reachable from cell 0 has been visited, and then
  // braiding begins.
  if (gen::frontier_count >= 1) return;
  gen::phase = maze_phase::braiding;
  gen::braid_cursor = 0;
}

void braid_dead_end(int32_t cell) {
  // Only dead ends (cells with exactly one open side) are considered, each with a chance of
  // current_braid_percent in 100.
  if (work_open_side_count(cell) != 1) return;
  if (checked_rem(next_random(), 100) >= gen::current_braid_percent) return;
  // The scan starts at a random side and rotates. For example, a first value of 2 tries directions
  // 3, 4, 1 and then 2. It opens the first side that is on the grid, still walled, and does not
  // complete a 2 by 2 room.
  const int32_t first = checked_rem(next_random(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t direction = (first + i) % 4 + 1;
    if (work_neighbour(cell, direction) < 0) continue;
    if (!wall_bit_set(gen::work_walls.get(cell), wall_bit(direction))) continue;
    if (would_open_square(cell, direction)) continue;
    open_work_passage(cell, direction);
    return;
  }
}

// Phase 4.
void braid_step() {
  if (gen::braid_cursor < gen::cell_count) {
    const int32_t cell = gen::braid_cursor;
    gen::braid_cursor += 1;
    braid_dead_end(cell);
  }
  if (gen::braid_cursor < gen::cell_count) return;
  // score_cursor is reused here as the cursor for the search reset.
  gen::score_cursor = 0;
  gen::phase = maze_phase::search_reset;
}

// Phase 5.
void search_reset_step() {
  const int32_t cell = gen::score_cursor;
  if (cell < gen::cell_count) {
    gen::score_seen.set(cell, 0);
    gen::score_parent.set(cell, -1);
    gen::score_parent_direction.set(cell, -1);
    gen::score_cursor = cell + 1;
  }
  if (gen::score_cursor < gen::cell_count) return;
  gen::score_queue.set(0, 0);
  gen::score_queue_count = 1;
  gen::score_queue_cursor = 0;
  gen::score_seen.set(0, 1);
  gen::phase = maze_phase::searching;
}

// Phase 6: one queued cell of the breadth-first search from the start.
void search_step() {
  // Once the queue is exhausted the search is complete, and parents point back along shortest
  // routes in steps. The trace then starts from the goal.
  if (gen::score_queue_cursor >= gen::score_queue_count) {
    gen::score_route_length = 0;
    gen::score_current_cell = gen::goal_cell;
    gen::phase = maze_phase::tracing;
    return;
  }
  const int32_t cell = gen::score_queue.get(gen::score_queue_cursor);
  gen::score_queue_cursor += 1;
  for (int32_t direction = 1; direction <= 4; ++direction) {
    if (!work_side_open(cell, direction)) continue;
    const int32_t next = work_neighbour(cell, direction);
    if (gen::score_seen.get(next) != 0) continue;
    gen::score_seen.set(next, 1);
    gen::score_parent.set(next, cell);
    // The stored value is the direction index (0..3) of the step from the parent into this cell.
    gen::score_parent_direction.set(next, direction - 1);
    gen::score_queue.set(gen::score_queue_count, next);
    gen::score_queue_count = wrapping_add(gen::score_queue_count, 1);
  }
}

void end_trace() {
  gen::score_run_count = 0;
  gen::score_cursor = 0;
  gen::phase = maze_phase::cutting_runs;
}

// Phase 7: one cell of the route, from the goal back to the start.
void trace_step() {
  const int32_t cell = gen::score_current_cell;
  const int32_t length = gen::score_route_length;
  // On reaching the start, or the length cap, cell 0 is written after the last step. Route cells
  // therefore run from the goal at index 0 to the start at index length, with one entry more than
  // the steps.
  if (cell == 0 || length > longest_traced_route) {
    gen::score_route_cell.set(length, 0);
    end_trace();
    return;
  }
  const int32_t parent = gen::score_parent.get(cell);
  // Tracing leaves a route length of 0 here, so every later pass sees an empty route.
  if (parent < 0) {  // the goal is unreachable
    gen::score_route_length = 0;
    gen::score_route_cell.set(0, 0);
    end_trace();
    return;
  }
  gen::score_route_cell.set(length, cell);
  // The reversed parent direction makes each step head from the goal toward the start. For
  // example, a cell reached by going east records west, index 3.
  gen::score_path.set(length, opposite_index(gen::score_parent_direction.get(cell)));
  gen::score_current_cell = parent;
  gen::score_route_length = length + 1;
}

// Phase 8: cuts the route's steps into straight runs.
void cut_runs_step() {
  const int32_t step = gen::score_cursor;
  const int32_t length = gen::score_route_length;
  if (step < length) {
    // A run starts at step 0 and wherever the heading changes. For example, a path of 1, 1, 2, 2,
    // 2 gives runs starting at steps 0 and 2, with run ids 0, 0, 1, 1, 1.
    if (step == 0 || gen::score_path.get(step) != gen::score_path.get(wrapping_sub(step, 1))) {
      gen::score_run_start.set(gen::score_run_count, step);
      gen::score_run_end.set(gen::score_run_count, -1);
      gen::score_run_count = wrapping_add(gen::score_run_count, 1);
    }
    gen::score_run_id.set(step, wrapping_sub(gen::score_run_count, 1));
    gen::score_cursor = step + 1;
  }
  if (gen::score_cursor < length) return;
  // The backward pass starts from the last step. For an empty route this is -1, so the next phase
  // finishes at once.
  gen::score_cursor = wrapping_sub(length, 1);
  gen::phase = maze_phase::finding_run_ends;
}

// Phase 9: from the last step backward, the first step seen of a run is its
// end.
void find_run_ends_step() {
  const int32_t step = gen::score_cursor;
  if (step >= 0) {
    const int32_t run = gen::score_run_id.get(step);
    // Continuing the example, the backward scan sets the end of run 1 to step 4 and the end of run
    // 0 to step 1.
    if (gen::score_run_end.get(run) < 0) gen::score_run_end.set(run, step);
    gen::score_cursor = step - 1;
  }
  if (gen::score_cursor >= 0) return;
  gen::score_cursor = 0;
  gen::score_turns = 0;
  gen::score_switchback_cells = 0;
  gen::score_snake_folds = 0;
  gen::score_junctions = 0;
  gen::phase = maze_phase::measuring;
}

int32_t run_heading(int32_t run) { return gen::score_path.get(gen::score_run_start.get(run)); }

int32_t run_step_count(int32_t run) {
  // Both ends are inclusive, so a run from step 2 to step 4 has 3 steps.
  return wrapping_add(wrapping_sub(gen::score_run_end.get(run), gen::score_run_start.get(run)), 1);
}

// The overlap of run r and run r + 2 when they form a switchback (a short
// run of at most 2 steps between two runs heading opposite ways); else 0.
int32_t switchback_overlap(int32_t run) {
  const int32_t across = wrapping_add(run, 1);
  const int32_t back = wrapping_add(run, 2);
  // The middle run must have at most 2 steps, and the third run must head the opposite way to the
  // first, for the two to count as a switchback.
  if (run_step_count(across) > 2) return 0;
  const int32_t heading = opposite_index(run_heading(run));
  if (heading < 0 || run_heading(back) != heading) return 0;
  return run_overlap(run, back);
}

void count_switchback(int32_t step) {
  const int32_t run = gen::score_run_id.get(step);
  // Each run is examined once, at its first step, and only when two more runs follow it.
  if (gen::score_run_start.get(run) != step || wrapping_add(run, 2) >= gen::score_run_count) return;
  const int32_t overlap = switchback_overlap(run);
  // An overlap below 3 is ignored. A counted switchback adds twice its overlap in cells, and if
  // the next pair of runs is also a switchback it adds one snake fold.
  if (overlap < 3) return;
  gen::score_switchback_cells = wrapping_add(gen::score_switchback_cells, wrapping_mul(2, overlap));
  if (wrapping_add(run, 4) < gen::score_run_count && switchback_overlap(wrapping_add(run, 2)) >= 3) {
    gen::score_snake_folds = wrapping_add(gen::score_snake_folds, 1);
  }
}

int32_t percent_of_route(int32_t count, int32_t length) {
  // The division truncates. For example, 7 turns on a 40-step route give 17, and an empty route
  // gives 0.
  return length > 0 ? checked_div(wrapping_mul(count, 100), length) : 0;
}

bool beats_best(int32_t score, int32_t accepted) {
  // The first candidate always wins. After that an accepted candidate beats a rejected one
  // whatever the score, and an equal score keeps the earlier candidate.
  if (gen::best_recorded == 0) return true;
  const int32_t best_accepted = diag::best_accepted != 0 ? 1 : 0;
  if (accepted != best_accepted) return accepted == 1;
  return score > diag::best_score;
}

void judge_candidate() {
  const int32_t length = gen::score_route_length;
  const int32_t turn_percent = percent_of_route(gen::score_turns, length);
  const int32_t switchback_percent = percent_of_route(gen::score_switchback_cells, length);
  const int32_t manhattan = wrapping_add(wrapping_sub(gen::width, 1), wrapping_sub(gen::height, 1));
  const int32_t doubled_length = wrapping_mul(2, length);
  // The route must be between 2 and 4.5 times the Manhattan distance. On a 12 by 12 grid that
  // distance is 22, so lengths 44 through 99 pass, provided turns are at most 30% of steps,
  // switchback cells at most 8%, and snake folds fewer than 3.
  const int32_t accepted = doubled_length >= wrapping_mul(4, manhattan) && doubled_length <= wrapping_mul(9, manhattan) &&
                                   turn_percent <= 30 && switchback_percent <= 8 && gen::score_snake_folds < 3
                               ? 1
                               : 0;
  // For example, a 60-step route with 5 junctions, 10 turns and no switchbacks scores 15 + 240 -
  // 80 = 175.
  const int32_t reward = wrapping_add(wrapping_mul(3, gen::score_junctions), wrapping_mul(4, length));
  const int32_t penalty = wrapping_add(wrapping_add(wrapping_mul(12, gen::score_switchback_cells), wrapping_mul(8, gen::score_turns)),
                                       wrapping_mul(40, gen::score_snake_folds));
  const int32_t score = wrapping_sub(reward, penalty);
  gen::pending_score = score;
  gen::pending_accepted = accepted;
  // A losing candidate skips the copy, so the spare buffer keeps the best walls found so far.
  if (!beats_best(score, accepted)) {
    close_candidate();
    return;
  }
  diag::best_score = score;
  diag::best_accepted = accepted;
  gen::best_recorded = 1;
  diag::best_route_length = length;
  diag::best_route_turns = gen::score_turns;
  diag::best_route_turn_percent = turn_percent;
  diag::best_switchback_percent = switchback_percent;
  diag::best_snake_folds = gen::score_snake_folds;
  diag::best_junctions = gen::score_junctions;
  gen::score_cursor = 0;
  gen::phase = maze_phase::copying_best;
}

// Phase 10: measures one route step; the step after the last one judges.
void measure_step() {
  const int32_t step = gen::score_cursor;
  if (step >= gen::score_route_length) {
    judge_candidate();
    return;
  }
  // A turn is counted whenever two consecutive steps have different headings.
  if (step > 0 && gen::score_path.get(step) != gen::score_path.get(step - 1)) {
    gen::score_turns = wrapping_add(gen::score_turns, 1);
  }
  // The goal is route cell 0 and counts; the start, at the route's length,
  // is never measured.
  if (work_open_side_count(gen::score_route_cell.get(step)) >= 3) {
    gen::score_junctions = wrapping_add(gen::score_junctions, 1);
  }
  count_switchback(step);
  gen::score_cursor = step + 1;
}

// Phase 11.
void copy_best_step() {
  const int32_t cell = gen::score_cursor;
  if (cell < gen::cell_count) {
    // The best walls are copied one cell per step into the spare buffer, which is not drawn until
    // finish_generation makes it live.
    spare_wall_buffer().set(cell, gen::work_walls.get(cell));
    gen::score_cursor = cell + 1;
  }
  if (gen::score_cursor < gen::cell_count) return;
  // The edge count is taken from this candidate only after its walls have been fully copied.
  gen::best_edge_count = gen::candidate_edge_count;
  close_candidate();
}

void update_percent() {
  const bool building = gen::phase == maze_phase::clearing_first || gen::phase == maze_phase::clearing_next ||
                        gen::phase == maze_phase::carving;
  // While a candidate is still being built, its index is the number already finished; after that,
  // the closed count is used.
  const int32_t finished = building ? gen::candidate_index : gen::candidate_count;
  diag::percent = checked_div(wrapping_mul(finished, 100), maze_candidate_total);
  // The percentage is held at 99 until the maze is ready, so 100 appears only from
  // finish_generation.
  if (diag::percent > 99 && app::maze::ready != 1) diag::percent = 99;
}

}  // namespace

// Negative tiers and tiers above 2 both map to 3.
int32_t effective_maze_tier(int32_t tier) { return tier >= 0 && tier <= 2 ? tier : 3; }

const MazeTier& maze_tier(int32_t tier) { return maze_tiers[effective_maze_tier(tier)]; }

void configure_maze_tier(int32_t tier) {
  const MazeTier& grid = maze_tier(tier);
  gen::tier = effective_maze_tier(tier);
  gen::width = grid.width;
  gen::height = grid.height;
  gen::cell_count = grid.width * grid.height;
  gen::goal_cell = gen::cell_count - 1;
  // In the configured phase a unit step does nothing until begin_maze_generation starts the run.
  gen::phase = maze_phase::configured;
  diag::steps = 0;
  diag::percent = 0;
  app::maze::ready = 0;
  invalidate_wall_cache();
}

void begin_maze_generation(int32_t seed, int32_t width, int32_t height) {
  gen::seed = seed;
  // The size is clamped to at least 1 by 1. The braid chance, by contrast, comes from gen::tier,
  // which only configure_maze_tier sets.
  gen::width = std::clamp(width, 1, maze_max_width);
  gen::height = std::clamp(height, 1, maze_max_height);
  gen::cell_count = gen::width * gen::height;
  gen::goal_cell = gen::cell_count - 1;

  // The first candidate uses index 0, and begin_next_candidate moves on to index 1 onward.
  gen::rng = candidate_seed(seed, 0);
  gen::candidate_seed = gen::rng;
  gen::candidate_index = 0;
  gen::candidate_count = 0;
  gen::candidate_edge_count = 0;
  gen::init_cursor = 0;
  gen::braid_cursor = 0;
  gen::frontier_count = 0;
  gen::current_braid_percent = maze_tier(gen::tier).braid_percent;

  gen::best_recorded = 0;
  gen::best_edge_count = 0;
  diag::best_score = lowest_best_score;
  diag::best_accepted = 0;
  diag::best_route_length = 0;
  diag::best_route_turns = 0;
  diag::best_route_turn_percent = 0;
  diag::best_switchback_percent = 0;
  diag::best_snake_folds = 0;
  diag::best_junctions = 0;
  diag::steps = 0;
  diag::percent = 0;

  app::maze::ready = 0;
  invalidate_wall_cache();
  gen::phase = maze_phase::clearing_first;
}

void run_maze_generation_unit_step() {
  // The configured and done phases fall through to the default and do no work.
  switch (gen::phase) {
    case maze_phase::clearing_first:
    case maze_phase::clearing_next: clear_step(); break;
    case maze_phase::carving: carve_step(); break;
    case maze_phase::braiding: braid_step(); break;
    case maze_phase::search_reset: search_reset_step(); break;
    case maze_phase::searching: search_step(); break;
    case maze_phase::tracing: trace_step(); break;
    case maze_phase::cutting_runs: cut_runs_step(); break;
    case maze_phase::finding_run_ends: find_run_ends_step(); break;
    case maze_phase::measuring: measure_step(); break;
    case maze_phase::copying_best: copy_best_step(); break;
    default: break;
  }
}

int32_t generate_maze_step(int32_t budget) {
  // A ready maze returns at once, without doing work or updating the percentage.
  if (app::maze::ready == 1) return 1;
  // The budget is multiplied in 64 bits so that a large budget cannot overflow, and a budget of 0
  // or less does no work but still refreshes the percentage.
  const int64_t unit_steps = budget > 0 ? int64_t{budget} * maze_steps_per_budget : 0;
  for (int64_t step = 0; step < unit_steps && app::maze::ready != 1; ++step) run_maze_generation_unit_step();
  update_percent();
  return app::maze::ready;
}

int32_t next_random() {
  // A linear congruential step in wrapping 32-bit arithmetic. The result is then made non-negative
  // so callers can take remainders directly.
  gen::rng = wrapping_add(wrapping_mul(gen::rng, 1103515245), 12345);
  // The one state without a positive absolute value in 32 bits draws the
  // largest positive value instead, so every draw stays in 0..2147483647.
  if (gen::rng == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return gen::rng < 0 ? -gen::rng : gen::rng;
}

int32_t candidate_seed(int32_t seed, int32_t k) {
  // The index is spaced by 7919. For example, seed 5 and k 2 give 5 + 15838 + 3000009 = 3015852. A
  // result of 0 becomes 1.
  const int32_t derived = wrapping_add(wrapping_add(seed, wrapping_mul(k, 7919)), 3000009);
  return derived == 0 ? 1 : derived;
}

int32_t choose_carve_direction(int32_t cell) {
  const int32_t entered = gen::entry_direction.get(cell);
  // Weights are given only to unvisited neighbours on the grid. For example, a cell entered
  // heading east with a run below 8, whose north and east neighbours are unvisited, weighs north 4
  // and east 10, a total of 14. A pick of 0..3 goes north and 4..13 goes east.
  const int32_t straight = gen::straight_run.get(cell) < long_straight_run ? straight_weight : long_straight_weight;
  int32_t weights[4] = {0, 0, 0, 0};
  int32_t total = 0;
  for (int32_t index = 0; index < 4; ++index) {
    const int32_t next = work_neighbour(cell, index + 1);
    if (next < 0 || gen::work_visited.get(next) != 0) continue;
    weights[index] = index == entered ? straight : turn_weight;
    total += weights[index];
  }
  if (total == 0) return 0;
  int32_t pick = checked_rem(next_random(), total);
  for (int32_t index = 0; index < 4; ++index) {
    if (weights[index] == 0) continue;
    if (weights[index] > pick) return index + 1;
    pick -= weights[index];
  }
  return 4;
}

bool would_open_square(int32_t cell, int32_t direction) {
  const int32_t next = work_neighbour(cell, direction);
  // A step off the grid counts as forming a square, so it is never opened.
  if (next < 0) return true;
  // Both cells are on the grid, so the width is at least 1.
  const int32_t left = std::min(cell % gen::width, next % gen::width);
  const int32_t top = std::min(cell / gen::width, next / gen::width);
  // The scan covers each 2 by 2 block whose top-left corner lies at left-1..left and top-1..top,
  // skipping blocks that do not fit on the grid. It refuses the opening when any block already has
  // three or more of its four inner sides open.
  for (int32_t y = top - 1; y <= top; ++y) {
    for (int32_t x = left - 1; x <= left; ++x) {
      if (x < 0 || y < 0 || x + 1 >= gen::width || y + 1 >= gen::height) continue;
      const int32_t top_left = work_cell(x, y);
      const int32_t top_right = work_cell(x + 1, y);
      const int32_t bottom_left = work_cell(x, y + 1);
      // The four inner sides of the block are top-left to the east, bottom-left to the east,
      // top-left to the south and top-right to the south.
      const int32_t open = (work_side_open(top_left, 2) ? 1 : 0) + (work_side_open(bottom_left, 2) ? 1 : 0) +
                           (work_side_open(top_left, 3) ? 1 : 0) + (work_side_open(top_right, 3) ? 1 : 0);
      if (open >= 3) return true;
    }
  }
  return false;
}

int32_t run_overlap(int32_t run_a, int32_t run_b) {
  const int32_t heading = run_heading(run_a);
  // Direction indexes 1 and 3 are east and west, so those runs are compared by column and the
  // others by row.
  const bool along_x = heading == 1 || heading == 3;  // east or west
  const auto coordinate = [along_x](int32_t route_index) {
    const int32_t cell = gen::score_route_cell.get(route_index);
    return along_x ? grid_column(cell, gen::width, gen::cell_count) : grid_row(cell, gen::width, gen::cell_count);
  };
  const auto low_high = [&coordinate](int32_t run) {
    const int32_t first = coordinate(gen::score_run_start.get(run));
    // The end plus 1 is the cell that the run's last step arrives at. The route holds one cell
    // more than its steps, so this index stays inside the route.
    const int32_t last = coordinate(wrapping_add(gen::score_run_end.get(run), 1));
    return std::pair{std::min(first, last), std::max(first, last)};
  };
  const auto [a_low, a_high] = low_high(run_a);
  const auto [b_low, b_high] = low_high(run_b);
  // Shared coordinates are counted inclusively. For example, columns 2..6 against 4..9 give 6 - 4
  // + 1 = 3.
  const int32_t overlap = wrapping_add(wrapping_sub(std::min(a_high, b_high), std::max(a_low, b_low)), 1);
  return overlap > 0 ? overlap : 0;
}

}  // namespace quillfen
