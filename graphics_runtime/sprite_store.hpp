// Sprites: images decoded from PNG or rasterised from SVG at the size they
// are requested at, kept on atlas pages. A page is one texture (2048 x 2048
// unless the host sets another size) filled by shelf packing, each sprite
// with a transparent border of atlas_padding pixels so that filtering never
// reaches a neighbour. The atlas policy set just before a load picks the
// page group (its group id; the default group otherwise); a sprite larger
// than a page gets a texture of its own. Every sprite keeps a copy of its
// pixels, so pages are rebuilt whenever the renderer is replaced and a
// changed file is reloaded in place.
//
// The store also counts which sprites are drawn in the same frame: for each
// pair of sprites, the number of frames that drew both (the evidence for
// arranging pages by use).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace vexlor_graphics {

inline constexpr int default_atlas_page_size = 2048;
inline constexpr int atlas_padding = 2;

// Where a sprite's pixels are: its texture and its area in it.
struct SpriteImage {
  SDL_Texture* texture;
  SDL_Rect area;
};

// Where a sprite sits, as the native atlas sees it.
struct SpritePlacement {
  int32_t handle;
  uint32_t page_index;
  uint64_t group_id;  // 0 for the default group
  int x;              // top-left of the allocation (content at x + padding)
  int y;
  int allocation_width;
  int allocation_height;
  int padding;
  int width;  // the sprite's pixels
  int height;
};

struct AtlasPageInfo {
  uint32_t page_index;
  uint64_t group_id;
  int width;
  int height;
  bool single;  // holds one sprite larger than a page
  int sprite_count;
};

struct SpritePairWeight {
  int32_t first;  // the smaller handle
  int32_t second;
  uint64_t weight;  // frames that drew both
};

// Every function below expects the runtime lock.

// The renderer page textures are made for; null drops every texture (the
// renderer is about to go away). Textures are made again on first draw.
void sprites_set_renderer(SDL_Renderer* renderer);
// The sprite's image for drawing in the current frame, counting the sprite
// as drawn in it. False for an unknown handle or a page without texture.
bool sprite_for_draw(int32_t handle, SpriteImage* out);
// Ends the frame: every pair of sprites drawn in it gains one frame.
void sprites_end_frame();

uint32_t sprite_page_count();
std::vector<SpritePlacement> sprite_placements();
std::vector<AtlasPageInfo> sprite_pages();
std::vector<SpritePairWeight> sprite_pair_weights();

}  // namespace vexlor_graphics
