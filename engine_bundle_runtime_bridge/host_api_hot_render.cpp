// Host-table adapters of the hot render metadata and its planners: the
// host's records read into owned ones (every malformed field refused with a
// message that names it), the installed metadata and the plans laid out as C
// records for the host's visitor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_api_adapters.hpp"
#include "host_api_support.hpp"
#include "hot_render.hpp"
#include "utf8.hpp"

namespace vexlor_bridge::host_api {

namespace {

// Reads the host's hot render records into owned ones. The first malformed
// field is remembered and every later read returns an empty value, so a
// caller converts everything and checks `failed` once.
class HotRenderReader {
 public:
  static constexpr size_t no_index = SIZE_MAX;

  const std::string& message() const { return failure_; }
  bool failed() const { return !failure_.empty(); }

  // Names the record that the following reads belong to.
  void enter(const char* record, size_t index = no_index) {
    record_ = record;
    index_ = index;
  }

  std::string text(const VexlorHotRenderText& text, const char* field) {
    if (failed()) return {};
    if (text.data == nullptr && text.len != 0) return fail(field, "is null with a non-zero length");
    const std::string_view bytes = host_bytes(text.data, text.len);
    if (!vexlor::is_valid_utf8(bytes)) return fail(field, "is not valid UTF-8");
    return std::string(bytes);
  }

  std::vector<std::string> texts(const VexlorHotRenderText* texts, size_t count, const char* field) {
    if (!present(texts, count, field)) return {};
    std::vector<std::string> owned;
    owned.reserve(count);
    for (size_t i = 0; i < count; ++i) owned.push_back(text(texts[i], field));
    return owned;
  }

  bool present(const void* items, size_t count, const char* field) {
    if (failed()) return false;
    if (items == nullptr && count != 0) fail(field, "are null with a non-zero count");
    return !failed();
  }

 private:
  std::string fail(const char* field, const char* problem) {
    failure_.append("hot render ").append(record_);
    if (index_ != no_index) failure_.append(" ").append(std::to_string(index_));
    failure_.append(": ").append(field).append(" ").append(problem);
    return {};
  }

  std::string failure_;
  const char* record_ = "metadata";
  size_t index_ = no_index;
};

vexlor::HotRenderRuntimeImage image_from_c(const VexlorHotRenderImage& image, HotRenderReader& reader) {
  return {image.enabled != 0,
          image.count,
          reader.text(image.image_id, "image_id"),
          reader.text(image.path, "path"),
          reader.text(image.group, "group"),
          reader.text(image.subgroup, "subgroup"),
          image.extra_value,
          image.group_value,
          image.width,
          image.height,
          image.group_count,
          image.group_param_a,
          image.group_param_b,
          image.atlas_enabled != 0};
}

vexlor::HotRenderRuntimeTransition transition_from_c(const VexlorHotRenderTransition& transition,
                                                     HotRenderReader& reader) {
  vexlor::HotRenderRuntimeTransition owned{transition.enabled != 0,
                                           transition.weight,
                                           reader.text(transition.from_id, "from_id"),
                                           reader.text(transition.to_id, "to_id"),
                                           reader.text(transition.kind, "kind"),
                                           reader.texts(transition.notes, transition.note_count, "notes"),
                                           std::nullopt};
  if (transition.has_label != 0) owned.label = reader.text(transition.label, "label");
  return owned;
}

vexlor::HotRenderRuntimeTransitionAnalysis analysis_from_c(const VexlorHotRenderTransitionAnalysis* analysis,
                                                           HotRenderReader& reader) {
  if (analysis == nullptr) return {};
  reader.enter("analysis");
  return {reader.text(analysis->status, "status"),
          reader.texts(analysis->messages, analysis->message_count, "messages"),
          analysis->analysis_version,
          analysis->accepted_count,
          analysis->completed != 0,
          analysis->rejected_count,
          analysis->weight_scale,
          analysis->transition_count,
          analysis->transition_limit};
}

vexlor::HotRenderRealizedImage realized_image_from_c(const VexlorHotRenderRealizedImage& realized,
                                                    HotRenderReader& reader) {
  return {image_from_c(realized.image, reader), realized.realized_width, realized.realized_height};
}

template <typename CRecord, typename Convert>
auto records_from_c(const CRecord* records, size_t count, const char* array, const char* record,
                    HotRenderReader& reader, Convert convert) {
  std::vector<decltype(convert(*records, reader))> owned;
  reader.enter("metadata");
  if (!reader.present(records, count, array)) return owned;
  owned.reserve(count);
  for (size_t i = 0; i < count && !reader.failed(); ++i) {
    reader.enter(record, i);
    owned.push_back(convert(records[i], reader));
  }
  return owned;
}

std::vector<VexlorHotRenderText> text_views(const std::vector<std::string>& texts) {
  std::vector<VexlorHotRenderText> views;
  views.reserve(texts.size());
  for (const std::string& text : texts) views.push_back(text_view(text));
  return views;
}

void visit_images(const VexlorHotRenderVisitor& visitor, const std::vector<vexlor::HotRenderRuntimeImage>& images) {
  if (visitor.image == nullptr) return;
  for (const vexlor::HotRenderRuntimeImage& image : images) {
    const VexlorHotRenderImage view{image.enabled ? 1 : 0,
                                    image.count,
                                    text_view(image.image_id),
                                    text_view(image.path),
                                    text_view(image.group),
                                    text_view(image.subgroup),
                                    image.extra_value,
                                    image.group_value,
                                    image.width,
                                    image.height,
                                    image.group_count,
                                    image.group_param_a,
                                    image.group_param_b,
                                    image.atlas_enabled ? 1 : 0};
    visitor.image(visitor.context, &view);
  }
}

void visit_transitions(const VexlorHotRenderVisitor& visitor,
                       const std::vector<vexlor::HotRenderRuntimeTransition>& transitions) {
  if (visitor.transition == nullptr) return;
  for (const vexlor::HotRenderRuntimeTransition& transition : transitions) {
    const std::vector<VexlorHotRenderText> notes = text_views(transition.notes);
    const VexlorHotRenderTransition view{transition.enabled ? 1 : 0,
                                         transition.weight,
                                         text_view(transition.from_id),
                                         text_view(transition.to_id),
                                         text_view(transition.kind),
                                         notes.data(),
                                         notes.size(),
                                         transition.label ? 1 : 0,
                                         transition.label ? text_view(*transition.label) : VexlorHotRenderText{}};
    visitor.transition(visitor.context, &view);
  }
}

void visit_analysis(const VexlorHotRenderVisitor& visitor, const vexlor::HotRenderRuntimeTransitionAnalysis& analysis) {
  if (visitor.analysis == nullptr) return;
  const std::vector<VexlorHotRenderText> messages = text_views(analysis.messages);
  const VexlorHotRenderTransitionAnalysis view{
      text_view(analysis.status), messages.data(),         messages.size(),
      analysis.analysis_version,  analysis.accepted_count, analysis.completed ? 1 : 0,
      analysis.rejected_count,    analysis.weight_scale,   analysis.transition_count,
      analysis.transition_limit};
  visitor.analysis(visitor.context, &view);
}

std::vector<VexlorHotRenderLoad> loads_to_c(const std::vector<vexlor::HotRenderLoadEntry>& loads) {
  std::vector<VexlorHotRenderLoad> views;
  views.reserve(loads.size());
  for (const vexlor::HotRenderLoadEntry& load : loads) views.push_back({text_view(load.path), load.width, load.height});
  return views;
}

void visit_groups(const VexlorHotRenderLoadVisitor& visitor, const std::vector<vexlor::HotRenderGroupPlan>& groups) {
  if (visitor.group == nullptr) return;
  for (const vexlor::HotRenderGroupPlan& group : groups) {
    const std::vector<VexlorHotRenderLoad> loads = loads_to_c(group.loads);
    visitor.group(visitor.context, text_view(group.key), loads.data(), loads.size());
  }
}

void visit_singles(const VexlorHotRenderLoadVisitor& visitor, const std::vector<vexlor::HotRenderLoadEntry>& singles) {
  if (visitor.singles == nullptr) return;
  const std::vector<VexlorHotRenderLoad> loads = loads_to_c(singles);
  visitor.singles(visitor.context, loads.data(), loads.size());
}

// The host's whole metadata as owned records.
struct OwnedMetadata {
  std::vector<vexlor::HotRenderRuntimeImage> images;
  std::vector<vexlor::HotRenderRuntimeTransition> transitions;
  vexlor::HotRenderRuntimeTransitionAnalysis analysis;
};

OwnedMetadata metadata_from_c(const VexlorHotRenderImage* images, size_t image_count,
                              const VexlorHotRenderTransition* transitions, size_t transition_count,
                              const VexlorHotRenderTransitionAnalysis* analysis, HotRenderReader& reader) {
  OwnedMetadata owned;
  owned.images = records_from_c(images, image_count, "images", "image", reader, image_from_c);
  owned.transitions =
      records_from_c(transitions, transition_count, "transitions", "transition", reader, transition_from_c);
  owned.analysis = analysis_from_c(analysis, reader);
  return owned;
}

}  // namespace

const char* replace_hot_render_metadata_v4(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                           const VexlorHotRenderTransition* transitions, size_t transition_count,
                                           const VexlorHotRenderTransitionAnalysis* analysis) {
  HotRenderReader reader;
  const OwnedMetadata owned = metadata_from_c(images, image_count, transitions, transition_count, analysis, reader);
  if (reader.failed()) return failure(reader.message());
  vexlor::replace_hot_render_metadata_v4(version, owned.images, owned.transitions, owned.analysis);
  return nullptr;
}

const char* check_hot_render_metadata_v4(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                         const VexlorHotRenderTransition* transitions, size_t transition_count,
                                         const VexlorHotRenderTransitionAnalysis* analysis) {
  if (version != vexlor::hot_render_metadata_version)
    return failure("hot render metadata of version " + std::to_string(version) + "; this module installs version " +
                   std::to_string(vexlor::hot_render_metadata_version));
  HotRenderReader reader;
  const OwnedMetadata owned = metadata_from_c(images, image_count, transitions, transition_count, analysis, reader);
  if (reader.failed()) return failure(reader.message());
  const std::string problem = vexlor::hot_render_metadata_problem(owned.images, owned.transitions, owned.analysis);
  return problem.empty() ? nullptr : failure(problem);
}

const char* hot_render_atlas_policy(const char* path, size_t path_len, int32_t width, int32_t height,
                                    VexlorHotRenderAtlasPolicy* out) {
  if (out == nullptr) return failure("hot render atlas policy: the output record is null");
  if (path == nullptr && path_len != 0)
    return failure("hot render atlas policy: the path is null with a non-zero length");
  const vexlor::HotRenderAtlasPolicy policy =
      vexlor::hot_render_atlas_policy(host_bytes(path, path_len), width, height);
  *out = {policy.group_id,      policy.group_value,   policy.group_count,
          policy.group_param_a, policy.group_param_b, policy.present ? 1 : 0};
  return nullptr;
}

// The visitor runs on a copy, outside the metadata lock, so it may call
// back into the table.
const char* snapshot_hot_render_metadata(const VexlorHotRenderVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render snapshot: the visitor is null");
  visit_images(*visitor, vexlor::snapshot_hot_render_metadata());
  return nullptr;
}

const char* snapshot_hot_render_runtime_metadata(const VexlorHotRenderVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render snapshot: the visitor is null");
  const vexlor::HotRenderRuntimeMetadata metadata = vexlor::snapshot_hot_render_runtime_metadata();
  visit_images(*visitor, metadata.images);
  visit_transitions(*visitor, metadata.transitions);
  visit_analysis(*visitor, metadata.analysis);
  return nullptr;
}

const char* plan_hot_render_groups(const VexlorHotRenderImage* images, size_t image_count,
                                   const VexlorHotRenderLoadVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render plan: the visitor is null");
  HotRenderReader reader;
  const auto owned_images = records_from_c(images, image_count, "images", "image", reader, image_from_c);
  if (reader.failed()) return failure(reader.message());
  visit_groups(*visitor, vexlor::plan_hot_render_groups(owned_images));
  return nullptr;
}

const char* plan_realized_hot_render_loads(const VexlorHotRenderRealizedImage* images, size_t image_count,
                                           uint32_t page_width, uint32_t page_height, uint32_t size_limit,
                                           const VexlorHotRenderLoadVisitor* visitor) {
  if (visitor == nullptr) return failure("hot render plan: the visitor is null");
  HotRenderReader reader;
  const auto owned_images = records_from_c(images, image_count, "images", "image", reader, realized_image_from_c);
  if (reader.failed()) return failure(reader.message());
  const vexlor::HotRenderRealizedLoadPlan plan =
      vexlor::plan_realized_hot_render_loads(owned_images, page_width, page_height, size_limit);
  visit_groups(*visitor, plan.groups);
  visit_singles(*visitor, plan.singles);
  return nullptr;
}

}  // namespace vexlor_bridge::host_api
