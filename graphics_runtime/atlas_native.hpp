// The native atlas: the sprite store's pages as an outside planner reads and
// rearranges them, through three exported entries.
//
// vexlor_gfx_sprite_atlas_query_v1 reads a snapshot in two calls. With null
// arrays (or any array smaller than its count) it writes the header and the
// three counts, no record, and answers 2; with every array at least as large
// as its count it also fills them and answers 1. A null header or count
// pointer answers 0.
//
//   snapshot_token        changes with every sprite loaded, released or moved
//                         and every change of pair weights; never 0
//   renderer_generation   renderers the pages have been made for
//   asset_generation      sprites loaded, released and reloaded
//   flags                 bit 0 (atlas_snapshot_has_pairs): sprites have been
//                         drawn together, so an arrangement may be improved
//   stage_peak_cap_bytes  the bytes of every page plus atlas_stage_headroom_bytes:
//                         a commit makes the new textures of its pages before it
//                         lets the old ones go
//
// Residents are every sprite, by handle: width and height its pixels (as
// loaded, so logical_width and logical_height are the same), x and y the
// top-left of those pixels on the page, the allocation its pixels with a
// transparent border of `padding` on each side, group_id its page group (0
// for the default group), normalized_path_hash the FNV-1a 64 hash of the
// canonical path of its file. Resident flags: bit 0
// (atlas_resident_movable) for a sprite on a page that may be rearranged.
//
// Pages are the pages that hold sprites, by page index; the usable area is
// the whole page, allocation_bytes is width x height x 4. Page flags:
//   0x10 (atlas_page_rearrangeable)  a shared page of a policy group (group id
//                                    not 0): its sprites may be moved among
//                                    the pages of that group
//   0x01 (atlas_page_own_texture)    the texture of one sprite larger than a
//                                    page; never rearranged
//   0                                a shared page of the default group
// compatibility_flags: 1 (atlas_page_uniform_residents) on shared pages,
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

#include "vexlor_export.h"
#include "vexlor_graphics_abi.h"

namespace vexlor_graphics {

inline constexpr uint32_t atlas_snapshot_has_pairs = 1u << 0;
inline constexpr uint32_t atlas_resident_movable = 1u << 0;
inline constexpr uint32_t atlas_page_own_texture = 0x01;
inline constexpr uint32_t atlas_page_rearrangeable = 0x10;
inline constexpr uint32_t atlas_page_uniform_residents = 1;

inline constexpr uint32_t atlas_max_snapshot_pairs = 8192;
inline constexpr uint64_t atlas_max_pair_weight = 1'000'000'000;
// Room for sixteen default-size pages (2048 x 2048 x 4 bytes) made anew in one commit.
inline constexpr uint64_t atlas_stage_headroom_bytes = uint64_t{256} << 20;
inline constexpr uint32_t atlas_max_plan_placements = 4096;

}  // namespace vexlor_graphics

extern "C" {
VEXLOR_EXPORT int32_t vexlor_gfx_sprite_atlas_query_v1(uint64_t* snapshot_token, uint32_t* renderer_generation,
                                                       uint64_t* asset_generation, uint32_t* flags,
                                                       uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents,
                                                       uint32_t resident_capacity, uint32_t* resident_count,
                                                       NativeAtlasPageV1* pages, uint32_t page_capacity,
                                                       uint32_t* page_count, NativeAtlasPairV1* pairs,
                                                       uint32_t pair_capacity, uint32_t* pair_count) noexcept;
VEXLOR_EXPORT int32_t vexlor_gfx_sprite_atlas_stage_plan_v1(uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages,
                                                            uint32_t page_count,
                                                            const NativeAtlasPlacementV1* placements,
                                                            uint32_t placement_count) noexcept;
VEXLOR_EXPORT int32_t vexlor_gfx_sprite_atlas_commit_plan_v1(uint64_t snapshot_token) noexcept;
}
