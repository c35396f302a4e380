// The maze's side of the seam to the engine's bridge: its routines for main,
// tick, render and a swap of game code, and its literal list. The state
// tree's side is generated from state.tree.
#include <array>

#include "code_swap.hpp"
#include "flow.hpp"
#include "game_kit.hpp"
#include "host.hpp"
#include "layout.hpp"
#include "literals.hpp"
#include "render.hpp"
#include "state_tree.hpp"
#include "vexlor_game_seam.hpp"

namespace vexlor_game {

namespace {

#define QUILLFEN_LITERAL_ENTRY(name, text) Literal{quillfen::lit::name, text},
constexpr auto maze_literals = literal_table(std::array{QUILLFEN_LITERALS(QUILLFEN_LITERAL_ENTRY)});
#undef QUILLFEN_LITERAL_ENTRY
static_assert(ids_distinct(maze_literals), "two literals hash to the same id");

}  // namespace

const std::span<const Literal> literals = maze_literals;

void start() { quillfen::start_game(); }

int32_t tick() {
  quillfen::read_host_frame();
  if (app::host::frame::quit_requested == 1) return 1;
  quillfen::compute_layout();
  quillfen::tick_game();
  return 0;
}

int32_t render() {
  quillfen::frame_begin();
  return quillfen::frame_end(quillfen::draw_screen());
}

uint32_t reprepare_after_code_swap() { return quillfen::reprepare_after_code_swap(); }

}  // namespace vexlor_game
