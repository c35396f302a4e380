// The game's sprite assets and their staged loading, the loading screen's
// presentation test and admission, and the text helpers of the screens.
#pragma once

#include <cstdint>

#include "audio.hpp"
#include "state_keys.hpp"

namespace quillfen {

struct Rect {
  float x, y, width, height;
};

// app::render::asset_stage: what the next step loads.
inline constexpr int32_t asset_stage_not_started = 0;
inline constexpr int32_t asset_stage_decorations = 1;  // the twelve panels and decorations
inline constexpr int32_t asset_stage_maze_surface = 2;
inline constexpr int32_t asset_stage_play_sprites = 3;  // the mouse frames and the cheese
inline constexpr int32_t asset_stage_texts = 4;         // fonts and text runs
inline constexpr int32_t asset_stage_done = art_stage_finished;
// Every stage finishes in one step, so one call requests a level's assets.
inline constexpr int32_t asset_stage_steps_per_tick = 8;

// The sprite records: sprite::cheese_goal::key is the storage key of
// app::render::cheese_goal.
namespace sprite = state_keys::app::render;

// Loading action: moves the art loading on by up to eight stages once the
// loading is admitted.
void advance_asset_loading();
// One stage of the art loading.
void load_asset_stage();
// Sets every sprite record's draw size at the current layout scale.
void update_asset_sizes();

// The loading screen records its first drawing of this attempt.
void mark_loading_screen_drawn();
// 1 once the loading screen was drawn in an earlier tick than this one.
int32_t loading_screen_presented();
// 1 once the loading screen was presented; the first admission of an
// attempt marks the content loading started.
int32_t admit_loading();

// A label in its configured box on the reference canvas.
void draw_label_in_bounds(int32_t label);
// A text of `font` in a box, vertically centred by the scaled reference
// size, and horizontally centred by its measured width when `centred`.
// Nothing without a font.
void draw_text_in_box(int32_t font, int32_t text, bool centred, float x, float y, float w, float h,
                      float reference_size, float red, float green, float blue);
// A text centred in a rectangle, at the 22-unit reference size.
void draw_text_centered(int32_t font, int32_t text, const Rect& box, float red, float green, float blue);

}  // namespace quillfen
