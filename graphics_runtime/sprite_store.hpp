// Sprites: images decoded from PNG or rasterised from SVG at the size they
// are requested at, kept on atlas pages. A page is one texture (2048 x 2048
// unless the host sets another size) filled by shelf packing, each sprite
// with a transparent border of atlas_padding pixels so that filtering never
// reaches a neighbour. The atlas policy set just before a load picks the
// page group (its group id; the default group otherwise); a sprite larger
// than a page gets a texture of its own. Every sprite keeps a copy of its
// pixels, so pages are rebuilt whenever the renderer is replaced or sprites
// are moved between pages, and a changed file is reloaded in place.
//
// The store also counts which sprites are drawn in the same frame: for each
// pair of sprites, the number of frames that drew both (the evidence for
// arranging pages by use).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_decode.hpp"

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

// The page group a sprite is placed in: the group id of a present policy,
// the default group otherwise. A group's new pages are page_width x
// page_height when both are set (0 for the page size of the store), from
// 128 pixels up to the page size, and the sprite fits; otherwise of the
// store's page size.
struct SpriteAtlasPolicy {
  bool present;
  uint64_t group_id;
  int page_width;
  int page_height;
};

// The policy an exported call passes: the group id decides the page group,
// the two parameters the size of its pages (group_param_a the width,
// group_param_b the height); the count and value are not used.
inline SpriteAtlasPolicy sprite_atlas_policy(uint8_t present, uint64_t group_id, uint32_t page_width,
                                             uint32_t page_height) {
  const auto side = [](uint32_t pixels) { return pixels <= 16384 ? static_cast<int>(pixels) : 0; };
  return present != 0 ? SpriteAtlasPolicy{true, group_id, side(page_width), side(page_height)}
                      : SpriteAtlasPolicy{false, 0, 0, 0};
}

// A sprite read and decoded, not yet in the store.
struct DecodedSprite {
  std::string path;  // as requested
  std::string file;  // canonical path of the file it was read from
  FileStamp stamp;
  int width;  // the requested size
  int height;
  SurfacePointer pixels;  // ARGB8888 with the padding border
  std::string error;      // why pixels is null
};

// What changes the atlas: the snapshot token moves with every change of
// arrangement, residency or pair weights.
struct AtlasGenerations {
  uint64_t snapshot_token;       // never 0
  uint32_t renderer_generation;  // renderers the pages were made for
  uint64_t asset_generation;     // sprites loaded, released or reloaded
};

// A sprite's new place: the top-left of its allocation on a page.
struct SpriteMove {
  int32_t handle;
  uint32_t page_index;
  int x;
  int y;
};

// Loading in two steps, so that the slow part can run on any thread: the
// decode step reads and decodes without touching the store (no lock), the
// insert step places the result under the runtime lock.

// What is wrong with a sprite request (a missing path or a size outside 1
// to 8192 pixels a side); empty when nothing is.
std::string sprite_request_problem(const char* path, int32_t width, int32_t height);
// The same check, saying the problem on standard error.
bool sprite_request_acceptable(const char* path, int32_t width, int32_t height);
// Reads and decodes a sprite file (relative paths under the asset root) at
// width x height, for arguments sprite_request_acceptable accepted. Null
// pixels and the reason in error when it cannot.
DecodedSprite decode_sprite(const char* path, int32_t width, int32_t height);
// Says a failed decode's reason on standard error.
void report_sprite_failure(const DecodedSprite& sprite);

// Every function below expects the runtime lock.

// Places a decoded sprite on a page of its group; returns its handle.
int32_t insert_sprite(DecodedSprite sprite, SpriteAtlasPolicy policy);
void release_sprite(int32_t handle);

// The renderer page textures are made for; null drops every texture (the
// renderer is about to go away). Textures are made again on first draw.
void sprites_set_renderer(SDL_Renderer* renderer);
// The sprite's image for drawing in the current frame, counting the sprite
// as drawn in it. False for an unknown handle or a page without texture.
bool sprite_for_draw(int32_t handle, SpriteImage* out);
// The pages (textures) the sprites drawn so far in this frame came from.
uint32_t sprite_pages_touched_this_frame();
// Ends the frame: every pair of sprites drawn in it gains one frame.
void sprites_end_frame();
// Ends a frame that was not drawn because it was the last one again: the
// sprites the last frame drew count as drawn together once more.
void sprites_repeat_last_frame();

// Bytes of the page textures made now (4 a pixel).
uint64_t sprite_texture_bytes();
// The side of a shared page made from now on.
uint32_t sprite_page_size();
uint32_t sprite_page_count();
std::vector<SpritePlacement> sprite_placements();
std::vector<AtlasPageInfo> sprite_pages();
std::vector<SpritePairWeight> sprite_pair_weights();
AtlasGenerations sprite_atlas_generations();
// FNV-1a 64 of the canonical path of the sprite's file; 0 for an unknown handle.
uint64_t sprite_path_hash(int32_t handle);

// Every sprite as it was requested, for the runtime's resource record, and
// the handle the next load gets.
struct SpriteRecord {
  int32_t handle;
  std::string path;  // as requested
  int32_t width;
  int32_t height;
  uint64_t group_id;  // its page group, 0 for the default group
};

struct SpriteTable {
  int32_t next_handle;
  std::vector<SpriteRecord> sprites;  // by handle
};

SpriteTable sprite_table();

// One sprite as it is held now: its request and its page.
struct SpriteDescription {
  std::string path;  // as requested
  int32_t width;
  int32_t height;
  AtlasPageInfo page;
};

// False for an unknown handle.
bool describe_sprite(int32_t handle, SpriteDescription* out);

struct RestoredSprite {
  int32_t handle;
  DecodedSprite decoded;
  uint64_t group_id;
};

// Releases every sprite, then places these (in the order given) under their
// own handles; the next load gets next_handle or the first free one after.
// A group's pages are made at the store's page size: the record keeps each
// sprite's group, not the page size its policy asked for.
void replace_sprites(std::vector<RestoredSprite> sprites, int32_t next_handle);

// Moves sprites to new places on pages of their group, for moves that were
// checked to leave no two allocations overlapping. Page textures that exist
// are rebuilt with the sprites at their new places from the sprites' own
// pixels; when one cannot be made nothing moves (false).
bool move_sprites(const std::vector<SpriteMove>& moves);

}  // namespace vexlor_graphics
