// Brickfall: knock out the wall of bricks with a ball kept in play by a
// paddle. Everything the game knows is in its state tree (state.tree); its
// routines are plain functions on that state.
#pragma once

#include <cstdint>

#include "field.hpp"
#include "vexlor_arith.hpp"
#include "vexlor_frame_writer.hpp"
#include "vexlor_host_input.hpp"

namespace brickfall {

using namespace vexlor_kit;

// The line heights of the game's two fonts.
inline constexpr float small_text_height = 18.0f;
inline constexpr float large_text_height = 44.0f;

// The soft light drawn behind the ball and the paddle.
inline constexpr float glow_size = 48.0f;

// Ticks a hit brick flashes, and a broken one takes to fade away.
inline constexpr int32_t glow_ticks = 14;

// After a board or a game ends, a tap or Space counts only after this many
// ticks, so that a player still playing does not skip the screen.
inline constexpr int32_t settle_ticks = 30;

enum Sound : int32_t { sound_paddle, sound_brick, sound_wall, sound_lose, sound_clear, sound_count };

// v limited to lo..hi; not a number gives lo (a restored state may hold any bits).
inline float within(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// rules.cpp: the game itself.
void new_game();
// One tick: the player's input taken from the host block, then the paddle,
// the ball and the bricks.
void step_game();

// presentation.cpp: the window, the art and the sounds.
void start_presentation();
// app.view fitted to the window size the host reports.
void fit_view();
// The sprites and fonts loaded at the view's size, when it changed.
void fit_art();
// After a swap of the game's code: its sprites, fonts and sounds loaded
// again from the new code. What stays from before (VEXLOR_CODE_SWAP_KEPT_*).
uint32_t load_art_again();
// A sound placed in the stereo field at x (field units).
void play_sound(Sound sound, float x);

// draw.cpp: the frame.
void draw_frame();

}  // namespace brickfall
