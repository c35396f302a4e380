/*
 * Draws the current frame from the shared state. draw_screen reads the host frame, recomputes the
 * layout and picks the loading, loading-failed, picker or play screen by flow phase, or draws a
 * layout error screen when the layout is not normal. Sizes are given on a reference canvas and
 * mapped through canvas_x, canvas_y and scaled, or are taken from layout rectangles stored under
 * state keys and read field by field. Screens are built from filled and rounded rectangles,
 * sprites and pre-laid-out labels, while the error screen pushes text with its own font sized to
 * the window.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "game_kit.hpp"
#include "flow.hpp"
#include "fonts.hpp"
#include "host.hpp"
#include "layout.hpp"
#include "level.hpp"
#include "literals.hpp"
#include "maze_view.hpp"
#include "state_tree.hpp"
#include "ui.hpp"
#include "vexlor_jit_api.h"

namespace quillfen {

namespace {

namespace layout = app::layout;

constexpr Rgba board_colour = {0.36f, 0.22f, 0.12f, 1.0f};
constexpr Rgba gold = {1.0f, 0.83f, 0.42f, 1.0f};
constexpr Rgba ink = {0.06f, 0.1f, 0.13f, 1.0f};
constexpr Rgba button_face = {0.04f, 0.08f, 0.1f, 1.0f};
constexpr Rgba cream = {1.0f, 0.96f, 0.84f, 1.0f};
constexpr Rgba progress_green = {0.29f, 0.61f, 0.38f, 1.0f};
constexpr Rgba progress_blue = {0.28f, 0.56f, 0.76f, 1.0f};

constexpr int32_t layout_error_number_key = state_keys::app::fonts::layout_error_number;

void fill(const Rect& r, Rgba c) { fill_rect(r.x, r.y, r.width, r.height, c.red, c.green, c.blue, c.alpha); }

Rect inset(const Rect& r, float by) { return {r.x + by, r.y + by, r.width - 2.0f * by, r.height - 2.0f * by}; }

void clear_to(Rgba c) { set_clear_color(c.red, c.green, c.blue, c.alpha); }

void label_in(int32_t label, const Rect& box) { draw_label(label, box.x, box.y, box.width, box.height); }

float label_text_width(int32_t label) { return load_field_f32(label, ".text_width"); }
int32_t label_ready(int32_t label) { return load_field_i32(label, ".ready"); }

// The layout's rectangles: area::header::key is the storage key of
// app::layout::header.
namespace area = state_keys::app::layout;

// Reads the four float fields stored under a layout rectangle's key.
Rect layout_rect(int32_t rect) {
  return {load_field_f32(rect, ".x"), load_field_f32(rect, ".y"), load_field_f32(rect, ".width"),
          load_field_f32(rect, ".height")};
}

// A rectangle of the reference canvas.
Rect canvas_rect(float x, float y, float width, float height) {
  return {canvas_x(x), canvas_y(y), scaled(width), scaled(height)};
}

void draw_progress_bar(int32_t percent, float y, Rgba c) {
  // The track is 372 reference units wide, so 3.72 units per percent fills it at 100; for example,
  // 50 percent gives a 186-unit bar. Out-of-range percents are clamped first.
  const float bar = scaled(3.72f) * static_cast<float>(std::clamp(percent, 0, 100));
  fill_rect(canvas_x(84), y, scaled(372), scaled(18), 0.1f, 0.06f, 0.03f, 1.0f);
  fill_rect(canvas_x(84), y, bar, scaled(18), c.red, c.green, c.blue, 1.0f);
  // Adds a translucent white strip along the top of the filled part.
  fill_rect(canvas_x(84), y, bar, scaled(4), 1.0f, 1.0f, 1.0f, 0.22f);
}

void draw_header() {
  fill(layout_rect(area::header::key), {1.0f, 0.94f, 0.69f, 0.96f});
  draw_label_in_bounds(label::title_game::key);
}

// The SPACE key cap and the link to the publisher, when both texts are
// ready and the link fits beside the cap.
void draw_footer_link() {
  const Rect f = layout_rect(area::footer_link::key);
  const float k = scaled(60);
  const float g = scaled(9);
  const float link_width = f.width - k - g;
  const float text_width = label_text_width(label::footer_link::key);
  // The negated comparison also skips drawing when text_width is NaN.
  if (label_ready(label::footer_shortcut::key) == 0 || label_ready(label::footer_link::key) == 0 || !(text_width <= link_width))
    return;
  const float s = layout::reference_scale;
  // The key cap is drawn twice, a dark copy 2 units lower and then the light face, so that it
  // looks raised.
  fill_rounded_rect(f.x, f.y + 5 * s, k + 6 * s, f.height - 6 * s, 6 * s, 0.1f, 0.05f, 0.02f, 1.0f);
  fill_rounded_rect(f.x, f.y + 3 * s, k + 6 * s, f.height - 6 * s, 6 * s, 0.96f, 0.87f, 0.66f, 1.0f);
  label_in(label::footer_shortcut::key, {f.x, f.y + 3 * s, k + 6 * s, f.height - 6 * s});
  label_in(label::footer_link::key, {f.x + k, f.y, link_width, f.height});
  // Draws an underline centred under the link text, 2 units tall and 4 units above the bottom of
  // the area.
  fill({f.x + k + (link_width - text_width) * 0.5f, f.y + f.height - 4 * s, text_width, 2 * s}, gold);
}

void draw_footer(bool with_help) {
  if (with_help) draw_label_in_bounds(label::help::key);
  draw_footer_link();
}

void draw_picker_option(int32_t tier, bool selected, float y) {
  const float s = layout::reference_scale;
  const int32_t button = selected ? sprite::picker_button_selected::key : sprite::picker_button_unselected::key;
  // Falls back to a plain filled rectangle, tinted by selection, when the button sprite has no
  // reference.
  if (load_field_i32(button, ".sprite_ref") != 0) {
    draw_asset(button, canvas_x(70), y, 255, 0.0f);
  } else {
    fill({canvas_x(70), y, scaled(400), scaled(108)},
         selected ? Rgba{0.29f, 0.61f, 0.76f, 0.96f} : Rgba{0.4f, 0.56f, 0.48f, 0.92f});
  }
  fill({canvas_x(78), y + 4 * s, scaled(384), scaled(92)}, selected ? gold : Rgba{1.0f, 0.95f, 0.8f, 1.0f});
  draw_text_in_box(app::fonts::completion_hint_font, difficulty(tier).size_label, true, canvas_x(78), y + 58 * s,
                   384 * s, 30 * s, 17, 0.45f, 0.3f, 0.18f);
  label_in(difficulty(tier).name_label, {canvas_x(78), y + 10 * s, 384 * s, 50 * s});
}

void draw_background_decorations(int32_t seed, int32_t tier) {
  constexpr Rgba palette_colours[4] = {{0.47f, 0.72f, 0.62f, 0.09f},
                                       {0.72f, 0.78f, 0.47f, 0.09f},
                                       {0.42f, 0.68f, 0.52f, 0.09f},
                                       {0.48f, 0.68f, 0.78f, 0.09f}};
  // p indexes the four palette colours, so board_palette must return a value from 0 to 3. p also
  // fixes the shape count (p of 0, 1, 2 and 3 gives 4, 5, 6 and 4 shapes) and every position, so a
  // given seed and tier draw the same decorations each frame.
  const int32_t p = board_palette(seed, tier);
  const Rgba c = palette_colours[p];
  const int32_t n = std::min(p % 3 + 4, 6);
  for (int32_t i = 0; i < n; ++i) {
    // Example for p 1 and i 0: a is 11, x is canvas 13 on the left edge, y is 233, w is 95 and h
    // is 99. Odd values of i place shapes near the right edge instead.
    const int32_t a = (11 * p + 17 * i) % 28;
    const float x = i % 2 == 1 ? canvas_x(static_cast<float>(424 - a % 18)) : canvas_x(static_cast<float>(a + 2));
    const float y = canvas_y(static_cast<float>(190 + (43 * p + 149 * i) % 650));
    const float w = scaled(static_cast<float>(78 + (17 * p + 19 * i) % 42));
    const float h = scaled(static_cast<float>(86 + (13 * p + 23 * i) % 46));
    fill_rounded_rect(x + 0.08f * w, y + 0.22f * h, 0.84f * w, 0.56f * h, 0.28f * h, c.red, c.green, c.blue, c.alpha);
    // The knob sits at 0.2, 0.3 or 0.4 of the width, depending on p plus i.
    const float knob_x = x + w * (0.2f + static_cast<float>((p + i) % 3) * 0.1f);
    fill_rounded_rect(knob_x, y + 0.12f * h, 0.36f * h, 0.36f * h, 0.18f * h, c.red, c.green, c.blue, c.alpha);
  }
}

void draw_tier_badge(int32_t tier) {
  const int32_t name = difficulty(tier).name_label;
  // The badge width follows the name text but is capped at 220 reference units.
  label_in(name, {canvas_x(34), canvas_y(76), std::min(label_text_width(name), scaled(220)), scaled(30)});
}

void draw_gear_button() {
  const Rect g = layout_rect(area::gear_button::key);
  const float s = layout::reference_scale;
  const float gx = g.x + g.width * 0.5f;
  const float gy = g.y + g.height * 0.5f;
  fill(g, ink);
  fill(inset(g, 3 * s), gold);
  // Four 8-unit teeth sit 12 to 20 units from the centre on each side, around an ink disc with a
  // gold hub.
  fill({gx - 4 * s, gy - 20 * s, 8 * s, 8 * s}, ink);
  fill({gx - 4 * s, gy + 12 * s, 8 * s, 8 * s}, ink);
  fill({gx - 20 * s, gy - 4 * s, 8 * s, 8 * s}, ink);
  fill({gx + 12 * s, gy - 4 * s, 8 * s, 8 * s}, ink);
  fill_blob(gx, gy, 13 * s, ink);
  fill_blob(gx, gy, 5 * s, gold);
}

void draw_completion_overlay() {
  const float s = layout::reference_scale;
  const Rect panel = layout_rect(area::completion::panel::key);
  const Rect action = layout_rect(area::completion::action::key);
  // The play area is darkened before the panel is drawn on top of it.
  fill(layout_rect(area::play::key), {0.03f, 0.05f, 0.07f, 0.78f});
  fill(panel, gold);
  fill(inset(panel, 6 * s), ink);
  label_in(label::completion_title::key, layout_rect(area::completion::title::key));
  label_in(label::completion_result::key, layout_rect(area::completion::result::key));
  fill(action, gold);
  // The gold, dark and gold layers leave a 4-unit dark ring inside the button's border.
  fill(inset(action, 4 * s), button_face);
  fill(inset(action, 8 * s), gold);
  label_in(label::completion_action::key, action);
  label_in(label::completion_hint::key, layout_rect(area::completion::hint::key));
}

void draw_button(const Rect& r, int32_t text) {
  fill(r, gold);
  fill(inset(r, 4 * layout::reference_scale), button_face);
  draw_text_centered(app::fonts::completion_action_font, text, r, cream.red, cream.green, cream.blue);
}

void draw_play_menu() {
  const float s = layout::reference_scale;
  const Rect panel = layout_rect(area::play_menu::panel::key);
  // This menu dims the whole logical screen rather than only the play area.
  fill({0.0f, 0.0f, layout::logical_width, layout::logical_height}, {0.03f, 0.05f, 0.07f, 0.72f});
  fill(panel, gold);
  fill(inset(panel, 6 * s), ink);
  draw_text_centered(app::fonts::completion_title_font, lit::play_menu_title,
                     {panel.x, panel.y + 28 * s, panel.width, 50 * s}, cream.red, cream.green, cream.blue);
  draw_button(layout_rect(area::play_menu::back::key), lit::play_menu_back);
  draw_button(layout_rect(area::play_menu::cancel::key), lit::play_menu_cancel);
}

// ------------------------------------------------------- layout error screen

// A finite size above 0, else the reference canvas's.
float usable_size(float v, float fallback) { return std::isfinite(v) && v > 0.0f ? v : fallback; }

// The layout error font at `size`: a loaded font of another size is replaced
// only once the new one has loaded.
void ensure_layout_error_font(int32_t size) {
  namespace fonts = app::fonts;
  if (fonts::layout_error_font > 0 && fonts::layout_error_font_size == size) return;
  const int32_t font = vexlor_jit_load_font(lit::asset_ui_font, size);
  // A failed load keeps the current font, and the load is tried again on the next call.
  if (font <= 0) return;
  release_font_if_set(fonts::layout_error_font);
  fonts::layout_error_font = font;
  fonts::layout_error_font_size = size;
}

void draw_error_text(int32_t text, float x, float y, Rgba c) {
  push_text(app::fonts::layout_error_font, text, x, y, c.red, c.green, c.blue, c.alpha);
}

// The columns sit 0, 10u, 18u and 20u from tx: label, first number, separator, second number. One
// number buffer is reused, formatted just before each number is drawn.
void draw_metric_row(int32_t label_copy, float a, float b, float tx, float y, float u) {
  constexpr Rgba metric = {0.78f, 0.84f, 0.9f, 1.0f};
  draw_error_text(copy_text(label_copy), tx, y, metric);
  format_layout_error_number(a);
  draw_error_text(layout_error_number_key, tx + 10 * u, y, metric);
  draw_error_text(copy_text(app::ui::separator), tx + 18 * u, y, metric);
  format_layout_error_number(b);
  draw_error_text(layout_error_number_key, tx + 20 * u, y, metric);
}

}  // namespace

// Texts are laid out again only when the layout changed and is usable. An unusable layout returns
// before any phase screen is drawn. The function always returns 0.
int32_t draw_screen() {
  read_host_frame();
  compute_layout();
  if (layout::changed == 1 && layout_is_normal() == 1) relayout_texts();
  if (layout_is_normal() == 0) {
    draw_layout_error();
    return 0;
  }
  switch (app::flow::phase) {
    case flow_phase_loading:
      draw_loading_screen();
      break;
    case flow_phase_loading_failed:
      draw_loading_failed_screen();
      break;
    case flow_phase_picker:
      draw_picker_screen();
      break;
    // Every phase not listed above, including play, draws the play screen.
    default:
      draw_play_screen(app::level::seed);
      break;
  }
  return 0;
}

void draw_loading_screen() {
  update_asset_sizes();
  clear_to(board_colour);
  fill(canvas_rect(22, 22, 496, 1050), gold);
  fill(canvas_rect(26, 26, 488, 1042), {0.2f, 0.11f, 0.05f, 1.0f});
  draw_label_in_bounds(label::title_loading::key);
  draw_label_in_bounds(label::brewing::key);
  // The three bars show maze generation, art loading and audio loading, 130 reference units apart.
  draw_progress_bar(app::maze_diagnostics::percent, canvas_y(320), progress_green);
  draw_label_in_bounds(label::loading_art::key);
  draw_progress_bar(app::render::progress::displayed_percent, canvas_y(450), progress_green);
  draw_label_in_bounds(label::loading_audio::key);
  draw_progress_bar(app::audio::progress::displayed_percent, canvas_y(580), progress_blue);
  draw_footer(false);
  mark_loading_screen_drawn();
}

void draw_loading_failed_screen() {
  const float s = layout::reference_scale;
  // The failure screen is the loading screen with a message panel over its lower part; the label
  // is inset 14 units on each side.
  draw_loading_screen();
  fill(canvas_rect(64, 742, 412, 64), {0.1f, 0.14f, 0.19f, 0.94f});
  label_in(label::loading_failed::key, {canvas_x(64) + 14 * s, canvas_y(742), 412 * s - 28 * s, 64 * s});
}

void draw_picker_screen() {
  update_asset_sizes();
  clear_to(board_colour);
  draw_header();
  draw_text_in_box(app::fonts::completion_result_font, lit::picker_title, false, canvas_x(34), canvas_y(76),
                   scaled(360), scaled(30), 22, 0.66f, 0.17f, 0.07f);
  for (int32_t tier = 0; tier < difficulty_count; ++tier) {
    draw_picker_option(tier, tier == app::level::picker_selection, layout::picker::options::y.get(tier));
  }
  draw_footer(false);
}

// The gear button and play menu are hidden once the level is completed, and the menu shows only
// while flow::modal is 1.
void draw_play_screen(int32_t seed) {
  const bool completed = app::player::completed != 0;
  update_asset_sizes();
  clear_to(board_colour);
  draw_background_decorations(seed, app::maze::tier);
  draw_maze_view();
  draw_header();
  draw_tier_badge(app::maze::tier);
  if (!completed) draw_gear_button();
  draw_footer(true);
  if (completed) draw_completion_overlay();
  if (app::flow::modal == 1 && !completed) draw_play_menu();
}

void draw_layout_error() {
  configure_labels(label_target_live);
  set_clear_color(0.055f, 0.075f, 0.1f, 1.0f);
  // Falls back to the 540 by 1200 reference size when the window size is not finite or not above
  // 0.
  const float w = usable_size(layout::logical_width, 540.0f);
  const float h = usable_size(layout::logical_height, 1200.0f);
  const float pw = std::min(w - 24.0f, 580.0f);
  // u is the text unit: the panel is at most 38u wide and always 20u tall. For a 540 by 1200
  // window, pw is 516, u is about 13.6 and the font size is 24. When u is below 1, nothing past
  // the clear colour is drawn.
  const float u = std::min({pw / 38.0f, 18.0f, (h - 24.0f) / 20.0f});
  if (u < 1.0f) return;

  ensure_layout_error_font(std::max(truncate_to_i32(u * 1.8f), 4));
  const float ph = 20.0f * u;
  const float x0 = (w - pw) * 0.5f;
  const float y0 = (h - ph) * 0.5f;
  fill_rect(x0, y0, pw, ph, 0.1f, 0.14f, 0.19f, 1.0f);
  fill_rect(x0, y0, 0.25f * u, ph, 0.96f, 0.68f, 0.24f, 1.0f);

  constexpr Rgba heading = {1.0f, 0.81f, 0.43f, 1.0f};
  constexpr Rgba body = {0.95f, 0.96f, 0.98f, 1.0f};
  const float tx = x0 + u;
  const float ty = y0 + u;
  // The out-of-bounds mode shows the safe-area message, and any other abnormal mode shows the
  // display message.
  const int32_t reason =
      layout::mode == layout_mode_out_of_bounds ? app::ui::invalid_safe_area : app::ui::invalid_display;
  draw_error_text(copy_text(app::ui::waiting_window), tx, ty, heading);
  draw_error_text(copy_text(reason), tx, ty + 2 * u, body);
  draw_error_text(copy_text(app::ui::resize_restore), tx, ty + 4 * u, body);
  draw_error_text(copy_text(app::ui::resume_automatically), tx, ty + 5.6f * u, body);

  // The metric rows continue 1.8u apart below the four text lines.
  draw_metric_row(app::ui::window_label, layout::logical_width, layout::logical_height, tx, ty + 7.8f * u, u);
  draw_metric_row(app::ui::pixels_label, layout::surface_width, layout::surface_height, tx, ty + 9.6f * u, u);
  draw_metric_row(app::ui::usable_label, layout::safe::width, layout::safe::height, tx, ty + 11.4f * u, u);
  draw_metric_row(app::ui::origin_label, layout::safe::x, layout::safe::y, tx, ty + 13.2f * u, u);
}

void format_layout_error_number(float v) {
  namespace fonts = app::fonts;
  // The value is turned into a whole number with truncate_to_i32 before formatting. The characters
  // are copied as bytes and the length is stored, with no terminator written.
  const DecimalText text = decimal_text(truncate_to_i32(v));
  for (int32_t i = 0; i < text.length; ++i)
    fonts::layout_error_number.set(i, static_cast<uint8_t>(text.characters[i]));
  fonts::layout_error_number_length = text.length;
}

}  // namespace quillfen
