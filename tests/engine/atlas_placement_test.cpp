/*
 * Tests the atlas affinity planner and its shelf packer. Small helpers build keys, pages, sprites
 * and baseline placements, and two_page_input gives one valid two-page input that each rejection
 * case breaks in a single way. Each such case checks the rejection code and which metric sets the
 * report still carries. Planner tests trace exact placements, page lists, split weights and
 * attempt counts on tiny inputs, and each shelf case checks one counted_try_place call. A seeded
 * random test builds valid inputs, plans each twice and checks every accepted plan against its
 * input.
 */
#include "atlas_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vexlor;

namespace {

// All four attributes are 1, so the key is known exactly when the group is non-zero, as the
// AtlasKey tests check.
AtlasCompatibilityKey known_key(uint64_t group) { return AtlasCompatibilityKey{group, 1, 1, 1, 1}; }

AtlasPageExtent page_extent(uint32_t index, uint32_t width, uint32_t height, uint64_t group = 1) {
  // Bytes are width × height × 4, widened to 64 bits before multiplying: a 64 × 64 page gives
  // 16384. The usable origin is left at (0, 0); usable_page moves it.
  return AtlasPageExtent{known_key(group), uint64_t{width} * height * 4, index, width, height, 0, 0};
}

AtlasSpriteDescriptor sprite(uint64_t handle, uint32_t width, uint32_t height, int32_t padding, uint64_t group = 1) {
  return AtlasSpriteDescriptor{known_key(group), handle, width, height, padding};
}

// Places `s` with its slot's top-left at (slot_x, slot_y).
AtlasBaselinePlacement at(const AtlasSpriteDescriptor& s, uint32_t page, uint32_t slot_x, uint32_t slot_y) {
  // Content sits padding pixels inside its slot on both axes: padding 1 and slot (10, 0) give
  // content at (11, 1).
  const uint32_t padding = uint32_t(s.padding);
  return AtlasBaselinePlacement{s.handle, page, slot_x + padding, slot_y + padding, s.width, s.height, s.padding};
}

// Makes the budgets exactly tight: resident bytes and the resident budget equal the page total,
// and the stage cap is twice it, so 32768 and 65536 for two 64 × 64 pages. The last two rejection
// cases show one byte less in either cap refuses the plan. Callers that change pages must call
// this again.
void set_resident_budgets(AtlasPlanInput& input) {
  uint64_t bytes = 0;
  for (const AtlasPageExtent& page : input.pages) bytes += page.allocation_bytes;
  input.resident_bytes = bytes;
  input.resident_byte_budget = bytes;
  input.stage_peak_cap_bytes = 2 * bytes;
}

// Two 64 × 64 pages with two 10 × 10 slots each (8 × 8 content, padding 1);
// one pair of weight 10 joins sprite 1 on page 0 to sprite 3 on page 1.
AtlasPlanInput two_page_input() {
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 77;
  input.pages = {page_extent(0, 64, 64), page_extent(1, 64, 64)};
  for (uint64_t handle = 1; handle <= 4; ++handle) input.sprites.push_back(sprite(handle, 8, 8, 1));
  // Slot origins 0 and 10 put each page's two 10-wide slots edge to edge, which
  // baseline_slots_share_a_pixel uses by moving one slot a pixel left.
  input.baseline = {at(input.sprites[0], 0, 0, 0), at(input.sprites[1], 0, 10, 0), at(input.sprites[2], 1, 0, 0),
                    at(input.sprites[3], 1, 10, 0)};
  // Sprite 1 is on page 0 and sprite 3 on page 1, so the baseline split weight is 10.
  input.pairs = {{1, 3, 10}};
  set_resident_budgets(input);
  return input;
}

std::vector<AtlasSpriteDescriptor> many_sprites(size_t count) {
  std::vector<AtlasSpriteDescriptor> sprites;
  // Handles start at 100; the pair and baseline loops in later tests build handles as 100 plus an
  // index.
  for (size_t i = 0; i < count; ++i) sprites.push_back(sprite(100 + i, 1, 1, 0));
  return sprites;
}

// An absent attribute equals only another absent one, never a present value, not even 0.
TEST(AtlasKey, EqualityTreatsAbsentFieldsAsEqualOnlyToAbsent) {
  EXPECT_EQ(known_key(3), known_key(3));
  EXPECT_NE(known_key(3), known_key(4));
  AtlasCompatibilityKey absent_a = known_key(3);
  absent_a.attribute_a.reset();
  EXPECT_NE(absent_a, known_key(3));
  EXPECT_EQ(absent_a, absent_a);
  AtlasCompatibilityKey zero_attribute = known_key(3);
  zero_attribute.attribute_a = 0;
  EXPECT_NE(absent_a, zero_attribute);
}

TEST(AtlasKey, KnownNeedsNonZeroGroupAndAllAttributes) {
  EXPECT_TRUE(known_key(1).is_known());
  EXPECT_FALSE(known_key(0).is_known());
  AtlasCompatibilityKey no_group = known_key(1);
  no_group.group_id.reset();
  EXPECT_FALSE(no_group.is_known());
  AtlasCompatibilityKey no_d = known_key(1);
  no_d.attribute_d.reset();
  EXPECT_FALSE(no_d.is_known());
}

// How much a rejected report must still carry: nothing, only baseline metrics, or baseline and
// candidate metrics.
enum class Metrics { none, baseline, baseline_and_candidate };

// One mutation of two_page_input, the rejection code it must produce and the metric sets the
// report keeps.
struct RejectionCase {
  std::string name;
  std::function<void(AtlasPlanInput&)> mutate;
  uint8_t code;
  Metrics metrics;
};

std::vector<RejectionCase> rejection_cases() {
  // baseline_slots_share_a_pixel moves sprite 2's content from x 11 to 10, so its slot starts at
  // 9, inside sprite 1's slot covering 0 to 9. baseline_beyond_width puts a slot at 55 with width
  // 10, past the 64 edge. pairs_within_pages keeps both pairs on one page, so nothing is split
  // before planning.
  constexpr uint32_t u32_max = 0xFFFFFFFFu;
  // Each case breaks one rule of the valid input. no_pages_before_pair_count expects code 5 rather
  // than the 4 that 32769 pairs give, so the missing-page check comes before the pair-count check.
  // The accepted limits shown are 512 sprites, 256 pages, 32768 pairs and pair weights up to
  // 1'000'000'000.
  return {
      {"token_mismatch", [](AtlasPlanInput& in) { in.expected_token = 78; }, 0, Metrics::none},
      {"no_sprites", [](AtlasPlanInput& in) { in.sprites.clear(); }, 1, Metrics::none},
      {"513_sprites", [](AtlasPlanInput& in) { in.sprites = many_sprites(513); }, 2, Metrics::none},
      {"no_pages_before_pair_count", [](AtlasPlanInput& in) { in.pages.clear(); in.pairs.resize(40000); }, 5,
       Metrics::none},
      {"257_pages",
       [](AtlasPlanInput& in) {
         // The baseline no longer fits these 8 × 8 pages, so the count check must fire before any
         // baseline check.
         in.pages.clear();
         for (uint32_t i = 0; i < 257; ++i) in.pages.push_back(page_extent(i, 8, 8));
       },
       3, Metrics::none},
      {"32769_pairs", [](AtlasPlanInput& in) { in.pairs.assign(32769, {1, 3, 10}); }, 4, Metrics::none},
      {"baseline_count", [](AtlasPlanInput& in) { in.baseline.pop_back(); }, 9, Metrics::none},
      {"duplicate_sprite", [](AtlasPlanInput& in) { in.sprites[3].handle = 1; }, 6, Metrics::none},
      {"sprite_key_unknown", [](AtlasPlanInput& in) { in.sprites[2].key.group_id = 0; }, 10, Metrics::none},
      {"sprite_zero_height", [](AtlasPlanInput& in) { in.sprites[1].height = 0; }, 11, Metrics::none},
      {"sprite_negative_padding", [](AtlasPlanInput& in) { in.sprites[1].padding = -1; }, 20, Metrics::none},
      {"sprite_footprint_overflow", [](AtlasPlanInput& in) { in.sprites[1].width = u32_max - 1; }, 20,
       Metrics::none},
      {"duplicate_page", [](AtlasPlanInput& in) { in.pages[1].page_index = 0; }, 7, Metrics::none},
      {"page_key_unknown", [](AtlasPlanInput& in) { in.pages[1].key.attribute_c.reset(); }, 10, Metrics::none},
      {"page_zero_width", [](AtlasPlanInput& in) { in.pages[0].width = 0; }, 12, Metrics::none},
      {"page_usable_x_at_width", [](AtlasPlanInput& in) { in.pages[0].usable_x = 64; }, 12, Metrics::none},
      {"page_usable_y_at_height", [](AtlasPlanInput& in) { in.pages[1].usable_y = 64; }, 12, Metrics::none},
      {"page_bytes_overflow",
       [](AtlasPlanInput& in) {
         // (2^32 − 1)² × 4 exceeds 64 bits, so a single page's allocation size overflows.
         in.pages[0].width = u32_max;
         in.pages[0].height = u32_max;
       },
       20, Metrics::none},
      {"page_bytes_differ", [](AtlasPlanInput& in) { in.pages[0].allocation_bytes += 4; }, 13, Metrics::none},
      {"page_bytes_sum_overflow",
       [](AtlasPlanInput& in) {
         // Each page needs (2^32 − 1) × (2^32 − 4) bytes, just under 2^64, so each fits alone but
         // their sum overflows.
         in.pages[0] = page_extent(0, u32_max, u32_max / 4);
         in.pages[1] = page_extent(1, u32_max, u32_max / 4);
       },
       20, Metrics::none},
      {"resident_below_pages", [](AtlasPlanInput& in) { in.resident_bytes -= 1; }, 22, Metrics::none},
      {"duplicate_baseline", [](AtlasPlanInput& in) { in.baseline[3].handle = 3; }, 8, Metrics::none},
      {"baseline_unknown_handle", [](AtlasPlanInput& in) { in.baseline[3].handle = 99; }, 17, Metrics::none},
      {"baseline_unknown_page", [](AtlasPlanInput& in) { in.baseline[3].page_index = 5; }, 14, Metrics::none},
      {"baseline_page_key_differs",
       [](AtlasPlanInput& in) {
         // The third page, of group 2, is valid by itself; pointing sprite 4's baseline at it puts
         // a group-1 sprite on a group-2 page.
         in.pages.push_back(page_extent(2, 64, 64, 2));
         in.baseline[3].page_index = 2;
         // Budgets are reset to the three-page total so resident bytes still cover every page and
         // only the key check can fail.
         set_resident_budgets(in);
       },
       16, Metrics::none},
      {"baseline_zero_width", [](AtlasPlanInput& in) { in.baseline[0].width = 0; }, 14, Metrics::none},
      {"baseline_closer_than_padding", [](AtlasPlanInput& in) { in.baseline[0].x = 0; }, 14, Metrics::none},
      {"baseline_negative_padding", [](AtlasPlanInput& in) { in.baseline[0].padding = -2; }, 20, Metrics::none},
      {"baseline_slot_overflow",
       [](AtlasPlanInput& in) {
         // Removing padding 1 gives slot x 2^32 − 6, and the slot is 4 + 2 = 6 wide, so its right
         // edge reaches 2^32.
         in.baseline[0].x = u32_max - 4;
         in.baseline[0].width = 4;
       },
       20, Metrics::none},
      {"baseline_left_of_usable", [](AtlasPlanInput& in) { in.pages[0].usable_x = 1; }, 14, Metrics::none},
      {"baseline_above_usable", [](AtlasPlanInput& in) { in.pages[1].usable_y = 1; }, 14, Metrics::none},
      {"baseline_beyond_width", [](AtlasPlanInput& in) { in.baseline[1].x = 56; }, 14, Metrics::none},
      {"baseline_beyond_height", [](AtlasPlanInput& in) { in.baseline[1].y = 56; }, 14, Metrics::none},
      {"baseline_slots_share_a_pixel", [](AtlasPlanInput& in) { in.baseline[1].x -= 1; }, 15, Metrics::none},
      {"pair_self", [](AtlasPlanInput& in) { in.pairs = {{2, 2, 5}}; }, 18, Metrics::none},
      {"pair_weight_zero", [](AtlasPlanInput& in) { in.pairs = {{1, 3, 0}}; }, 18, Metrics::none},
      {"pair_weight_above_limit", [](AtlasPlanInput& in) { in.pairs = {{1, 3, 1'000'000'001}}; }, 18,
       Metrics::none},
      {"pair_unknown_handle", [](AtlasPlanInput& in) { in.pairs.push_back({1, 42, 5}); }, 17, Metrics::none},
      {"pair_repeated", [](AtlasPlanInput& in) { in.pairs.push_back({1, 3, 7}); }, 19, Metrics::none},
      {"no_pairs", [](AtlasPlanInput& in) { in.pairs.clear(); }, 24, Metrics::baseline_and_candidate},
      {"pairs_within_pages", [](AtlasPlanInput& in) { in.pairs = {{1, 2, 9}, {4, 3, 9}}; }, 24,
       Metrics::baseline_and_candidate},
      {"stage_peak_over_cap", [](AtlasPlanInput& in) { in.stage_peak_cap_bytes -= 1; }, 23,
       Metrics::baseline_and_candidate},
      {"resident_budget_below_projection", [](AtlasPlanInput& in) { in.resident_byte_budget -= 1; }, 23,
       Metrics::baseline_and_candidate},
  };
}

class AtlasRejectionTest : public testing::TestWithParam<RejectionCase> {};

// Each case starts from a fresh two_page_input; a rejected report never has a plan, and its
// baseline and candidate follow the case's Metrics.
TEST_P(AtlasRejectionTest, RejectsWithCodeAndMetrics) {
  AtlasPlanInput input = two_page_input();
  GetParam().mutate(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.rejection.has_value());
  EXPECT_EQ(*report.rejection, GetParam().code);
  EXPECT_FALSE(report.plan.has_value());
  EXPECT_EQ(report.baseline.has_value(), GetParam().metrics != Metrics::none);
  EXPECT_EQ(report.candidate.has_value(), GetParam().metrics == Metrics::baseline_and_candidate);
}

// The case name becomes the test name, so names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, AtlasRejectionTest, testing::ValuesIn(rejection_cases()),
                         [](const testing::TestParamInfo<RejectionCase>& info) { return info.param.name; });

TEST(AtlasPlanner, SplitPairIsJoinedOnOnePage) {
  const AtlasPlanInput input = two_page_input();
  const AtlasPlanReport report = plan_atlas_affinity(input);
  // Shows the rejection code, or 255 when there is none, if no plan came back.
  ASSERT_TRUE(report.plan.has_value()) << int(report.rejection.value_or(255));
  EXPECT_FALSE(report.rejection.has_value());
  // Sprites 1 and 3 share a 10-high shelf on page 0; 2 follows them on that
  // shelf and 4 stays alone on page 1, back at the page origin.
  const std::vector<AtlasPlacement> expected = {
      {1, 0, 1, 1, 8, 8, 0, 0, 10, 10},
      {2, 0, 21, 1, 8, 8, 20, 0, 10, 10},
      {3, 0, 11, 1, 8, 8, 10, 0, 10, 10},
      {4, 1, 1, 1, 8, 8, 0, 0, 10, 10},
  };
  // Placements are listed in handle order, not shelf order: sprite 3 sits between 1 and 2 on the
  // shelf but after 2 in the list.
  EXPECT_EQ(report.plan->placements, expected);
  // Each page keeps its 16384 bytes (64 × 64 × 4); page 0 now holds three sprites and page 1 one.
  const std::vector<AtlasPlannedPage> pages = {{known_key(1), 16384, 3, 0, 64, 64, 0, 0},
                                               {known_key(1), 16384, 1, 1, 64, 64, 0, 0}};
  EXPECT_EQ(report.plan->pages, pages);
  // The same metrics are reported as the candidate; the baseline differs where the plan removes
  // the split weight of 10.
  const AtlasPlanMetrics metrics{2, 2, 3, 10, 0, 10, 32768, 32768, 65536};
  EXPECT_EQ(report.plan->metrics, metrics);
  EXPECT_EQ(report.candidate, metrics);
  const AtlasPlanMetrics baseline{2, 2, 0, 10, 10, 0, 32768, 32768, 32768};
  EXPECT_EQ(report.baseline, baseline);
}

TEST(AtlasPlanner, UnusedPagesDropOutOfThePlan) {
  AtlasPlanInput input = two_page_input();
  // All three pairs cross pages in the baseline (1 and 2 on page 0, 3 and 4 on page 1), so the
  // weight split before is 10 + 5 + 1 = 16. Four 10-wide slots fit one 64-wide shelf, which leaves
  // page 1 empty.
  input.pairs = {{1, 3, 10}, {2, 4, 5}, {1, 4, 1}};
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.plan.has_value());
  ASSERT_EQ(report.plan->pages.size(), 1u);
  EXPECT_EQ(report.plan->pages[0].sprite_count, 4u);
  EXPECT_EQ(report.plan->metrics.pages_after, 1u);
  EXPECT_EQ(report.plan->metrics.split_weight_after, 0u);
  EXPECT_EQ(report.plan->metrics.split_weight_before, 16u);
  // One page of storage replaces two.
  EXPECT_EQ(report.plan->metrics.projected_resident_bytes, 16384u);
  // 32768 for the two baseline pages plus 16384 for the one planned page.
  EXPECT_EQ(report.plan->metrics.peak_stage_bytes, 32768u + 16384u);
}

TEST(AtlasPlanner, BothDirectionsOfAPairCountAndTheWeightLimitIsAccepted) {
  AtlasPlanInput input = two_page_input();
  // The reverse pair is its own entry, so both weights add to the split: 1'000'000'000 + 5. The
  // larger one is exactly the weight limit, one below the value pair_weight_above_limit rejects.
  // Pairs leave page bytes alone, so two_page_input's budgets still hold.
  input.pairs = {{1, 3, 1'000'000'000}, {3, 1, 5}};
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.plan.has_value());
  EXPECT_EQ(report.plan->metrics.split_weight_before, 1'000'000'005u);
  EXPECT_EQ(report.plan->metrics.split_weight_reduction, 1'000'000'005u);
}

TEST(AtlasPlanner, InputLimitsAreAccepted) {
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 1;
  // 256 pages and 512 sprites, each at its accepted limit; sprite i sits in slot i % 2 of page i /
  // 2.
  for (uint32_t i = 0; i < 256; ++i) input.pages.push_back(page_extent(i, 32, 32));
  input.sprites = many_sprites(512);
  for (size_t i = 0; i < 512; ++i) input.baseline.push_back(at(input.sprites[i], uint32_t(i / 2), uint32_t(i % 2), 0));
  // From each sprite, steps 1 to 64 reach the following sprites and wrap at 512, so no pair links
  // a sprite to itself or repeats: 512 × 64 = 32768 pairs, exactly the pair limit, with weights 1
  // to 97.
  for (uint64_t from = 0; from < 512 && input.pairs.size() < 32768; ++from) {
    for (uint64_t step = 1; step <= 64 && input.pairs.size() < 32768; ++step) {
      input.pairs.push_back({100 + from, 100 + (from + step) % 512, 1 + (from * step) % 97});
    }
  }
  ASSERT_EQ(input.pairs.size(), 32768u);
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.plan.has_value()) << int(report.rejection.value_or(255));
  EXPECT_EQ(report.plan->placements.size(), 512u);
  // Only a strict reduction is required; the exact split after planning is not pinned.
  EXPECT_LT(report.plan->metrics.split_weight_after, report.plan->metrics.split_weight_before);
}

// Two full 10 × 10 pages, one sprite each, joined both ways.
AtlasPlanInput two_full_pages(uint64_t second_group) {
  // Both sprites fill their page, so no page holds the two together. second_group 1 gives equal
  // keys, 2 gives different ones.
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 5;
  input.pages = {page_extent(0, 10, 10), page_extent(1, 10, 10, second_group)};
  input.sprites = {sprite(1, 10, 10, 0), sprite(2, 10, 10, 0, second_group)};
  input.baseline = {at(input.sprites[0], 0, 0, 0), at(input.sprites[1], 1, 0, 0)};
  // Two directions of one pair: 50 + 40 = 90 split weight that no plan can reduce.
  input.pairs = {{1, 2, 50}, {2, 1, 40}};
  set_resident_budgets(input);
  return input;
}

TEST(AtlasMerge, UnionFittingNoPageIsBlockedOnce) {
  const AtlasPlanReport report = plan_atlas_affinity(two_full_pages(1));
  // With nothing to gain, the planner still reports a candidate but refuses with
  // no_split_reduction.
  ASSERT_EQ(report.rejection, atlas_rejection::no_split_reduction);
  // The first pair simulates the union on both pages (two attempts each); the
  // reverse pair finds the pair blocked and spends nothing. Packing the two
  // separate clusters takes 2 + 2 attempts.
  EXPECT_EQ(report.attempts, 8u);
  ASSERT_TRUE(report.candidate.has_value());
  EXPECT_EQ(report.candidate->split_weight_after, 90u);
  EXPECT_EQ(report.candidate->moved_sprites, 0u);
}

TEST(AtlasMerge, DifferentKeysAreNeverMergedAndSpendNoAttempts) {
  const AtlasPlanReport report = plan_atlas_affinity(two_full_pages(2));
  ASSERT_EQ(report.rejection, atlas_rejection::no_split_reduction);
  // Only packing: each sprite tries the one page of its key.
  EXPECT_EQ(report.attempts, 2u);
  ASSERT_TRUE(report.candidate.has_value());
  EXPECT_EQ(report.candidate->split_weight_after, 90u);
}

TEST(AtlasMerge, BlockedPairKeepsBothPartsAsClustersAndOthersStillMerge) {
  // Page 0 holds a 10 × 10 sprite; page 1 is 20 × 10 and holds two 10 × 10
  // sprites. 1 + 2 fits page 1, but {1, 2} + 3 fits nowhere: 3 stays apart.
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 9;
  input.pages = {page_extent(0, 10, 10), page_extent(1, 20, 10)};
  input.sprites = {sprite(1, 10, 10, 0), sprite(2, 10, 10, 0), sprite(3, 10, 10, 0)};
  input.baseline = {at(input.sprites[0], 0, 0, 0), at(input.sprites[1], 1, 0, 0), at(input.sprites[2], 1, 10, 0)};
  input.pairs = {{1, 2, 30}, {2, 3, 20}, {1, 3, 10}};
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.plan.has_value()) << int(report.rejection.value_or(255));
  const auto& placements = report.plan->placements;
  // Placements are in handle order, so indices 0, 1 and 2 are sprites 1, 2 and 3.
  EXPECT_EQ(placements[0].page_index, 1u);
  EXPECT_EQ(placements[1].page_index, 1u);
  EXPECT_EQ(placements[2].page_index, 0u);
  // Before, sprite 1 is alone on page 0, so pairs 1–2 and 1–3 are split: 30 + 10 = 40. After, 1
  // and 2 share page 1 and 3 moves to page 0, leaving 2–3 and 1–3 split: 20 + 10 = 30.
  EXPECT_EQ(report.plan->metrics.split_weight_before, 40u);
  EXPECT_EQ(report.plan->metrics.split_weight_after, 30u);
}

TEST(AtlasPlanner, EqualNeighbourAndStayScoresChooseTheLeastWaste) {
  // Each page holds one member of the pair, so both stay counts are 1; the
  // narrower page 1 leaves less width over than page 0.
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 6;
  input.pages = {page_extent(0, 40, 10), page_extent(1, 20, 10)};
  input.sprites = {sprite(1, 10, 10, 0), sprite(2, 10, 10, 0)};
  input.baseline = {at(input.sprites[0], 0, 0, 0), at(input.sprites[1], 1, 0, 0)};
  input.pairs = {{1, 2, 8}};
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  ASSERT_TRUE(report.plan.has_value());
  ASSERT_EQ(report.plan->pages.size(), 1u);
  // Two 10-wide slots fill the 20-wide page 1 exactly, where the 40-wide page 0 would leave 20
  // over.
  EXPECT_EQ(report.plan->pages[0].page_index, 1u);
  // Equal footprints pack in handle order: 1 takes the page origin from 2.
  EXPECT_EQ(report.plan->placements[0].slot_x, 0u);
  EXPECT_EQ(report.plan->placements[1].slot_x, 10u);
  // Both count as moved: sprite 1 changed page and sprite 2 went from slot x 0 to 10 on the same
  // page.
  EXPECT_EQ(report.plan->metrics.moved_sprites, 2u);
}

TEST(AtlasPlanner, ClusterThatFitsNoPageIsRejectedWithBaselineMetrics) {
  // The baseline stacks two 4 × 5 sprites beside a 6 × 10 one, which the shelf
  // packer cannot reproduce: the tall sprite's shelf takes one small sprite
  // and leaves no room for the other.
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 3;
  input.pages = {page_extent(0, 10, 10)};
  input.sprites = {sprite(1, 6, 10, 0), sprite(2, 4, 5, 0), sprite(3, 4, 5, 0)};
  // The input has no pairs, yet the code is cluster_fits_no_page rather than no_split_reduction
  // and no candidate exists, so packing failure is reported before any split weight comparison.
  input.baseline = {at(input.sprites[0], 0, 0, 0), at(input.sprites[1], 0, 6, 0), at(input.sprites[2], 0, 6, 5)};
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  EXPECT_EQ(report.rejection, atlas_rejection::cluster_fits_no_page);
  EXPECT_TRUE(report.baseline.has_value());
  EXPECT_FALSE(report.candidate.has_value());
}

TEST(AtlasPlanner, AttemptLimitEndsPlanning) {
  // 256 pages that hold exactly two sprites each: every union of more than two
  // sprites is simulated on all pages and blocked, which exhausts the attempts.
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = 4;
  // Each 2 × 1 page holds exactly two 1 × 1 sprites, and the baseline fills every page.
  for (uint32_t i = 0; i < 256; ++i) input.pages.push_back(page_extent(i, 2, 1));
  input.sprites = many_sprites(512);
  for (size_t i = 0; i < 512; ++i) input.baseline.push_back(at(input.sprites[i], uint32_t(i / 2), uint32_t(i % 2), 0));
  // Eight pairs from each sprite to the next eight handles, wrapping at 512, link sprites across
  // many pages, with weights 1 to 7.
  for (uint64_t i = 0; i < 512; ++i) {
    for (uint64_t step = 1; step <= 8; ++step) input.pairs.push_back({100 + i, 100 + (i + step) % 512, 1 + i % 7});
  }
  set_resident_budgets(input);
  const AtlasPlanReport report = plan_atlas_affinity(input);
  EXPECT_EQ(report.rejection, atlas_rejection::attempts_exhausted);
  // The counter stops exactly at the limit, never past it.
  EXPECT_EQ(report.attempts, atlas_max_placement_attempts);
  EXPECT_TRUE(report.baseline.has_value());
}

// ---- shelf packer ---------------------------------------------------------------

struct ShelfCase {
  std::string name;
  AtlasPageExtent page;
  std::vector<Shelf> shelves;
  uint32_t width;
  uint32_t height;
  std::optional<AtlasSlot> slot;  // nullopt: does not fit
  // Compared by y, height and cursor_x only.
  std::vector<Shelf> shelves_after;
};

AtlasPageExtent usable_page(uint32_t width, uint32_t height, uint32_t usable_x, uint32_t usable_y) {
  AtlasPageExtent page = page_extent(0, width, height);
  page.usable_x = usable_x;
  page.usable_y = usable_y;
  return page;
}

// In each expected slot the last two values are the leftover height and width: the first case
// leaves 100 − 34 = 66, and taller_shelf_used_when_no_row_is_left leaves 40 − 9 = 31 high. There,
// a new row would start at 2 + 40 = 42 and need 9 more rows, past height 50. In
// least_leftover_height_then_width a 10-high slot leaves 2 on the 12-high shelf and 0 on both
// 10-high ones, and the shelf at cursor 50 ends at 60, leaving 40 width rather than 50.
std::vector<ShelfCase> shelf_cases() {
  // 100 × 50 with usable origin (4, 2), so 96 × 48 is usable: 97 wide cannot fit, 96 × 48 fills
  // it. In new_shelf_wins_on_smaller_leftover_width the old shelf at cursor 5 would end at 25 and
  // leave 75, while a new shelf starting at usable x 10 ends at 30 and leaves 70.
  const AtlasPageExtent page = usable_page(100, 50, 4, 2);
  return {
      {"first_slot_opens_shelf_at_usable_origin", page, {}, 30, 10, AtlasSlot{4, 2, 30, 10, 0, 66}, {{2, 10, 34}}},
      {"exact_height_shelf_beats_new_shelf", page, {{2, 10, 34}}, 20, 10, AtlasSlot{34, 2, 20, 10, 0, 46},
       {{2, 10, 54}}},
      {"taller_shelf_loses_to_new_shelf", page, {{2, 10, 34}}, 20, 8, AtlasSlot{4, 12, 20, 8, 0, 76},
       {{2, 10, 34}, {12, 8, 24}}},
      {"taller_shelf_used_when_no_row_is_left", page, {{2, 40, 34}}, 20, 9, AtlasSlot{34, 2, 20, 9, 31, 46},
       {{2, 40, 54}}},
      {"least_leftover_height_then_width", page, {{2, 12, 90}, {14, 10, 50}, {24, 10, 40}}, 10, 10,
       AtlasSlot{50, 14, 10, 10, 0, 40}, {{2, 12, 90}, {14, 10, 60}, {24, 10, 40}}},
      // Exact-height shelves left of the usable origin are not made by the
      // packer itself, but a new shelf wins there on leftover width.
      {"new_shelf_wins_on_smaller_leftover_width", usable_page(100, 50, 10, 0), {{0, 10, 5}}, 20, 10,
       AtlasSlot{10, 10, 20, 10, 0, 70}, {{0, 10, 5}, {10, 10, 30}}},
      {"slot_wider_than_usable_width", page, {}, 97, 5, std::nullopt, {}},
      {"full_width_slot_fits", page, {}, 96, 48, AtlasSlot{4, 2, 96, 48, 0, 0}, {{2, 48, 100}}},
      {"no_shelf_and_no_row", page, {{2, 48, 100}}, 1, 1, std::nullopt, {{2, 48, 100}}},
  };
}

class ShelfPackerTest : public testing::TestWithParam<ShelfCase> {};

TEST_P(ShelfPackerTest, ChoosesShelf) {
  const ShelfCase& c = GetParam();
  PagePackingState state{&c.page, c.shelves};
  // Starting at 7 shows each call adds exactly one attempt, whether or not the slot fits.
  uint64_t attempts = 7;
  const SlotAttempt attempt = counted_try_place(state, c.width, c.height, attempts);
  EXPECT_EQ(attempts, 8u);
  if (c.slot) {
    ASSERT_TRUE(std::holds_alternative<AtlasSlot>(attempt));
    EXPECT_EQ(std::get<AtlasSlot>(attempt), *c.slot);
  } else {
    EXPECT_TRUE(std::holds_alternative<DoesNotFit>(attempt));
  }
  ASSERT_EQ(state.shelves.size(), c.shelves_after.size());
  for (size_t i = 0; i < state.shelves.size(); ++i) {
    EXPECT_EQ(state.shelves[i].y, c.shelves_after[i].y) << i;
    EXPECT_EQ(state.shelves[i].height, c.shelves_after[i].height) << i;
    EXPECT_EQ(state.shelves[i].cursor_x, c.shelves_after[i].cursor_x) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShelfPackerTest, testing::ValuesIn(shelf_cases()),
                         [](const testing::TestParamInfo<ShelfCase>& info) { return info.param.name; });

TEST(ShelfPacker, StopsAtTheAttemptLimitWithoutPlacing) {
  const AtlasPageExtent page = page_extent(0, 10, 10);
  PagePackingState state{&page, {}};
  // One below the limit the call still places and reaches the limit; the next call is refused with
  // attempts_exhausted and leaves the counter and the single shelf unchanged.
  uint64_t attempts = atlas_max_placement_attempts - 1;
  EXPECT_TRUE(std::holds_alternative<AtlasSlot>(counted_try_place(state, 1, 1, attempts)));
  EXPECT_EQ(attempts, atlas_max_placement_attempts);
  const SlotAttempt refused = counted_try_place(state, 1, 1, attempts);
  ASSERT_TRUE(std::holds_alternative<AtlasRejection>(refused));
  EXPECT_EQ(std::get<AtlasRejection>(refused).code, atlas_rejection::attempts_exhausted);
  EXPECT_EQ(attempts, atlas_max_placement_attempts);
  EXPECT_EQ(state.shelves.size(), 1u);
}

// ---- properties over random inputs ------------------------------------------------

// Pages cut into a grid of cells; each sprite sits in one cell of a page of
// its group, so every baseline is valid by construction.
AtlasPlanInput random_input(std::mt19937_64& rng) {
  // Both bounds are inclusive.
  auto pick = [&](uint32_t low, uint32_t high) { return uint32_t(std::uniform_int_distribution<uint32_t>(low, high)(rng)); };
  AtlasPlanInput input;
  input.snapshot_token = input.expected_token = rng();
  const uint32_t page_count = pick(1, 6);
  const uint32_t cell = 16;
  std::vector<std::pair<uint32_t, uint32_t>> free_cells;  // (page position, cell)
  for (uint32_t i = 0; i < page_count; ++i) {
    // Page indices run 1000, 993, … downward and differ from positions, so lookups must go by
    // index. Width 16k + 3 and height 16k + 2 with usable offsets at most 3 and 2 leave exactly k
    // cells per axis: for k = 2 and usable_x 3, (35 − 3) / 16 = 2. Groups 1 and 2 mix keys across
    // pages.
    AtlasPageExtent page = page_extent(1000 - 7 * i, cell * pick(1, 5) + 3, cell * pick(1, 4) + 2, pick(1, 2));
    page.usable_x = pick(0, 3);
    page.usable_y = pick(0, 2);
    const uint32_t columns = (page.width - page.usable_x) / cell;
    const uint32_t rows = (page.height - page.usable_y) / cell;
    for (uint32_t c = 0; c < columns * rows; ++c) free_cells.push_back({i, c});
    input.pages.push_back(page);
  }
  std::shuffle(free_cells.begin(), free_cells.end(), rng);
  // At most 40 sprites, and never more than the free cells.
  const size_t sprite_count = std::min<size_t>(free_cells.size(), pick(1, 40));
  for (size_t s = 0; s < sprite_count; ++s) {
    const auto [page_pos, c] = free_cells[s];
    const AtlasPageExtent& page = input.pages[page_pos];
    const uint32_t columns = (page.width - page.usable_x) / cell;
    const int32_t padding = int32_t(pick(0, 2));
    // Content at most 16 − 2 × padding keeps each slot inside its 16 × 16 cell, so baselines never
    // overlap and stay on the page.
    AtlasSpriteDescriptor d = sprite(rng() % 100000 + 1, pick(1, cell - 2 * padding), pick(1, cell - 2 * padding), padding,
                                     *page.key.group_id);
    // s stays below 64, so the low part alone tells sprites apart even when random parts repeat.
    d.handle = d.handle * 64 + s;  // unique
    input.sprites.push_back(d);
    input.baseline.push_back(
        at(d, page.page_index, page.usable_x + (c % columns) * cell, page.usable_y + (c / columns) * cell));
  }
  std::map<std::pair<uint64_t, uint64_t>, bool> used;
  // Fewer pairs may result: self pairs and repeated directions are skipped, while a pair's reverse
  // is allowed.
  const size_t pair_count = sprite_count > 1 ? pick(0, uint32_t(3 * sprite_count)) : 0;
  for (size_t p = 0; p < pair_count; ++p) {
    const uint64_t from = input.sprites[pick(0, uint32_t(sprite_count - 1))].handle;
    const uint64_t to = input.sprites[pick(0, uint32_t(sprite_count - 1))].handle;
    if (from == to || used[{from, to}]) continue;
    used[{from, to}] = true;
    input.pairs.push_back({from, to, pick(1, 1000)});
  }
  // Shuffling after the baseline is built keeps the sprite order unlike the baseline order.
  std::shuffle(input.sprites.begin(), input.sprites.end(), rng);
  set_resident_budgets(input);
  return input;
}

// Checks one accepted plan against its input: placements, page bounds, overlaps, split weight and
// the page list.
void expect_sound_plan(const AtlasPlanInput& input, const AtlasPlanReport& report) {
  const AtlasPlan& plan = *report.plan;
  std::map<uint64_t, const AtlasSpriteDescriptor*> sprites;
  for (const AtlasSpriteDescriptor& s : input.sprites) sprites[s.handle] = &s;
  std::map<uint32_t, const AtlasPageExtent*> pages;
  for (const AtlasPageExtent& p : input.pages) pages[p.page_index] = &p;

  // With strictly rising handles, all of them known, an equal count means every sprite is placed
  // exactly once.
  ASSERT_EQ(plan.placements.size(), input.sprites.size());
  std::map<uint64_t, uint32_t> page_of;
  std::map<uint32_t, uint64_t> count_on_page;
  for (size_t i = 0; i < plan.placements.size(); ++i) {
    const AtlasPlacement& p = plan.placements[i];
    if (i > 0) {
      EXPECT_LT(plan.placements[i - 1].handle, p.handle);
    }
    ASSERT_TRUE(sprites.count(p.handle));
    ASSERT_TRUE(pages.count(p.page_index));
    const AtlasSpriteDescriptor& s = *sprites[p.handle];
    const AtlasPageExtent& page = *pages[p.page_index];
    EXPECT_EQ(page.key, s.key);
    EXPECT_EQ(p.width, s.width);
    EXPECT_EQ(p.height, s.height);
    // Slot size is content plus padding on both sides.
    EXPECT_EQ(p.slot_width, s.width + 2 * uint32_t(s.padding));
    EXPECT_EQ(p.slot_height, s.height + 2 * uint32_t(s.padding));
    EXPECT_EQ(p.x, p.slot_x + uint32_t(s.padding));
    EXPECT_EQ(p.y, p.slot_y + uint32_t(s.padding));
    EXPECT_GE(p.slot_x, page.usable_x);
    EXPECT_GE(p.slot_y, page.usable_y);
    // Widened to 64 bits so a slot end near 2^32 cannot wrap past the check.
    EXPECT_LE(uint64_t{p.slot_x} + p.slot_width, page.width);
    EXPECT_LE(uint64_t{p.slot_y} + p.slot_height, page.height);
    // Two slots overlap only on the same page when their half-open ranges cross on both axes.
    for (size_t j = 0; j < i; ++j) {
      const AtlasPlacement& q = plan.placements[j];
      const bool overlap = q.page_index == p.page_index && p.slot_x < q.slot_x + q.slot_width &&
                           q.slot_x < p.slot_x + p.slot_width && p.slot_y < q.slot_y + q.slot_height &&
                           q.slot_y < p.slot_y + p.slot_height;
      EXPECT_FALSE(overlap) << p.handle << " overlaps " << q.handle;
    }
    page_of[p.handle] = p.page_index;
    ++count_on_page[p.page_index];
  }
  // Recomputes the split from the placements: a pair counts when its sprites end on different
  // pages.
  uint64_t split_after = 0;
  for (const AtlasPairWeight& pair : input.pairs) {
    if (page_of[pair.from] != page_of[pair.to]) split_after += pair.weight;
  }
  EXPECT_EQ(plan.metrics.split_weight_after, split_after);
  EXPECT_LT(plan.metrics.split_weight_after, plan.metrics.split_weight_before);
  EXPECT_EQ(plan.metrics.split_weight_reduction, plan.metrics.split_weight_before - split_after);
  // std::map walks page indices in ascending order, so planned pages must be listed by index,
  // holding only pages with sprites and their exact counts.
  ASSERT_EQ(plan.pages.size(), count_on_page.size());
  size_t page_pos = 0;
  for (const auto& [index, count] : count_on_page) {
    EXPECT_EQ(plan.pages[page_pos].page_index, index);
    EXPECT_EQ(plan.pages[page_pos].sprite_count, count);
    ++page_pos;
  }
}

TEST(AtlasPlannerProperty, AcceptedPlansAreSoundAndReportsRepeat) {
  std::mt19937_64 rng(0x5eed'a71a5);
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    const AtlasPlanInput input = random_input(rng);
    const AtlasPlanReport report = plan_atlas_affinity(input);
    // Exactly one of plan and rejection is set.
    ASSERT_NE(report.plan.has_value(), report.rejection.has_value());
    // Planning the same input again must give an equal report, attempts and metrics included.
    EXPECT_EQ(plan_atlas_affinity(input), report) << "round " << round;
    ASSERT_TRUE(report.baseline.has_value()) << "round " << round << " code " << int(*report.rejection);
    if (report.rejection) {
      // A random valid input is refused only by planning, never by validation.
      EXPECT_TRUE(*report.rejection == 21 || *report.rejection == 24) << int(*report.rejection);
      continue;
    }
    ++accepted;
    SCOPED_TRACE("round " + std::to_string(round));
    expect_sound_plan(input, report);
  }
  // At least 150 of 400 rounds must be accepted, so the soundness checks run on enough plans.
  EXPECT_GE(accepted, 150);
}

}  // namespace
