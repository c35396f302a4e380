/*
 * Keeps every loaded sprite's padded pixels in a process-wide store and places them on
 * shelf-packed atlas pages grouped by the policy set before each load. A sprite larger than the
 * store's page size gets a page of its own. Page textures are made lazily when a sprite is first
 * drawn, and rebuilt from the kept pixels when sprites move between places or the renderer
 * changes. Handles map to sprites, and each sprite records its page index and allocation corner.
 * Drawing also collects which sprites share a frame, and the end of each frame turns that into
 * pair weights. The exported C entry points take the runtime lock around the store, except the
 * decode-ahead pair, which never touches it.
 */
#include "sprite_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "asset_root.hpp"
#include "atlas_packer.hpp"
#include "decoded_images.hpp"
#include "exports.hpp"
#include "image_decode.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"

namespace vexlor_graphics {

namespace {

// A sprite side in a request is between 1 and this; the decoded surface adds 2 * atlas_padding to
// each side.
constexpr int max_sprite_side = 8192;
// Bounds for set_page_size. new_page_size also uses the lower one for a policy's page sides.
constexpr int min_page_size = 128;
constexpr int max_page_size = 16384;
// Pair counting looks at the first sprites drawn in a frame and keeps a
// bounded table, so its cost per frame and its memory stay small.
constexpr size_t max_paired_sprites_per_frame = 128;
// At most 128 sprites per frame gives 128 * 127 / 2 = 8128 new pairs a frame. New pairs stop
// entering the table once it holds this many, but pairs already in it keep counting.
constexpr size_t max_pair_entries = 32768;

// One page of the atlas: a packer for its area and a texture that stays null until first needed. A
// page emptied by releases stays in the vector so place can reuse it for any group.
struct AtlasPage {
  uint64_t group_id;
  int width;
  int height;
  // Holds one oversized sprite and is never offered to other sprites.
  bool single;
  ShelfPacker packer;
  SDL_Texture* texture;
  // Residents on the page; 0 marks the page free for reuse by place.
  int sprite_count;
  // Compared with SpriteStore::frame so each page is counted once per frame in
  // pages_touched_this_frame.
  uint64_t touched_in_frame;
};

struct Sprite {
  std::string path;  // as requested
  std::string file;  // the file it was read from
  FileStamp stamp;
  int width;  // pixels: the requested size
  int height;
  SurfacePointer pixels;  // ARGB8888 with the padding border
  // Index into SpriteStore::pages.
  uint32_t page;
  int x;  // top-left of the allocation on the page
  int y;
  // Compared with SpriteStore::frame so each sprite is added to drawn_this_frame at most once per
  // frame.
  uint64_t drawn_in_frame;
  bool reloaded;  // reloaded by a change notice since the last poll
};

// All the store's state, reached through store() by every function below.
struct SpriteStore {
  SDL_Renderer* renderer = nullptr;
  int page_size = default_atlas_page_size;
  // Consumed by the next load, whether that load succeeds or not, then reset to the default group.
  SpriteAtlasPolicy next_policy{};
  std::vector<AtlasPage> pages;
  // References into an unordered_map stay valid when other entries are inserted, which is what
  // lets cached_sprite outlive later loads.
  std::unordered_map<int32_t, Sprite> sprites;
  int32_t next_handle = 1;
  int32_t cached_handle = 0;  // the last handle looked up for drawing
  Sprite* cached_sprite = nullptr;
  // Starts at 1 because value-initialised sprites and pages hold 0 in drawn_in_frame and
  // touched_in_frame, so a fresh entry never looks already counted.
  uint64_t frame = 1;
  std::vector<int32_t> drawn_this_frame;
  std::vector<int32_t> drawn_last_frame;
  uint32_t pages_touched_this_frame = 0;
  std::unordered_map<uint64_t, uint64_t> pair_weights;
  // The snapshot token starts at 1 and only increases.
  AtlasGenerations generations{1, 0, 0};
};

// Never destroyed, like the display: its textures and surfaces stay valid
// until the process ends.
SpriteStore& store() {
  static SpriteStore& the_store = *new SpriteStore;
  return the_store;
}

// Every failure message in this file goes to standard error with the same prefix.
void say_sprite_failure(const std::string& error) { std::fprintf(stderr, "vexlor graphics: %s\n", error.c_str()); }

// ---- pages ------------------------------------------------------------------

SDL_Rect allocation_of(const Sprite& sprite) {
  // The allocation includes the border: a 64 x 64 sprite at (10, 20) occupies 68 x 68 starting at
  // (10, 20), and its content begins at (12, 22).
  return SDL_Rect{sprite.x, sprite.y, sprite.width + 2 * atlas_padding, sprite.height + 2 * atlas_padding};
}

void upload(SDL_Texture* texture, const Sprite& sprite) {
  const SDL_Rect area = allocation_of(sprite);
  // Writes the whole allocation, so the transparent border is copied along with the content.
  SDL_UpdateTexture(texture, &area, sprite.pixels->pixels, sprite.pixels->pitch);
}

void drop_texture(AtlasPage& page) {
  if (page.texture != nullptr) SDL_DestroyTexture(page.texture);
  page.texture = nullptr;
}

// A texture for the page holding the sprites now on it; null with a message
// on standard error when the renderer cannot make one.
SDL_Texture* filled_page_texture(const SpriteStore& s, uint32_t page_index) {
  const AtlasPage& page = s.pages[page_index];
  SDL_Texture* texture =
      SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, page.width, page.height);
  if (texture == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot make a %d x %d atlas page: %s\n", page.width, page.height,
                 SDL_GetError());
    return nullptr;
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  // Scans every sprite in the store, because pages do not keep lists of their residents.
  for (const auto& [handle, sprite] : s.sprites) {
    if (sprite.page == page_index) upload(texture, sprite);
  }
  return texture;
}

// Makes the page's texture on first use.
bool ensure_texture(SpriteStore& s, uint32_t page_index) {
  AtlasPage& page = s.pages[page_index];
  // With no renderer no texture can be made, so the result is false and drawing fails.
  if (page.texture == nullptr && s.renderer != nullptr) page.texture = filled_page_texture(s, page_index);
  return page.texture != nullptr;
}

void configure_page(AtlasPage& page, uint64_t group_id, int width, int height, bool single) {
  // A texture of the same size is kept for reuse; one of another size cannot hold the new page.
  if (page.width != width || page.height != height) drop_texture(page);
  page.group_id = group_id;
  page.width = width;
  page.height = height;
  page.single = single;
  page.packer = make_shelf_packer(width, height);
  page.sprite_count = 0;
}

// The size of a new page of the policy's group for an allocation of the
// given size: the policy's when it is set, within the store's page size and
// large enough; the store's page size otherwise.
SDL_Point new_page_size(const SpriteStore& s, const SpriteAtlasPolicy& policy, int width, int height) {
  // A policy side is usable only from 128 up to the current store page size. With store size 2048,
  // a policy of 512 x 256 gives 512 x 256 pages for a 68 x 68 allocation, but a 600-pixel-wide
  // allocation falls back to 2048 x 2048.
  const auto usable = [&s](int side) { return side >= min_page_size && side <= s.page_size; };
  if (policy.present && usable(policy.page_width) && usable(policy.page_height) && width <= policy.page_width &&
      height <= policy.page_height)
    return SDL_Point{policy.page_width, policy.page_height};
  return SDL_Point{s.page_size, s.page_size};
}

// Shelf packing never takes back the space of a released sprite while its
// page holds others, so a page whose sprites are replaced one by one (a
// game loading its art again for every level) runs out of room. Packs the
// page's sprites afresh, tallest first, and moves them there when they and
// an allocation of width x height all fit; false when they would not.
bool compact_page_for(SpriteStore& s, uint32_t page_index, int width, int height) {
  const AtlasPage& page = s.pages[page_index];
  std::vector<std::pair<int32_t, SDL_Rect>> residents;
  for (const auto& [handle, sprite] : s.sprites)
    if (sprite.page == page_index) residents.emplace_back(handle, allocation_of(sprite));
  // Tallest first suits shelf packing; equal heights are ordered by handle so the result does not
  // depend on the map's iteration order.
  std::sort(residents.begin(), residents.end(), [](const auto& a, const auto& b) {
    return a.second.h != b.second.h ? a.second.h > b.second.h : a.first < b.first;
  });
  ShelfPacker packer = make_shelf_packer(page.width, page.height);
  std::vector<SpriteMove> moves;
  for (const auto& [handle, area] : residents) {
    const auto position = pack_rectangle(packer, area.w, area.h);
    // Nothing has been changed yet, so returning here leaves the page exactly as it was.
    if (!position) return false;
    moves.push_back(SpriteMove{handle, page_index, position->x, position->y});
  }
  // The trial packer confirms the new allocation fits after the residents. Only then does
  // move_sprites carry out the moves, and it rebuilds the page's real packer, which place then
  // packs into.
  return pack_rectangle(packer, width, height) && move_sprites(moves);
}

// A place for an allocation of the given size in the policy's group: on a
// page of the group (compacted when that makes room), else on an empty
// page, else on a new one.
uint32_t place(SpriteStore& s, const SpriteAtlasPolicy& policy, int width, int height, PackedPosition* at) {
  const uint64_t group_id = policy.present ? policy.group_id : 0;
  // Compares the padded size, so a 2047-pixel sprite (2051 padded) on 2048 pages already goes to a
  // page of its own.
  const bool single = width > s.page_size || height > s.page_size;
  const auto group_page = [&](const AtlasPage& page) {
    return !page.single && page.group_id == group_id && page.sprite_count > 0;
  };
  // Pass 0 tries each non-empty group page as it is. Pass 1 compacts each in turn before trying,
  // so pages are compacted only after no page had room. Oversized sprites skip both passes.
  for (int pass = 0; pass < 2 && !single; ++pass) {
    for (uint32_t i = 0; i < s.pages.size(); ++i) {
      if (!group_page(s.pages[i]) || (pass == 1 && !compact_page_for(s, i, width, height))) continue;
      if (const auto position = pack_rectangle(s.pages[i].packer, width, height)) {
        *at = *position;
        return i;
      }
    }
  }
  uint32_t index = 0;
  while (index < s.pages.size() && s.pages[index].sprite_count != 0) ++index;
  if (index == s.pages.size()) s.pages.push_back(AtlasPage{});
  AtlasPage& page = s.pages[index];
  // An oversized sprite's page is exactly its padded size.
  const SDL_Point size = single ? SDL_Point{width, height} : new_page_size(s, policy, width, height);
  configure_page(page, group_id, size.x, size.y, single);
  *at = *pack_rectangle(page.packer, width, height);
  return index;
}

int32_t issue_handle(SpriteStore& s) {
  while (s.sprites.count(s.next_handle) != 0) s.next_handle = s.next_handle < INT32_MAX ? s.next_handle + 1 : 1;
  const int32_t handle = s.next_handle;
  s.next_handle = handle < INT32_MAX ? handle + 1 : 1;
  return handle;
}

Sprite* find_sprite(SpriteStore& s, int32_t handle) {
  // Drawing usually looks up the same handle many times in a row, so the last hit is kept.
  // release_from clears it, since the entry it points at may be gone.
  if (handle == s.cached_handle && s.cached_sprite != nullptr) return s.cached_sprite;
  const auto found = s.sprites.find(handle);
  if (found == s.sprites.end()) return nullptr;
  s.cached_handle = handle;
  s.cached_sprite = &found->second;
  return s.cached_sprite;
}

uint64_t pair_key(int32_t a, int32_t b) {
  // The smaller handle goes in the upper 32 bits so both orders give one key: handles 7 and 3 give
  // (3 << 32) | 7.
  const auto [first, second] = std::minmax(a, b);
  return static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32 | static_cast<uint32_t>(second);
}

void forget_pairs_of(SpriteStore& s, int32_t handle) {
  // Checks both halves of each key, so every pair that includes the handle is dropped.
  std::erase_if(s.pair_weights, [handle](const auto& entry) {
    return static_cast<int32_t>(entry.first >> 32) == handle || static_cast<int32_t>(entry.first) == handle;
  });
}

// Every change of arrangement, residency or pair weights gives a new token.
void atlas_changed(SpriteStore& s) { s.generations.snapshot_token += 1; }

// ---- loading, releasing and reloading ----------------------------------------

void place_sprite(SpriteStore& s, int32_t handle, DecodedSprite decoded, SpriteAtlasPolicy policy) {
  Sprite sprite{};
  sprite.path = std::move(decoded.path);
  sprite.file = std::move(decoded.file);
  sprite.stamp = decoded.stamp;
  sprite.width = decoded.width;
  sprite.height = decoded.height;
  sprite.pixels = std::move(decoded.pixels);
  PackedPosition at{};
  // Passes the surface size, which already includes the border, so place works with whole
  // allocations.
  sprite.page = place(s, policy, sprite.pixels->w, sprite.pixels->h, &at);
  sprite.x = at.x;
  sprite.y = at.y;
  AtlasPage& page = s.pages[sprite.page];
  page.sprite_count += 1;
  // A page without a texture gets this sprite when its texture is first made; one with a texture
  // needs the pixels written now.
  if (page.texture != nullptr) upload(page.texture, sprite);
  s.sprites.emplace(handle, std::move(sprite));
  s.generations.asset_generation += 1;
  atlas_changed(s);
}

void release_from(SpriteStore& s, int32_t handle) {
  const auto found = s.sprites.find(handle);
  if (found == s.sprites.end()) return;
  AtlasPage& page = s.pages[found->second.page];
  page.sprite_count -= 1;
  if (page.sprite_count == 0) {
    // An empty page's packer is reset so the page can take new sprites from an empty state.
    reset_shelf_packer(page.packer);
    // An oversized page's size suits no other sprite, so its texture is freed. A shared page keeps
    // its texture for reuse.
    if (page.single) drop_texture(page);
  }
  s.sprites.erase(found);
  s.cached_handle = 0;
  s.cached_sprite = nullptr;
  forget_pairs_of(s, handle);
  s.generations.asset_generation += 1;
  atlas_changed(s);
}

int32_t store_sprite_from_file(const char* path, int32_t width, int32_t height) {
  // The policy is taken before the request is checked, so a rejected or failed load still uses it
  // up.
  const SpriteAtlasPolicy policy = std::exchange(store().next_policy, SpriteAtlasPolicy{});
  if (!sprite_request_acceptable(path, width, height)) return 0;
  DecodedSprite decoded = decode_sprite(path, width, height);
  if (decoded.pixels == nullptr) {
    report_sprite_failure(decoded);
    return 0;
  }
  return insert_sprite(std::move(decoded), policy);
}

// Decodes the sprite's file again into its allocation; the old pixels stay
// when the new file cannot be decoded.
bool reload(SpriteStore& s, Sprite& sprite, FileStamp* stamp) {
  std::string error;
  // Decodes at the sprite's recorded size, so the new surface fits the existing allocation and
  // nothing on the page has to move; that is why the snapshot token is left alone.
  SurfacePointer pixels = load_image_kept(sprite.file, sprite.width, sprite.height, atlas_padding, stamp, &error);
  if (pixels == nullptr) {
    say_sprite_failure(error);
    return false;
  }
  sprite.pixels = std::move(pixels);
  const AtlasPage& page = s.pages[sprite.page];
  if (page.texture != nullptr) upload(page.texture, sprite);
  s.generations.asset_generation += 1;
  return true;
}

int32_t poll_reload(int32_t handle) {
  SpriteStore& s = store();
  Sprite* sprite = find_sprite(s, handle);
  if (sprite == nullptr) return 0;
  // A reload made by a change notice is reported once here and the flag is cleared.
  if (std::exchange(sprite->reloaded, false)) return 1;
  FileStamp now{};
  // Also 0 when the file cannot be examined.
  if (!stat_file(sprite->file, &now) || now == sprite->stamp) return 0;
  // The stamp moves on even when the new file is unreadable, so a broken
  // file is reported once and tried again only when it changes again.
  const bool reloaded = reload(s, *sprite, &now);
  sprite->stamp = now;
  return reloaded ? 1 : 0;
}

int32_t reload_changed_file(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  SpriteStore& s = store();
  // Resolved the same way as decode_sprite so the result can be compared with Sprite::file.
  const std::string file = canonical_file(resolve_asset_path(path));
  int32_t reloaded = 0;
  // Every sprite read from this file is reloaded, for example the same image loaded at two sizes.
  for (auto& [handle, sprite] : s.sprites) {
    if (sprite.file != file) continue;
    // Starts from the old stamp so it stays in place when the reload does not update it.
    FileStamp now = sprite.stamp;
    if (reload(s, sprite, &now)) {
      sprite.reloaded = true;
      reloaded += 1;
    }
    sprite.stamp = now;
  }
  return reloaded;
}

bool set_page_size(uint32_t size) {
  SpriteStore& s = store();
  if (size < min_page_size || size > max_page_size) return false;
  if (s.renderer != nullptr) {
    SDL_RendererInfo info{};
    // The renderer limit applies only when it can be read and reports a positive width. Pages that
    // already exist keep their size, and only pages made later use the new one.
    if (SDL_GetRendererInfo(s.renderer, &info) == 0 && info.max_texture_width > 0 &&
        (static_cast<int>(size) > info.max_texture_width || static_cast<int>(size) > info.max_texture_height))
      return false;
  }
  s.page_size = static_cast<int>(size);
  return true;
}

// Puts the sprite where the move says; returns where it was.
SpriteMove put_sprite(SpriteStore& s, const SpriteMove& move) {
  // Returns the previous place so move_sprites can put the sprite back if texture rebuilding
  // fails.
  Sprite& sprite = s.sprites.at(move.handle);
  const SpriteMove previous{move.handle, sprite.page, sprite.x, sprite.y};
  sprite.page = move.page_index;
  sprite.x = move.x;
  sprite.y = move.y;
  return previous;
}

// The shelves of a page rebuilt around the allocations now on it.
void repack_page(SpriteStore& s, uint32_t page_index) {
  AtlasPage& page = s.pages[page_index];
  std::vector<PackedArea> occupied;
  for (const auto& [handle, sprite] : s.sprites) {
    if (sprite.page != page_index) continue;
    const SDL_Rect area = allocation_of(sprite);
    occupied.push_back(PackedArea{area.x, area.y, area.w, area.h});
  }
  // Recounted from the residents, because moves change how many sprites each page holds.
  page.sprite_count = static_cast<int>(occupied.size());
  page.packer = shelf_packer_around(page.width, page.height, occupied);
}

// The new textures of the pages, or nothing (and none kept) when one
// cannot be made. Pages without a texture get theirs on first draw.
std::optional<std::vector<std::pair<uint32_t, SDL_Texture*>>> rebuilt_textures(const SpriteStore& s,
                                                                               const std::set<uint32_t>& pages) {
  std::vector<std::pair<uint32_t, SDL_Texture*>> textures;
  for (uint32_t page_index : pages) {
    // Pages without a texture are skipped; they get the new arrangement when first drawn.
    if (s.pages[page_index].texture == nullptr) continue;
    SDL_Texture* texture = filled_page_texture(s, page_index);
    if (texture == nullptr) {
      // The old textures are still in place at this point, so freeing the new ones leaves the
      // pages as they were.
      for (const auto& [index, made] : textures) SDL_DestroyTexture(made);
      return std::nullopt;
    }
    textures.emplace_back(page_index, texture);
  }
  return textures;
}

}  // namespace

std::string sprite_request_problem(const char* path, int32_t width, int32_t height) {
  if (path == nullptr || *path == '\0') return "a sprite needs a path";
  if (width < 1 || height < 1 || width > max_sprite_side || height > max_sprite_side)
    return "cannot load sprite " + std::string(path) + " at " + std::to_string(width) + " x " + std::to_string(height) +
           " (1 to " + std::to_string(max_sprite_side) + " pixels a side)";
  return {};
}

bool sprite_request_acceptable(const char* path, int32_t width, int32_t height) {
  const std::string problem = sprite_request_problem(path, width, height);
  if (!problem.empty()) say_sprite_failure(problem);
  return problem.empty();
}

DecodedSprite decode_sprite(const char* path, int32_t width, int32_t height) {
  // Relative paths resolve under the asset root and are made canonical, so the same file reached
  // by different paths compares equal.
  DecodedSprite decoded{path, canonical_file(resolve_asset_path(path)), FileStamp{}, width, height, nullptr, {}};
  decoded.pixels = load_image_kept(decoded.file, width, height, atlas_padding, &decoded.stamp, &decoded.error);
  return decoded;
}

void report_sprite_failure(const DecodedSprite& sprite) { say_sprite_failure(sprite.error); }

int32_t insert_sprite(DecodedSprite decoded, SpriteAtlasPolicy policy) {
  SpriteStore& s = store();
  const int32_t handle = issue_handle(s);
  place_sprite(s, handle, std::move(decoded), policy);
  return handle;
}

void release_sprite(int32_t handle) { release_from(store(), handle); }

SpriteTable sprite_table() {
  const SpriteStore& s = store();
  // Handles are collected from an unordered map, so they are sorted to make the record independent
  // of map order.
  SpriteTable table{s.next_handle, {}};
  for (const auto& [handle, sprite] : s.sprites)
    table.sprites.push_back(
        SpriteRecord{handle, sprite.path, sprite.width, sprite.height, s.pages[sprite.page].group_id});
  std::sort(table.sprites.begin(), table.sprites.end(),
            [](const SpriteRecord& a, const SpriteRecord& b) { return a.handle < b.handle; });
  return table;
}

void replace_sprites(std::vector<RestoredSprite> sprites, int32_t next_handle) {
  SpriteStore& s = store();
  std::vector<int32_t> held;
  // Handles are collected first because release_from erases from the map being walked.
  for (const auto& [handle, sprite] : s.sprites) held.push_back(handle);
  for (int32_t handle : held) release_from(s, handle);
  for (RestoredSprite& sprite : sprites)
    place_sprite(s, sprite.handle, std::move(sprite.decoded), SpriteAtlasPolicy{true, sprite.group_id, 0, 0});
  // Set after placing; issue_handle skips any handle that a restored sprite already holds.
  s.next_handle = next_handle;
}

void sprites_set_renderer(SDL_Renderer* renderer) {
  SpriteStore& s = store();
  if (renderer == s.renderer) return;
  // The old textures belong to the old renderer. Textures for the new one are made lazily from the
  // kept pixels on first draw.
  for (AtlasPage& page : s.pages) drop_texture(page);
  s.renderer = renderer;
  s.generations.renderer_generation += 1;
}

bool sprite_for_draw(int32_t handle, SpriteImage* out) {
  SpriteStore& s = store();
  Sprite* sprite = find_sprite(s, handle);
  if (sprite == nullptr || !ensure_texture(s, sprite->page)) return false;
  if (sprite->drawn_in_frame != s.frame) {
    sprite->drawn_in_frame = s.frame;
    // Only the first 128 distinct sprites of a frame are kept for pair counting; later ones are
    // still drawn but not counted.
    if (s.drawn_this_frame.size() < max_paired_sprites_per_frame) s.drawn_this_frame.push_back(handle);
  }
  AtlasPage& page = s.pages[sprite->page];
  if (page.touched_in_frame != s.frame) {
    page.touched_in_frame = s.frame;
    s.pages_touched_this_frame += 1;
  }
  out->texture = s.pages[sprite->page].texture;
  // The returned area skips the border, so filtering samples the transparent padding rather than a
  // neighbour's pixels.
  out->area = SDL_Rect{sprite->x + atlas_padding, sprite->y + atlas_padding, sprite->width, sprite->height};
  return true;
}

void sprites_end_frame() {
  SpriteStore& s = store();
  const std::vector<int32_t>& drawn = s.drawn_this_frame;
  bool weights_changed = false;
  for (size_t i = 0; i < drawn.size(); ++i) {
    for (size_t j = i + 1; j < drawn.size(); ++j) {
      const uint64_t key = pair_key(drawn[i], drawn[j]);
      const auto found = s.pair_weights.find(key);
      if (found != s.pair_weights.end()) {
        found->second += 1;
        weights_changed = true;
      } else if (s.pair_weights.size() < max_pair_entries) {
        s.pair_weights.emplace(key, 1);
        weights_changed = true;
      }
    }
  }
  if (weights_changed) atlas_changed(s);
  // The swap keeps the list for sprites_repeat_last_frame, then clears the other buffer for the
  // next frame.
  s.drawn_last_frame.swap(s.drawn_this_frame);
  s.drawn_this_frame.clear();
  s.pages_touched_this_frame = 0;
  s.frame += 1;
}

void sprites_repeat_last_frame() {
  SpriteStore& s = store();
  // The copy is counted again by sprites_end_frame, which also advances the frame.
  s.drawn_this_frame = s.drawn_last_frame;
  sprites_end_frame();
}

uint32_t sprite_pages_touched_this_frame() { return store().pages_touched_this_frame; }

bool describe_sprite(int32_t handle, SpriteDescription* out) {
  const SpriteStore& s = store();
  const auto found = s.sprites.find(handle);
  if (found == s.sprites.end()) return false;
  const Sprite& sprite = found->second;
  const AtlasPage& page = s.pages[sprite.page];
  *out = SpriteDescription{sprite.path, sprite.width, sprite.height,
                           AtlasPageInfo{sprite.page, page.group_id, page.width, page.height, page.single,
                                         page.sprite_count}};
  return true;
}

uint64_t sprite_texture_bytes() {
  uint64_t bytes = 0;
  for (const AtlasPage& page : store().pages)
    if (page.texture != nullptr) bytes += uint64_t(uint32_t(page.width)) * uint64_t(uint32_t(page.height)) * 4;
  return bytes;
}

uint32_t sprite_page_size() { return static_cast<uint32_t>(store().page_size); }

uint32_t sprite_page_count() {
  const SpriteStore& s = store();
  // Only pages that hold sprites are counted; emptied pages that wait for reuse are not.
  return static_cast<uint32_t>(
      std::count_if(s.pages.begin(), s.pages.end(), [](const AtlasPage& page) { return page.sprite_count > 0; }));
}

std::vector<SpritePlacement> sprite_placements() {
  const SpriteStore& s = store();
  std::vector<SpritePlacement> placements;
  for (const auto& [handle, sprite] : s.sprites) {
    const SDL_Rect area = allocation_of(sprite);
    placements.push_back(SpritePlacement{handle, sprite.page, s.pages[sprite.page].group_id, area.x, area.y, area.w,
                                         area.h, atlas_padding, sprite.width, sprite.height});
  }
  std::sort(placements.begin(), placements.end(),
            [](const SpritePlacement& a, const SpritePlacement& b) { return a.handle < b.handle; });
  return placements;
}

std::vector<AtlasPageInfo> sprite_pages() {
  const SpriteStore& s = store();
  std::vector<AtlasPageInfo> pages;
  for (uint32_t i = 0; i < s.pages.size(); ++i) {
    const AtlasPage& page = s.pages[i];
    if (page.sprite_count > 0)
      pages.push_back(AtlasPageInfo{i, page.group_id, page.width, page.height, page.single, page.sprite_count});
  }
  return pages;
}

std::vector<SpritePairWeight> sprite_pair_weights() {
  const SpriteStore& s = store();
  std::vector<SpritePairWeight> pairs;
  for (const auto& [key, weight] : s.pair_weights)
    pairs.push_back(SpritePairWeight{static_cast<int32_t>(key >> 32), static_cast<int32_t>(key), weight});
  std::sort(pairs.begin(), pairs.end(), [](const SpritePairWeight& a, const SpritePairWeight& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return pairs;
}

AtlasGenerations sprite_atlas_generations() { return store().generations; }

uint64_t sprite_path_hash(int32_t handle) {
  const auto found = store().sprites.find(handle);
  if (found == store().sprites.end()) return 0;
  // FNV-1a 64: start from the offset basis, then for each byte XOR it in and multiply by the
  // prime.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : found->second.file) hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001b3ull;
  return hash;
}

bool move_sprites(const std::vector<SpriteMove>& moves) {
  SpriteStore& s = store();
  std::set<uint32_t> pages;
  std::vector<SpriteMove> previous;
  for (const SpriteMove& move : moves) {
    // Positions are written into the map first because filled_page_texture reads them when
    // building the new textures. Both the source and target pages are recorded.
    previous.push_back(put_sprite(s, move));
    pages.insert(previous.back().page_index);
    pages.insert(move.page_index);
  }
  const auto textures = rebuilt_textures(s, pages);
  if (!textures) {
    // On failure each sprite is put back at its recorded place, and no texture or packer has
    // changed yet.
    for (const SpriteMove& back : previous) put_sprite(s, back);
    return false;
  }
  for (const auto& [page_index, texture] : *textures) {
    drop_texture(s.pages[page_index]);
    s.pages[page_index].texture = texture;
  }
  // Packers and counts are rebuilt only after the textures are swapped in, for every page that
  // gained or lost a sprite.
  for (uint32_t page_index : pages) repack_page(s, page_index);
  atlas_changed(s);
  return true;
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" int32_t vexlor_gfx_load_sprite(const char* path, int32_t width, int32_t height) noexcept {
  RuntimeLock hold(runtime_mutex);
  return store_sprite_from_file(path, width, height);
}

extern "C" void vexlor_gfx_release_sprite(int32_t sprite) noexcept {
  RuntimeLock hold(runtime_mutex);
  release_sprite(sprite);
}

extern "C" void vexlor_gfx_set_next_sprite_atlas_policy_v3(uint8_t present, uint64_t group_id, uint32_t /*group_count*/,
                                                           uint64_t /*group_value*/, uint32_t group_param_a,
                                                           uint32_t group_param_b) noexcept {
  RuntimeLock hold(runtime_mutex);
  store().next_policy = sprite_atlas_policy(present, group_id, group_param_a, group_param_b);
}

extern "C" int32_t vexlor_gfx_set_sprite_atlas_page_size(uint32_t page_size) noexcept {
  RuntimeLock hold(runtime_mutex);
  return set_page_size(page_size) ? 1 : 0;
}

extern "C" int32_t vexlor_gfx_poll_reload(int32_t sprite) noexcept {
  RuntimeLock hold(runtime_mutex);
  return poll_reload(sprite);
}

extern "C" int32_t vexlor_sprite_decode_ahead(const char* path, int32_t width, int32_t height) noexcept {
  // Makes the same check as a load but prints nothing, and starts decoding without taking the
  // runtime lock, since the store is not touched.
  if (!sprite_request_problem(path, width, height).empty()) return 0;
  decode_image_ahead(canonical_file(resolve_asset_path(path)), width, height, atlas_padding);
  return 1;
}

extern "C" int32_t vexlor_sprite_decode_ahead_wait(int32_t timeout_ms) noexcept {
  // The wait is limited to between 0 and 10 seconds.
  return wait_for_images_ahead(std::chrono::milliseconds(std::clamp(timeout_ms, 0, 10000))) ? 1 : 0;
}

extern "C" int32_t vexlor_gfx_notify_file_changed(const char* path) noexcept {
  RuntimeLock hold(runtime_mutex);
  return reload_changed_file(path);
}

