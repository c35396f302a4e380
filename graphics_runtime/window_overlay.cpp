/*
 * Shows one line of text in a padded, bordered panel centred near the top of the window.
 * overlay_set_look opens the font and sets the colours, overlay_say sets the text and an optional
 * expiry, and overlay_draw paints it each frame in pixels scaled from logical units. All of this
 * works on a single shared Overlay whose generation counter moves whenever what would be drawn
 * changes. The text's texture is cached and made again only when the text, pixel size or renderer
 * differs.
 */
#include "window_overlay.hpp"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "asset_root.hpp"

namespace vexlor_graphics {

namespace {

constexpr float margin_units = 12.0f;  // from the window's top edge
constexpr float padding_units = 10.0f;
constexpr float edge_units = 2.0f;

struct Overlay {
  OverlayLook look{};
  TTF_Font* font = nullptr;
  int font_pixels = 0;  // the size the font is set to now
  std::string text;
  uint64_t expires_ms = 0;  // 0: shown until replaced
  uint64_t generation = 1;
  SDL_Texture* texture = nullptr;  // the text, for the renderer it was made on
  SDL_Renderer* texture_renderer = nullptr;
  // Together with texture_renderer and texture_pixels, this is the key that decides whether the
  // cached texture can be reused.
  std::string texture_text;
  int texture_pixels = 0;
};

// Never destroyed, like the display: its font and texture stay valid until
// the process ends.
Overlay& overlay() {
  static Overlay& the_overlay = *new Overlay;
  return the_overlay;
}

SDL_Color colour_of(uint32_t argb) {
  // Splits a packed ARGB value into its channels: 0x80FF0000 gives red 255, green 0, blue 0, alpha
  // 128.
  return SDL_Color{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                   static_cast<Uint8>(argb >> 24)};
}

void set_draw_colour(SDL_Renderer* renderer, uint32_t argb) {
  const SDL_Color c = colour_of(argb);
  SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
}

void drop_texture(Overlay& o) {
  if (o.texture != nullptr) SDL_DestroyTexture(o.texture);
  o.texture = nullptr;
  o.texture_renderer = nullptr;
  o.texture_text.clear();
}

// The text's picture at this many pixels a line, made again only when the
// text, the size or the renderer changed.
SDL_Texture* text_texture(Overlay& o, SDL_Renderer* renderer, int pixels) {
  if (o.texture != nullptr && o.texture_renderer == renderer && o.texture_text == o.text && o.texture_pixels == pixels)
    return o.texture;
  drop_texture(o);
  // The font is resized only when the size differs; if resizing fails, font_pixels keeps the old
  // size and rendering goes ahead at that size.
  if (o.font_pixels != pixels && TTF_SetFontSize(o.font, pixels) == 0) o.font_pixels = pixels;
  SDL_Surface* picture = TTF_RenderUTF8_Blended(o.font, o.text.c_str(), colour_of(o.look.ink));
  if (picture == nullptr) return nullptr;
  o.texture = SDL_CreateTextureFromSurface(renderer, picture);
  SDL_FreeSurface(picture);
  o.texture_renderer = renderer;
  o.texture_text = o.text;
  o.texture_pixels = pixels;
  return o.texture;
}

}  // namespace

bool overlay_set_look(const OverlayLook& look) {
  if (look.size < 1 || look.size > 256) return false;
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return false;
  // The new font is opened before the old one is closed, so a failed call leaves the previous look
  // in place.
  TTF_Font* font = TTF_OpenFont(resolve_asset_path(look.font).c_str(), look.size);
  if (font == nullptr) return false;
  Overlay& o = overlay();
  if (o.font != nullptr) TTF_CloseFont(o.font);
  drop_texture(o);
  o.font = font;
  o.font_pixels = look.size;
  o.look = look;
  o.generation += 1;
  return true;
}

bool overlay_say(const std::string& text, int32_t milliseconds) {
  Overlay& o = overlay();
  o.text = text;
  // An expiry is set only for a positive duration and non-empty text; otherwise 0 keeps the text
  // until it is replaced.
  o.expires_ms = milliseconds > 0 && !text.empty() ? SDL_GetTicks64() + static_cast<uint64_t>(milliseconds) : 0;
  o.generation += 1;
  // The text is stored even when no font is set; the false result only reports that it cannot be
  // shown yet.
  return o.font != nullptr || text.empty();
}

uint64_t overlay_generation() {
  Overlay& o = overlay();
  // Expiry is checked lazily, here, rather than by a timer: the first call after the deadline
  // clears the text and moves the generation.
  if (o.expires_ms != 0 && SDL_GetTicks64() >= o.expires_ms) {
    o.text.clear();
    o.expires_ms = 0;
    o.generation += 1;
  }
  return o.generation;
}

void overlay_draw(SDL_Renderer* renderer, int width, int height, float scale) {
  overlay_generation();
  Overlay& o = overlay();
  // Written as !(scale > 0) so that a NaN scale is rejected too.
  if (o.font == nullptr || o.text.empty() || !(scale > 0.0f)) return;
  const auto pixels = [scale](float units) { return static_cast<int>(std::lround(units * scale)); };
  SDL_Texture* text = text_texture(o, renderer, std::max(1, pixels(static_cast<float>(o.look.size))));
  if (text == nullptr) return;
  int text_width = 0;
  int text_height = 0;
  SDL_QueryTexture(text, nullptr, nullptr, &text_width, &text_height);
  const int padding = pixels(padding_units);
  const int edge = std::max(1, pixels(edge_units));
  // At scale 1.5 the padding is 15 and the edge 3, so text 200 wide makes a panel 236 wide, capped
  // at the window width.
  const int panel_width = std::min(width, text_width + 2 * (padding + edge));
  const int panel_height = text_height + padding + 2 * edge;
  // The panel sits margin pixels down, moved up as far as the top when the window is too short to
  // fit it.
  const SDL_Rect panel{(width - panel_width) / 2, std::min(pixels(margin_units), std::max(0, height - panel_height)),
                       panel_width, panel_height};
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  set_draw_colour(renderer, o.look.edge);
  // The whole panel is filled with the edge colour, then its inside with the panel colour, which
  // leaves a border edge pixels wide.
  SDL_RenderFillRect(renderer, &panel);
  const SDL_Rect inside{panel.x + edge, panel.y + edge, panel.w - 2 * edge, panel.h - 2 * edge};
  set_draw_colour(renderer, o.look.panel);
  SDL_RenderFillRect(renderer, &inside);
  // A text wider than the window shows its middle.
  const int shown_width = std::min(text_width, inside.w);
  // Crops the text around its centre: text 500 wide in an inside 300 wide starts the source at x
  // 100.
  const SDL_Rect source{(text_width - shown_width) / 2, 0, shown_width, text_height};
  const SDL_Rect place{inside.x + (inside.w - shown_width) / 2, inside.y + (inside.h - text_height) / 2, shown_width,
                       text_height};
  SDL_RenderCopy(renderer, text, &source, &place);
}

// Frees only the texture, keeping the font and text; the next draw makes it again on whatever
// renderer it is given.
void overlay_drop_textures() { drop_texture(overlay()); }

}  // namespace vexlor_graphics
