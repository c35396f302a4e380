// Hot render metadata: the images the host saw drawn while the game ran and
// the transitions between them, installed as one process-wide state. Sprite
// loading asks it for the atlas policy of each sprite; the host reads it back
// and asks the two planners which loads share an atlas group.
//
// A normalized path is the path with every backslash turned into a slash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hot_render_records.hpp"
#include "vexlor_host_api.h"

namespace vexlor {

// What the graphics runtime receives for one sprite; default-constructed, it
// is the empty policy.
struct HotRenderAtlasPolicy {
  uint64_t group_id = 0;
  uint64_t group_value = 0;
  uint32_t group_count = 0;
  uint32_t group_param_a = 0;
  uint32_t group_param_b = 0;
  bool present = false;

  bool operator==(const HotRenderAtlasPolicy&) const = default;
};

// An image with the size at which the graphics runtime actually loads it.
struct HotRenderRealizedImage {
  HotRenderRuntimeImage image;
  uint32_t realized_width = 0;
  uint32_t realized_height = 0;
};

// Ordered by path bytes, then width, then height.
struct HotRenderLoadEntry {
  std::string path;  // normalized
  uint32_t width = 0;
  uint32_t height = 0;

  auto operator<=>(const HotRenderLoadEntry&) const = default;
};

// The loads of one group key ("group:subgroup"), sorted, without repeats.
struct HotRenderGroupPlan {
  std::string key;
  std::vector<HotRenderLoadEntry> loads;

  bool operator==(const HotRenderGroupPlan&) const = default;
};

struct HotRenderRealizedLoadPlan {
  std::vector<HotRenderGroupPlan> groups;   // by key
  std::vector<HotRenderLoadEntry> singles;  // sorted, without repeats

  bool operator==(const HotRenderRealizedLoadPlan&) const = default;
};

// A copy of the installed metadata.
struct HotRenderRuntimeMetadata {
  std::vector<HotRenderRuntimeImage> images;            // by path, width, height
  std::vector<HotRenderRuntimeTransition> transitions;  // by from_id, to_id
  HotRenderRuntimeTransitionAnalysis analysis;
};

inline constexpr int32_t hot_render_metadata_version = VEXLOR_HOT_RENDER_METADATA_VERSION;
inline constexpr size_t hot_render_transition_limit = VEXLOR_HOT_RENDER_TRANSITION_LIMIT;
inline constexpr uint64_t hot_render_weight_scale = VEXLOR_HOT_RENDER_WEIGHT_SCALE;

// Installs the images with no transitions and the empty analysis.
void replace_hot_render_metadata(int32_t version, const std::vector<HotRenderRuntimeImage>& images);
// Replaces the whole state in one step. A version other than 4 installs the
// empty state. The transitions and the analysis are kept only when every
// image id and every lookup key is unique, the analysis reports a complete
// run over exactly these transitions, and every transition is enabled,
// "finite", within the weight scale, unique and between installed images;
// otherwise the images are installed alone.
void replace_hot_render_metadata_v4(int32_t version, const std::vector<HotRenderRuntimeImage>& images,
                                    const std::vector<HotRenderRuntimeTransition>& transitions,
                                    const HotRenderRuntimeTransitionAnalysis& analysis);

// The first rule of replace_hot_render_metadata_v4 that the metadata breaks,
// named with the records it concerns ("images 0 and 3 have the same
// image_id ..."); empty when it keeps every rule and would be installed
// whole.
std::string hot_render_metadata_problem(const std::vector<HotRenderRuntimeImage>& images,
                                        const std::vector<HotRenderRuntimeTransition>& transitions,
                                        const HotRenderRuntimeTransitionAnalysis& analysis);

// Every installed image (including one whose lookup key a later image took),
// ordered by path bytes, then width, then height.
std::vector<HotRenderRuntimeImage> snapshot_hot_render_metadata();
HotRenderRuntimeMetadata snapshot_hot_render_runtime_metadata();

// The policy of the image installed under (normalized path, width, height)
// when that image may go on an atlas page; otherwise the empty policy. A
// negative size finds nothing.
HotRenderAtlasPolicy hot_render_atlas_policy(std::string_view path, int32_t width, int32_t height);
bool hot_render_atlas_eligible(std::string_view path, int32_t width, int32_t height);

// FNV-1a, 64 bits, of the group name; 0 is reserved for "no group" and
// becomes 1.
uint64_t hot_render_group_id(std::string_view group);
uint64_t hot_render_group_id_from_hash(uint64_t hash);

std::vector<HotRenderGroupPlan> plan_hot_render_groups(const std::vector<HotRenderRuntimeImage>& images);
// Items that fit a page of the usable size (page size capped by the limit)
// with 4 pixels to spare go to their group; every other item is a single load.
HotRenderRealizedLoadPlan plan_realized_hot_render_loads(const std::vector<HotRenderRealizedImage>& images,
                                                         uint32_t page_width, uint32_t page_height,
                                                         uint32_t size_limit);

}  // namespace vexlor
