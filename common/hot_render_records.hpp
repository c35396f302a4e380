// Hot render metadata as owned records: what the host table's
// VexlorHotRenderImage, VexlorHotRenderTransition and
// VexlorHotRenderTransitionAnalysis views hold, with their texts copied. The
// module keeps its installed metadata in them, and a host reads and writes
// metadata files with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexlor {

struct HotRenderRuntimeImage {
  bool enabled = false;
  uint64_t count = 0;
  std::string image_id;
  std::string path;
  std::string group;
  std::string subgroup;
  uint64_t extra_value = 0;
  uint64_t group_value = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t group_count = 0;
  uint32_t group_param_a = 0;
  uint32_t group_param_b = 0;
  bool atlas_enabled = false;

  bool operator==(const HotRenderRuntimeImage&) const = default;
};

struct HotRenderRuntimeTransition {
  bool enabled = false;
  uint64_t weight = 0;
  std::string from_id;
  std::string to_id;
  std::string kind;
  std::vector<std::string> notes;
  std::optional<std::string> label;

  bool operator==(const HotRenderRuntimeTransition&) const = default;
};

// Default-constructed, it is the empty analysis.
struct HotRenderRuntimeTransitionAnalysis {
  std::string status;
  std::vector<std::string> messages;
  uint32_t analysis_version = 0;
  uint32_t accepted_count = 0;
  bool completed = false;
  uint32_t rejected_count = 0;
  uint64_t weight_scale = 0;
  uint32_t transition_count = 0;
  uint32_t transition_limit = 0;

  bool operator==(const HotRenderRuntimeTransitionAnalysis&) const = default;
};

}  // namespace vexlor
