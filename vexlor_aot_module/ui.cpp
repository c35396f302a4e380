/*
 * Loads the game's sprites in stages and offers text-drawing helpers for the screens. The three
 * tables are built from the X-macro rows of sprite_files.hpp. app::render::asset_stage picks which
 * table the next step loads: decorations, maze surface, play sprites, then fonts and text runs.
 * Each stage loader loads its sprites and hands set_art_progress the settled sprite count and the
 * next stage. Loading is gated by admit_loading, which passes only once mark_loading_screen_drawn
 * recorded a drawing of the loading screen in an earlier tick. update_asset_sizes rescales the
 * drawn records whenever the layout scale changes.
 */
#include "ui.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "audio.hpp"
#include "fonts.hpp"
#include "layout.hpp"
#include "literals.hpp"
#include "sprite_files.hpp"
#include "state_tree.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

namespace render = app::render;

struct Size {
  int32_t width, height;
};

struct SpriteAsset {
  int32_t record;  // storage key of the sprite record
  int32_t path;    // literal id of the file
  Size load;       // pixels asked of the loader
  Size draw;       // reference units; {0, 0}: the record keeps its size
  int32_t* ready;  // the ready flag the load sets, if the asset has one
};

// Turns one X row into a SpriteAsset initializer, mapping the record name to its storage key and
// the literal to its id; the trailing comma lets the rows follow each other inside the array
// braces.
#define QUILLFEN_SPRITE_ASSET(record, literal, load_width, load_height, draw_width, draw_height, ready) \
  {sprite::record::key, lit::literal, {load_width, load_height}, {draw_width, draw_height}, ready},

const SpriteAsset decoration_assets[] = {QUILLFEN_DECORATION_SPRITES(QUILLFEN_SPRITE_ASSET)};
const SpriteAsset maze_surface_assets[] = {QUILLFEN_MAZE_SURFACE_SPRITES(QUILLFEN_SPRITE_ASSET)};
const SpriteAsset play_assets[] = {QUILLFEN_PLAY_SPRITES(QUILLFEN_SPRITE_ASSET)};

#undef QUILLFEN_SPRITE_ASSET

// Sprites requested once each stage is through.
constexpr int32_t settled_after_decorations = static_cast<int32_t>(std::size(decoration_assets));
// With twelve decoration rows, one maze surface row and five play rows, the settled counts are 12,
// 13 and 18.
constexpr int32_t settled_after_maze_surface =
    settled_after_decorations + static_cast<int32_t>(std::size(maze_surface_assets));
constexpr int32_t settled_after_play_assets = settled_after_maze_surface + static_cast<int32_t>(std::size(play_assets));
// The tables must cover exactly the items the art progress counts, so a row added to
// sprite_files.hpp without a matching art_item_count fails to compile.
static_assert(settled_after_play_assets == art_item_count);

void set_record_size(int32_t record, Size size) {
  store_field_i32(record, ".width", size.width);
  store_field_i32(record, ".height", size.height);
}

// Loads one sprite into its record and sets its ready flag; a failure is
// counted in the art progress.
void load_sprite(const SpriteAsset& asset) {
  // Index -1 with length 0 addresses the scalar fields of the record; the loader returns nonzero
  // only when the sprite was loaded and stored.
  const bool loaded =
      vexlor_jit_sprite_load_from(asset.record, -1, 0, asset.path, asset.load.width, asset.load.height) != 0;
  // A failed sprite does not stop the stage; it is only counted.
  if (!loaded) render::progress::failed_count = wrapping_add(render::progress::failed_count, 1);
  // The flag is also cleared on failure, so a sprite that fails on a later load does not keep an
  // earlier ready flag.
  if (asset.ready != nullptr) *asset.ready = loaded ? 1 : 0;
}

void load_decorations() {
  for (const SpriteAsset& asset : decoration_assets) load_sprite(asset);
  set_art_progress(settled_after_decorations, asset_stage_maze_surface);
}

void load_maze_surface() {
  for (const SpriteAsset& asset : maze_surface_assets) load_sprite(asset);
  set_art_progress(settled_after_maze_surface, asset_stage_play_sprites);
}

void load_play_assets() {
  for (const SpriteAsset& asset : play_assets) {
    load_sprite(asset);
    // The load stores the load size in the record, so the unscaled draw size is written after it;
    // a mouse frame loads at 64 x 64 and is then recorded as 36 x 36.
    set_record_size(asset.record, asset.draw);
  }
  // The player counts as drawable when either idle frame loaded, even if the other failed.
  render::player_sprite_ready = render::mouse_idle_frame_0_ready != 0 || render::mouse_idle_frame_1_ready != 0 ? 1 : 0;
  set_art_progress(settled_after_play_assets, asset_stage_texts);
}

void prepare_texts() {
  acquire_transition_fonts();
  build_text_transition();
  // Texts are not sprites, so the settled count stays at 18 while the stage moves to done.
  set_art_progress(settled_after_play_assets, asset_stage_done);
}

void scale_asset(const SpriteAsset& asset) {
  // A 0 draw width means the record keeps its load size, e.g. the title logo stays 420 x 110; only
  // the width is tested.
  if (asset.draw.width == 0) return;
  set_record_size(asset.record, {scaled_int(static_cast<float>(asset.draw.width)),
                                 scaled_int(static_cast<float>(asset.draw.height))});
}

}  // namespace

void advance_asset_loading() {
  // Nothing happens once loading is done or before the loading screen has been presented.
  if (render::asset_stage == asset_stage_done || admit_loading() == 0) return;
  const int32_t stage = render::asset_stage;
  // A stage anywhere from decorations to texts, or a load not yet started once the screen was
  // presented, is set back to decorations before stepping.
  if ((stage >= asset_stage_decorations && stage <= asset_stage_texts) ||
      (stage == asset_stage_not_started && loading_screen_presented() == 1)) {
    render::asset_stage = asset_stage_decorations;
  }
  // Four stages against eight steps lets one call run from decorations to done; the loop stops as
  // soon as the stage is done.
  for (int32_t step = 0; step < asset_stage_steps_per_tick && render::asset_stage != asset_stage_done; ++step) {
    load_asset_stage();
  }
}

void load_asset_stage() {
  switch (render::asset_stage) {
    case asset_stage_not_started:
      // Called on its own, a not-started load must still pass admission before it begins.
      if (admit_loading() == 0) return;
      render::asset_stage = asset_stage_decorations;
      load_decorations();
      return;
    case asset_stage_decorations:
      load_decorations();
      return;
    case asset_stage_maze_surface:
      load_maze_surface();
      return;
    case asset_stage_play_sprites:
      load_play_assets();
      return;
    case asset_stage_texts:
      prepare_texts();
      return;
    default:
      return;
  }
}

// The maze surface is not rescaled and keeps its 512 x 512 load size.
void update_asset_sizes() {
  for (const SpriteAsset& asset : decoration_assets) scale_asset(asset);
  for (const SpriteAsset& asset : play_assets) scale_asset(asset);
}

void mark_loading_screen_drawn() {
  // Only the first drawing of an attempt is recorded, so later frames do not push the presentation
  // tick forward.
  if (app::loading::frame_submitted != 0) return;
  app::loading::frame_submitted = 1;
  app::loading::submitted_tick = app::host::frame::tick_index;
}

int32_t loading_screen_presented() {
  // Strictly earlier: drawn in tick 5, the screen counts as presented from tick 6, once that frame
  // has been shown.
  return app::loading::frame_submitted == 1 && app::loading::submitted_tick < app::host::frame::tick_index ? 1 : 0;
}

int32_t admit_loading() {
  if (loading_screen_presented() == 0) return 0;
  // The admission count goes up once per attempt, however often admission is asked.
  if (app::loading::content_started == 0) {
    app::loading::content_started = 1;
    app::loading::admission_count = wrapping_add(app::loading::admission_count, 1);
  }
  return 1;
}

void draw_label_in_bounds(int32_t label) {
  // The bounds are in reference units; the position goes through the canvas mapping and the size
  // through the scale.
  draw_label(label, canvas_x(load_field_f32(label, ".bounds.x")), canvas_y(load_field_f32(label, ".bounds.y")),
             scaled(load_field_f32(label, ".bounds.width")), scaled(load_field_f32(label, ".bounds.height")));
}

void draw_text_in_box(int32_t font, int32_t text, bool centred, float x, float y, float w, float h,
                      float reference_size, float red, float green, float blue) {
  if (font <= 0) return;
  // The box width is used as given: with w 200 and a measured width of 80, the text starts 60
  // units in.
  if (centred) x += (w - vexlor_jit_measure_text(font, text)) * 0.5f;
  // Only the reference size is scaled here: with h 40 and scaled(22) of 22, the text starts 9
  // units down.
  y += (h - scaled(reference_size)) * 0.5f;
  push_text(font, text, x, y, red, green, blue, 1.0f);
}

void draw_text_centered(int32_t font, int32_t text, const Rect& box, float red, float green, float blue) {
  draw_text_in_box(font, text, true, box.x, box.y, box.width, box.height, 22.0f, red, green, blue);
}

}  // namespace quillfen
