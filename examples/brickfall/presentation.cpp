// The window, the art and the sounds: the field fitted into whatever window
// the host reports, the sprites and fonts loaded at the size they are drawn,
// the sounds loaded once and played where the ball is.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brickfall.hpp"
#include "literals.hpp"
#include "state_keys.hpp"
#include "state_tree.hpp"
#include "vexlor_jit_api.h"

namespace brickfall {

namespace {

namespace art_keys = state_keys::app::art;

struct SpriteArt {
  int32_t record;
  int32_t path;
  float width;  // field units
  float height;
};

constexpr SpriteArt sprite_art[] = {
    {art_keys::background::key, lit::art_background, field_width, field_height},
    {art_keys::ball::key, lit::art_ball, 2 * ball_radius, 2 * ball_radius},
    {art_keys::brick::key, lit::art_brick, brick_width, brick_height},
    {art_keys::glow::key, lit::art_glow, glow_size, glow_size},
    {art_keys::paddle::key, lit::art_paddle, paddle_width, paddle_height},
};

struct SoundFile {
  int32_t path;
  float volume;
};

constexpr SoundFile sound_files[sound_count] = {
    {lit::sound_paddle, 0.45f}, {lit::sound_brick, 0.4f}, {lit::sound_wall, 0.25f},
    {lit::sound_lose, 0.5f},    {lit::sound_clear, 0.5f},
};

constexpr int32_t sample_rate = 48000;
constexpr int32_t stereo = 2;
constexpr int32_t frames_per_buffer = 512;

int32_t whole_size(float size) { return std::max(truncate_to_i32(size + 0.5f), 1); }

// A font of the given line height in field units at the view's scale; the
// one it replaces is released once the new one has loaded.
void load_font(int32_t& font, float line_height) {
  const int32_t loaded = vexlor_jit_load_font(lit::font, whole_size(line_height * app::view::scale));
  if (loaded <= 0) return;
  if (font > 0) vexlor_jit_gfx_release_font(font);
  font = loaded;
}

void load_sounds() {
  for (int32_t sound = 0; sound < sound_count; ++sound) {
    const int32_t previous = app::audio::sounds.get(sound);
    if (previous != 0) vexlor_jit_audio_release(previous);
    app::audio::sounds.set(sound, vexlor_jit_audio_load_wav(sound_files[sound].path));
  }
}

}  // namespace

void start_presentation() {
  request_window_size(static_cast<int32_t>(field_width), static_cast<int32_t>(field_height));
  vexlor_jit_audio_init(sample_rate, stereo, frames_per_buffer);
  load_sounds();
}

void fit_view() {
  const float width = host_float(VEXLOR_HOST_F32_LOGICAL_WIDTH);
  const float height = host_float(VEXLOR_HOST_F32_LOGICAL_HEIGHT);
  const float scale = std::min(width / field_width, height / field_height);
  // Until the host reports a usable window, the field as it is.
  if (!(scale > 0.0f && std::isfinite(scale))) {
    app::view::scale = 1.0f;
    app::view::origin_x = 0.0f;
    app::view::origin_y = 0.0f;
    return;
  }
  app::view::scale = scale;
  app::view::origin_x = (width - field_width * scale) / 2;
  app::view::origin_y = (height - field_height * scale) / 2;
}

void fit_art() {
  const float raster = host_float(VEXLOR_HOST_F32_RASTER_SCALE);
  const float pixels = app::view::scale * (raster > 0.0f ? raster : 1.0f);
  if (pixels == app::art::pixel_scale) return;
  for (const SpriteArt& art : sprite_art) {
    vexlor_jit_sprite_load_from(art.record, -1, 0, art.path, whole_size(art.width * pixels),
                                whole_size(art.height * pixels));
  }
  load_font(app::art::small_font, small_text_height);
  load_font(app::art::large_font, large_text_height);
  app::art::pixel_scale = pixels;
}

uint32_t load_art_again() {
  app::art::pixel_scale = 0.0f;
  fit_art();
  load_sounds();
  return 0;
}

void play_sound(Sound sound, float x) {
  const float pan = within((x / field_width - 0.5f) * 1.2f, -1.0f, 1.0f);
  vexlor_jit_audio_play(app::audio::sounds.get(sound), 0, sound_files[sound].volume, pan);
}

}  // namespace brickfall
