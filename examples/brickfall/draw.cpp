// The frame: the field and its wall of bricks, the paddle and the ball, the
// score bar, and what the phase has to say, all placed through app.view.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brickfall.hpp"
#include "literals.hpp"
#include "state_keys.hpp"
#include "state_tree.hpp"
#include "vexlor_decimal.hpp"
#include "vexlor_jit_api.h"

namespace brickfall {

namespace {

namespace bricks = app::bricks;

// Channels run 0..1; fill_rect and push_text take them as floats, and colour_byte turns them into
// bytes for sprite tints.
struct Colour {
  float red, green, blue;
};

constexpr Colour white = {1.0f, 1.0f, 1.0f};
constexpr Colour ink = {0.93f, 0.95f, 1.0f};
constexpr Colour dim_ink = {0.62f, 0.68f, 0.84f};
constexpr Colour gold = {1.0f, 0.82f, 0.36f};
constexpr Colour silver = {0.86f, 0.89f, 0.96f};
constexpr Colour shadow = {0.0f, 0.0f, 0.04f};
constexpr Colour ball_light = {0.45f, 0.8f, 1.0f};
constexpr Colour paddle_light = {0.35f, 0.6f, 1.0f};
// One colour per row; draw_brick clamps a brick's stored colour index into 0..brick_rows-1 before
// it looks one up here.
constexpr Colour row_colours[brick_rows] = {
    {0.97f, 0.36f, 0.42f}, {1.0f, 0.58f, 0.26f}, {1.0f, 0.83f, 0.3f},
    {0.46f, 0.86f, 0.46f}, {0.3f, 0.76f, 0.98f}, {0.66f, 0.52f, 1.0f},
};

Colour mix(Colour a, Colour b, float share) {
  return {a.red + (b.red - a.red) * share, a.green + (b.green - a.green) * share,
          a.blue + (b.blue - a.blue) * share};
}

// Field units to window units by the scale and origin fit_view stores in app.view. For example,
// with scale 2 and origin_x 40, field x 10 lands at window x 60.
float window_x(float x) { return app::view::origin_x + x * app::view::scale; }
float window_y(float y) { return app::view::origin_y + y * app::view::scale; }

uint32_t colour_byte(float value) { return static_cast<uint32_t>(truncate_to_i32(within(value, 0, 1) * 255.0f + 0.5f)); }

// A sprite over a rectangle of the field, tinted.
void draw_art(int32_t sprite, const Rect& r, Colour tint, float alpha) {
  // Packed as 0xRRGGBBAA, with red in the top byte and alpha in the bottom one.
  const uint32_t rgba = colour_byte(tint.red) << 24 | colour_byte(tint.green) << 16 | colour_byte(tint.blue) << 8 |
                        colour_byte(alpha);
  const float scale = app::view::scale;
  draw_sprite(sprite, static_cast<int32_t>(rgba),
              {window_x(r.x), window_y(r.y), r.width * scale, r.height * scale, 0, 0, 0, 0, 0, 0, 1, 1, 0});
}

void fill(const Rect& r, Colour c, float alpha) {
  const float scale = app::view::scale;
  fill_rect(window_x(r.x), window_y(r.y), r.width * scale, r.height * scale, c.red, c.green, c.blue, alpha);
}

void text_at(int32_t font, int32_t text, float x, float y, Colour c, float alpha) {
  push_text(font, text, window_x(x), window_y(y), c.red, c.green, c.blue, alpha);
}

float text_width(int32_t font, int32_t text) {
  const float scale = app::view::scale;
  // The measured width is in window units, so dividing by the scale puts it back in field units
  // for centring. With no font loaded, or no positive scale, the width is 0 and centred text
  // starts at x 240.
  return font > 0 && scale > 0.0f ? vexlor_jit_measure_text(font, text) / scale : 0.0f;
}

void text_centred(int32_t font, int32_t text, float y, Colour c, float alpha) {
  text_at(font, text, (field_width - text_width(font, text)) / 2, y, c, alpha);
}

// app.text.line set to the label and the number; its text handle.
int32_t numbered(std::string_view label, int32_t number) {
  // Each call rewrites the same shared line from index 0 and returns the same handle, so each
  // caller draws the result before calling it again.
  auto& line = app::text::line;
  int32_t length = 0;
  for (const char c : label) line.set(length++, static_cast<uint8_t>(c));
  const vexlor_kit::DecimalText digits = vexlor_kit::decimal_text(number);
  for (int32_t i = 0; i < digits.length; ++i) line.set(length++, static_cast<uint8_t>(digits.characters[i]));
  app::text::line_length = length;
  return state_keys::app::text::line;
}

// A slow pulse between dim and full for what waits for the player: up for
// 40 ticks, down for 40.
float pulse() {
  // The absolute value keeps tick in 0..79 even when phase_ticks is negative. For example, tick 60
  // gives rise 20 and an alpha of 0.45 + 0.55 * 0.5 = 0.725, and tick 40 gives the full 1.0.
  const int32_t tick = std::abs(checked_rem(app::phase_ticks, 80));
  const int32_t rise = tick > 40 ? 80 - tick : tick;
  return 0.45f + 0.55f * static_cast<float>(rise) / 40.0f;
}

// A soft light centred on (x, y), width by height.
void draw_light(float x, float y, float width, float height, Colour colour, float alpha) {
  draw_art(app::art::glow::sprite_ref, {x - width / 2, y - height / 2, width, height}, colour, alpha);
}

void draw_brick(int32_t brick) {
  const Rect r = brick_rect(brick);
  const int32_t sprite = app::art::brick::sprite_ref;
  const Colour colour = row_colours[std::clamp(bricks::colour.get(brick), 0, brick_rows - 1)];
  // The share of the flash left. For example, glow 7 of glow_ticks 14 gives 0.5, and the face is
  // then mixed 0.375 of the way to white.
  const float glow = within(static_cast<float>(bricks::glow.get(brick)) / glow_ticks, 0, 1);
  if (bricks::alive.get(brick) != 0) {
    // A brick that takes another hit is silver; a hit flashes it white.
    const Colour face = bricks::hits.get(brick) > 1 ? silver : colour;
    // The shadow goes first, 2 right and 3 down, so the brick is drawn over it.
    draw_art(sprite, {r.x + 2, r.y + 3, r.width, r.height}, shadow, 0.35f);
    draw_art(sprite, r, mix(face, white, 0.75f * glow), 1.0f);
    return;
  }
  // Once its glow has run out, a broken brick draws nothing at all.
  if (glow <= 0.0f) return;
  // A broken brick bursts into light, swells and fades away.
  const float grow = (1.0f - glow) * 0.4f;
  const Rect swollen = {r.x - r.width * grow / 2, r.y - r.height * grow / 2, r.width * (1 + grow),
                        r.height * (1 + grow)};
  draw_light(r.x + r.width / 2, r.y + r.height / 2, r.width * (1.2f + grow), r.width * (0.8f + grow), colour,
             glow * 0.7f);
  draw_art(sprite, swollen, mix(colour, white, 0.7f), glow * 0.9f);
}

void draw_paddle() {
  const float x = app::paddle::x;
  draw_light(x, paddle_top + paddle_height / 2, paddle_width * 1.6f, glow_size, paddle_light, 0.35f);
  draw_art(app::art::paddle::sprite_ref, {x - paddle_width / 2 + 2, paddle_top + 4, paddle_width, paddle_height}, shadow,
           0.35f);
  draw_art(app::art::paddle::sprite_ref, {x - paddle_width / 2, paddle_top, paddle_width, paddle_height}, white, 1.0f);
}

void draw_ball() {
  namespace ball = app::ball;
  draw_light(ball::x, ball::y, glow_size, glow_size, ball_light, 0.55f);
  draw_art(app::art::ball::sprite_ref, {ball::x - ball_radius, ball::y - ball_radius, 2 * ball_radius, 2 * ball_radius},
           white, 1.0f);
}

void draw_score_bar() {
  const int32_t font = app::art::small_font;
  // The bar covers everything above wall_top, with a thin rule along its lower edge.
  fill({0, 0, field_width, wall_top}, {0.02f, 0.03f, 0.08f}, 0.72f);
  fill({0, wall_top - 2, field_width, 2}, {0.38f, 0.45f, 0.95f}, 0.85f);
  // The text is centred in the bar: (56 - 18) / 2 = 19.
  const float y = (wall_top - small_text_height) / 2;
  text_at(font, numbered("SCORE ", app::score), 18, y, ink, 1.0f);
  text_centred(font, numbered("BOARD ", wrapping_add(app::board, 1)), y, dim_ink, 1.0f);
  // A ball for each life left.
  constexpr float icon = 12.0f;
  // At most five icons are shown, from right to left. Life 0 sits at x 480 - 18 - 12 = 450, and
  // each further icon sits 18 to its left.
  for (int32_t life = 0; life < app::lives && life < 5; ++life) {
    const float x = field_width - 18 - icon - static_cast<float>(life) * (icon + 6);
    draw_art(app::art::ball::sprite_ref, {x, (wall_top - icon) / 2, icon, icon}, white, 1.0f);
  }
}

// The band the messages of a finished board or game sit on.
void draw_banner(float top, float height) {
  // The whole field is dimmed first; then the band goes over it, with gold rules along its top and
  // bottom edges.
  fill({0, 0, field_width, field_height}, {0.0f, 0.0f, 0.03f}, 0.45f);
  fill({0, top, field_width, height}, {0.05f, 0.06f, 0.16f}, 0.92f);
  fill({0, top, field_width, 2}, gold, 0.9f);
  fill({0, top + height - 2, field_width, 2}, gold, 0.9f);
}

void draw_serve_message() {
  const int32_t small = app::art::small_font;
  // Until the game's first brick breaks, its name and how to play.
  if (app::score == 0 && app::board == 0) {
    text_centred(app::art::large_font, lit::title, 330, gold, 1.0f);
    text_centred(small, lit::move_hint, 390, dim_ink, 1.0f);
  }
  text_centred(small, lit::launch_hint, 520, ink, pulse());
}

void draw_end_message(int32_t title, Colour title_colour, int32_t hint) {
  const int32_t small = app::art::small_font;
  draw_banner(268, 176);
  text_centred(app::art::large_font, title, 288, title_colour, 1.0f);
  text_centred(small, numbered("SCORE ", app::score), 350, ink, 1.0f);
  text_centred(small, numbered("BEST ", app::best), 374, dim_ink, 1.0f);
  // The hint stays invisible (alpha 0) until settle_ticks have passed, which is when a tap or
  // Space starts to count.
  text_centred(small, hint, 410, ink, app::phase_ticks > settle_ticks ? pulse() : 0.0f);
}

}  // namespace

// The pieces are drawn in this order, so the score bar and the phase's message come after the
// field, the bricks and the pieces in play.
void draw_frame() {
  set_clear_color(0.03f, 0.035f, 0.08f, 1.0f);
  draw_art(app::art::background::sprite_ref, {0, 0, field_width, field_height}, white, 1.0f);
  for (int32_t brick = 0; brick < brick_count; ++brick) draw_brick(brick);
  draw_paddle();
  // The ball is drawn only while it is in play or waiting to be served; on the end screens only
  // the paddle stays.
  if (app::phase == phase_serve || app::phase == phase_play) draw_ball();
  draw_score_bar();
  switch (app::phase) {
    case phase_serve:
      draw_serve_message();
      break;
    case phase_cleared:
      draw_end_message(lit::board_cleared, gold, lit::next_hint);
      break;
    case phase_over:
      draw_end_message(lit::game_over, row_colours[0], lit::again_hint);
      break;
    default:
      break;
  }
}

}  // namespace brickfall
