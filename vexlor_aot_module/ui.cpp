#include "ui.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "audio.hpp"
#include "fonts.hpp"
#include "layout.hpp"
#include "literals.hpp"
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

// Stage 1: drawn by the picker or by no screen, yet loaded, counted and able
// to fail the load.
const SpriteAsset decoration_assets[] = {
    {sprite::general_background::key,
     lit::asset_general_background,
     {540, 1200},
     {540, 1200},
     &render::general_background_ready},
    {sprite::title_logo_treatment::key, lit::asset_title_logo_treatment, {420, 110}, {0, 0}, nullptr},
    {sprite::picker_panel::key, lit::asset_picker_panel, {456, 44}, {456, 44}, nullptr},
    {sprite::picker_button_selected::key, lit::asset_picker_button_selected, {412, 120}, {400, 108}, nullptr},
    {sprite::picker_button_unselected::key, lit::asset_picker_button_unselected, {400, 108}, {400, 108}, nullptr},
    {sprite::loading_progress_treatment::key, lit::asset_loading_progress_treatment, {372, 18}, {372, 18}, nullptr},
    {sprite::footer_help_treatment::key, lit::asset_footer_help_treatment, {504, 48}, {504, 48}, nullptr},
    {sprite::crumb_cheese_motif::key, lit::asset_crumb_cheese_motif, {48, 48}, {48, 48}, nullptr},
    {sprite::outer_background_pattern::key, lit::asset_outer_background_pattern, {128, 128}, {128, 128}, nullptr},
    {sprite::maze_surface_motif::key, lit::asset_maze_surface_motif, {128, 128}, {128, 128}, nullptr},
    {sprite::maze_wall_treatment::key, lit::asset_maze_wall_treatment, {96, 24}, {96, 24}, nullptr},
    {sprite::completion_celebration_accent::key,
     lit::asset_completion_celebration_accent,
     {456, 120},
     {456, 120},
     nullptr},
};

// Stage 2: drawn at its load size.
const SpriteAsset maze_surface_asset = {
    sprite::maze_surface::key, lit::asset_maze_surface, {512, 512}, {0, 0}, &render::maze_surface_ready};

// Stage 3: the mouse frames and the cheese, drawn by the maze view.
constexpr Size play_load_size = {64, 64};
constexpr Size mouse_size = {36, 36};
constexpr Size cheese_size = {32, 32};
const SpriteAsset play_assets[] = {
    {sprite::mouse_idle_frame_0::key, lit::asset_mouse_idle_0, play_load_size, mouse_size,
     &render::mouse_idle_frame_0_ready},
    {sprite::mouse_idle_frame_1::key, lit::asset_mouse_idle_1, play_load_size, mouse_size,
     &render::mouse_idle_frame_1_ready},
    {sprite::mouse_scurry_frame_0::key, lit::asset_mouse_scurry_0, play_load_size, mouse_size,
     &render::mouse_scurry_frame_0_ready},
    {sprite::mouse_scurry_frame_1::key, lit::asset_mouse_scurry_1, play_load_size, mouse_size,
     &render::mouse_scurry_frame_1_ready},
    {sprite::cheese_goal::key, lit::asset_cheese_goal, play_load_size, cheese_size, &render::cheese_goal_ready},
};

// Sprites requested once each stage is through.
constexpr int32_t settled_after_decorations = static_cast<int32_t>(std::size(decoration_assets));
constexpr int32_t settled_after_maze_surface = settled_after_decorations + 1;
constexpr int32_t settled_after_play_assets = settled_after_maze_surface + static_cast<int32_t>(std::size(play_assets));
static_assert(settled_after_play_assets == art_item_count);

void set_record_size(int32_t record, Size size) {
  store_field_i32(record, ".width", size.width);
  store_field_i32(record, ".height", size.height);
}

// Loads one sprite into its record and sets its ready flag; a failure is
// counted in the art progress.
void load_sprite(const SpriteAsset& asset) {
  const bool loaded =
      vexlor_jit_sprite_load_from(asset.record, -1, 0, asset.path, asset.load.width, asset.load.height) != 0;
  if (!loaded) render::progress::failed_count = wrapping_add(render::progress::failed_count, 1);
  if (asset.ready != nullptr) *asset.ready = loaded ? 1 : 0;
}

void load_decorations() {
  for (const SpriteAsset& asset : decoration_assets) load_sprite(asset);
  set_art_progress(settled_after_decorations, asset_stage_maze_surface);
}

void load_maze_surface() {
  load_sprite(maze_surface_asset);
  set_art_progress(settled_after_maze_surface, asset_stage_play_sprites);
}

void load_play_assets() {
  for (const SpriteAsset& asset : play_assets) {
    load_sprite(asset);
    set_record_size(asset.record, asset.draw);
  }
  render::player_sprite_ready = render::mouse_idle_frame_0_ready != 0 || render::mouse_idle_frame_1_ready != 0 ? 1 : 0;
  set_art_progress(settled_after_play_assets, asset_stage_texts);
}

void prepare_texts() {
  acquire_transition_fonts();
  build_text_transition();
  set_art_progress(settled_after_play_assets, asset_stage_done);
}

void scale_asset(const SpriteAsset& asset) {
  if (asset.draw.width == 0) return;
  set_record_size(asset.record, {scaled_int(static_cast<float>(asset.draw.width)),
                                 scaled_int(static_cast<float>(asset.draw.height))});
}

}  // namespace

void advance_asset_loading() {
  if (render::asset_stage == asset_stage_done || admit_loading() == 0) return;
  const int32_t stage = render::asset_stage;
  if ((stage >= asset_stage_decorations && stage <= asset_stage_texts) ||
      (stage == asset_stage_not_started && loading_screen_presented() == 1)) {
    render::asset_stage = asset_stage_decorations;
  }
  for (int32_t step = 0; step < asset_stage_steps_per_tick && render::asset_stage != asset_stage_done; ++step) {
    load_asset_stage();
  }
}

void load_asset_stage() {
  switch (render::asset_stage) {
    case asset_stage_not_started:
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

void update_asset_sizes() {
  for (const SpriteAsset& asset : decoration_assets) scale_asset(asset);
  for (const SpriteAsset& asset : play_assets) scale_asset(asset);
}

void mark_loading_screen_drawn() {
  if (app::loading::frame_submitted != 0) return;
  app::loading::frame_submitted = 1;
  app::loading::submitted_tick = app::host::frame::tick_index;
}

int32_t loading_screen_presented() {
  return app::loading::frame_submitted == 1 && app::loading::submitted_tick < app::host::frame::tick_index ? 1 : 0;
}

int32_t admit_loading() {
  if (loading_screen_presented() == 0) return 0;
  if (app::loading::content_started == 0) {
    app::loading::content_started = 1;
    app::loading::admission_count = wrapping_add(app::loading::admission_count, 1);
  }
  return 1;
}

void draw_label_in_bounds(int32_t label) {
  draw_label(label, canvas_x(load_field_f32(label, ".bounds.x")), canvas_y(load_field_f32(label, ".bounds.y")),
             scaled(load_field_f32(label, ".bounds.width")), scaled(load_field_f32(label, ".bounds.height")));
}

void draw_text_in_box(int32_t font, int32_t text, bool centred, float x, float y, float w, float h,
                      float reference_size, float red, float green, float blue) {
  if (font <= 0) return;
  if (centred) x += (w - vexlor_jit_measure_text(font, text)) * 0.5f;
  y += (h - scaled(reference_size)) * 0.5f;
  push_text(font, text, x, y, red, green, blue, 1.0f);
}

void draw_text_centered(int32_t font, int32_t text, const Rect& box, float red, float green, float blue) {
  draw_text_in_box(font, text, true, box.x, box.y, box.width, box.height, 22.0f, red, green, blue);
}

}  // namespace quillfen
