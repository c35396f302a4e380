// The bridge to the graphics runtime's own sprite atlas: reads a snapshot of
// its pages every so often, plans a better arrangement with
// plan_atlas_affinity and hands the plan back to be staged and committed.
// Every failure ends a step with false and changes nothing in the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlor_export.h"
#include "vexlor_graphics_abi.h"

namespace vexlor {

// The runtime's three atlas entries, all present.
struct NativeAtlasExportsV1 {
  vexlor_gfx_sprite_atlas_query_v1_fn query = nullptr;
  vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan = nullptr;
  vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan = nullptr;
};

struct NativeAtlasSnapshotV1 {
  std::vector<NativeAtlasResidentV1> residents;
  std::vector<NativeAtlasPageV1> pages;
  std::vector<NativeAtlasPairV1> pairs;
  uint64_t snapshot_token = 0;
  uint32_t renderer_generation = 0;
  uint64_t asset_generation = 0;
  uint32_t flags = 0;
  uint64_t stage_peak_cap_bytes = 0;
};

// Limits of one snapshot as the query protocol accepts it.
inline constexpr uint32_t native_atlas_max_residents = 65536;
inline constexpr uint32_t native_atlas_max_pages = 256;
inline constexpr uint32_t native_atlas_max_pairs = 8192;
// A step is due once in this many steps with the same query entry.
inline constexpr uint32_t native_atlas_query_interval = 64;
// The largest snapshot a step plans for.
inline constexpr uint32_t native_atlas_max_planned_residents = 512;

// Environment variable naming the file that receives each new snapshot.
inline constexpr const char* native_atlas_snapshot_out_variable = "VEXLOR_ATLAS_SNAPSHOT_OUT";

std::optional<NativeAtlasExportsV1> native_atlas_exports_v1(vexlor_gfx_sprite_atlas_query_v1_fn query,
                                                            vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan,
                                                            vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan);

// Reads one snapshot with the two-call protocol: counts first, then the
// records into arrays of exactly those counts.
std::optional<NativeAtlasSnapshotV1> query_native_atlas_v1(const NativeAtlasExportsV1& exports);

// Counts one step with this query entry; true when the step is due.
bool native_atlas_query_due(vexlor_gfx_sprite_atlas_query_v1_fn query);

// One optimization step; true only when a plan was staged and committed.
bool optimize_native_atlas_v1(const NativeAtlasExportsV1& exports) noexcept;

// The snapshot as the one-line "atlas-affinity-native-query/v1" document.
std::string native_atlas_snapshot_json(const NativeAtlasSnapshotV1& snapshot);

}  // namespace vexlor

extern "C" {
VEXLOR_EXPORT uint8_t vexlor_atlas_optimize_v1(vexlor_gfx_sprite_atlas_query_v1_fn query,
                                               vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan,
                                               vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan) noexcept;
}
