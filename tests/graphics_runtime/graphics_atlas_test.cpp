// The inner parts of the graphics runtime's atlas, linked directly: the
// shelf packer, where the sprite store puts sprites on pages, and the count
// of sprites drawn together.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "atlas_packer.hpp"
#include "graphics_test_images.hpp"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"

extern "C" {
// Entry points of the runtime's C interface, called here directly.
int32_t vexlor_gfx_load_sprite(const char* path, int32_t width, int32_t height) noexcept;
void vexlor_gfx_release_sprite(int32_t sprite) noexcept;
// The tests call this before each sprite load that should be grouped; a 1 in present puts that
// sprite in group_id.
void vexlor_gfx_set_next_sprite_atlas_policy_v3(uint8_t present, uint64_t group_id, uint32_t group_count,
                                                uint64_t group_value, uint32_t group_param_a,
                                                uint32_t group_param_b) noexcept;
// Returns 1 when the page size is accepted.
int32_t vexlor_gfx_set_sprite_atlas_page_size(uint32_t page_size) noexcept;
}

namespace {

using namespace vexlor_graphics;

struct Area {
  int x, y, width, height;
};

bool overlap(const Area& a, const Area& b) {
  // Edges are half-open, so areas that only touch do not overlap: {0, 0, 40, 30} and {40, 0, 40,
  // 30} fail the test 40 < 40.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(ShelfPacker, PlacesRectanglesInsideThePageWithoutOverlap) {
  ShelfPacker packer = make_shelf_packer(100, 100);
  const std::vector<std::pair<int, int>> sizes = {{40, 30}, {40, 30}, {30, 20}, {10, 10}, {60, 25},
                                                  {20, 12}, {90, 20}, {15, 15}, {5, 5},   {20, 10}};
  std::vector<Area> placed;
  for (const auto& [width, height] : sizes) {
    const auto at = pack_rectangle(packer, width, height);
    ASSERT_TRUE(at.has_value()) << width << " x " << height;
    const Area area{at->x, at->y, width, height};
    EXPECT_GE(area.x, 0);
    EXPECT_GE(area.y, 0);
    EXPECT_LE(area.x + width, 100);
    EXPECT_LE(area.y + height, 100);
    // Every placement is checked against all earlier ones, not only its neighbour.
    for (const Area& other : placed) EXPECT_FALSE(overlap(area, other)) << width << " x " << height;
    placed.push_back(area);
  }
}

TEST(ShelfPacker, ASmallRectangleUsesAShelfThatFitsItAndATallOneOpensANewShelf) {
  ShelfPacker packer = make_shelf_packer(100, 100);
  // The first rectangle opens a shelf 20 high at y 0.
  ASSERT_EQ(pack_rectangle(packer, 50, 20)->y, 0);
  // The 40-high rectangle cannot use the 20-high shelf, so a shelf opens at y 20 and ends at y 60.
  EXPECT_EQ(pack_rectangle(packer, 50, 40)->y, 20) << "too tall for the first shelf";
  const auto small = pack_rectangle(packer, 20, 15);
  EXPECT_EQ(small->y, 0) << "the lowest shelf that fits, wasting the least";
  // It goes to the right of the first 50-wide rectangle.
  EXPECT_EQ(small->x, 50);
  // Both shelves (20 and 40 high) are more than twice 5, so a new shelf opens at y 60.
  EXPECT_EQ(pack_rectangle(packer, 30, 5)->y, 60) << "a shelf more than twice its height is left while there is room";
}

TEST(ShelfPacker, AFullPageRefusesAndAResetEmptiesIt) {
  ShelfPacker packer = make_shelf_packer(64, 64);
  EXPECT_FALSE(pack_rectangle(packer, 65, 1).has_value());
  // A zero width is refused as well as one wider than the page.
  EXPECT_FALSE(pack_rectangle(packer, 0, 10).has_value());
  // Four 32 x 32 rectangles fill the 64 x 64 page exactly, so the next one finds no room.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pack_rectangle(packer, 32, 32).has_value());
  EXPECT_FALSE(pack_rectangle(packer, 1, 1).has_value());
  reset_shelf_packer(packer);
  // After the reset the whole page is free again, down to a rectangle the page's own size.
  EXPECT_EQ(pack_rectangle(packer, 64, 64)->x, 0);
}

// A page whose sprites were placed by someone else: new rectangles go into
// the free space of its rows, never over what is there.
TEST(ShelfPacker, PacksAroundAreasAlreadyOnThePage) {
  struct Case {
    const char* name;
    std::vector<PackedArea> occupied;
    PackedPosition first_free;  // where a 30 x 30 rectangle goes
  };
  // In the rows case the 30 x 30 fits both the first row (70 to 100, 40 high) and the second (64
  // to 100, 32 high); the expected place is the 32-high row, the one that wastes less.
  const std::vector<Case> cases = {
      {"rows", {{0, 0, 40, 40}, {40, 0, 30, 40}, {0, 40, 64, 32}}, {64, 40}},
      {"a row ending early", {{0, 0, 40, 40}, {0, 40, 40, 40}, {40, 40, 30, 30}}, {40, 0}},
      // The second area starts inside the first one's row: no rows to fill.
      {"staggered", {{0, 0, 40, 40}, {50, 20, 40, 40}}, {0, 60}},
  };
  for (const Case& c : cases) {
    ShelfPacker packer = shelf_packer_around(100, 100, c.occupied);
    std::vector<Area> placed;
    for (const PackedArea& a : c.occupied) placed.push_back(Area{a.x, a.y, a.width, a.height});
    const auto first = pack_rectangle(packer, 30, 30);
    ASSERT_TRUE(first.has_value()) << c.name;
    EXPECT_EQ(first->x, c.first_free.x) << c.name;
    EXPECT_EQ(first->y, c.first_free.y) << c.name;
    placed.push_back(Area{first->x, first->y, 30, 30});
    // Fills the page with 10 x 10 squares until it refuses, checking each against the occupied
    // areas and everything placed before.
    while (const auto at = pack_rectangle(packer, 10, 10)) {
      const Area area{at->x, at->y, 10, 10};
      EXPECT_LE(area.x + 10, 100) << c.name;
      EXPECT_LE(area.y + 10, 100) << c.name;
      for (const Area& other : placed) ASSERT_FALSE(overlap(area, other)) << c.name << " at " << at->x << ", " << at->y;
      placed.push_back(area);
    }
  }
}

// The store, with a software renderer for its textures.
class SpriteStore : public testing::Test {
 protected:
  void SetUp() override {
    // A 64 x 64 ARGB surface is the target of a software renderer, so the store can make textures
    // without a window.
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    ASSERT_NE(renderer_, nullptr);
    RuntimeLock hold(runtime_mutex);
    // The store's renderer is set under the runtime lock, as the helpers below take it for every
    // store call.
    sprites_set_renderer(renderer_);
  }
  void TearDown() override {
    {
      RuntimeLock hold(runtime_mutex);
      // The store lets go of the renderer before it is destroyed.
      sprites_set_renderer(nullptr);
    }
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
  }

  static int32_t load(int width, int height) {
    // The file name is made from the size, so loads of the same size write over the same file.
    const std::string path = write_png("sprite_" + std::to_string(width) + "x" + std::to_string(height) + ".png", width,
                                       height, [](int, int) { return 0xFF808080u; });
    return vexlor_gfx_load_sprite(path.c_str(), width, height);
  }
  static void draw_frame(const std::vector<int32_t>& handles) {
    RuntimeLock hold(runtime_mutex);
    SpriteImage image{};
    // Each handle is marked drawn, and the frame's end then counts every pair drawn in it once.
    for (int32_t handle : handles) EXPECT_TRUE(sprite_for_draw(handle, &image)) << handle;
    sprites_end_frame();
  }
  static std::vector<SpritePlacement> placements() {
    RuntimeLock hold(runtime_mutex);
    return sprite_placements();
  }
  static std::vector<AtlasPageInfo> pages() {
    RuntimeLock hold(runtime_mutex);
    return sprite_pages();
  }
  static std::map<std::pair<int32_t, int32_t>, uint64_t> pairs() {
    RuntimeLock hold(runtime_mutex);
    std::map<std::pair<int32_t, int32_t>, uint64_t> weights;
    for (const SpritePairWeight& pair : sprite_pair_weights()) weights[{pair.first, pair.second}] = pair.weight;
    return weights;
  }

  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

TEST_F(SpriteStore, SpritesArePaddedAndNeverShareAnAllocation) {
  // A 256-pixel page, so the five sprites below need more than one page.
  ASSERT_EQ(vexlor_gfx_set_sprite_atlas_page_size(256), 1);
  std::vector<int32_t> handles;
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{100, 60}, {40, 40}, {120, 20}, {7, 90}, {64, 64}})
    handles.push_back(load(width, height));
  const auto placed = placements();
  ASSERT_EQ(placed.size(), handles.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const SpritePlacement& p = placed[i];
    EXPECT_EQ(p.padding, atlas_padding);
    // Padding is added on every side, so the allocation is the sprite plus twice the padding in
    // each dimension.
    EXPECT_EQ(p.allocation_width, p.width + 2 * atlas_padding);
    EXPECT_EQ(p.allocation_height, p.height + 2 * atlas_padding);
    EXPECT_LE(p.x + p.allocation_width, 256);
    EXPECT_LE(p.y + p.allocation_height, 256);
    for (size_t j = 0; j < i; ++j) {
      if (placed[j].page_index != p.page_index) continue;
      EXPECT_FALSE(overlap(Area{p.x, p.y, p.allocation_width, p.allocation_height},
                           Area{placed[j].x, placed[j].y, placed[j].allocation_width, placed[j].allocation_height}));
    }
  }
  for (int32_t handle : handles) vexlor_gfx_release_sprite(handle);
  // Releasing every sprite frees every page.
  EXPECT_TRUE(pages().empty());
}

TEST_F(SpriteStore, GroupsGetPagesOfTheirOwnAndLargeSpritesATextureOfTheirOwn) {
  ASSERT_EQ(vexlor_gfx_set_sprite_atlas_page_size(128), 1);
  ASSERT_GT(load(16, 16), 0);
  vexlor_gfx_set_next_sprite_atlas_policy_v3(1, 77, 2, 0, 0, 0);
  const int32_t grouped = load(16, 16);
  vexlor_gfx_set_next_sprite_atlas_policy_v3(1, 77, 2, 0, 0, 0);
  const int32_t grouped_too = load(20, 20);
  // At 200 wide it cannot fit a 128-pixel page, so it gets a texture of its own.
  ASSERT_GT(load(200, 30), 0);
  const auto placed = placements();
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0].group_id, 0u);
  EXPECT_EQ(placed[1].group_id, 77u);
  EXPECT_EQ(placed[1].page_index, placed[2].page_index) << "one page for the group";
  EXPECT_NE(placed[0].page_index, placed[1].page_index);
  EXPECT_EQ(placed[3].group_id, 0u);
  EXPECT_NE(placed[3].page_index, placed[0].page_index);
  const auto all = pages();
  ASSERT_EQ(all.size(), 3u);
  const auto single = std::find_if(all.begin(), all.end(), [](const AtlasPageInfo& page) { return page.single; });
  ASSERT_NE(single, all.end());
  // 204 x 34 is the 200 x 30 sprite plus 4 in each dimension.
  EXPECT_EQ(single->width, 204);
  EXPECT_EQ(single->height, 34);
  // A page that empties is used again, by any group.
  vexlor_gfx_release_sprite(grouped);
  vexlor_gfx_release_sprite(grouped_too);
  // The group's page empties, leaving the first page and the single texture.
  EXPECT_EQ(pages().size(), 2u);
  vexlor_gfx_set_next_sprite_atlas_policy_v3(1, 99, 2, 0, 0, 0);
  const int32_t other_group = load(16, 16);
  const auto now = placements();
  const auto found =
      std::find_if(now.begin(), now.end(), [&](const SpritePlacement& p) { return p.handle == other_group; });
  ASSERT_NE(found, now.end());
  // The group 99 sprite lands on the page that group 77 emptied.
  EXPECT_EQ(found->page_index, placed[1].page_index);
  EXPECT_EQ(found->group_id, 99u);
}

TEST_F(SpriteStore, SpritesDrawnTogetherGainOneFramePerFrame) {
  const int32_t a = load(8, 8);
  const int32_t b = load(9, 9);
  const int32_t c = load(10, 10);
  // Frame one adds 1 to a-b, a-c and b-c (a drawn twice still counts once), frame two adds 1 to
  // a-b, and frame three draws c alone, so it adds nothing.
  draw_frame({a, b, c, a});
  draw_frame({b, a});
  draw_frame({c});
  auto weights = pairs();
  EXPECT_EQ(weights.size(), 3u);
  EXPECT_EQ((weights[{a, b}]), 2u);
  EXPECT_EQ((weights[{a, c}]), 1u);
  EXPECT_EQ((weights[{b, c}]), 1u);
  vexlor_gfx_release_sprite(b);
  weights = pairs();
  // Only a-c is left once b is released.
  EXPECT_EQ(weights.size(), 1u) << "a released sprite leaves no pairs";
  EXPECT_EQ((weights[{a, c}]), 1u);
}

TEST_F(SpriteStore, AnUnknownHandleIsNotDrawn) {
  RuntimeLock hold(runtime_mutex);
  SpriteImage image{};
  // No load in this test issued 4711, so the lookup fails and nothing is drawn.
  EXPECT_FALSE(sprite_for_draw(4711, &image));
}

}  // namespace
