#include "atlas_study.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>
#include <unordered_map>

#include "vexlor_render_trace.h"

namespace quillfen_host {

namespace {

// Images drawn together in fewer frames than this are not grouped by it,
// nor is an image drawn in fewer frames given a group.
constexpr uint64_t min_frames_for_group = 2;
constexpr uint32_t max_path_bytes = 4096;
// Pairs drawn together are counted among the first images of a frame only,
// so that a frame of thousands of images costs no more than a bounded
// number of pairs.
constexpr size_t max_paired_images_per_frame = 128;
// A sprite's place on a page has a border of 2 pixels on each side.
constexpr uint64_t sprite_border = 4;
// Group pages are squares of a power of two from the smallest page the
// runtime makes up to its default size, at most half filled by their
// sprites' places, so that the runtime's shelf packing in load order fits
// them on one page.
constexpr uint32_t smallest_group_page = 128;
constexpr uint32_t largest_group_page = 2048;

std::string image_id_of(const StudiedImage& image) {
  return image.path + "@" + std::to_string(image.width) + "x" + std::to_string(image.height);
}

size_t number_of(AtlasStudy& study, const StudiedImage& image) {
  const auto [at, fresh] = study.numbers.emplace(image, study.images.size());
  if (fresh) {
    study.images.push_back(image);
    study.frames_drawn.push_back(0);
    study.last_frame_drawn.push_back(0);
  }
  return at->second;
}

// The sprite handles of a frame in drawing order: the draw list's batches,
// or every batch in record order when the frame has no draw list. Sprites
// drawn fully transparent are not drawn.
std::vector<int32_t> drawn_handles(const FrameBuffers& frame) {
  const int32_t* i32 = frame.i32.data();
  std::vector<int32_t> handles;
  const auto add_batch = [&](int32_t batch) {
    const int32_t* record = i32 + GXF_I32_BATCHES + GXF_BATCH_WORDS * batch;
    for (int32_t k = record[0]; k < record[0] + record[1]; ++k) {
      const int32_t* sprite = i32 + GXF_I32_SPRITES + GXF_SPRITE_WORDS * k;
      if (sprite[0] > 0 && (sprite[1] & 0xFF) != 0) handles.push_back(sprite[0]);
    }
  };
  const int32_t draws = i32[GXF_WORD_DRAWS];
  if (draws > 0) {
    for (int32_t d = 0; d < draws; ++d) {
      const int32_t entry = i32[GXF_I32_DRAWS + d];
      if ((entry >> GXF_DRAW_KIND_SHIFT) == GXF_DRAW_BATCH) add_batch(entry & GXF_DRAW_INDEX_MASK);
    }
  } else {
    for (int32_t b = 0; b < i32[GXF_WORD_BATCHES]; ++b) add_batch(b);
  }
  return handles;
}

bool describe(const RuntimeEntries& runtime, int32_t handle, StudiedImage* out) {
  VexlorSpriteDescriptionV1 description{};
  std::string path(max_path_bytes, '\0');
  if (runtime.sprite_describe(handle, &description, path.data(), max_path_bytes) != 1 ||
      description.path_length > max_path_bytes)
    return false;
  path.resize(description.path_length);
  std::replace(path.begin(), path.end(), '\\', '/');
  *out = StudiedImage{path, static_cast<uint32_t>(description.width), static_cast<uint32_t>(description.height)};
  return true;
}

// Components of images drawn together: each image's component number, the
// numbers given in the order of the components' smallest image ids.
struct Components {
  std::vector<size_t> of;    // by image; SIZE_MAX for an image without a group
  std::vector<size_t> size;  // by component
};

size_t root(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

Components drawn_together_components(const AtlasStudy& study, const std::vector<std::string>& ids) {
  const size_t n = study.images.size();
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  const auto grouped = [&](size_t i) { return study.frames_drawn[i] >= min_frames_for_group; };
  for (const auto& [pair, frames] : study.drawn_together)
    if (frames >= min_frames_for_group && grouped(pair.first) && grouped(pair.second))
      parent[root(parent, pair.first)] = root(parent, pair.second);
  std::vector<size_t> by_id(n);
  std::iota(by_id.begin(), by_id.end(), size_t{0});
  std::sort(by_id.begin(), by_id.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
  Components components{std::vector<size_t>(n, SIZE_MAX), {}};
  std::unordered_map<size_t, size_t> numbered;  // root to component number
  for (size_t i : by_id) {
    if (!grouped(i)) continue;
    const auto [at, fresh] = numbered.emplace(root(parent, i), components.size.size());
    if (fresh) components.size.push_back(0);
    components.of[i] = at->second;
    components.size[at->second] += 1;
  }
  return components;
}

// The side of the pages of a group whose places need this much, or 0 (the
// runtime's page size) when no group page is large enough.
uint32_t group_page_side(uint64_t widest, uint64_t tallest, uint64_t area) {
  for (uint64_t side = smallest_group_page; side <= largest_group_page; side *= 2)
    if (widest <= side && tallest <= side && area <= side * side / 2) return static_cast<uint32_t>(side);
  return 0;
}

std::vector<HotRenderImage> studied_images(const AtlasStudy& study, const std::vector<std::string>& ids) {
  const Components components = drawn_together_components(study, ids);
  struct GroupNeeds {
    uint64_t frames = 0, widest = 0, tallest = 0, area = 0;
  };
  std::vector<GroupNeeds> needs(components.size.size());
  for (size_t i = 0; i < study.images.size(); ++i) {
    if (components.of[i] == SIZE_MAX) continue;
    GroupNeeds& group = needs[components.of[i]];
    const uint64_t width = study.images[i].width + sprite_border;
    const uint64_t height = study.images[i].height + sprite_border;
    group.frames += study.frames_drawn[i];
    group.widest = std::max(group.widest, width);
    group.tallest = std::max(group.tallest, height);
    group.area += width * height;
  }
  std::vector<HotRenderImage> images;
  for (size_t i = 0; i < study.images.size(); ++i) {
    HotRenderImage image;
    image.enabled = true;
    image.atlas_enabled = true;
    image.count = study.frames_drawn[i];
    image.image_id = ids[i];
    image.path = study.images[i].path;
    image.width = study.images[i].width;
    image.height = study.images[i].height;
    if (const size_t c = components.of[i]; c != SIZE_MAX) {
      image.group = studied_group_prefix + std::to_string(c + 1);
      image.subgroup = studied_subgroup;
      image.group_count = static_cast<uint32_t>(components.size[c]);
      image.group_value = needs[c].frames;
      image.group_param_a = image.group_param_b = group_page_side(needs[c].widest, needs[c].tallest, needs[c].area);
    }
    images.push_back(std::move(image));
  }
  std::sort(images.begin(), images.end(),
            [](const HotRenderImage& a, const HotRenderImage& b) { return a.image_id < b.image_id; });
  return images;
}

// The heaviest steps, at most the limit, each weighed by its share of them.
std::vector<HotRenderTransition> studied_transitions(const AtlasStudy& study, const std::vector<std::string>& ids) {
  struct Step {
    size_t from, to;
    StepCounts counts;
    uint64_t total() const { return counts.within_frames + counts.across_frames; }
  };
  std::vector<Step> steps;
  for (const auto& [pair, counts] : study.steps) steps.push_back(Step{pair.first, pair.second, counts});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.total() > b.total(); });
  if (steps.size() > hot_render_transition_limit) steps.resize(hot_render_transition_limit);
  double all = 0;
  for (const Step& step : steps) all += static_cast<double>(step.total());
  std::vector<HotRenderTransition> transitions;
  for (const Step& step : steps) {
    const double share = static_cast<double>(step.total()) / all * static_cast<double>(hot_render_weight_scale);
    HotRenderTransition t;
    t.enabled = true;
    t.kind = hot_render_finite;
    t.weight = std::clamp<uint64_t>(static_cast<uint64_t>(std::llround(share)), 1, hot_render_weight_scale);
    t.from_id = ids[step.from];
    t.to_id = ids[step.to];
    t.notes = {std::to_string(step.counts.within_frames) + " within frames",
               std::to_string(step.counts.across_frames) + " across frames"};
    transitions.push_back(std::move(t));
  }
  std::sort(transitions.begin(), transitions.end(), [](const HotRenderTransition& a, const HotRenderTransition& b) {
    return std::tie(a.from_id, a.to_id) < std::tie(b.from_id, b.to_id);
  });
  return transitions;
}

double mean(uint64_t sum, uint64_t count) {
  return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace

void study_draws(AtlasStudy& study, const std::vector<StudiedImage>& drawn) {
  study.frames += 1;
  std::vector<size_t> sequence;
  for (const StudiedImage& image : drawn) {
    const size_t number = number_of(study, image);
    if (sequence.empty() || sequence.back() != number) sequence.push_back(number);
  }
  if (sequence.empty()) return;
  for (size_t k = 0; k + 1 < sequence.size(); ++k) study.steps[{sequence[k], sequence[k + 1]}].within_frames += 1;
  if (study.has_last && study.last != sequence.front()) study.steps[{study.last, sequence.front()}].across_frames += 1;
  study.has_last = true;
  study.last = sequence.back();
  std::vector<size_t> distinct;  // in the order first drawn
  for (const size_t number : sequence) {
    if (study.last_frame_drawn[number] == study.frames) continue;
    study.last_frame_drawn[number] = study.frames;
    distinct.push_back(number);
    study.frames_drawn[number] += 1;
  }
  distinct.resize(std::min(distinct.size(), max_paired_images_per_frame));
  for (size_t a = 0; a < distinct.size(); ++a)
    for (size_t b = a + 1; b < distinct.size(); ++b)
      study.drawn_together[std::minmax(distinct[a], distinct[b])] += 1;
}

void study_frame(AtlasStudy& study, const FrameBuffers& frame, const RuntimeEntries& runtime) {
  std::unordered_map<int32_t, StudiedImage> described;
  std::vector<StudiedImage> drawn;
  for (const int32_t handle : drawn_handles(frame)) {
    auto found = described.find(handle);
    if (found == described.end()) {
      StudiedImage image;
      if (!describe(runtime, handle, &image)) continue;  // not a sprite the runtime holds: not drawn
      found = described.emplace(handle, std::move(image)).first;
    }
    drawn.push_back(found->second);
  }
  study_draws(study, drawn);
}

HotRenderMetadata studied_metadata(const AtlasStudy& study) {
  std::vector<std::string> ids;
  for (const StudiedImage& image : study.images) ids.push_back(image_id_of(image));
  HotRenderMetadata metadata;
  metadata.frames_studied = study.frames;
  metadata.images = studied_images(study, ids);
  metadata.transitions = studied_transitions(study, ids);
  metadata.analysis = complete_analysis(metadata.transitions.size());
  return metadata;
}

std::string study_summary(const HotRenderMetadata& metadata) {
  std::set<std::string> groups;
  for (const HotRenderImage& image : metadata.images)
    if (!image.group.empty()) groups.insert(image.group);
  return std::to_string(metadata.images.size()) + " images in " + std::to_string(groups.size()) + " groups, " +
         std::to_string(metadata.transitions.size()) + " transitions";
}

void tally_drawing(AtlasDrawing& drawing, const RuntimeEntries& runtime, const std::string& screen) {
  VexlorAtlasDrawingStatsV1 stats{};
  if (runtime.atlas_drawing_stats(&stats) != 1 || stats.frames_drawn == drawing.last.frames_drawn) return;
  drawing.last = stats;
  DrawingTally& tally = drawing.by_screen[screen];
  tally.frames += 1;
  tally.pages_touched += stats.pages_touched;
  tally.max_pages_touched = std::max(tally.max_pages_touched, stats.pages_touched);
  tally.texture_switches += stats.texture_switches;
  tally.max_texture_switches = std::max(tally.max_texture_switches, stats.texture_switches);
}

std::string drawing_report(const AtlasDrawing& drawing, const VexlorAtlasDrawingStatsV1& now) {
  std::string out = "atlas drawing by screen:\n";
  char line[160];
  std::snprintf(line, sizeof line, "  %-24s %8s %14s %10s %18s %10s\n", "screen", "frames", "pages touched", "(max)",
                "texture switches", "(max)");
  out += line;
  for (const auto& [screen, t] : drawing.by_screen) {
    std::snprintf(line, sizeof line, "  %-24s %8llu %14.2f %10u %18.2f %10u\n", screen.c_str(),
                  static_cast<unsigned long long>(t.frames), mean(t.pages_touched, t.frames), t.max_pages_touched,
                  mean(t.texture_switches, t.frames), t.max_texture_switches);
    out += line;
  }
  const VexlorAtlasDrawingStatsV1& s = now;
  std::snprintf(line, sizeof line,
                "atlas now: %u pages holding sprites (%u of them group pages; default page %ux%u), page "
                "textures %.2f MiB; plans staged %llu, committed %llu\n",
                s.pages, s.group_pages, s.page_size, s.page_size, static_cast<double>(s.texture_bytes) / (1 << 20),
                static_cast<unsigned long long>(s.plans_staged), static_cast<unsigned long long>(s.plans_committed));
  out += line;
  return out;
}

}  // namespace quillfen_host
