/*
 * Builds the atlas snapshot from the sprite store's pages, placements and pair weights. It checks
 * an outside plan of sprite moves against that snapshot and keeps one accepted plan in `staged`
 * until a commit hands its moves to move_sprites. The snapshot token ties the three entries
 * together: staging and committing each compare the token they are given with
 * sprite_atlas_generations(), so a plan lands only on the arrangement it was checked against. Each
 * exported entry takes the runtime lock and then calls a function in the anonymous namespace, so
 * `staged` and plan_counts are only touched under that lock.
 */
#include "atlas_native.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "runtime_lock.hpp"
#include "sprite_store.hpp"

namespace vexlor_graphics {

namespace {

// Built once per query, so the counts written and the records copied come from the same state of
// the store.
struct AtlasSnapshot {
  AtlasGenerations generations;
  uint32_t flags;
  uint64_t stage_peak_cap_bytes;
  std::vector<NativeAtlasResidentV1> residents;
  std::vector<NativeAtlasPageV1> pages;
  std::vector<NativeAtlasPairV1> pairs;
};

// The plan that passed its checks, until it is committed or replaced. Under
// the runtime lock.
struct StagedPlan {
  // A token of 0 with no moves means nothing is staged; commit_plan refuses whenever moves is
  // empty.
  uint64_t snapshot_token = 0;
  std::vector<SpriteMove> moves;
};

// At most one plan is staged: stage_plan replaces it and commit_plan empties it.
StagedPlan staged;

using PagesByIndex = std::map<uint32_t, AtlasPageInfo>;

// Keyed by page index, so snapshot pages come out in ascending index order and a sprite's
// page_index finds its page directly.
PagesByIndex pages_by_index() {
  PagesByIndex pages;
  for (const AtlasPageInfo& page : sprite_pages()) pages.emplace(page.page_index, page);
  return pages;
}

// Sizes go through uint32_t to uint64_t so the product cannot overflow int; a 2048 x 2048 page
// gives 16,777,216 bytes.
uint64_t page_bytes(const AtlasPageInfo& page) {
  return uint64_t(uint32_t(page.width)) * uint64_t(uint32_t(page.height)) * 4;
}

NativeAtlasPageV1 page_record(const AtlasPageInfo& page) {
  NativeAtlasPageV1 record{};
  record.page_index = page.page_index;
  record.width = uint32_t(page.width);
  record.height = uint32_t(page.height);
  record.padding = uint32_t(atlas_padding);
  record.flags = page_flags(page);
  record.compatibility_flags = page.single ? 0 : VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS;
  record.group_id = page.group_id;
  record.allocation_bytes = page_bytes(page);
  return record;
}

// Placements store the allocation's top-left, so padding is added to report where the pixels
// start: an allocation at x 10 with padding 2 gives x 12.
NativeAtlasResidentV1 resident_record(const SpritePlacement& sprite, const AtlasPageInfo& page) {
  NativeAtlasResidentV1 record{};
  record.handle = sprite.handle;
  record.width = record.logical_width = uint32_t(sprite.width);
  record.height = record.logical_height = uint32_t(sprite.height);
  record.page_index = sprite.page_index;
  record.x = uint32_t(sprite.x + sprite.padding);
  record.y = uint32_t(sprite.y + sprite.padding);
  record.allocation_width = uint32_t(sprite.allocation_width);
  record.allocation_height = uint32_t(sprite.allocation_height);
  record.padding = sprite.padding;
  // Movability comes from the page, not the sprite, so every resident of one page carries the same
  // flag.
  record.flags = rearrangeable(page) ? VEXLOR_ATLAS_RESIDENT_MOVABLE : 0;
  record.group_id = sprite.group_id;
  record.normalized_path_hash = sprite_path_hash(sprite.handle);
  return record;
}

// The heaviest pairs, heaviest first (ties by handles).
std::vector<NativeAtlasPairV1> heaviest_pairs() {
  std::vector<SpritePairWeight> weights = sprite_pair_weights();
  // stable_sort keeps the order sprite_pair_weights gives for equal weights, so ties come out the
  // same way on every call.
  std::stable_sort(weights.begin(), weights.end(),
                   [](const SpritePairWeight& a, const SpritePairWeight& b) { return a.weight > b.weight; });
  // Truncation follows the sort, so the pairs kept are the heaviest ones.
  if (weights.size() > atlas_max_snapshot_pairs) weights.resize(atlas_max_snapshot_pairs);
  std::vector<NativeAtlasPairV1> pairs;
  for (const SpritePairWeight& pair : weights)
    pairs.push_back(NativeAtlasPairV1{pair.first, pair.second, std::min(pair.weight, atlas_max_pair_weight)});
  return pairs;
}

AtlasSnapshot take_snapshot() {
  // The initializer follows the field order: flags start at 0, and the peak cap starts at the
  // headroom, to which each page's bytes are added below.
  AtlasSnapshot snapshot{sprite_atlas_generations(), 0, atlas_stage_headroom_bytes, {}, {}, heaviest_pairs()};
  const PagesByIndex pages = pages_by_index();
  for (const auto& [index, page] : pages) {
    snapshot.pages.push_back(page_record(page));
    snapshot.stage_peak_cap_bytes += page_bytes(page);
  }
  for (const SpritePlacement& sprite : sprite_placements())
    snapshot.residents.push_back(resident_record(sprite, pages.at(sprite.page_index)));
  // The pairs flag is set only when at least one pair weight exists.
  if (!snapshot.pairs.empty()) snapshot.flags |= VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS;
  return snapshot;
}

template <class Record>
bool array_takes(const std::vector<Record>& records, const Record* array, uint32_t capacity) {
  return records.empty() || (array != nullptr && capacity >= records.size());
}

template <class Record>
void copy_records(const std::vector<Record>& records, Record* array) {
  // Skipping the copy for an empty list keeps a null array away from memcpy.
  if (!records.empty()) std::memcpy(array, records.data(), records.size() * sizeof(Record));
}

// One allocation the plan asks for.
struct PlannedSlot {
  // move holds the allocation's top-left (content position minus padding) and width and height the
  // allocation's size, so overlaps are tested on whole allocations, borders included.
  SpriteMove move;
  int width;
  int height;
};

// Half-open test: rectangles that only touch share no pixel, so one at x 0 of width 10 and one at
// x 10 do not overlap.
bool overlap(const PlannedSlot& a, const PlannedSlot& b) {
  return a.move.x < b.move.x + b.width && b.move.x < a.move.x + a.width && a.move.y < b.move.y + b.height &&
         b.move.y < a.move.y + a.height;
}

// Takes the slots by value so sorting leaves the caller's placement order alone.
bool any_overlap(std::vector<PlannedSlot> slots) {
  std::sort(slots.begin(), slots.end(), [](const PlannedSlot& a, const PlannedSlot& b) {
    return a.move.page_index != b.move.page_index ? a.move.page_index < b.move.page_index : a.move.x < b.move.x;
  });
  for (size_t i = 0; i < slots.size(); ++i) {
    // With slots sorted by page then x, the scan for slot i stops at the first slot on another
    // page or starting at or past i's right edge, since every later slot on that page starts
    // further right still.
    for (size_t j = i + 1; j < slots.size() && slots[j].move.page_index == slots[i].move.page_index &&
                           slots[j].move.x < slots[i].move.x + slots[i].width;
         ++j) {
      if (overlap(slots[i], slots[j])) return true;
    }
  }
  return false;
}

// The current pages the plan names, in plan order; nothing when one is not
// a rearrangeable page as the snapshot describes it, or is named twice.
std::optional<std::vector<AtlasPageInfo>> plan_pages(const PagesByIndex& pages, const NativeAtlasPlanPageV1* records,
                                                     uint32_t count) {
  // Order matters: each placement names its target by position in this list.
  std::vector<AtlasPageInfo> named;
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < count; ++i) {
    const NativeAtlasPlanPageV1& record = records[i];
    const auto found = pages.find(record.page_index);
    // A second naming of the same index fails the set insert and refuses the whole plan.
    if (found == pages.end() || !seen.insert(record.page_index).second) return std::nullopt;
    const AtlasPageInfo& page = found->second;
    // Group, width and height must match the page as it is now, not only as the planner read it.
    if (!rearrangeable(page) || record.group_id != page.group_id || record.width != uint32_t(page.width) ||
        record.height != uint32_t(page.height))
      return std::nullopt;
    named.push_back(page);
  }
  return named;
}

// The allocation a placement asks for; nothing when the sprite may not go
// there or its allocation leaves the page.
std::optional<PlannedSlot> planned_slot(const NativeAtlasPlacementV1& placement, const SpritePlacement& sprite,
                                        const AtlasPageInfo& source, const std::vector<AtlasPageInfo>& targets) {
  // A sprite on its own texture or on a default-group page cannot move, and a plan_page past the
  // list is refused.
  if (!rearrangeable(source) || placement.plan_page >= targets.size()) return std::nullopt;
  const AtlasPageInfo& target = targets[placement.plan_page];
  const uint64_t padding = uint64_t(sprite.padding);
  // Content coordinates below the padding are refused before subtracting, so the unsigned
  // subtraction cannot wrap; sums are in uint64_t. With padding 2 and allocation width 36 on a
  // 2048-wide page, x from 2 to 2014 is accepted.
  if (target.group_id != source.group_id || placement.x < padding || placement.y < padding ||
      placement.x - padding + uint64_t(sprite.allocation_width) > uint64_t(target.width) ||
      placement.y - padding + uint64_t(sprite.allocation_height) > uint64_t(target.height))
    return std::nullopt;
  // The move records the allocation origin, back from the content coordinates the plan gives.
  const SpriteMove move{sprite.handle, target.page_index, int(placement.x - padding), int(placement.y - padding)};
  return PlannedSlot{move, sprite.allocation_width, sprite.allocation_height};
}

std::optional<std::vector<SpriteMove>> checked_moves(uint64_t snapshot_token, const NativeAtlasPlanPageV1* page_records,
                                                     uint32_t page_count, const NativeAtlasPlacementV1* placements,
                                                     uint32_t placement_count) {
  // The token is checked first; any sprite loaded, released or moved, or any pair weight change
  // since the query, refuses the plan.
  if (snapshot_token != sprite_atlas_generations().snapshot_token || page_records == nullptr || page_count == 0 ||
      placements == nullptr || placement_count == 0 || placement_count > atlas_max_plan_placements)
    return std::nullopt;
  const PagesByIndex pages = pages_by_index();
  const std::optional<std::vector<AtlasPageInfo>> targets = plan_pages(pages, page_records, page_count);
  if (!targets) return std::nullopt;

  // Sprites by handle, so each placement finds its sprite and current page.
  std::map<int32_t, SpritePlacement> sprites;
  for (const SpritePlacement& sprite : sprite_placements()) sprites.emplace(sprite.handle, sprite);
  // Collects the plan pages and, below, every page a placed sprite leaves.
  std::set<uint32_t> involved;
  for (const AtlasPageInfo& page : *targets) involved.insert(page.page_index);
  std::set<int32_t> placed;
  std::vector<PlannedSlot> slots;
  for (uint32_t i = 0; i < placement_count; ++i) {
    const auto sprite = sprites.find(placements[i].handle);
    // An unknown handle, or a handle placed twice, refuses the plan.
    if (sprite == sprites.end() || !placed.insert(placements[i].handle).second) return std::nullopt;
    const std::optional<PlannedSlot> slot =
        planned_slot(placements[i], sprite->second, pages.at(sprite->second.page_index), *targets);
    if (!slot) return std::nullopt;
    involved.insert(sprite->second.page_index);
    slots.push_back(*slot);
  }
  // Every sprite of the pages the plan touches has a place in it.
  const auto on_involved_page = [&involved](const auto& entry) { return involved.contains(entry.second.page_index); };
  // Each placed sprite is on an involved page and counted once, so equal counts mean no sprite on
  // those pages was left out; a page of five sprites with four placed is refused.
  if (size_t(std::count_if(sprites.begin(), sprites.end(), on_involved_page)) != placed.size()) return std::nullopt;
  // All slots are checked together, so sprites arriving from other pages are tested against those
  // already on the page.
  if (any_overlap(slots)) return std::nullopt;

  std::vector<SpriteMove> moves;
  // Moves stay in placement order.
  for (const PlannedSlot& slot : slots) moves.push_back(slot.move);
  return moves;
}

int32_t query(uint64_t* snapshot_token, uint32_t* renderer_generation, uint64_t* asset_generation, uint32_t* flags,
              uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents, uint32_t resident_capacity,
              uint32_t* resident_count, NativeAtlasPageV1* pages, uint32_t page_capacity, uint32_t* page_count,
              NativeAtlasPairV1* pairs, uint32_t pair_capacity, uint32_t* pair_count) {
  // Pointers are checked before the snapshot is taken; a refusal writes nothing.
  if (snapshot_token == nullptr || renderer_generation == nullptr || asset_generation == nullptr || flags == nullptr ||
      stage_peak_cap_bytes == nullptr || resident_count == nullptr || page_count == nullptr || pair_count == nullptr)
    return VEXLOR_ATLAS_QUERY_REFUSED;
  const AtlasSnapshot snapshot = take_snapshot();
  *snapshot_token = snapshot.generations.snapshot_token;
  *renderer_generation = snapshot.generations.renderer_generation;
  *asset_generation = snapshot.generations.asset_generation;
  *flags = snapshot.flags;
  *stage_peak_cap_bytes = snapshot.stage_peak_cap_bytes;
  *resident_count = uint32_t(snapshot.residents.size());
  *page_count = uint32_t(snapshot.pages.size());
  *pair_count = uint32_t(snapshot.pairs.size());
  // Counts are always written first so a caller can size its arrays; records are copied all or
  // none, so one short array leaves every array unfilled.
  if (!array_takes(snapshot.residents, residents, resident_capacity) ||
      !array_takes(snapshot.pages, pages, page_capacity) || !array_takes(snapshot.pairs, pairs, pair_capacity))
    return VEXLOR_ATLAS_QUERY_COUNTS_ONLY;
  copy_records(snapshot.residents, residents);
  copy_records(snapshot.pages, pages);
  copy_records(snapshot.pairs, pairs);
  return VEXLOR_ATLAS_QUERY_COMPLETE;
}

AtlasPlanCounts plan_counts;

int32_t stage_plan(uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages, uint32_t page_count,
                   const NativeAtlasPlacementV1* placements, uint32_t placement_count) {
  // Cleared before checking, so a refused plan leaves nothing staged even when an earlier plan had
  // been accepted.
  staged = StagedPlan{};
  std::optional<std::vector<SpriteMove>> moves =
      checked_moves(snapshot_token, pages, page_count, placements, placement_count);
  if (!moves) return VEXLOR_ATLAS_PLAN_REFUSED;
  staged = StagedPlan{snapshot_token, std::move(*moves)};
  // Only accepted plans are counted.
  plan_counts.staged += 1;
  return VEXLOR_ATLAS_PLAN_ACCEPTED;
}

int32_t commit_plan(uint64_t snapshot_token) {
  // exchange empties `staged` whichever way the commit goes, so a refused commit needs a fresh
  // stage.
  const StagedPlan plan = std::exchange(staged, StagedPlan{});
  // The given token must match both the staged one and the current one, so the checks made at
  // staging still describe the pages.
  if (plan.moves.empty() || plan.snapshot_token != snapshot_token ||
      snapshot_token != sprite_atlas_generations().snapshot_token)
    return VEXLOR_ATLAS_PLAN_REFUSED;
  // When move_sprites fails the commit answers refused and the committed count is left as it was.
  if (!move_sprites(plan.moves)) return VEXLOR_ATLAS_PLAN_REFUSED;
  plan_counts.committed += 1;
  return VEXLOR_ATLAS_PLAN_ACCEPTED;
}

}  // namespace

// Group 0 is the default group, and a single page holds one sprite's own texture; neither may be
// rearranged.
bool rearrangeable(const AtlasPageInfo& page) { return !page.single && page.group_id != 0; }

uint32_t page_flags(const AtlasPageInfo& page) {
  // single is checked first, so an own texture is never reported rearrangeable whatever its group.
  if (page.single) return VEXLOR_ATLAS_PAGE_OWN_TEXTURE;
  return rearrangeable(page) ? VEXLOR_ATLAS_PAGE_REARRANGEABLE : 0;
}

// Returns a copy of the counters; the caller holds the runtime lock.
AtlasPlanCounts atlas_plan_counts() { return plan_counts; }

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" int32_t vexlor_gfx_sprite_atlas_query_v1(uint64_t* snapshot_token, uint32_t* renderer_generation,
                                                    uint64_t* asset_generation, uint32_t* flags,
                                                    uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents,
                                                    uint32_t resident_capacity, uint32_t* resident_count,
                                                    NativeAtlasPageV1* pages, uint32_t page_capacity,
                                                    uint32_t* page_count, NativeAtlasPairV1* pairs,
                                                    uint32_t pair_capacity, uint32_t* pair_count) noexcept {
  // The lock is held for the whole query, so the snapshot cannot change while it is copied.
  RuntimeLock hold(runtime_mutex);
  return query(snapshot_token, renderer_generation, asset_generation, flags, stage_peak_cap_bytes, residents,
               resident_capacity, resident_count, pages, page_capacity, page_count, pairs, pair_capacity, pair_count);
}

extern "C" int32_t vexlor_gfx_sprite_atlas_stage_plan_v1(uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages,
                                                         uint32_t page_count, const NativeAtlasPlacementV1* placements,
                                                         uint32_t placement_count) noexcept {
  RuntimeLock hold(runtime_mutex);
  return stage_plan(snapshot_token, pages, page_count, placements, placement_count);
}

extern "C" int32_t vexlor_gfx_sprite_atlas_commit_plan_v1(uint64_t snapshot_token) noexcept {
  RuntimeLock hold(runtime_mutex);
  return commit_plan(snapshot_token);
}

extern "C" int32_t vexlor_sprite_describe(int32_t handle, VexlorSpriteDescriptionV1* out, char* path,
                                          uint32_t path_capacity) noexcept {
  // Arguments are checked before the lock; a null path with capacity 0 asks only for the
  // description and the path length.
  if (out == nullptr || (path == nullptr && path_capacity != 0)) return 0;
  RuntimeLock hold(runtime_mutex);
  SpriteDescription sprite;
  // An unknown handle answers 0 and leaves out untouched.
  if (!describe_sprite(handle, &sprite)) return 0;
  *out = VexlorSpriteDescriptionV1{sprite.width,
                                   sprite.height,
                                   sprite.page.page_index,
                                   page_flags(sprite.page),
                                   sprite.page.group_id,
                                   static_cast<uint32_t>(sprite.path.size()),
                                   0};
  // Copies at most path_capacity bytes and writes no terminator; out carries the full path length,
  // so a caller can compare it with its capacity to see whether the path was cut short.
  if (path != nullptr) std::memcpy(path, sprite.path.data(), std::min<size_t>(sprite.path.size(), path_capacity));
  return 1;
}
