#include "hot_render.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace vexlor {

namespace {

constexpr uint64_t fnv64_offset_basis = 0xcbf29ce484222325ull;
constexpr uint64_t fnv64_prime = 0x100000001b3ull;
constexpr uint32_t atlas_padding = 4;
constexpr uint32_t required_analysis_version = 1;
constexpr std::string_view complete_status = "complete";
constexpr std::string_view finite_kind = "finite";

std::string normalized_path(std::string_view path) {
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  return normalized;
}

// SipHash-1-3 over a byte stream: a keyed hash, so that paths chosen by
// whoever supplies the metadata cannot be made to pile into one bucket.
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t at = 0; at < size; ++at) {
      tail_ |= uint64_t{bytes[at]} << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        absorb(tail_);
        tail_ = 0;
      }
    }
  }

  uint64_t finish() {
    absorb(tail_ | (uint64_t{length_ & 0xff} << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void absorb(uint64_t block) {
    v3_ ^= block;
    round();
    v0_ ^= block;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  uint64_t length_ = 0;
};

struct IndexKey {
  std::string path;  // normalized
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const IndexKey&) const = default;
};

// The path is followed by the two fixed-size numbers, so distinct keys feed
// distinct byte streams.
struct SeededKeyHash {
  uint64_t k0 = 0;
  uint64_t k1 = 0;

  size_t operator()(const IndexKey& key) const {
    SipHasher hasher(k0, k1);
    hasher.write(key.path.data(), key.path.size());
    hasher.write(&key.width, sizeof key.width);
    hasher.write(&key.height, sizeof key.height);
    return static_cast<size_t>(hasher.finish());
  }
};

SeededKeyHash random_key_hash() {
  std::random_device source;
  auto draw = [&source] { return (uint64_t{source()} << 32) | source(); };
  const uint64_t k0 = draw();
  return SeededKeyHash{k0, draw()};
}

using HotRenderIndex = std::unordered_map<IndexKey, HotRenderRuntimeImage, SeededKeyHash>;

struct HotRenderPolicyState {
  std::vector<HotRenderRuntimeImage> images;            // by image_id
  std::vector<HotRenderRuntimeTransition> transitions;  // by from_id, to_id
  HotRenderRuntimeTransitionAnalysis analysis;
  HotRenderIndex index{0, random_key_hash()};
};

struct HotRenderPolicyStore {
  std::shared_mutex lock;
  HotRenderPolicyState state;
};

HotRenderPolicyStore& hot_render_policy_state() {
  static HotRenderPolicyStore STATE;
  return STATE;
}

IndexKey index_key_of(const HotRenderRuntimeImage& image) {
  return IndexKey{normalized_path(image.path), image.width, image.height};
}

bool image_ids_are_unique(const std::vector<HotRenderRuntimeImage>& images_by_id) {
  return std::adjacent_find(images_by_id.begin(), images_by_id.end(), [](const auto& a, const auto& b) {
           return a.image_id == b.image_id;
         }) == images_by_id.end();
}

bool is_installed_id(const std::vector<HotRenderRuntimeImage>& images_by_id, const std::string& id) {
  return std::ranges::binary_search(images_by_id, id, {}, &HotRenderRuntimeImage::image_id);
}

bool analysis_is_complete(const HotRenderRuntimeTransitionAnalysis& analysis, size_t transition_count) {
  return analysis.status == complete_status && analysis.messages.empty() &&
         analysis.analysis_version == required_analysis_version &&
         analysis.accepted_count == analysis.transition_count && analysis.completed && analysis.rejected_count == 0 &&
         analysis.weight_scale == hot_render_weight_scale && analysis.transition_count == transition_count &&
         analysis.transition_limit == hot_render_transition_limit;
}

bool transition_is_valid(const HotRenderRuntimeTransition& transition,
                         const std::vector<HotRenderRuntimeImage>& images_by_id) {
  return transition.enabled && transition.kind == finite_kind && transition.weight <= hot_render_weight_scale &&
         is_installed_id(images_by_id, transition.from_id) && is_installed_id(images_by_id, transition.to_id);
}

bool transition_order(const HotRenderRuntimeTransition& a, const HotRenderRuntimeTransition& b) {
  return std::tie(a.from_id, a.to_id) < std::tie(b.from_id, b.to_id);
}

bool same_endpoints(const HotRenderRuntimeTransition& a, const HotRenderRuntimeTransition& b) {
  return a.from_id == b.from_id && a.to_id == b.to_id;
}

// The transitions sorted by (from_id, to_id) when every acceptance rule
// holds for them; nothing otherwise.
std::optional<std::vector<HotRenderRuntimeTransition>> accepted_transitions(
    const HotRenderPolicyState& state, const std::vector<HotRenderRuntimeTransition>& transitions,
    const HotRenderRuntimeTransitionAnalysis& analysis) {
  if (!image_ids_are_unique(state.images) || state.index.size() != state.images.size()) return std::nullopt;
  if (transitions.size() > hot_render_transition_limit) return std::nullopt;
  if (!analysis_is_complete(analysis, transitions.size())) return std::nullopt;
  for (const HotRenderRuntimeTransition& transition : transitions) {
    if (!transition_is_valid(transition, state.images)) return std::nullopt;
  }
  std::vector<HotRenderRuntimeTransition> sorted = transitions;
  std::stable_sort(sorted.begin(), sorted.end(), transition_order);
  if (std::adjacent_find(sorted.begin(), sorted.end(), same_endpoints) != sorted.end()) return std::nullopt;
  return sorted;
}

HotRenderPolicyState build_state(int32_t version, const std::vector<HotRenderRuntimeImage>& images,
                                 const std::vector<HotRenderRuntimeTransition>& transitions,
                                 const HotRenderRuntimeTransitionAnalysis& analysis) {
  HotRenderPolicyState state;
  if (version != hot_render_metadata_version) return state;
  state.images = images;
  std::ranges::stable_sort(state.images, {}, &HotRenderRuntimeImage::image_id);
  state.index.reserve(state.images.size());
  for (const HotRenderRuntimeImage& image : state.images) state.index.insert_or_assign(index_key_of(image), image);
  if (auto accepted = accepted_transitions(state, transitions, analysis)) {
    state.transitions = std::move(*accepted);
    state.analysis = analysis;
  }
  return state;
}

bool joins_atlas_group(const HotRenderRuntimeImage& image) {
  return image.atlas_enabled && image.enabled && image.count >= 2;
}

HotRenderAtlasPolicy policy_of(const HotRenderRuntimeImage& image) {
  if (!joins_atlas_group(image) || image.group_count < 2 || image.group.empty()) return {};
  return HotRenderAtlasPolicy{hot_render_group_id(image.group),
                              image.group_value,
                              image.group_count,
                              image.group_param_a,
                              image.group_param_b,
                              true};
}

void sort_by_path_and_size(std::vector<HotRenderRuntimeImage>& images) {
  std::ranges::stable_sort(
      images, {}, [](const HotRenderRuntimeImage& image) { return std::tie(image.path, image.width, image.height); });
}

std::string group_key_of(const HotRenderRuntimeImage& image) { return image.group + ":" + image.subgroup; }

void sort_without_repeats(std::vector<HotRenderLoadEntry>& entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

using GroupLoads = std::map<std::string, std::vector<HotRenderLoadEntry>>;

std::vector<HotRenderGroupPlan> ordered_group_plans(GroupLoads groups) {
  std::vector<HotRenderGroupPlan> plans;
  plans.reserve(groups.size());
  for (auto& [key, loads] : groups) {
    sort_without_repeats(loads);
    plans.push_back(HotRenderGroupPlan{key, std::move(loads)});
  }
  return plans;
}

// Fits a page of `usable` pixels with the atlas padding to spare; the sum is
// taken in 64 bits so that it cannot wrap.
bool fits_usable_extent(uint32_t extent, uint32_t usable) {
  return extent >= 1 && uint64_t{extent} + atlas_padding <= usable;
}

}  // namespace

uint64_t hot_render_group_id_from_hash(uint64_t hash) { return hash == 0 ? 1 : hash; }

uint64_t hot_render_group_id(std::string_view group) {
  uint64_t hash = fnv64_offset_basis;
  for (char c : group) {
    hash ^= static_cast<uint8_t>(c);
    hash *= fnv64_prime;
  }
  return hot_render_group_id_from_hash(hash);
}

void replace_hot_render_metadata(int32_t version, const std::vector<HotRenderRuntimeImage>& images) {
  replace_hot_render_metadata_v4(version, images, {}, HotRenderRuntimeTransitionAnalysis{});
}

void replace_hot_render_metadata_v4(int32_t version, const std::vector<HotRenderRuntimeImage>& images,
                                    const std::vector<HotRenderRuntimeTransition>& transitions,
                                    const HotRenderRuntimeTransitionAnalysis& analysis) {
  HotRenderPolicyState replaced = build_state(version, images, transitions, analysis);
  HotRenderPolicyStore& store = hot_render_policy_state();
  {
    std::unique_lock lock(store.lock);
    std::swap(store.state, replaced);
  }
  // `replaced` now holds the old state, freed here outside the lock.
}

std::vector<HotRenderRuntimeImage> snapshot_hot_render_metadata() {
  std::vector<HotRenderRuntimeImage> images;
  {
    HotRenderPolicyStore& store = hot_render_policy_state();
    std::shared_lock lock(store.lock);
    images = store.state.images;
  }
  sort_by_path_and_size(images);
  return images;
}

HotRenderRuntimeMetadata snapshot_hot_render_runtime_metadata() {
  HotRenderRuntimeMetadata metadata;
  {
    HotRenderPolicyStore& store = hot_render_policy_state();
    std::shared_lock lock(store.lock);
    metadata.images = store.state.images;
    metadata.transitions = store.state.transitions;
    metadata.analysis = store.state.analysis;
  }
  sort_by_path_and_size(metadata.images);
  return metadata;
}

HotRenderAtlasPolicy hot_render_atlas_policy(std::string_view path, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return {};
  const IndexKey key{normalized_path(path), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  HotRenderPolicyStore& store = hot_render_policy_state();
  std::shared_lock lock(store.lock);
  const auto found = store.state.index.find(key);
  if (found == store.state.index.end()) return {};
  return policy_of(found->second);
}

bool hot_render_atlas_eligible(std::string_view path, int32_t width, int32_t height) {
  return hot_render_atlas_policy(path, width, height).present;
}

std::vector<HotRenderGroupPlan> plan_hot_render_groups(const std::vector<HotRenderRuntimeImage>& images) {
  GroupLoads groups;
  for (const HotRenderRuntimeImage& image : images) {
    if (!joins_atlas_group(image)) continue;
    groups[group_key_of(image)].push_back(HotRenderLoadEntry{normalized_path(image.path), image.width, image.height});
  }
  return ordered_group_plans(std::move(groups));
}

HotRenderRealizedLoadPlan plan_realized_hot_render_loads(const std::vector<HotRenderRealizedImage>& images,
                                                         uint32_t page_width, uint32_t page_height,
                                                         uint32_t size_limit) {
  const uint32_t usable_width = std::min(page_width, size_limit);
  const uint32_t usable_height = std::min(page_height, size_limit);
  GroupLoads groups;
  HotRenderRealizedLoadPlan plan;
  for (const HotRenderRealizedImage& item : images) {
    HotRenderLoadEntry entry{normalized_path(item.image.path), item.realized_width, item.realized_height};
    const bool grouped = fits_usable_extent(item.realized_width, usable_width) &&
                         fits_usable_extent(item.realized_height, usable_height) && joins_atlas_group(item.image);
    if (grouped) {
      groups[group_key_of(item.image)].push_back(std::move(entry));
    } else {
      plan.singles.push_back(std::move(entry));
    }
  }
  plan.groups = ordered_group_plans(std::move(groups));
  sort_without_repeats(plan.singles);
  return plan;
}

}  // namespace vexlor
