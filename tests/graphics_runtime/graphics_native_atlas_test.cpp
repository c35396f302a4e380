// The native atlas of the graphics runtime library, loaded with dlopen like
// the module loads it, headless: snapshots read with the two-call protocol
// after real frames, plans staged and committed, the sprites drawn again
// from their new places, refused plans, and the module's own bridge
// rearranging the real atlas.
#include <algorithm>
#include <array>
#include <functional>

#include "atlas_native.hpp"
#include "atlas_native_bridge.hpp"
#include "graphics_runtime_fixture.hpp"

namespace {

using namespace vexlor_graphics;

// Group id passed to the atlas policy for grouped loads; the query test expects it back as the
// group_id of each grouped resident and of its page.
constexpr uint64_t group = 0x5EED5EEDu;
// Installed in SetUp through gfx_set_sprite_atlas_page_size, so each shared page is 128 x 128 and
// takes 128 * 128 * 4 = 65536 bytes.
constexpr uint32_t page_side = 128;
// 60 x 60 pixels in a 64 x 64 allocation: four to a 128 x 128 page.
constexpr int sprite_side = 60;
// Each allocation is the content plus padding on every side: 60 + 2 * 2 = 64, which makes a 2 x 2
// grid of slots whose content starts 2 pixels into the slot, e.g. (66, 66) for the bottom right
// one.
constexpr uint32_t padding = 2;

// Sprite k: its left half one colour, its right half another, all distinct.
Rgba left_colour(int k) { return Rgba{20 + 25 * k, 200, 0, 255}; }
// For k from 0 to 8, as these tests use, the varying channel runs from 20 to 220, so it stays
// below 256 and differs for every sprite.
Rgba right_colour(int k) { return Rgba{0, 20 + 25 * k, 200, 255}; }

// The alpha of the colour is ignored: every written pixel is opaque.
uint32_t argb(Rgba c) { return 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | uint32_t(c.blue); }

// Each k writes its own file name, so loading the same k twice names one file twice, which the
// query test relies on for equal path hashes.
int32_t load_sprite(int k, bool grouped) {
  // Columns 0 to 29 take the left colour and 30 to 59 the right one; rows don't matter.
  const std::string path = write_png("sprite_" + std::to_string(k) + ".png", sprite_side, sprite_side, [k](int x, int) {
    return argb(x < sprite_side / 2 ? left_colour(k) : right_colour(k));
  });
  // The policy is set just before the load it is meant for; ungrouped loads skip it and the query
  // test expects such residents to have no flags and group 0.
  if (grouped) gfx().gfx_set_next_sprite_atlas_policy_v3(1, group, 2, 0, 0, 0);
  return gfx().gfx_load_sprite(path.c_str(), sprite_side, sprite_side);
}

// Where sprite k is drawn: an 18 x 20 cell of a 5 x 2 grid.
int cell_x(int k) { return 20 * (k % 5); }
// The grid exactly covers the 100 x 80 window opened in SetUp: 5 columns of 20 and 2 rows of 40.
// For example, k = 7 is drawn at (40, 40).
int cell_y(int k) { return 40 * (k / 5); }

// Only the sprites in which are drawn, all in one submitted frame; drawing several together is
// what produces the pair weights the snapshots report. Each k picks both the handle and the cell.
void draw(const std::vector<int32_t>& sprites, const std::vector<int>& which) {
  TestFrame frame;
  frame.clear_to(0, 0, 0);
  for (int k : which) {
    frame.sprite(
        {.image = sprites[size_t(k)], .x = float(cell_x(k)), .y = float(cell_y(k)), .width = 18, .height = 20});
  }
  frame.submit();
}

// Every sprite drawn in its cell, both halves in their colours.
void expect_drawn_correctly(const std::vector<int32_t>& sprites) {
  std::vector<int> all(sprites.size());
  for (size_t k = 0; k < all.size(); ++k) all[k] = int(k);
  // One frame with every sprite, so each cell can be sampled in the picture that follows.
  draw(sprites, all);
  const Picture picture = last_frame();
  for (int k = 0; k < int(sprites.size()); ++k) {
    // The 60-pixel sprite is scaled to 18 x 20, so its left half covers about columns 0 to 8 and
    // its right half 9 to 17; x + 4 and x + 13 sit well inside each half, and y + 10 in the middle
    // row.
    EXPECT_TRUE(colour_near(picture, cell_x(k) + 4, cell_y(k) + 10, left_colour(k))) << "sprite " << k;
    EXPECT_TRUE(colour_near(picture, cell_x(k) + 13, cell_y(k) + 10, right_colour(k))) << "sprite " << k;
  }
}

// x and y are the content's corner, so subtracting padding gives the allocation's corner; widening
// to 64 bits keeps 0 - 2 from wrapping. The intervals are half-open, so allocations that only
// touch don't overlap: content at x 2 and 66 give allocations 0..64 and 64..128.
bool allocations_overlap(const NativeAtlasResidentV1& a, const NativeAtlasResidentV1& b) {
  const int64_t ax = int64_t(a.x) - a.padding, ay = int64_t(a.y) - a.padding;
  const int64_t bx = int64_t(b.x) - b.padding, by = int64_t(b.y) - b.padding;
  return ax < bx + b.allocation_width && bx < ax + a.allocation_width && ay < by + b.allocation_height &&
         by < ay + a.allocation_height;
}

// Checks every pair of residents once; only residents on the same page can collide.
void expect_no_overlap(const AtlasSnapshot& atlas) {
  for (size_t i = 0; i < atlas.residents.size(); ++i) {
    for (size_t j = i + 1; j < atlas.residents.size(); ++j) {
      const NativeAtlasResidentV1& a = atlas.residents[i];
      const NativeAtlasResidentV1& b = atlas.residents[j];
      EXPECT_FALSE(a.page_index == b.page_index && allocations_overlap(a, b)) << a.handle << " and " << b.handle;
    }
  }
}

// The weight of the pairs whose sprites lie on different pages.
uint64_t split_weight(const AtlasSnapshot& atlas) {
  // Sums the weights of pairs whose two sprites are on different pages; a pair on one page adds
  // nothing.
  uint64_t weight = 0;
  for (const NativeAtlasPairV1& pair : atlas.pairs)
    if (atlas.resident(pair.from_handle).page_index != atlas.resident(pair.to_handle).page_index) weight += pair.weight;
  return weight;
}

// Mirrors the arguments of the stage call. The token and pages come from a snapshot; each
// placement names its page by index into pages (plan_page), not by the atlas's page index.
struct Plan {
  uint64_t token = 0;
  std::vector<NativeAtlasPlanPageV1> pages;
  std::vector<NativeAtlasPlacementV1> placements;
};

// Returns the runtime's answer: the tests take 1 as staged and 0 as refused.
int32_t stage(const Plan& plan) {
  return gfx().gfx_sprite_atlas_stage_plan_v1(plan.token, plan.pages.data(), uint32_t(plan.pages.size()),
                                              plan.placements.data(), uint32_t(plan.placements.size()));
}

class NativeAtlas : public testing::Test {
 protected:
  // Headless mode is set in the environment before the window is opened, and the page size right
  // after it, before any sprite is loaded.
  void SetUp() override {
    setenv("VEXLOR_HEADLESS", "1", 1);
    ASSERT_EQ(gfx().init_window(100, 80, "native atlas"), 1);
    ASSERT_EQ(gfx().gfx_set_sprite_atlas_page_size(page_side), 1);
  }
  // Every test starts from an empty atlas, also when they share a process.
  void TearDown() override {
    // Releases each resident listed in a fresh snapshot, which also clears the pairs they formed.
    for (const NativeAtlasResidentV1& resident : atlas_snapshot().residents) gfx().gfx_release_sprite(resident.handle);
  }

  // Eight sprites of the group on two full pages: 0 to 3 on the first, 4 to
  // 7 on the second, each page in load order left to right, top to bottom.
  void load_two_pages() {
    for (int k = 0; k < 8; ++k) sprites_.push_back(load_sprite(k, true));
    // A handle of 0 marks a load that failed.
    ASSERT_EQ(std::count(sprites_.begin(), sprites_.end(), 0), 0);
    const AtlasSnapshot atlas = atlas_snapshot();
    // Eight 64 x 64 allocations, four per 128 x 128 page, need exactly two pages.
    ASSERT_EQ(atlas.pages.size(), 2u);
    first_page_ = atlas.resident(sprites_[0]).page_index;
    second_page_ = atlas.resident(sprites_[4]).page_index;
    ASSERT_NE(first_page_, second_page_);
    for (int k = 0; k < 8; ++k)
      ASSERT_EQ(atlas.resident(sprites_[size_t(k)]).page_index, k < 4 ? first_page_ : second_page_);
  }

  // Every sprite to the other page, into the opposite corner of the slot grid.
  Plan swapping_plan() const {
    // The snapshot is taken now so the plan carries the current token. Plan page 0 is the first
    // page and 1 the second; sprites 0 to 3 go to plan page 1 and 4 to 7 to plan page 0. slot = 3
    // - k % 4 reverses the order: k = 0 gets slot 3, content at (64 + 2, 64 + 2) = (66, 66); k = 1
    // gets slot 2, at (2, 66).
    const AtlasSnapshot atlas = atlas_snapshot();
    Plan plan{atlas.token, {atlas.page(first_page_), atlas.page(second_page_)}, {}};
    for (int k = 0; k < 8; ++k) {
      const int slot = 3 - k % 4;
      plan.placements.push_back(NativeAtlasPlacementV1{sprites_[size_t(k)], k < 4 ? 1u : 0u,
                                                       uint32_t(64 * (slot % 2)) + padding,
                                                       uint32_t(64 * (slot / 2)) + padding});
    }
    return plan;
  }

  std::vector<int32_t> sprites_;
  uint32_t first_page_ = 0;
  uint32_t second_page_ = 0;
};

TEST_F(NativeAtlas, TheQueryAnswersTheCountsFirstAndThenTheRecords) {
  // Three frames of a and b, then one of a, b and c, give pair weights a-b 4, a-c 1 and b-c 1,
  // matching the expectations at the end.
  const int32_t a = load_sprite(0, true);
  const int32_t b = load_sprite(1, true);
  const int32_t c = load_sprite(0, true);  // the same file as a
  // Five residents in all: a, b and c share the grouped page, plain gets a shared page of its own
  // kind, and the 200 x 150 image, larger than a page, gets its own texture, hence three pages.
  const int32_t plain = load_sprite(2, false);
  const std::string large_path = write_png("large.png", 200, 150, [](int, int) { return 0xFFFFFFFFu; });
  const int32_t large = gfx().gfx_load_sprite(large_path.c_str(), 200, 150);
  for (int frame = 0; frame < 3; ++frame) draw({a, b}, {0, 1});
  draw({a, b, c}, {0, 1, 2});

  AtlasSnapshot atlas = atlas_snapshot();
  // The snapshot comes from two queries: the first only counts, the second fills arrays sized by
  // those counts.
  EXPECT_EQ(atlas.counting_result, VEXLOR_ATLAS_QUERY_COUNTS_ONLY);
  EXPECT_EQ(atlas.filling_result, VEXLOR_ATLAS_QUERY_COMPLETE);
  EXPECT_NE(atlas.token, 0u);
  EXPECT_EQ(atlas.flags, VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS);
  ASSERT_EQ(atlas.residents.size(), 5u);
  ASSERT_EQ(atlas.pages.size(), 3u);

  const NativeAtlasResidentV1& first = atlas.resident(a);
  EXPECT_EQ(first.width, uint32_t(sprite_side));
  EXPECT_EQ(first.logical_height, uint32_t(sprite_side));
  EXPECT_EQ(first.allocation_width, sprite_side + 2 * padding);
  EXPECT_EQ(first.padding, int32_t(padding));
  EXPECT_EQ(first.x, padding) << "the content, inside the padding of an allocation at the page's corner";
  EXPECT_EQ(first.y, padding);
  EXPECT_EQ(first.flags, VEXLOR_ATLAS_RESIDENT_MOVABLE);
  EXPECT_EQ(first.group_id, group);
  EXPECT_NE(first.normalized_path_hash, 0u);
  EXPECT_EQ(first.normalized_path_hash, atlas.resident(c).normalized_path_hash) << "one file";
  EXPECT_NE(first.normalized_path_hash, atlas.resident(b).normalized_path_hash);
  EXPECT_EQ(atlas.resident(plain).flags, 0u);
  EXPECT_EQ(atlas.resident(plain).group_id, 0u);
  EXPECT_EQ(atlas.resident(large).flags, 0u);

  const NativeAtlasPageV1& grouped_page = atlas.page(first.page_index);
  EXPECT_EQ(grouped_page.flags, VEXLOR_ATLAS_PAGE_REARRANGEABLE);
  EXPECT_EQ(grouped_page.compatibility_flags, VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS);
  EXPECT_EQ(grouped_page.group_id, group);
  EXPECT_EQ(grouped_page.padding, padding);
  EXPECT_EQ(grouped_page.width, page_side);
  EXPECT_EQ(grouped_page.usable_x, 0u);
  EXPECT_EQ(grouped_page.allocation_bytes, uint64_t{page_side} * page_side * 4);
  const NativeAtlasPageV1& plain_page = atlas.page(atlas.resident(plain).page_index);
  EXPECT_EQ(plain_page.flags, 0u);
  EXPECT_EQ(plain_page.compatibility_flags, VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS);
  const NativeAtlasPageV1& own_page = atlas.page(atlas.resident(large).page_index);
  EXPECT_EQ(own_page.flags, VEXLOR_ATLAS_PAGE_OWN_TEXTURE);
  EXPECT_EQ(own_page.compatibility_flags, 0u);
  // 200 + 2 * 2 = 204 wide and 150 + 4 = 154 high, so 204 * 154 * 4 bytes.
  EXPECT_EQ(own_page.width, 204u);
  EXPECT_EQ(own_page.allocation_bytes, 204u * 154u * 4u);
  uint64_t all_pages = 0;
  for (const NativeAtlasPageV1& page : atlas.pages) all_pages += page.allocation_bytes;
  // The reported cap is the bytes of every page added to the fixed staging headroom.
  EXPECT_EQ(atlas.stage_peak_cap_bytes, all_pages + atlas_stage_headroom_bytes);

  // Frames drawn together, heaviest first.
  ASSERT_EQ(atlas.pairs.size(), 3u);
  EXPECT_EQ(atlas.pairs[0].from_handle, a);
  EXPECT_EQ(atlas.pairs[0].to_handle, b);
  EXPECT_EQ(atlas.pairs[0].weight, 4u);
  EXPECT_EQ(atlas.pairs[1].weight, 1u);
  EXPECT_EQ(atlas.pairs[2].weight, 1u);
}

TEST_F(NativeAtlas, ArraysTooSmallGetNoRecordAndMissingOutputsAreRefused) {
  const int32_t a = load_sprite(0, true);
  const int32_t b = load_sprite(1, true);
  draw({a, b}, {0, 1});
  uint64_t token = 0, asset_generation = 0, cap = 0;
  uint32_t renderer_generation = 0, flags = 0, residents = 0, pages = 0, pairs = 0;
  // The resident array holds two records but the first call offers capacity 1, while two residents
  // exist.
  NativeAtlasResidentV1 resident_array[2];
  NativeAtlasPageV1 page_array[1];
  NativeAtlasPairV1 pair_array[1];
  // Filling with 0xAB makes an untouched record recognisable: its handle reads 0xABABABAB.
  std::memset(resident_array, 0xAB, sizeof resident_array);
  EXPECT_EQ(
      gfx().gfx_sprite_atlas_query_v1(&token, &renderer_generation, &asset_generation, &flags, &cap, resident_array, 1,
                                      &residents, page_array, 1, &pages, pair_array, 1, &pairs),
      2);
  EXPECT_EQ(residents, 2u);
  EXPECT_EQ(resident_array[0].handle, int32_t(0xABABABAB)) << "no record written";
  // Capacity 1 with a null pair array counts as too small, so the answer is again 2, not a fill.
  EXPECT_EQ(gfx().gfx_sprite_atlas_query_v1(&token, &renderer_generation, &asset_generation, &flags, &cap,
                                            resident_array, 2, &residents, page_array, 1, &pages, nullptr, 1, &pairs),
            2)
      << "a null array is too small";
  // Two residents, one page and the single a-b pair all fit, so the records are written and the
  // answer is 1.
  EXPECT_EQ(
      gfx().gfx_sprite_atlas_query_v1(&token, &renderer_generation, &asset_generation, &flags, &cap, resident_array, 2,
                                      &residents, page_array, 1, &pages, pair_array, 1, &pairs),
      1);
  EXPECT_EQ(resident_array[1].handle, b);
  // A missing required output, here the token and then the page count, makes the query answer 0.
  EXPECT_EQ(gfx().gfx_sprite_atlas_query_v1(nullptr, &renderer_generation, &asset_generation, &flags, &cap, nullptr, 0,
                                            &residents, nullptr, 0, &pages, nullptr, 0, &pairs),
            0);
  EXPECT_EQ(gfx().gfx_sprite_atlas_query_v1(&token, &renderer_generation, &asset_generation, &flags, &cap, nullptr, 0,
                                            &residents, nullptr, 0, nullptr, nullptr, 0, &pairs),
            0);
}

// The token must change on loads, stronger pairs and releases, and stay put on repeated queries
// and on frames that add no pair.
TEST_F(NativeAtlas, TheTokenMovesWithResidencyPairWeightsAndNothingElse) {
  const AtlasSnapshot empty = atlas_snapshot();
  EXPECT_EQ(empty.filling_result, VEXLOR_ATLAS_QUERY_COMPLETE);
  EXPECT_TRUE(empty.residents.empty());
  EXPECT_EQ(empty.flags, 0u) << "nothing drawn together";

  const int32_t a = load_sprite(0, true);
  const AtlasSnapshot loaded = atlas_snapshot();
  EXPECT_NE(loaded.token, empty.token);
  // Loading raises the asset generation; drawing, checked below, leaves it as it was.
  EXPECT_GT(loaded.asset_generation, empty.asset_generation);
  const int32_t b = load_sprite(1, true);
  const AtlasSnapshot two = atlas_snapshot();
  EXPECT_NE(two.token, loaded.token);

  draw({a, b}, {0});
  EXPECT_EQ(atlas_snapshot().token, two.token) << "one sprite alone pairs with nothing";
  draw({a, b}, {0, 1});
  const AtlasSnapshot paired = atlas_snapshot();
  EXPECT_NE(paired.token, two.token);
  EXPECT_EQ(paired.asset_generation, two.asset_generation);
  EXPECT_EQ(atlas_snapshot().token, paired.token) << "asking again changes nothing";
  draw({a, b}, {0, 1});
  EXPECT_NE(atlas_snapshot().token, paired.token) << "a heavier pair";

  const uint64_t before_release = atlas_snapshot().token;
  gfx().gfx_release_sprite(b);
  const AtlasSnapshot released = atlas_snapshot();
  EXPECT_NE(released.token, before_release);
  EXPECT_TRUE(released.pairs.empty()) << "a released sprite leaves no pairs";
  EXPECT_EQ(released.flags, 0u);
}

// Starts from two full pages, swaps every sprite to the other page, and checks the recorded places
// and the drawn pixels.
TEST_F(NativeAtlas, ACommittedPlanMovesTheSpritesAndTheyStillDraw) {
  load_two_pages();
  expect_drawn_correctly(sprites_);
  const Plan plan = swapping_plan();
  ASSERT_EQ(stage(plan), 1);
  // Staging alone leaves the atlas and its token unchanged.
  EXPECT_EQ(atlas_snapshot().token, plan.token) << "staging moves nothing";
  ASSERT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(plan.token), 1);

  const AtlasSnapshot moved = atlas_snapshot();
  // A commit changes residency, so the token moves and the old plan's token is spent.
  EXPECT_NE(moved.token, plan.token);
  for (const NativeAtlasPlacementV1& placement : plan.placements) {
    const NativeAtlasResidentV1& resident = moved.resident(placement.handle);
    EXPECT_EQ(resident.page_index, plan.pages[placement.plan_page].page_index) << placement.handle;
    EXPECT_EQ(resident.x, placement.x) << placement.handle;
    EXPECT_EQ(resident.y, placement.y) << placement.handle;
  }
  expect_drawn_correctly(sprites_);
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(plan.token), 0) << "a plan is committed once";
}

TEST_F(NativeAtlas, SpritesLoadedAfterACommitFindTheSpaceItLeft) {
  // Seven sprites, the second page with its bottom right slot free; the plan
  // moves sprite 3 from the first page's bottom right slot into it.
  for (int k = 0; k < 7; ++k) sprites_.push_back(load_sprite(k, true));
  const AtlasSnapshot atlas = atlas_snapshot();
  ASSERT_EQ(atlas.pages.size(), 2u);
  const uint32_t first = atlas.resident(sprites_[0]).page_index;
  const uint32_t second = atlas.resident(sprites_[4]).page_index;
  Plan plan{atlas.token, {atlas.page(first), atlas.page(second)}, {}};
  for (int k = 0; k < 7; ++k) {
    const NativeAtlasResidentV1& r = atlas.resident(sprites_[size_t(k)]);
    // Every sprite but 3 is placed where it already is; plan page 0 is the first page and 1 the
    // second.
    if (k != 3) plan.placements.push_back(NativeAtlasPlacementV1{r.handle, k < 4 ? 0u : 1u, r.x, r.y});
  }
  // Slot 3 of the second page, content at (66, 66).
  plan.placements.push_back(NativeAtlasPlacementV1{sprites_[3], 1, 64 + padding, 64 + padding});
  ASSERT_EQ(stage(plan), 1);
  ASSERT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(plan.token), 1);
  EXPECT_EQ(atlas_snapshot().resident(sprites_[3]).page_index, second);

  sprites_.push_back(load_sprite(7, true));
  const AtlasSnapshot after = atlas_snapshot();
  EXPECT_EQ(after.pages.size(), 2u) << "the slot the plan freed took it";
  // Sprite 7 must land in the first page's bottom right slot that sprite 3 left, not on a new
  // page.
  EXPECT_EQ(after.resident(sprites_[7]).page_index, first);
  expect_no_overlap(after);
  expect_drawn_correctly(sprites_);
}

// A page of the default group, which a spoiled plan may name.
struct Outsider {
  // Taken from the page of the ungrouped sprite 8 loaded in the refusal test.
  NativeAtlasPageV1 page;
};

struct RefusedPlan {
  const char* name;
  // Takes a valid swapping plan and spoils one thing in it; name labels the case.
  std::function<void(Plan&, const Outsider&)> spoil;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const RefusedPlan& c) { return out << c.name; }

class NativeAtlasRefusal : public NativeAtlas, public testing::WithParamInterface<RefusedPlan> {};

// Each case spoils the otherwise valid swapping plan. For example, moving placement 0 from x 66 to
// 67 puts its allocation at 65..129, past the 128-wide page, and moving placement 1 from x 2 to 3
// puts its allocation at 1..65, one column into placement 0's 64..128.
TEST_P(NativeAtlasRefusal, LeavesTheAtlasAsItWas) {
  load_two_pages();
  // An ungrouped sprite supplies a page of the default group for the outsider case.
  sprites_.push_back(load_sprite(8, false));
  expect_drawn_correctly(sprites_);
  const AtlasSnapshot atlas = atlas_snapshot();
  const Outsider outsider{atlas.page(atlas.resident(sprites_[8]).page_index)};
  Plan plan = swapping_plan();
  GetParam().spoil(plan, outsider);
  // Spoiling only edits the local plan, so this snapshot still equals the one the plan was built
  // from.
  const AtlasSnapshot before = atlas_snapshot();
  EXPECT_EQ(stage(plan), 0);
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(plan.token), 0);
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(before.token), 0) << "nothing staged";
  const AtlasSnapshot after = atlas_snapshot();
  EXPECT_EQ(after.token, before.token);
  for (const NativeAtlasResidentV1& resident : before.residents) {
    EXPECT_EQ(after.resident(resident.handle).page_index, resident.page_index);
    EXPECT_EQ(after.resident(resident.handle).x, resident.x);
  }
  expect_drawn_correctly(sprites_);
}

// In the swapping plan, placement 0 puts sprite 0 at the second page's
// bottom right slot (content at 66, 66) and placement 1 puts sprite 1 at its
// bottom left slot (content at 2, 66): their allocations share an edge.
INSTANTIATE_TEST_SUITE_P(
    Plans, NativeAtlasRefusal,
    testing::Values(
        RefusedPlan{"stale_token", [](Plan& p, const Outsider&) { p.token += 1; }},
        RefusedPlan{"no_pages", [](Plan& p, const Outsider&) { p.pages.clear(); }},
        RefusedPlan{"no_placements", [](Plan& p, const Outsider&) { p.placements.clear(); }},
        RefusedPlan{"unknown_page", [](Plan& p, const Outsider&) { p.pages[1].page_index = 77; }},
        RefusedPlan{"page_of_another_group", [](Plan& p, const Outsider&) { p.pages[1].group_id += 1; }},
        RefusedPlan{"page_of_another_size", [](Plan& p, const Outsider&) { p.pages[1].width = 256; }},
        RefusedPlan{"page_named_twice", [](Plan& p, const Outsider&) { p.pages[1] = p.pages[0]; }},
        RefusedPlan{"page_of_the_default_group",
                    [](Plan& p, const Outsider& o) {
                      // The default group's page becomes plan page 2 and placement 0 is sent to
                      // it.
                      p.pages.push_back(o.page);
                      p.placements[0].plan_page = 2;
                    }},
        RefusedPlan{"unknown_sprite", [](Plan& p, const Outsider&) { p.placements[0].handle = 4711; }},
        RefusedPlan{"sprite_placed_twice", [](Plan& p, const Outsider&) { p.placements.push_back(p.placements[0]); }},
        RefusedPlan{"sprite_left_out", [](Plan& p, const Outsider&) { p.placements.pop_back(); }},
        RefusedPlan{"plan_page_out_of_range", [](Plan& p, const Outsider&) { p.placements[0].plan_page = 2; }},
        RefusedPlan{"inside_the_padding", [](Plan& p, const Outsider&) { p.placements[3].x = padding - 1; }},
        RefusedPlan{"beyond_the_right_edge", [](Plan& p, const Outsider&) { p.placements[0].x += 1; }},
        RefusedPlan{"beyond_the_bottom_edge", [](Plan& p, const Outsider&) { p.placements[0].y = 0xFFFFFFF0u; }},
        RefusedPlan{"overlapping", [](Plan& p, const Outsider&) { p.placements[1].x += 10; }},
        RefusedPlan{"overlapping_by_one_pixel", [](Plan& p, const Outsider&) { p.placements[1].x += 1; }}),
    [](const testing::TestParamInfo<RefusedPlan>& info) { return std::string(info.param.name); });

TEST_F(NativeAtlas, AStagedPlanGoesStaleWhenTheAtlasChanges) {
  load_two_pages();
  const Plan plan = swapping_plan();
  ASSERT_EQ(stage(plan), 1);
  // Drawing sprites 0 and 4 together adds a pair, which moves the token away from the staged
  // plan's.
  draw(sprites_, {0, 4});
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(plan.token), 0) << "the pair weights changed";
  EXPECT_EQ(atlas_snapshot().resident(sprites_[0]).page_index, first_page_);

  // Built from a new snapshot, so its token is current again.
  const Plan fresh = swapping_plan();
  ASSERT_EQ(stage(fresh), 1);
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(fresh.token + 1), 0) << "not the staged token";
  // Staged once more so the next step starts from a staged, valid plan.
  ASSERT_EQ(stage(fresh), 1);
  Plan spoiled = fresh;
  spoiled.placements.pop_back();
  EXPECT_EQ(stage(spoiled), 0);
  EXPECT_EQ(gfx().gfx_sprite_atlas_commit_plan_v1(fresh.token), 0) << "a refused stage drops the plan staged before it";
  EXPECT_EQ(atlas_snapshot().resident(sprites_[0]).page_index, first_page_);
}

// The module's own bridge, reading, planning, staging and committing against
// the real runtime.
TEST_F(NativeAtlas, TheModulesBridgeLowersTheSplitWeight) {
  load_two_pages();
  // Pairs across the two pages, drawn together again and again.
  for (int frame = 0; frame < 6; ++frame) {
    // Three pairs across the pages, 0-4, 1-5 and 2-6, each drawn in 6 frames: 3 * 6 = 18 split
    // weight.
    draw(sprites_, {0, 4});
    draw(sprites_, {1, 5});
    draw(sprites_, {2, 6});
  }
  const AtlasSnapshot before = atlas_snapshot();
  ASSERT_EQ(split_weight(before), 18u);
  // The bridge gets the runtime's query, stage and commit entry points and answers 1 when it
  // committed a plan.
  ASSERT_EQ(vexlor_atlas_optimize_v1(gfx().gfx_sprite_atlas_query_v1, gfx().gfx_sprite_atlas_stage_plan_v1,
                                     gfx().gfx_sprite_atlas_commit_plan_v1),
            1);

  const AtlasSnapshot after = atlas_snapshot();
  EXPECT_NE(after.token, before.token);
  EXPECT_LT(split_weight(after), split_weight(before));
  EXPECT_EQ(after.pages.size(), 2u);
  // With those three pairs, each pair must end up on a single page.
  for (const NativeAtlasPairV1& pair : after.pairs)
    EXPECT_EQ(after.resident(pair.from_handle).page_index, after.resident(pair.to_handle).page_index)
        << pair.from_handle << " and " << pair.to_handle << " are split";
  expect_no_overlap(after);
  expect_drawn_correctly(sprites_);
  // Run again at once, the bridge commits nothing and answers 0.
  EXPECT_EQ(vexlor_atlas_optimize_v1(gfx().gfx_sprite_atlas_query_v1, gfx().gfx_sprite_atlas_stage_plan_v1,
                                     gfx().gfx_sprite_atlas_commit_plan_v1),
            0)
      << "not due again so soon";
}

}  // namespace
