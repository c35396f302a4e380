// The game's string literals, passed to the engine as text handles: a
// literal's id is the FNV-1a hash of its text.
#pragma once

#include <cstdint>

#include "fnv.hpp"

// X(name, text)
#define BRICKFALL_LITERALS(X)                                   \
  X(art_background, "assets/background.svg")                    \
  X(art_ball, "assets/ball.svg")                                \
  X(art_brick, "assets/brick.svg")                              \
  X(art_glow, "assets/glow.svg")                                \
  X(art_paddle, "assets/paddle.svg")                            \
  X(font, "assets/Roboto-Black.ttf")                             \
  X(sound_brick, "assets/brick.wav")                            \
  X(sound_clear, "assets/clear.wav")                            \
  X(sound_lose, "assets/lose.wav")                              \
  X(sound_paddle, "assets/paddle.wav")                          \
  X(sound_wall, "assets/wall.wav")                              \
  X(title, "BRICKFALL")                                         \
  X(board_cleared, "BOARD CLEARED")                             \
  X(game_over, "GAME OVER")                                     \
  X(launch_hint, "PRESS SPACE OR TAP TO LAUNCH")                \
  X(move_hint, "ARROWS, A/D OR DRAG TO MOVE")                   \
  X(next_hint, "PRESS SPACE OR TAP FOR THE NEXT BOARD")         \
  X(again_hint, "PRESS SPACE OR TAP TO PLAY AGAIN")

namespace brickfall::lit {

// Each id is computed from its literal's text at compile time by vexlor::key_of, so the same text
// always yields the same id. game_seam.cpp builds its literal table from this same list and uses a
// static_assert on ids_distinct to reject any two ids that collide.
#define BRICKFALL_LITERAL_ID(name, text) inline constexpr int32_t name = vexlor::key_of(text);
// Expanded once per entry into constants such as lit::title and lit::font. A new literal needs
// only one X line in the list above, and both these ids and the seam's table pick it up.
BRICKFALL_LITERALS(BRICKFALL_LITERAL_ID)
#undef BRICKFALL_LITERAL_ID

}  // namespace brickfall::lit
