// @NAME@, a game on the Vexlor engine.
//
// The host calls start() once, then for every frame tick() and render():
// tick steps the game on its state (state.tree), render draws the state
// through the frame writer. Every text, file names among them, is a literal:
// the engine knows it by the hash of its text.
#include <array>
#include <cmath>

#include "fnv.hpp"
#include "state_tree.hpp"
#include "vexlor_frame_writer.hpp"
#include "vexlor_game_seam.hpp"
#include "vexlor_host_input.hpp"
#include "vexlor_jit_api.h"

namespace {

#define GAME_TEXTS(X)                 \
  X(sprite_file, "assets/sprite.svg") \
  X(font_file, "assets/font.ttf")     \
  X(hint, "HOLD SPACE TO GO FASTER")

namespace text {
#define TEXT_ID(name, words) constexpr int32_t name = vexlor::key_of(words);
GAME_TEXTS(TEXT_ID)
#undef TEXT_ID
}  // namespace text

#define TEXT_ENTRY(name, words) vexlor_game::Literal{text::name, words},
constexpr auto game_texts = vexlor_game::literal_table(std::array{GAME_TEXTS(TEXT_ENTRY)});
#undef TEXT_ENTRY
static_assert(vexlor_game::ids_distinct(game_texts), "two texts hash to the same id");

constexpr int32_t sprite_size = 96;  // pixels and window units
constexpr float speed = 3;  // window units per tick

// Keeps the sprite inside [0, limit], turning it back at the edges.
void bounce(float& position, float& velocity, float limit) {
  if (position < 0) {
    position = 0;
    velocity = std::fabs(velocity);
  } else if (position > limit) {
    position = limit;
    velocity = -std::fabs(velocity);
  }
}

}  // namespace

namespace vexlor_game {

const std::span<const Literal> literals = game_texts;

void start() {
  vexlor_kit::request_window_size(640, 480);
  app::sprite = vexlor_jit_gfx_load_sprite(text::sprite_file, sprite_size, sprite_size);
  app::font = vexlor_jit_load_font(text::font_file, 28);
  app::ball::x = 40;
  app::ball::y = 40;
  app::ball::velocity_x = speed;
  app::ball::velocity_y = speed;
}

int32_t tick() {
  if (vexlor_kit::host_word(VEXLOR_HOST_I32_QUIT_REQUESTED) != 0) return 1;
  const float boost = vexlor_kit::key_held(VEXLOR_KEY_SPACE) ? 3 : 1;
  const float width = vexlor_kit::host_float(VEXLOR_HOST_F32_LOGICAL_WIDTH);
  const float height = vexlor_kit::host_float(VEXLOR_HOST_F32_LOGICAL_HEIGHT);
  app::ball::x += app::ball::velocity_x * boost;
  app::ball::y += app::ball::velocity_y * boost;
  bounce(app::ball::x, app::ball::velocity_x, width - sprite_size);
  bounce(app::ball::y, app::ball::velocity_y, height - sprite_size);
  app::ball::angle = std::fmod(app::ball::angle + 2 * boost, 360.0f);
  return 0;
}

int32_t render() {
  const float height = vexlor_kit::host_float(VEXLOR_HOST_F32_LOGICAL_HEIGHT);
  vexlor_kit::frame_begin();
  vexlor_kit::set_clear_color(0.11f, 0.13f, 0.20f, 1);
  vexlor_kit::draw_image(app::sprite, app::ball::angle, 255, app::ball::x, app::ball::y, sprite_size, sprite_size);
  vexlor_kit::push_text(app::font, text::hint, 24, height - 48, 0.95f, 0.92f, 0.80f, 1);
  return vexlor_kit::frame_end(0);
}

// Nothing is prepared once from the code: a rebuilt game runs on as it is.
uint32_t reprepare_after_code_swap() { return 0; }

}  // namespace vexlor_game
