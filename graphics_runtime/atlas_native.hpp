// The native atlas: the sprite store's pages as an outside planner reads and
// rearranges them, through three exported entries.
//
// vexlor_gfx_sprite_atlas_query_v1 reads a snapshot in two calls. With null
// arrays (or any array smaller than its count) it writes the header and the
// three counts, no record, and answers VEXLOR_ATLAS_QUERY_COUNTS_ONLY; with
// every array at least as large as its count it also fills them and answers
// VEXLOR_ATLAS_QUERY_COMPLETE. A null header or count pointer answers
// VEXLOR_ATLAS_QUERY_REFUSED.
//
//   snapshot_token        changes with every sprite loaded, released or moved
//                         and every change of pair weights; never 0
//   renderer_generation   renderers the pages have been made for
//   asset_generation      sprites loaded, released and reloaded
//   flags                 bit 0 (VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS): sprites
//                         have been drawn together, so an arrangement may be
//                         improved
//   stage_peak_cap_bytes  the bytes of every page plus atlas_stage_headroom_bytes:
//                         a commit makes the new textures of its pages before it
//                         lets the old ones go
//
// Residents are every sprite, by handle: width and height its pixels (as
// loaded, so logical_width and logical_height are the same), x and y the
// top-left of those pixels on the page, the allocation its pixels with a
// transparent border of `padding` on each side, group_id its page group (0
// for the default group), normalized_path_hash the FNV-1a 64 hash of the
// canonical path of its file. Resident flags: VEXLOR_ATLAS_RESIDENT_MOVABLE
// for a sprite on a page that may be rearranged.
//
// Pages are the pages that hold sprites, by page index; the usable area is
// the whole page, allocation_bytes is width x height x 4. Page flags (the
// codes of vexlor_graphics_abi.h):
//   VEXLOR_ATLAS_PAGE_REARRANGEABLE  a shared page of a policy group (group id
//                                    not 0): its sprites may be moved among
//                                    the pages of that group
//   VEXLOR_ATLAS_PAGE_OWN_TEXTURE    the texture of one sprite larger than a
//                                    page; never rearranged
//   0                                a shared page of the default group
// compatibility_flags: VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS on shared pages,
// whose residents are all ordinary ARGB8888 atlas sprites with the page's
// padding; 0 on a sprite's own texture.
//
// Pairs are sprites drawn in the same frame: weight is the number of frames
// that drew both (at most 1,000,000,000), from_handle the smaller handle.
// At most atlas_max_snapshot_pairs, the heaviest.
//
// vexlor_gfx_sprite_atlas_stage_plan_v1 checks a plan against the current
// snapshot and keeps it (answers 1), or refuses it (0) and keeps none. A plan
// is refused unless its token is the current snapshot token; every plan
// page is a rearrangeable page of the snapshot with the same index, group,
// width and height, named once; every placement names a sprite on a
// rearrangeable page once, a plan page of the sprite's group, and content
// coordinates whose allocation lies inside that page; no two allocations on
// a page overlap; and every sprite of the plan pages and of the pages the
// placed sprites leave is placed. At most atlas_max_plan_placements.
//
// vexlor_gfx_sprite_atlas_commit_plan_v1 moves the sprites of the staged
// plan when its token is still the current one (answers 1): the textures of
// the pages involved are made again from the sprites' own pixels at their
// new places, the pages' free space is worked out again, and the snapshot
// token changes. A stale or different token, nothing staged, or a texture
// that cannot be made answers 0 and moves nothing. Either way the staged
// plan is gone.
#pragma once

#include <cstdint>

#include "exports.hpp"
#include "sprite_store.hpp"

namespace vexlor_graphics {

inline constexpr uint32_t atlas_max_snapshot_pairs = 8192;
inline constexpr uint64_t atlas_max_pair_weight = 1'000'000'000;
// Room for sixteen default-size pages (2048 x 2048 x 4 bytes) made anew in one commit.
inline constexpr uint64_t atlas_stage_headroom_bytes = uint64_t{256} << 20;
inline constexpr uint32_t atlas_max_plan_placements = 4096;

// Plans the stage entry accepted and the commit entry carried out since start.
struct AtlasPlanCounts {
  uint64_t staged;
  uint64_t committed;
};

// Expects the runtime lock.
AtlasPlanCounts atlas_plan_counts();

// A shared page of a policy group, whose sprites may be moved among the
// pages of that group.
bool rearrangeable(const AtlasPageInfo& page);
// The page's kind, as the snapshot reports it.
uint32_t page_flags(const AtlasPageInfo& page);

}  // namespace vexlor_graphics
