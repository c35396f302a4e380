/*
 * Keeps the process-wide hot-render metadata and answers atlas questions from it.
 * replace_hot_render_metadata_v4 validates and sorts incoming images and transitions into a new
 * HotRenderPolicyState outside any lock, then swaps it in under the store's exclusive lock.
 * Snapshots and atlas lookups take the shared lock and copy what they need. Lookups go through an
 * index keyed by normalized path and size, hashed with a randomly keyed SipHash. The planning
 * functions touch no shared state: they group images that may share an atlas by group and subgroup
 * and list the rest as single loads, sorted and without repeats.
 */
#include "hot_render.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "utf8.hpp"

namespace vexlor {

namespace {

// FNV-1a 64-bit parameters used by hot_render_group_id.
constexpr uint64_t fnv64_offset_basis = 0xcbf29ce484222325ull;
constexpr uint64_t fnv64_prime = 0x100000001b3ull;
// Pixels kept free beside each image on an atlas page; fits_usable_extent adds it to each extent.
constexpr uint32_t atlas_padding = 4;
constexpr uint32_t required_analysis_version = 1;
constexpr std::string_view complete_status = "complete";
constexpr std::string_view finite_kind = "finite";

// Only turns backslashes into slashes, so "ui\\icon.png" becomes "ui/icon.png"; case, dot segments
// and repeated slashes are kept.
std::string normalized_path(std::string_view path) {
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  return normalized;
}

// SipHash-1-3 over a byte stream: a keyed hash, so that paths chosen by
// whoever supplies the metadata cannot be made to pile into one bucket.
class SipHasher {
 public:
  // The two keys are mixed into the four state words with the algorithm's fixed initial constants.
  SipHasher(uint64_t k0, uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t at = 0; at < size; ++at) {
      // Bytes are packed little-endian into tail_, and each eighth byte completes a block that is
      // absorbed, so a stream may be written in pieces.
      tail_ |= uint64_t{bytes[at]} << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        absorb(tail_);
        tail_ = 0;
      }
    }
  }

  uint64_t finish() {
    // The last block holds the zero to seven leftover bytes plus the low byte of the total length
    // in its top byte. After 10 bytes, two bytes remain and the block gets 10 in bits 56 to 63.
    // The v2 xor and three rounds then finish.
    absorb(tail_ | (uint64_t{length_ & 0xff} << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // Only called with 13, 16, 17, 21 and 32, so neither shift is by 64.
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

  // One round per block, the "1" of SipHash-1-3; finish supplies the three final rounds.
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

  // Equality compares the stored path as is, so callers must normalize before building a key.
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
    // Widths and heights go in as their in-memory bytes; keys are only ever compared within this
    // process.
    hasher.write(&key.width, sizeof key.width);
    hasher.write(&key.height, sizeof key.height);
    return static_cast<size_t>(hasher.finish());
  }
};

SeededKeyHash random_key_hash() {
  std::random_device source;
  // Two draws are joined into one 64-bit value, the first in the high half.
  auto draw = [&source] { return (uint64_t{source()} << 32) | source(); };
  const uint64_t k0 = draw();
  // Called for every new state, so each replacement gets fresh keys.
  return SeededKeyHash{k0, draw()};
}

using HotRenderIndex = std::unordered_map<IndexKey, HotRenderRuntimeImage, SeededKeyHash>;

struct HotRenderPolicyState {
  std::vector<HotRenderRuntimeImage> images;            // by image_id
  std::vector<HotRenderRuntimeTransition> transitions;  // by from_id, to_id
  HotRenderRuntimeTransitionAnalysis analysis;
  // Starts with no buckets and the keyed hasher; build_state reserves space before filling it.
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

// A text as a JSON string, for messages that quote what a file holds.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : utf8_lossy(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string images_problem(const std::vector<HotRenderRuntimeImage>& images) {
  // The views point into `images`, which outlives both maps.
  std::map<std::string_view, size_t> ids;
  std::map<std::tuple<std::string, uint32_t, uint32_t>, size_t> loads;
  for (size_t i = 0; i < images.size(); ++i) {
    const HotRenderRuntimeImage& image = images[i];
    // Reports the first repeat found, naming the earlier and the later index, for example images 0
    // and 2 sharing an id.
    if (const auto [at, fresh] = ids.emplace(image.image_id, i); !fresh)
      return "images " + std::to_string(at->second) + " and " + std::to_string(i) + " have the same image_id " +
             quoted(image.image_id) + "; every image_id must be different";
    // Paths compare after normalization, so "a\\b.png" and "a/b.png" at the same size collide.
    const auto key = std::make_tuple(normalized_path(image.path), image.width, image.height);
    if (const auto [at, fresh] = loads.emplace(key, i); !fresh)
      return "images " + std::to_string(at->second) + " and " + std::to_string(i) + " have the same path " +
             quoted(std::get<0>(key)) + " and size " + std::to_string(image.width) + "x" +
             std::to_string(image.height) + "; every path and size must be different";
  }
  return {};
}

std::string transitions_problem(const std::vector<HotRenderRuntimeImage>& images,
                                const std::vector<HotRenderRuntimeTransition>& transitions) {
  // The count limit is checked before any per-transition rule.
  if (transitions.size() > hot_render_transition_limit)
    return std::to_string(transitions.size()) + " transitions; at most " +
           std::to_string(hot_render_transition_limit) + " are allowed";
  std::set<std::string_view> ids;
  for (const HotRenderRuntimeImage& image : images) ids.insert(image.image_id);
  std::map<std::pair<std::string_view, std::string_view>, size_t> seen;
  for (size_t i = 0; i < transitions.size(); ++i) {
    const HotRenderRuntimeTransition& t = transitions[i];
    const std::string which =
        "transition " + std::to_string(i) + " (" + quoted(t.from_id) + " -> " + quoted(t.to_id) + ")";
    // For each transition the rules run in this order: repeated pair, unknown source, unknown
    // target, disabled, kind, weight, and only the first failure is reported. A pair and its
    // reverse count as different pairs.
    if (const auto [at, fresh] = seen.emplace(std::pair<std::string_view, std::string_view>(t.from_id, t.to_id), i); !fresh)
      return which + " repeats transition " + std::to_string(at->second) + "; each pair of images may occur once";
    if (!ids.contains(t.from_id)) return which + " names the image " + quoted(t.from_id) + ", which is not among the images";
    if (!ids.contains(t.to_id)) return which + " names the image " + quoted(t.to_id) + ", which is not among the images";
    if (!t.enabled) return which + " is not enabled; every transition must be";
    if (t.kind != finite_kind) return which + " has the kind " + quoted(t.kind) + "; the only kind is \"finite\"";
    // A weight equal to the scale is allowed.
    if (t.weight > hot_render_weight_scale)
      return which + " has the weight " + std::to_string(t.weight) + ", above the limit " +
             std::to_string(hot_render_weight_scale);
  }
  return {};
}

std::string analysis_problem(const HotRenderRuntimeTransitionAnalysis& a, size_t transition_count) {
  const auto wrong = [](const std::string& field, const std::string& value, const std::string& wanted) {
    return "the analysis's " + field + " is " + value + ", not " + wanted;
  };
  if (a.status != complete_status) return wrong("status", quoted(a.status), "\"complete\"");
  // Any message fails the analysis, even when every other field is right.
  if (!a.messages.empty()) return "the analysis has messages; a complete analysis has none";
  if (a.analysis_version != required_analysis_version)
    return wrong("analysis_version", std::to_string(a.analysis_version), std::to_string(required_analysis_version));
  if (!a.completed) return wrong("completed", "false", "true");
  if (a.rejected_count != 0) return wrong("rejected_count", std::to_string(a.rejected_count), "0");
  if (a.weight_scale != hot_render_weight_scale)
    return wrong("weight_scale", std::to_string(a.weight_scale), std::to_string(hot_render_weight_scale));
  if (a.transition_limit != hot_render_transition_limit)
    return wrong("transition_limit", std::to_string(a.transition_limit), std::to_string(hot_render_transition_limit));
  // transition_count must equal the real number of transitions, and every one must be accepted.
  if (a.transition_count != transition_count)
    return wrong("transition_count", std::to_string(a.transition_count),
                 "the number of transitions (" + std::to_string(transition_count) + ")");
  if (a.accepted_count != a.transition_count)
    return wrong("accepted_count", std::to_string(a.accepted_count),
                 "its transition_count (" + std::to_string(a.transition_count) + ")");
  return {};
}

bool transition_order(const HotRenderRuntimeTransition& a, const HotRenderRuntimeTransition& b) {
  return std::tie(a.from_id, a.to_id) < std::tie(b.from_id, b.to_id);
}

// The transitions sorted by (from_id, to_id) when every rule holds for the
// metadata; nothing otherwise.
std::optional<std::vector<HotRenderRuntimeTransition>> accepted_transitions(
    const std::vector<HotRenderRuntimeImage>& images, const std::vector<HotRenderRuntimeTransition>& transitions,
    const HotRenderRuntimeTransitionAnalysis& analysis) {
  // Runs the full check, images included, so a problem with the images also drops the transitions.
  if (!hot_render_metadata_problem(images, transitions, analysis).empty()) return std::nullopt;
  std::vector<HotRenderRuntimeTransition> sorted = transitions;
  // Gives the (from_id, to_id) order that the state's transitions field keeps.
  std::stable_sort(sorted.begin(), sorted.end(), transition_order);
  return sorted;
}

HotRenderPolicyState build_state(int32_t version, const std::vector<HotRenderRuntimeImage>& images,
                                 const std::vector<HotRenderRuntimeTransition>& transitions,
                                 const HotRenderRuntimeTransitionAnalysis& analysis) {
  HotRenderPolicyState state;
  // A version mismatch returns an empty state, so a replace with the wrong version clears the
  // store.
  if (version != hot_render_metadata_version) return state;
  // Images are stored even when validation fails; only transitions and analysis then stay at their
  // defaults.
  state.images = images;
  std::ranges::stable_sort(state.images, {}, &HotRenderRuntimeImage::image_id);
  state.index.reserve(state.images.size());
  // Valid metadata has no two images with one key; otherwise insert_or_assign keeps the last one
  // in image_id order.
  for (const HotRenderRuntimeImage& image : state.images) state.index.insert_or_assign(index_key_of(image), image);
  if (auto accepted = accepted_transitions(images, transitions, analysis)) {
    state.transitions = std::move(*accepted);
    state.analysis = analysis;
  }
  return state;
}

bool joins_atlas_group(const HotRenderRuntimeImage& image) {
  return image.atlas_enabled && image.enabled && image.count >= 2;
}

HotRenderAtlasPolicy policy_of(const HotRenderRuntimeImage& image) {
  // Needs atlas use enabled, the image enabled, count and group_count both at least 2 and a
  // non-empty group; failing any of these gives the empty policy.
  if (!joins_atlas_group(image) || image.group_count < 2 || image.group.empty()) return {};
  return HotRenderAtlasPolicy{hot_render_group_id(image.group),
                              image.group_value,
                              image.group_count,
                              image.group_param_a,
                              image.group_param_b,
                              true};
}

void sort_by_path_and_size(std::vector<HotRenderRuntimeImage>& images) {
  // Orders by raw path, then width, then height; the sort is stable, so equal keys keep their
  // image_id order.
  std::ranges::stable_sort(
      images, {}, [](const HotRenderRuntimeImage& image) { return std::tie(image.path, image.width, image.height); });
}

// Group "ui" with subgroup "icons" gives the key "ui:icons".
std::string group_key_of(const HotRenderRuntimeImage& image) { return image.group + ":" + image.subgroup; }

// Needs operator< and == on HotRenderLoadEntry; after sorting, identical entries are adjacent and
// unique keeps one of each.
void sort_without_repeats(std::vector<HotRenderLoadEntry>& entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

using GroupLoads = std::map<std::string, std::vector<HotRenderLoadEntry>>;

std::vector<HotRenderGroupPlan> ordered_group_plans(GroupLoads groups) {
  std::vector<HotRenderGroupPlan> plans;
  plans.reserve(groups.size());
  // std::map iterates in ascending key order, so the plans come out sorted by group key.
  for (auto& [key, loads] : groups) {
    sort_without_repeats(loads);
    plans.push_back(HotRenderGroupPlan{key, std::move(loads)});
  }
  return plans;
}

// Fits a page of `usable` pixels with the atlas padding to spare; the sum is
// taken in 64 bits so that it cannot wrap.
bool fits_usable_extent(uint32_t extent, uint32_t usable) {
  // With 1024 usable pixels, extents 1 through 1020 fit and 1021 does not; zero never fits.
  return extent >= 1 && uint64_t{extent} + atlas_padding <= usable;
}

}  // namespace

std::string hot_render_metadata_problem(const std::vector<HotRenderRuntimeImage>& images,
                                        const std::vector<HotRenderRuntimeTransition>& transitions,
                                        const HotRenderRuntimeTransitionAnalysis& analysis) {
  // Images are checked first, then transitions, then the analysis; an empty string means no
  // problem was found.
  if (std::string problem = images_problem(images); !problem.empty()) return problem;
  if (std::string problem = transitions_problem(images, transitions); !problem.empty()) return problem;
  return analysis_problem(analysis, transitions.size());
}

// Maps a zero hash to 1, so no group id is ever 0.
uint64_t hot_render_group_id_from_hash(uint64_t hash) { return hash == 0 ? 1 : hash; }

// FNV-1a over the group's bytes; the empty group gives the offset basis itself.
uint64_t hot_render_group_id(std::string_view group) {
  uint64_t hash = fnv64_offset_basis;
  for (char c : group) {
    hash ^= static_cast<uint8_t>(c);
    hash *= fnv64_prime;
  }
  return hot_render_group_id_from_hash(hash);
}

void replace_hot_render_metadata(int32_t version, const std::vector<HotRenderRuntimeImage>& images) {
  // Same as the longer form, with no transitions and a default-constructed analysis.
  replace_hot_render_metadata_v4(version, images, {}, HotRenderRuntimeTransitionAnalysis{});
}

void replace_hot_render_metadata_v4(int32_t version, const std::vector<HotRenderRuntimeImage>& images,
                                    const std::vector<HotRenderRuntimeTransition>& transitions,
                                    const HotRenderRuntimeTransitionAnalysis& analysis) {
  // Validation, sorting and index building happen before the lock, so readers wait only for the
  // swap.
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
    // Copied under the shared lock; sorting happens after the lock is released.
    images = store.state.images;
  }
  // Callers get path-and-size order, not the stored image_id order.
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
  // Negative sizes never match an index key, so they return the empty policy.
  if (width < 0 || height < 0) return {};
  // The query path is normalized like the stored ones, so a backslash path finds its forward-slash
  // entry.
  const IndexKey key{normalized_path(path), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  HotRenderPolicyStore& store = hot_render_policy_state();
  std::shared_lock lock(store.lock);
  const auto found = store.state.index.find(key);
  if (found == store.state.index.end()) return {};
  // policy_of reads the indexed copy while the shared lock is still held.
  return policy_of(found->second);
}

bool hot_render_atlas_eligible(std::string_view path, int32_t width, int32_t height) {
  // True only when the indexed image passes every rule in policy_of.
  return hot_render_atlas_policy(path, width, height).present;
}

std::vector<HotRenderGroupPlan> plan_hot_render_groups(const std::vector<HotRenderRuntimeImage>& images) {
  GroupLoads groups;
  for (const HotRenderRuntimeImage& image : images) {
    // Images outside any atlas group are left out entirely here, not listed as singles.
    if (!joins_atlas_group(image)) continue;
    // Uses the metadata's width and height, whereas plan_realized_hot_render_loads uses realized
    // sizes.
    groups[group_key_of(image)].push_back(HotRenderLoadEntry{normalized_path(image.path), image.width, image.height});
  }
  return ordered_group_plans(std::move(groups));
}

HotRenderRealizedLoadPlan plan_realized_hot_render_loads(const std::vector<HotRenderRealizedImage>& images,
                                                         uint32_t page_width, uint32_t page_height,
                                                         uint32_t size_limit) {
  // A 2048 by 2048 page with a limit of 1024 leaves 1024 usable pixels each way.
  const uint32_t usable_width = std::min(page_width, size_limit);
  const uint32_t usable_height = std::min(page_height, size_limit);
  GroupLoads groups;
  HotRenderRealizedLoadPlan plan;
  for (const HotRenderRealizedImage& item : images) {
    // Entries carry the realized size, so one path realized at two sizes gives two distinct
    // entries.
    HotRenderLoadEntry entry{normalized_path(item.image.path), item.realized_width, item.realized_height};
    // With 1024 usable, a 1000 by 1030 image becomes a single because 1030 plus 4 exceeds 1024,
    // while a 1000 by 1000 image joins its group if joins_atlas_group holds.
    const bool grouped = fits_usable_extent(item.realized_width, usable_width) &&
                         fits_usable_extent(item.realized_height, usable_height) && joins_atlas_group(item.image);
    if (grouped) {
      groups[group_key_of(item.image)].push_back(std::move(entry));
    } else {
      plan.singles.push_back(std::move(entry));
    }
  }
  plan.groups = ordered_group_plans(std::move(groups));
  // Singles are sorted and freed of repeats like the group loads.
  sort_without_repeats(plan.singles);
  return plan;
}

}  // namespace vexlor
