// The screens: each frame draws the layout error screen while the window is
// unusable, else the screen of the flow's phase, in a fixed order of draw
// commands.
#pragma once

#include <cstdint>

namespace quillfen {

// The body of render between frame_begin and frame_end; its status for
// frame_end (always 0).
int32_t draw_screen();

void draw_loading_screen();
void draw_loading_failed_screen();
void draw_picker_screen();
// The level index, moves and time are not shown, so only the seed is taken.
void draw_play_screen(int32_t seed);
void draw_layout_error();

// Writes the decimal digits of v, truncated toward zero, into
// app::fonts::layout_error_number and sets its length.
void format_layout_error_number(float v);

}  // namespace quillfen
