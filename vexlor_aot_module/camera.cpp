/*
 * Computes where the maze is drawn and how large a cell is. The camera record holds three sets of
 * view fields: the close (normal) view, the overview, and the view in use, into which the other
 * two are copied or blended. start_camera_intro picks the first stage from the maze tier.
 * update_camera_stage then moves once per tick from overview hold to zooming in to normal.
 * refit_camera recomputes the views after a layout change and keeps the stage. After the zoom the
 * camera sets .needs_neutral and holds input back until no direction key or pointer is down.
 */
#include "camera.hpp"

#include <algorithm>
#include <cstdint>

#include "game_kit.hpp"
#include "host.hpp"
#include "input.hpp"
#include "state_tree.hpp"

namespace quillfen {

namespace {

namespace play = app::layout::play;

// Only these three fields form the view in use; the normal_ and overview_ fields are sources that
// are copied or blended into them.
void use_view(int32_t camera, float origin_x, float origin_y, float cell_size) {
  store_field_f32(camera, ".origin_x", origin_x);
  store_field_f32(camera, ".origin_y", origin_y);
  store_field_f32(camera, ".cell_size", cell_size);
}

void use_normal_view(int32_t camera) {
  use_view(camera, load_field_f32(camera, ".normal_origin_x"), load_field_f32(camera, ".normal_origin_y"),
           load_field_f32(camera, ".normal_cell_size"));
}

void use_overview(int32_t camera) {
  use_view(camera, load_field_f32(camera, ".overview_origin_x"), load_field_f32(camera, ".overview_origin_y"),
           load_field_f32(camera, ".overview_cell_size"));
}

// A maze narrower than one cell is laid out as one cell wide, so that no
// size below divides by zero.
float cells_of(int32_t count) { return static_cast<float>(std::max(count, 1)); }

// One axis of the close view: the maze centred when it fits, else the
// mouse's glide position centred with no empty space beyond either edge.
float follow_axis(float play_start, float play_size, float maze_size, float player_position, float cell) {
  // Example: a play size of 400 and a maze 300 wide gives an origin of play_start + 50, leaving 50
  // of space on each side.
  if (maze_size <= play_size) return play_start + play_size * 0.5f - maze_size * 0.5f;
  // The mouse is placed at the play centre, then clamped so neither maze edge leaves a gap.
  // Example: start 0, size 400, maze 800, cell 40, mouse at 2 gives 200 - 80 = 120. That stays 120
  // after max with -400, then min with 0 gives 0.
  float origin = play_start + play_size * 0.5f - player_position * cell;
  origin = std::max(origin, play_start + play_size - maze_size);
  return std::min(origin, play_start);
}

// Reads .normal_cell_size, so fit_camera must have set it first.
void follow_player(int32_t camera, int32_t width, int32_t height) {
  const float cell = load_field_f32(camera, ".normal_cell_size");
  store_field_f32(camera, ".normal_origin_x",
                  follow_axis(play::x, play::width, cells_of(width) * cell, app::player_view::x, cell));
  store_field_f32(camera, ".normal_origin_y",
                  follow_axis(play::y, play::height, cells_of(height) * cell, app::player_view::y, cell));
  use_normal_view(camera);
}

void fit_overview(int32_t camera, int32_t width, int32_t height) {
  // The smaller per-axis fit keeps the whole maze inside. Example: a 360x720 play area and a 9x36
  // maze give min(40, 20) = 20, centred on both axes.
  const float cell = std::min(play::width / cells_of(width), play::height / cells_of(height));
  store_field_f32(camera, ".overview_cell_size", cell);
  store_field_f32(camera, ".overview_origin_x", play::x + play::width * 0.5f - cells_of(width) * cell * 0.5f);
  store_field_f32(camera, ".overview_origin_y", play::y + play::height * 0.5f - cells_of(height) * cell * 0.5f);
  use_overview(camera);
}

float blend(float overview, float normal, float eased) { return overview + (normal - overview) * eased; }

void apply_blend(int32_t camera) {
  // t is stage_ticks / 45, capped at 1, then smoothstepped. Example: 15 ticks give t = 1/3 and
  // eased = (1/9)(7/3), about 0.26.
  const float t = std::min(static_cast<float>(load_field_i32(camera, ".stage_ticks")) / camera_zoom_ticks, 1.0f);
  const float eased = t * t * (3.0f - 2.0f * t);
  use_view(camera,
           blend(load_field_f32(camera, ".overview_origin_x"), load_field_f32(camera, ".normal_origin_x"), eased),
           blend(load_field_f32(camera, ".overview_origin_y"), load_field_f32(camera, ".normal_origin_y"), eased),
           blend(load_field_f32(camera, ".overview_cell_size"), load_field_f32(camera, ".normal_cell_size"), eased));
}

bool any_pointer_down() {
  namespace pointers = app::host::frame::pointers;
  // The count is clamped to the slot range, so the loop never reads past the pointer slots.
  const int32_t count = std::clamp(app::host::frame::pointer_count, 0, VEXLOR_HOST_POINTER_SLOTS);
  for (int32_t slot = 0; slot < count; ++slot) {
    // A pointer that went down this frame counts as well as one held.
    if (pointers::is_down.get(slot) != 0 || pointers::went_down.get(slot) != 0) return true;
  }
  return false;
}

// Stage 0 after a zoom-in: movement waits until every key and pointer has
// been released.
void wait_for_neutral_input(int32_t camera) {
  // The pointer gesture is cleared on every waiting tick, so no touch carries over into movement.
  app::input::pointer_active = 0;
  app::input::pointer_id = -1;
  if (held_direction_key() == direction_none && !any_pointer_down()) store_field_i32(camera, ".needs_neutral", 0);
}

int32_t advance_stage_ticks(int32_t camera) {
  // wrapping_add keeps a long-running counter from overflowing.
  const int32_t ticks = wrapping_add(load_field_i32(camera, ".stage_ticks"), 1);
  store_field_i32(camera, ".stage_ticks", ticks);
  return ticks;
}

void enter_stage(int32_t camera, int32_t stage) {
  store_field_i32(camera, ".stage", stage);
  store_field_i32(camera, ".stage_ticks", 0);
}

}  // namespace

void fit_camera(int32_t camera, int32_t width, int32_t height) {
  // Example: a 360x720 play area gives min(360, 720) / 12 = 30 per cell.
  store_field_f32(camera, ".normal_cell_size", std::min(play::width, play::height) / camera_close_view_cells);
  follow_player(camera, width, height);
}

void start_camera_intro(int32_t camera) {
  store_field_i32(camera, ".stage_ticks", 0);
  store_field_i32(camera, ".needs_neutral", 0);
  // Tier 0 has no intro: the stored close view is used at once.
  if (app::maze::tier == 0) {
    store_field_i32(camera, ".stage", camera_stage_normal);
    use_normal_view(camera);
    return;
  }
  store_field_i32(camera, ".stage", camera_stage_overview_hold);
  // The close view is computed before the overview, so the zoom blends toward current normal
  // origins while the overview ends up in use.
  follow_player(camera, app::maze::width, app::maze::height);
  fit_overview(camera, app::maze::width, app::maze::height);
}

int32_t update_camera_stage(int32_t camera) {
  const int32_t stage = load_field_i32(camera, ".stage");
  if (stage == camera_stage_overview_hold) {
    const int32_t ticks = advance_stage_ticks(camera);
    use_overview(camera);
    // After 180 ticks of hold, the zoom starts from tick 0.
    if (ticks >= camera_overview_hold_ticks) enter_stage(camera, camera_stage_zooming_in);
    return 1;
  }
  if (stage == camera_stage_zooming_in) {
    const int32_t ticks = advance_stage_ticks(camera);
    apply_blend(camera);
    if (ticks >= camera_zoom_ticks) {
      enter_stage(camera, camera_stage_normal);
      store_field_i32(camera, ".needs_neutral", 1);
      // At tick 45 the view snaps to a freshly followed close view, so the end of the blend
      // matches the mouse's current position.
      follow_player(camera, app::maze::width, app::maze::height);
    }
    return 1;
  }
  // Normal with no wait: track the mouse every tick and return 0 to let input through.
  if (load_field_i32(camera, ".needs_neutral") == 0) {
    follow_player(camera, app::maze::width, app::maze::height);
    return 0;
  }
  wait_for_neutral_input(camera);
  return 1;
}

// fit_camera already leaves the close view, centred on the mouse, in use: the
// view of stage 0.
void refit_camera(int32_t camera) {
  fit_camera(camera, app::maze::width, app::maze::height);
  const int32_t stage = load_field_i32(camera, ".stage");
  // The hold re-fits the overview and uses it; the zoom re-fits it and re-blends at the current
  // tick; normal keeps fit_camera's close view.
  if (stage == camera_stage_overview_hold) {
    fit_overview(camera, app::maze::width, app::maze::height);
  } else if (stage == camera_stage_zooming_in) {
    fit_overview(camera, app::maze::width, app::maze::height);
    apply_blend(camera);
  }
}

}  // namespace quillfen
