// Hot render metadata: installation rules, policy lookups, snapshots, the two
// planners, concurrent readers, and the host table of the built module.
#include "hot_render.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "module_loader.hpp"

namespace {

using vexlor::HotRenderAtlasPolicy;
using vexlor::HotRenderGroupPlan;
using vexlor::HotRenderLoadEntry;
using vexlor::HotRenderRealizedImage;
using vexlor::HotRenderRuntimeImage;
using vexlor::HotRenderRuntimeTransition;
using vexlor::HotRenderRuntimeTransitionAnalysis;

// An image that qualifies for a policy and for its group.
HotRenderRuntimeImage eligible_image(std::string id, std::string path, uint32_t width = 64, uint32_t height = 32) {
  // Enabled, count 2, group_count 2, a non-empty group and atlas_enabled. The disqualifying cases
  // below change these one at a time, so each of these values is the smallest or only one that
  // still qualifies.
  HotRenderRuntimeImage image;
  image.enabled = true;
  image.count = 2;
  image.image_id = std::move(id);
  image.path = std::move(path);
  image.group = "ui";
  image.subgroup = "main";
  image.extra_value = 99;
  image.group_value = 7;
  image.width = width;
  image.height = height;
  image.group_count = 2;
  image.group_param_a = 11;
  image.group_param_b = 13;
  image.atlas_enabled = true;
  return image;
}

HotRenderRuntimeTransition finite_transition(std::string from, std::string to, uint64_t weight = 1) {
  // Fields in order: enabled, weight, from_id, to_id, kind "finite", no notes and no label.
  return HotRenderRuntimeTransition{true, weight, std::move(from), std::move(to), "finite", {}, std::nullopt};
}

HotRenderRuntimeTransitionAnalysis complete_analysis(uint32_t transitions) {
  // The only analysis the installer accepts: status "complete", no messages, version 1, completed,
  // no rejections, weight scale 1e9, limit 4096, and both counts equal to the number of
  // transitions.
  return HotRenderRuntimeTransitionAnalysis{"complete", {}, 1, transitions, true, 0, 1'000'000'000, transitions, 4096};
}

// Written with append: GCC 12 warns falsely on literal + std::string.
std::string numbered(std::string prefix, int number) { return prefix.append(std::to_string(number)); }

// Every test starts from the empty state.
class HotRenderTest : public ::testing::Test {
 protected:
  // Metadata is process-wide. Installing version 0 clears images, transitions and analysis alike,
  // so every test starts and ends empty.
  void SetUp() override { vexlor::replace_hot_render_metadata(0, {}); }
  void TearDown() override { vexlor::replace_hot_render_metadata(0, {}); }
};

// ---- policy lookups ----------------------------------------------------------

TEST_F(HotRenderTest, PolicyCarriesTheImageFieldsAndTheGroupHash) {
  vexlor::replace_hot_render_metadata(4, {eligible_image("mouse", "assets/canonical/mouse.png")});
  // In order: the group id, group_value 7, group_count 2, the two group params 11 and 13, and
  // present.
  const HotRenderAtlasPolicy expected{0x08c45307b56703fbull, 7, 2, 11, 13, true};
  EXPECT_EQ(vexlor::hot_render_atlas_policy("assets/canonical/mouse.png", 64, 32), expected);
  // A lookup with backslashes, or with mixed separators, finds the image installed with forward
  // slashes.
  EXPECT_EQ(vexlor::hot_render_atlas_policy("assets\\canonical\\mouse.png", 64, 32), expected);
  EXPECT_TRUE(vexlor::hot_render_atlas_eligible("assets\\canonical/mouse.png", 64, 32));

  // Width and height must match exactly. 65x32, 64x31, the swapped 32x64 and 0x0 each give the
  // default policy.
  for (const auto& [width, height] : {std::pair{65, 32}, {64, 31}, {32, 64}, {0, 0}}) {
    EXPECT_EQ(vexlor::hot_render_atlas_policy("assets/canonical/mouse.png", width, height), HotRenderAtlasPolicy{})
        << width << "x" << height;
  }
  // Path matching keeps case, and a trailing slash is not trimmed.
  EXPECT_FALSE(vexlor::hot_render_atlas_policy("assets/canonical/Mouse.png", 64, 32).present);
  EXPECT_FALSE(vexlor::hot_render_atlas_policy("assets/canonical/mouse.png/", 64, 32).present);
}

TEST_F(HotRenderTest, BackslashesInTheInstalledPathAreNormalizedToo) {
  // Backslashes are normalized on the installed side as well as on the lookup side.
  vexlor::replace_hot_render_metadata(4, {eligible_image("cheese", "assets\\cheese.png", 16, 16)});
  EXPECT_TRUE(vexlor::hot_render_atlas_eligible("assets/cheese.png", 16, 16));
}

TEST_F(HotRenderTest, NegativeSizesFindNothingEvenForTheLargestImage) {
  vexlor::replace_hot_render_metadata(4, {eligible_image("huge", "huge.png", 0xFFFFFFFFu, 0xFFFFFFFFu)});
  // -1 read as a 32-bit unsigned value equals 0xFFFFFFFF. The lookup finds nothing, so negative
  // sizes are refused rather than converted.
  EXPECT_FALSE(vexlor::hot_render_atlas_eligible("huge.png", -1, -1));
  EXPECT_FALSE(vexlor::hot_render_atlas_eligible("huge.png", -1, 5));
}

TEST_F(HotRenderTest, EachDisqualifyingFieldGivesTheEmptyPolicy) {
  // Together with eligible_image these set the bounds: count and group_count both need at least 2,
  // the group must be non-empty, and both enable flags must be set.
  const std::pair<const char*, std::function<void(HotRenderRuntimeImage&)>> cases[] = {
      {"atlas disabled", [](auto& image) { image.atlas_enabled = false; }},
      {"disabled", [](auto& image) { image.enabled = false; }},
      {"count 1", [](auto& image) { image.count = 1; }},
      {"count 0", [](auto& image) { image.count = 0; }},
      {"group_count 1", [](auto& image) { image.group_count = 1; }},
      {"empty group", [](auto& image) { image.group.clear(); }},
  };
  for (const auto& [name, disqualify] : cases) {
    HotRenderRuntimeImage image = eligible_image("sprite", "sprite.png");
    disqualify(image);
    vexlor::replace_hot_render_metadata(4, {image});
    EXPECT_EQ(vexlor::hot_render_atlas_policy("sprite.png", 64, 32), HotRenderAtlasPolicy{}) << name;
    EXPECT_FALSE(vexlor::hot_render_atlas_eligible("sprite.png", 64, 32)) << name;
  }
}

TEST(HotRenderGroupId, IsFnv1a64WithZeroReservedForNoGroup) {
  // The empty input returns the FNV-1a 64 offset basis. The two-byte view hashes both bytes,
  // including the embedded NUL.
  EXPECT_EQ(vexlor::hot_render_group_id(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(vexlor::hot_render_group_id("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(vexlor::hot_render_group_id("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(vexlor::hot_render_group_id(std::string_view("\xff\x00", 2)), 0x0a99a607b6f60beaull);
  // A hash of 0 becomes 1, so 0 stays reserved for no group. Every other tested value passes
  // through unchanged.
  EXPECT_EQ(vexlor::hot_render_group_id_from_hash(0), 1u);
  EXPECT_EQ(vexlor::hot_render_group_id_from_hash(1), 1u);
  EXPECT_EQ(vexlor::hot_render_group_id_from_hash(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFFFFFull);
}

// Images are entered in image_id order, so the image with the greater id
// owns a shared lookup key whatever the order given.
TEST_F(HotRenderTest, TheGreaterImageIdOwnsASharedLookupKey) {
  // Both images share the lookup key. Given b first, the policy still comes from b, 200, and the
  // snapshot still lists both images.
  HotRenderRuntimeImage later = eligible_image("b", "shared.png");
  later.group_value = 200;
  HotRenderRuntimeImage earlier = eligible_image("a", "shared.png");
  earlier.group_value = 100;
  vexlor::replace_hot_render_metadata(4, {later, earlier});
  EXPECT_EQ(vexlor::hot_render_atlas_policy("shared.png", 64, 32).group_value, 200u);
  EXPECT_EQ(vexlor::snapshot_hot_render_metadata().size(), 2u);
}

// ---- versions --------------------------------------------------------------

TEST_F(HotRenderTest, VersionFourInstallsImagesWithoutTransitions) {
  const std::vector<HotRenderRuntimeImage> images = {eligible_image("a", "a.png"), eligible_image("b", "b.png")};
  vexlor::replace_hot_render_metadata(4, images);
  // Version 4 through the image-only call installs the images as given, with no transitions and a
  // default analysis.
  const vexlor::HotRenderRuntimeMetadata installed = vexlor::snapshot_hot_render_runtime_metadata();
  EXPECT_EQ(installed.images, images);
  EXPECT_TRUE(installed.transitions.empty());
  EXPECT_EQ(installed.analysis, HotRenderRuntimeTransitionAnalysis{});
  EXPECT_TRUE(vexlor::hot_render_atlas_eligible("b.png", 64, 32));
}

TEST_F(HotRenderTest, AnyOtherVersionClearsEverything) {
  const std::vector<HotRenderRuntimeImage> images = {eligible_image("a", "a.png"), eligible_image("b", "b.png")};
  for (const int32_t version : {3, 5, 0, -4}) {
    // Each round first installs a valid state with one transition, so that the clear is visible.
    // Version 3 then goes through the image-only call and the other versions through the v4 call.
    vexlor::replace_hot_render_metadata_v4(4, images, {finite_transition("a", "b")}, complete_analysis(1));
    ASSERT_EQ(vexlor::snapshot_hot_render_runtime_metadata().transitions.size(), 1u);
    if (version == 3) {
      vexlor::replace_hot_render_metadata(version, images);
    } else {
      vexlor::replace_hot_render_metadata_v4(version, images, {finite_transition("a", "b")}, complete_analysis(1));
    }
    const vexlor::HotRenderRuntimeMetadata installed = vexlor::snapshot_hot_render_runtime_metadata();
    EXPECT_TRUE(installed.images.empty()) << version;
    EXPECT_TRUE(installed.transitions.empty()) << version;
    EXPECT_EQ(installed.analysis, HotRenderRuntimeTransitionAnalysis{}) << version;
    EXPECT_FALSE(vexlor::hot_render_atlas_eligible("a.png", 64, 32)) << version;
  }
}

// ---- transition acceptance -----------------------------------------------

struct MetadataInput {
  std::vector<HotRenderRuntimeImage> images;
  std::vector<HotRenderRuntimeTransition> transitions;
  HotRenderRuntimeTransitionAnalysis analysis;

  // Always installs with version 4, the one version that keeps the metadata.
  void install() const { vexlor::replace_hot_render_metadata_v4(4, images, transitions, analysis); }
};

// Three images and three transitions given out of order, one at the weight
// bound and one with notes and a label.
MetadataInput valid_input() {
  MetadataInput input;
  input.images = {eligible_image("c", "c.png"), eligible_image("a", "a.png"), eligible_image("b", "b.png")};
  HotRenderRuntimeTransition annotated = finite_transition("a", "c", 0);
  annotated.notes = {"first note", "second note"};
  annotated.label = "menu to play";
  // Given out of order: b to c at exactly 1e9, a to c at weight 0 with notes and a label, and a to
  // b at weight 5.
  input.transitions = {finite_transition("b", "c", 1'000'000'000), annotated, finite_transition("a", "b", 5)};
  input.analysis = complete_analysis(3);
  return input;
}

TEST_F(HotRenderTest, ValidTransitionsAreInstalledSortedWithTheirAnalysis) {
  const MetadataInput input = valid_input();
  input.install();
  const vexlor::HotRenderRuntimeMetadata installed = vexlor::snapshot_hot_render_runtime_metadata();
  ASSERT_EQ(installed.transitions.size(), 3u);
  // Whatever the order given, the transitions come back as a to b, a to c, then b to c. The notes
  // and label of a to c are kept.
  EXPECT_EQ(installed.transitions[0], input.transitions[2]);
  EXPECT_EQ(installed.transitions[1], input.transitions[1]);
  EXPECT_EQ(installed.transitions[2], input.transitions[0]);
  EXPECT_EQ(installed.analysis, input.analysis);
  EXPECT_EQ(installed.images.size(), 3u);
}

TEST_F(HotRenderTest, AnyFailedRuleDropsEveryTransitionButKeepsTheImages) {
  // Each case breaks one rule against the valid input. Image conflicts, including keys that
  // collide only after backslash normalization, also drop every transition. The kind must equal
  // "finite" exactly, and the analysis must match complete_analysis field for field.
  const std::pair<const char*, std::function<void(MetadataInput&)>> cases[] = {
      {"duplicate image id", [](auto& in) { in.images.push_back(eligible_image("a", "other.png")); }},
      {"two images share a lookup key", [](auto& in) { in.images.push_back(eligible_image("d", "a.png")); }},
      {"shared key after normalization",
       [](auto& in) {
         in.images.push_back(eligible_image("d", "dir\\x.png"));
         in.images.push_back(eligible_image("e", "dir/x.png"));
       }},
      {"duplicate transition",
       [](auto& in) {
         in.transitions.push_back(finite_transition("a", "b", 9));
         // The analysis count is raised to 4 so that only the repeated a to b pair breaks a rule.
         in.analysis = complete_analysis(4);
       }},
      {"kind differs in case", [](auto& in) { in.transitions[1].kind = "Finite"; }},
      {"kind empty", [](auto& in) { in.transitions[1].kind.clear(); }},
      {"weight above the scale", [](auto& in) { in.transitions[0].weight = 1'000'000'001; }},
      {"disabled transition", [](auto& in) { in.transitions[2].enabled = false; }},
      {"unknown from_id", [](auto& in) { in.transitions[0].from_id = "x"; }},
      {"unknown to_id", [](auto& in) { in.transitions[0].to_id = "x"; }},
      {"status not complete", [](auto& in) { in.analysis.status = "Complete"; }},
      {"a message", [](auto& in) { in.analysis.messages = {"warning"}; }},
      {"analysis version 2", [](auto& in) { in.analysis.analysis_version = 2; }},
      {"analysis version 0", [](auto& in) { in.analysis.analysis_version = 0; }},
      {"accepted differs from counted", [](auto& in) { in.analysis.accepted_count = 2; }},
      {"not completed", [](auto& in) { in.analysis.completed = false; }},
      {"a rejection", [](auto& in) { in.analysis.rejected_count = 1; }},
      {"other weight scale", [](auto& in) { in.analysis.weight_scale = 1'000'000; }},
      {"counted differs from given",
       [](auto& in) {
         // The two counts agree with each other but not with the three transitions given.
         in.analysis.transition_count = 2;
         in.analysis.accepted_count = 2;
       }},
      {"other transition limit", [](auto& in) { in.analysis.transition_limit = 4097; }},
  };
  for (const auto& [name, break_rule] : cases) {
    MetadataInput input = valid_input();
    break_rule(input);
    input.install();
    const vexlor::HotRenderRuntimeMetadata installed = vexlor::snapshot_hot_render_runtime_metadata();
    EXPECT_TRUE(installed.transitions.empty()) << name;
    EXPECT_EQ(installed.analysis, HotRenderRuntimeTransitionAnalysis{}) << name;
    // The images are all kept, extra and conflicting ones included, and c.png still gets its
    // policy.
    EXPECT_EQ(installed.images.size(), input.images.size()) << name;
    EXPECT_TRUE(vexlor::hot_render_atlas_eligible("c.png", 64, 32)) << name;
  }
}

// 65 images give 65 × 65 distinct (from, to) pairs, self pairs included.
MetadataInput input_with_transition_count(size_t count) {
  MetadataInput input;
  // Image i has id "i" followed by i and the decimal string i as its path, so all 65 ids and keys
  // are distinct.
  for (int i = 0; i < 65; ++i) input.images.push_back(eligible_image(numbered("i", i), std::to_string(i)));
  for (size_t i = 0; i < count; ++i) {
    // Transition i runs from image i / 65 to image i % 65. That gives up to 65 × 65 = 4225
    // distinct pairs, so 4096 and 4097 both fit without a duplicate.
    input.transitions.push_back(finite_transition(input.images[i / 65].image_id, input.images[i % 65].image_id));
  }
  input.analysis = complete_analysis(static_cast<uint32_t>(count));
  return input;
}

TEST_F(HotRenderTest, AtMost4096TransitionsAreInstalled) {
  // 4096 is accepted. With 4097 the transition count exceeds the limit of 4096, so every
  // transition and the analysis are dropped while the 65 images stay.
  input_with_transition_count(4096).install();
  EXPECT_EQ(vexlor::snapshot_hot_render_runtime_metadata().transitions.size(), 4096u);
  input_with_transition_count(4097).install();
  const vexlor::HotRenderRuntimeMetadata installed = vexlor::snapshot_hot_render_runtime_metadata();
  EXPECT_TRUE(installed.transitions.empty());
  EXPECT_EQ(installed.analysis, HotRenderRuntimeTransitionAnalysis{});
  EXPECT_EQ(installed.images.size(), 65u);
}

// ---- snapshots ---------------------------------------------------------------

TEST_F(HotRenderTest, SnapshotOrdersByPathBytesThenWidthThenHeight) {
  // B.png sorts first because the byte 'B' is below 'a' and 'b'. The three a.png images order by
  // width, then height: 3x2, 3x9, 5x1. "dir/y" precedes "dir\x" because '/' is below '\'.
  vexlor::replace_hot_render_metadata(
      4, {eligible_image("1", "b.png", 2, 2), eligible_image("2", "a.png", 5, 1), eligible_image("3", "a.png", 3, 9),
          eligible_image("4", "a.png", 3, 2), eligible_image("5", "B.png", 9, 9), eligible_image("z", "dir\\x", 1, 1),
          eligible_image("y", "dir\\x", 1, 1), eligible_image("6", "dir/y", 1, 1)});
  std::vector<std::string> order;
  for (const HotRenderRuntimeImage& image : vexlor::snapshot_hot_render_metadata()) order.push_back(image.image_id);
  // Raw path bytes ('/' before '\'); the same path and size keep image_id order.
  EXPECT_EQ(order, (std::vector<std::string>{"5", "4", "3", "2", "1", "6", "y", "z"}));
}

// ---- planners ----------------------------------------------------------------

HotRenderRuntimeImage grouped_image(std::string path, std::string group, std::string subgroup, uint32_t size) {
  // Every image gets the id "id"; the planner does not rely on ids being distinct.
  HotRenderRuntimeImage image = eligible_image("id", std::move(path), size, size);
  image.group = std::move(group);
  image.subgroup = std::move(subgroup);
  return image;
}

TEST(HotRenderPlanGroups, GroupsQualifiedImagesByGroupAndSubgroup) {
  HotRenderRuntimeImage disabled = grouped_image("off.png", "ui", "main", 4);
  disabled.enabled = false;
  HotRenderRuntimeImage seen_once = grouped_image("once.png", "ui", "main", 4);
  seen_once.count = 1;
  HotRenderRuntimeImage no_atlas = grouped_image("solo.png", "ui", "main", 4);
  no_atlas.atlas_enabled = false;
  // The group count and the group name matter only to the policy.
  HotRenderRuntimeImage small_group = grouped_image("small.png", "ui", "main", 4);
  // Even group_count 0 still plans, since the planner does not check group_count.
  small_group.group_count = 0;

  const auto plan = vexlor::plan_hot_render_groups({
      grouped_image("maze\\wall.png", "ui", "main", 8),
      grouped_image("b.png", "ui", "main", 8),
      grouped_image("maze/wall.png", "ui", "main", 8),
      grouped_image("maze/wall.png", "ui", "main", 4),
      grouped_image("z.png", "", "", 1),
      grouped_image("a.png", "ui", "alt", 2),
      disabled,
      seen_once,
      no_atlas,
      small_group,
  });
  // Keys are "group:subgroup", and empty names give ":". maze\wall.png and maze/wall.png at 8
  // merge into one entry, while size 4 stays separate. Entries order by path, then size. The
  // disabled, seen-once and atlas-disabled images are left out.
  const std::vector<HotRenderGroupPlan> expected = {
      {":", {{"z.png", 1, 1}}},
      {"ui:alt", {{"a.png", 2, 2}}},
      {"ui:main", {{"b.png", 8, 8}, {"maze/wall.png", 4, 4}, {"maze/wall.png", 8, 8}, {"small.png", 4, 4}}},
  };
  EXPECT_EQ(plan, expected);
}

HotRenderRealizedImage realized(std::string path, uint32_t width, uint32_t height) {
  // The plan uses the realized width and height, not the image's own 1x1.
  return HotRenderRealizedImage{grouped_image(std::move(path), "ui", "main", 1), width, height};
}

TEST(HotRenderPlanRealizedLoads, GroupsWhatFitsTheUsablePageWithPaddingToSpare) {
  // Page 256 × 512 capped by the limit 300: usable 256 × 300.
  HotRenderRealizedImage seen_once = realized("once.png", 10, 10);
  // An image seen only once is not grouped and goes to singles.
  seen_once.image.count = 1;
  // An image is grouped only if its size plus 4 fits the usable 256 × 300: 252 + 4 = 256 and 296 +
  // 4 = 300 fit, while 253 and 297 do not. Zero width and sizes where adding 4 would wrap a 32-bit
  // value go to singles. dup\a and dup/a merge, and the repeated w253 appears once.
  const auto plan = vexlor::plan_realized_hot_render_loads(
      {
          realized("w252.png", 252, 10),
          realized("w253.png", 253, 10),
          realized("h296.png", 10, 296),
          realized("h297.png", 10, 297),
          realized("zero.png", 0, 10),
          realized("wrap.png", 0xFFFFFFFFu, 10),
          realized("wrap.png", 10, 0xFFFFFFFDu),
          realized("dup\\a.png", 10, 10),
          realized("dup/a.png", 10, 10),
          realized("w253.png", 253, 10),
          seen_once,
      },
      256, 512, 300);
  const std::vector<HotRenderGroupPlan> groups = {
      {"ui:main", {{"dup/a.png", 10, 10}, {"h296.png", 10, 296}, {"w252.png", 252, 10}}},
  };
  // Singles order by path, then width: the two wrap.png entries list width 10 before 0xFFFFFFFF.
  const std::vector<HotRenderLoadEntry> singles = {{"h297.png", 10, 297},         {"once.png", 10, 10},
                                                   {"w253.png", 253, 10},         {"wrap.png", 10, 0xFFFFFFFDu},
                                                   {"wrap.png", 0xFFFFFFFFu, 10}, {"zero.png", 0, 10}};
  EXPECT_EQ(plan.groups, groups);
  EXPECT_EQ(plan.singles, singles);
}

TEST(HotRenderPlanRealizedLoads, TheLimitCapsTheWidthAndTheHeightSeparately) {
  // On a 100 × 64 page, 96 + 4 and 60 + 4 fit exactly. A limit of 99 on a 1000 page makes 96 + 4 =
  // 100 too wide, so the limit caps the width as well as the height.
  const auto by_page = vexlor::plan_realized_hot_render_loads({realized("a.png", 96, 60)}, 100, 64, 1000);
  EXPECT_EQ(by_page.groups.size(), 1u);
  const auto by_limit = vexlor::plan_realized_hot_render_loads({realized("a.png", 96, 60)}, 1000, 1000, 99);
  EXPECT_TRUE(by_limit.groups.empty());
  EXPECT_EQ(by_limit.singles, (std::vector<HotRenderLoadEntry>{{"a.png", 96, 60}}));
}

// ---- concurrency -------------------------------------------------------------

// Every image of generation g carries g in each forwarded field and every
// transition weighs g, so a reader that saw two states mixed would find
// fields that disagree.
MetadataInput generation_input(uint32_t generation) {
  // Generation g sets group_value, both params and weights to g, and group_count to g + 2. The
  // paths use backslashes while the readers look them up with slashes.
  MetadataInput input;
  for (int i = 0; i < 8; ++i) {
    HotRenderRuntimeImage image = eligible_image(numbered("img", i), numbered("art\\sprite", i));
    image.group_value = generation;
    image.group_count = generation + 2;
    image.group_param_a = generation;
    image.group_param_b = generation;
    input.images.push_back(image);
  }
  for (int i = 0; i + 1 < 8; ++i) {
    // Seven transitions chain image i to image i + 1, so a whole state always has 7.
    input.transitions.push_back(finite_transition(input.images[i].image_id, input.images[i + 1].image_id, generation));
  }
  input.analysis = complete_analysis(static_cast<uint32_t>(input.transitions.size()));
  return input;
}

TEST_F(HotRenderTest, ReadersSeeWholeStatesWhileAWriterReplacesThem) {
  constexpr uint32_t generations = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> lookups{0};
  // Installs 300 generations back to back, then clears writing so the do-while readers make their
  // last pass.
  std::thread writer([&] {
    for (uint32_t generation = 1; generation <= generations; ++generation) generation_input(generation).install();
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      do {
        // Reader r looks up art/sprite r with '/' while the installed paths use '\'. A present
        // policy whose fields disagree came from two generations.
        const HotRenderAtlasPolicy policy = vexlor::hot_render_atlas_policy(numbered("art/sprite", r), 64, 32);
        if (policy.present &&
            (policy.group_param_a != policy.group_value || policy.group_param_b != policy.group_value ||
             policy.group_count != policy.group_value + 2)) {
          ++torn;
        }
        ++lookups;
      } while (writing);
    });
  }
  readers.emplace_back([&] {
    do {
      const vexlor::HotRenderRuntimeMetadata seen = vexlor::snapshot_hot_render_runtime_metadata();
      // The state is empty before the first install, since SetUp clears it; continue re-tests
      // writing.
      if (seen.images.empty()) continue;
      const uint64_t generation = seen.images[0].group_value;
      for (const HotRenderRuntimeImage& image : seen.images) torn += image.group_value != generation;
      for (const HotRenderRuntimeTransition& transition : seen.transitions) torn += transition.weight != generation;
      // A whole state has 7 transitions and accepted_count 7, so a partly installed one is counted
      // as torn.
      torn += seen.transitions.size() != 7 || seen.analysis.accepted_count != 7;
    } while (writing);
  });
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(lookups, 0);
  // After the join the last generation, 300, is the installed one.
  EXPECT_EQ(vexlor::hot_render_atlas_policy("art/sprite3", 64, 32).group_value, generations);
}

// ---- the host table of the built module -------------------------------------

VexlorHotRenderText c_text(const std::string& text) { return {text.data(), text.size()}; }

// What the visitor callbacks received, in the order they were called; analyses counts the analysis
// callbacks.
struct Collected {
  std::vector<std::string> image_ids;
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> transitions;
  std::vector<std::vector<std::string>> notes;
  std::vector<std::optional<std::string>> labels;
  int analyses = 0;
  std::string status;
  uint32_t accepted_count = 0;
};

// Texts are a pointer and a length, so the copy is taken by length rather than up to a NUL.
std::string from_c(const VexlorHotRenderText& text) { return std::string(text.data, text.len); }

// Each callback casts the context back to the Collected it fills; the image callback keeps only
// ids and paths.
VexlorHotRenderVisitor collecting_visitor(Collected& collected) {
  VexlorHotRenderVisitor visitor{};
  visitor.context = &collected;
  visitor.image = [](void* context, const VexlorHotRenderImage* image) {
    auto& out = *static_cast<Collected*>(context);
    out.image_ids.push_back(from_c(image->image_id));
    out.paths.push_back(from_c(image->path));
  };
  visitor.transition = [](void* context, const VexlorHotRenderTransition* transition) {
    auto& out = *static_cast<Collected*>(context);
    out.transitions.emplace_back(from_c(transition->from_id), from_c(transition->to_id));
    std::vector<std::string> notes;
    for (size_t i = 0; i < transition->note_count; ++i) notes.push_back(from_c(transition->notes[i]));
    out.notes.push_back(notes);
    // The label is read only when has_label is set; otherwise the entry is nullopt.
    out.labels.push_back(transition->has_label ? std::optional(from_c(transition->label)) : std::nullopt);
  };
  visitor.analysis = [](void* context, const VexlorHotRenderTransitionAnalysis* analysis) {
    auto& out = *static_cast<Collected*>(context);
    ++out.analyses;
    out.status = from_c(analysis->status);
    out.accepted_count = analysis->accepted_count;
  };
  return visitor;
}

// Size 40x20, count 3 and group_count 4 qualify the image. The text views borrow id and path,
// which must outlive the returned value.
VexlorHotRenderImage c_image(const std::string& id, const std::string& path) {
  VexlorHotRenderImage image{};
  image.enabled = 1;
  image.count = 3;
  image.image_id = c_text(id);
  image.path = c_text(path);
  // Static so that the group text still points at live bytes after the function returns.
  static const std::string group = "ui";
  image.group = c_text(group);
  image.group_value = 5;
  image.width = 40;
  image.height = 20;
  image.group_count = 4;
  image.group_param_a = 6;
  image.group_param_b = 8;
  image.atlas_enabled = 1;
  return image;
}

class HotRenderHostTable : public ::testing::Test {
 protected:
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();

  // The strings are declared before images and notes, so they are built first and hold the bytes
  // the text views point into.
  const std::string a = "a", b = "b", path_a = "assets\\a.png", path_b = "assets/b.png", finite = "finite";
  const std::string note = "seen in play", label = "a to b", complete = "complete";
  const std::vector<VexlorHotRenderImage> images = {c_image(b, path_b), c_image(a, path_a)};
  const VexlorHotRenderText notes[1] = {c_text(note)};

  VexlorHotRenderTransition c_transition() const {
    // Enabled, weight 10, a to b, kind finite, one note, has_label 1, and the label.
    return {1, 10, c_text(a), c_text(b), c_text(finite), notes, 1, 1, c_text(label)};
  }
  VexlorHotRenderTransitionAnalysis c_analysis() const {
    // Status complete, null messages with count 0, version 1, one transition counted, completed,
    // no rejections, scale 1e9, one accepted, limit 4096.
    return {c_text(complete), nullptr, 0, 1, 1, 1, 0, 1'000'000'000, 1, 4096};
  }
  Collected runtime_snapshot() const {
    Collected collected;
    const VexlorHotRenderVisitor visitor = collecting_visitor(collected);
    // Every host call returns null on success and an error string otherwise.
    EXPECT_EQ(api.snapshot_hot_render_runtime_metadata(&visitor), nullptr);
    return collected;
  }
};

TEST_F(HotRenderHostTable, InstallsLooksUpAndReadsBack) {
  // The table's size must reach past snapshot_hot_render_runtime_metadata, the last entry these
  // tests call.
  ASSERT_GE(api.size, offsetof(VexlorHostApi, snapshot_hot_render_runtime_metadata) + sizeof(void*));
  const VexlorHotRenderTransition transition = c_transition();
  const VexlorHotRenderTransitionAnalysis analysis = c_analysis();
  ASSERT_EQ(api.replace_hot_render_metadata_v4(4, images.data(), images.size(), &transition, 1, &analysis), nullptr);

  VexlorHotRenderAtlasPolicy policy{};
  const std::string lookup = "assets/a.png";
  ASSERT_EQ(api.hot_render_atlas_policy(lookup.data(), lookup.size(), 40, 20, &policy), nullptr);
  EXPECT_EQ(policy.present, 1);
  // The same group id as in the C++ policy test, since both images are in group "ui".
  EXPECT_EQ(policy.group_id, 0x08c45307b56703fbull);
  EXPECT_EQ(policy.group_value, 5u);
  EXPECT_EQ(policy.group_count, 4u);
  EXPECT_EQ(policy.group_param_a, 6u);
  EXPECT_EQ(policy.group_param_b, 8u);
  // At width 41 nothing matches, and present and group_id read 0, so the output is reset rather
  // than left from the call before.
  ASSERT_EQ(api.hot_render_atlas_policy(lookup.data(), lookup.size(), 41, 20, &policy), nullptr);
  EXPECT_EQ(policy.present, 0);
  EXPECT_EQ(policy.group_id, 0u);

  const Collected collected = runtime_snapshot();
  // Paths come back as the bytes installed, backslash kept. "assets/b.png" comes before
  // "assets\a.png" because '/' is below '\'.
  EXPECT_EQ(collected.paths, (std::vector<std::string>{path_b, path_a}));
  EXPECT_EQ(collected.transitions, (std::vector<std::pair<std::string, std::string>>{{a, b}}));
  EXPECT_EQ(collected.notes, (std::vector<std::vector<std::string>>{{note}}));
  EXPECT_EQ(collected.labels, (std::vector<std::optional<std::string>>{label}));
  EXPECT_EQ(collected.analyses, 1);
  EXPECT_EQ(collected.status, complete);
  EXPECT_EQ(collected.accepted_count, 1u);

  Collected images_only;
  const VexlorHotRenderVisitor visitor = collecting_visitor(images_only);
  // The image-only snapshot calls neither the transition nor the analysis callback.
  ASSERT_EQ(api.snapshot_hot_render_metadata(&visitor), nullptr);
  EXPECT_EQ(images_only.image_ids, (std::vector<std::string>{b, a}));
  EXPECT_TRUE(images_only.transitions.empty());
  EXPECT_EQ(images_only.analyses, 0);
}

TEST_F(HotRenderHostTable, MalformedInputIsRefusedAndLeavesTheStateAsItWas) {
  const VexlorHotRenderTransition transition = c_transition();
  const VexlorHotRenderTransitionAnalysis analysis = c_analysis();
  ASSERT_EQ(api.replace_hot_render_metadata_v4(4, images.data(), images.size(), &transition, 1, &analysis), nullptr);

  std::vector<VexlorHotRenderImage> bad_path = images;
  // 0xC3 starts a two-byte UTF-8 sequence, and '(' cannot continue it.
  const std::string invalid_utf8 = "assets/\xC3(.png";
  bad_path[1].path = c_text(invalid_utf8);
  VexlorHotRenderTransition null_notes = transition;
  null_notes.notes = nullptr;
  VexlorHotRenderTransitionAnalysis null_messages = analysis;
  // A count of 2 with the null messages pointer from c_analysis.
  null_messages.message_count = 2;
  std::vector<VexlorHotRenderImage> null_text = images;
  null_text[0].group = {nullptr, 2};

  struct Case {
    const char* name;
    const VexlorHotRenderImage* images;
    size_t image_count;
    const VexlorHotRenderTransition* transitions;
    size_t transition_count;
    const VexlorHotRenderTransitionAnalysis* analysis;
    const char* error;
  };
  const Case cases[] = {
      {"null images", nullptr, 2, &transition, 1, &analysis,
       "hot render metadata: images are null with a non-zero count"},
      {"null transitions", images.data(), 2, nullptr, 1, &analysis,
       "hot render metadata: transitions are null with a non-zero count"},
      {"invalid UTF-8", bad_path.data(), 2, &transition, 1, &analysis, "hot render image 1: path is not valid UTF-8"},
      {"null text", null_text.data(), 2, &transition, 1, &analysis,
       "hot render image 0: group is null with a non-zero length"},
      {"null notes", images.data(), 2, &null_notes, 1, &analysis,
       "hot render transition 0: notes are null with a non-zero count"},
      {"null messages", images.data(), 2, &transition, 1, &null_messages,
       "hot render analysis: messages are null with a non-zero count"},
  };
  for (const Case& c : cases) {
    const char* error =
        api.replace_hot_render_metadata_v4(4, c.images, c.image_count, c.transitions, c.transition_count, c.analysis);
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_STREQ(error, c.error) << c.name;
    // After each refusal the single transition from the earlier install is still there, so a
    // refused call changes nothing.
    EXPECT_EQ(runtime_snapshot().transitions.size(), 1u) << c.name;
  }

  VexlorHotRenderAtlasPolicy policy{};
  // Each host call refuses a null text or a null output with some error string.
  EXPECT_NE(api.hot_render_atlas_policy(nullptr, 3, 40, 20, &policy), nullptr);
  EXPECT_NE(api.hot_render_atlas_policy("assets/a.png", 12, 40, 20, nullptr), nullptr);
  EXPECT_NE(api.snapshot_hot_render_metadata(nullptr), nullptr);
  EXPECT_NE(api.snapshot_hot_render_runtime_metadata(nullptr), nullptr);
}

TEST_F(HotRenderHostTable, EmptyListsMayBeNullAndANullAnalysisIsTheEmptyOne) {
  // Null lists with zero counts are accepted. A null analysis is still visited once, as the empty
  // one with an empty status.
  ASSERT_EQ(api.replace_hot_render_metadata_v4(4, images.data(), images.size(), nullptr, 0, nullptr), nullptr);
  const Collected collected = runtime_snapshot();
  EXPECT_EQ(collected.image_ids.size(), 2u);
  EXPECT_TRUE(collected.transitions.empty());
  EXPECT_EQ(collected.analyses, 1);
  EXPECT_EQ(collected.status, "");
  // Installing with every list null clears the images.
  ASSERT_EQ(api.replace_hot_render_metadata_v4(4, nullptr, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_TRUE(runtime_snapshot().image_ids.empty());
}

TEST_F(HotRenderHostTable, EligibilityFollowsTheInstalledPolicy) {
  const std::string lookup = "assets/a.png";
  EXPECT_EQ(api.hot_render_atlas_eligible(lookup.data(), lookup.size(), 40, 20), 0) << "nothing installed yet";
  std::vector<VexlorHotRenderImage> installed = images;
  // Image b, seen once, gets no policy. Image a still qualifies only at exactly 40x20.
  installed[0].count = 1;  // b: seen once, no policy
  ASSERT_EQ(api.replace_hot_render_metadata_v4(4, installed.data(), installed.size(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(api.hot_render_atlas_eligible(lookup.data(), lookup.size(), 40, 20), 1);
  EXPECT_EQ(api.hot_render_atlas_eligible(lookup.data(), lookup.size(), 40, 21), 0);
  EXPECT_EQ(api.hot_render_atlas_eligible(path_b.data(), path_b.size(), 40, 20), 0);
  // A null path with a non-zero length reads as not eligible and returns 0, since this call has no
  // error to return.
  EXPECT_EQ(api.hot_render_atlas_eligible(nullptr, 3, 40, 20), 0);
}

// "group:subgroup" and its loads, as a planner visited them.
using PlannedLoads = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Formats each load as "path WxH" so the planned lists compare as plain strings.
std::vector<std::string> load_texts(const VexlorHotRenderLoad* loads, size_t count) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i)
    texts.push_back(from_c(loads[i].path) + " " + std::to_string(loads[i].width) + "x" +
                    std::to_string(loads[i].height));
  return texts;
}

VexlorHotRenderLoadVisitor planned_loads_visitor(PlannedLoads& planned) {
  VexlorHotRenderLoadVisitor visitor{};
  visitor.context = &planned;
  // Groups are recorded under their key; singles go under the marker "(singles)".
  visitor.group = [](void* context, VexlorHotRenderText key, const VexlorHotRenderLoad* loads, size_t count) {
    static_cast<PlannedLoads*>(context)->emplace_back(from_c(key), load_texts(loads, count));
  };
  visitor.singles = [](void* context, const VexlorHotRenderLoad* loads, size_t count) {
    static_cast<PlannedLoads*>(context)->emplace_back("(singles)", load_texts(loads, count));
  };
  return visitor;
}

TEST_F(HotRenderHostTable, PlannersGroupTheGivenImagesAndLeaveTheMetadata) {
  const std::string hud = "hud", unseen = "c", path_c = "assets/c.png";
  // b appears twice but is planned once. c_image sets no subgroup, so a and b plan under "ui:",
  // while c goes under "ui:hud". The path of a is planned with its backslash turned into '/'.
  std::vector<VexlorHotRenderImage> given = {images[0], images[1], images[0], c_image(unseen, path_c)};
  given[3].subgroup = c_text(hud);
  PlannedLoads planned;
  const VexlorHotRenderLoadVisitor visitor = planned_loads_visitor(planned);
  ASSERT_EQ(api.plan_hot_render_groups(given.data(), given.size(), &visitor), nullptr);
  EXPECT_EQ(planned, (PlannedLoads{{"ui:", {"assets/a.png 40x20", "assets/b.png 40x20"}},
                                   {"ui:hud", {"assets/c.png 40x20"}}}));

  // A page of 64 capped at 48: 44 + 4 fits, 45 + 4 does not.
  std::vector<VexlorHotRenderRealizedImage> realized = {{images[0], 44, 20}, {images[1], 45, 20}};
  planned.clear();
  ASSERT_EQ(api.plan_realized_hot_render_loads(realized.data(), realized.size(), 64, 64, 48, &visitor), nullptr);
  EXPECT_EQ(planned, (PlannedLoads{{"ui:", {"assets/b.png 44x20"}}, {"(singles)", {"assets/a.png 45x20"}}}));
  EXPECT_TRUE(runtime_snapshot().image_ids.empty()) << "planning installs nothing";

  // A null path with length 4 is refused, and the message names image 1.
  given[1].path = {nullptr, 4};
  EXPECT_STREQ(api.plan_hot_render_groups(given.data(), given.size(), &visitor),
               "hot render image 1: path is null with a non-zero length");
  // A null visitor is refused before any planning.
  EXPECT_STREQ(api.plan_realized_hot_render_loads(realized.data(), 1, 64, 64, 48, nullptr),
               "hot render plan: the visitor is null");
}

}  // namespace
