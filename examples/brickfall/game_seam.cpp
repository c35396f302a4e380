// Brickfall's side of the seam to the engine's bridge: its routines for
// main, tick, render and a swap of its code, and its literal list. The state
// tree's side is generated from state.tree.
#include <array>

#include "brickfall.hpp"
#include "literals.hpp"
#include "vexlor_game_seam.hpp"

namespace vexlor_game {

namespace {

#define BRICKFALL_LITERAL_ENTRY(name, text) Literal{brickfall::lit::name, text},
constexpr auto brickfall_literals = literal_table(std::array{BRICKFALL_LITERALS(BRICKFALL_LITERAL_ENTRY)});
#undef BRICKFALL_LITERAL_ENTRY
static_assert(ids_distinct(brickfall_literals), "two literals hash to the same id");

}  // namespace

const std::span<const Literal> literals = brickfall_literals;

void start() {
  brickfall::start_presentation();
  brickfall::new_game();
}

int32_t tick() {
  if (vexlor_kit::host_word(VEXLOR_HOST_I32_QUIT_REQUESTED) != 0) return 1;
  brickfall::fit_view();
  brickfall::fit_art();
  brickfall::step_game();
  return 0;
}

int32_t render() {
  vexlor_kit::frame_begin();
  brickfall::draw_frame();
  return vexlor_kit::frame_end(0);
}

uint32_t reprepare_after_code_swap() { return brickfall::load_art_again(); }

}  // namespace vexlor_game
