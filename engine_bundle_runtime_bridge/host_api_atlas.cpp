// Host-table adapter of the atlas affinity planner: the host's input read
// into the planner's records, its report laid out as C records for the
// host's visitor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atlas_placement.hpp"
#include "host_api_adapters.hpp"
#include "host_api_support.hpp"

namespace vexlor_bridge::host_api {

namespace {

// Keeps the value only when its bit is set in key.present. For example, with present = GROUP_ID |
// ATTRIBUTE_B, only group_id and attribute_b survive, whatever the other stored fields hold.
template <typename T>
std::optional<T> field_if_present(const VexlorAtlasKey& key, uint32_t bit, T value) {
  return (key.present & bit) != 0 ? std::optional<T>(value) : std::nullopt;
}

// The braced list is positional, so reordering it would put values into the wrong fields.
vexlor::AtlasCompatibilityKey key_from_c(const VexlorAtlasKey& key) {
  return {field_if_present(key, VEXLOR_ATLAS_KEY_GROUP_ID, key.group_id),
          field_if_present(key, VEXLOR_ATLAS_KEY_ATTRIBUTE_A, key.attribute_a),
          field_if_present(key, VEXLOR_ATLAS_KEY_ATTRIBUTE_B, key.attribute_b),
          field_if_present(key, VEXLOR_ATLAS_KEY_ATTRIBUTE_C, key.attribute_c),
          field_if_present(key, VEXLOR_ATLAS_KEY_ATTRIBUTE_D, key.attribute_d)};
}

// The bit when the field is present, with its value (0 when absent).
template <typename T>
uint32_t presence(const std::optional<T>& field, uint32_t bit, T& value) {
  // An absent field is written as 0, so the C record never carries a stale value.
  value = field.value_or(0);
  return field ? bit : 0;
}

// Inverse of key_from_c. If only attribute_c is set, present equals VEXLOR_ATLAS_KEY_ATTRIBUTE_C,
// attribute_c holds its value, and every other field is 0 from the zero-initialised record.
VexlorAtlasKey key_to_c(const vexlor::AtlasCompatibilityKey& key) {
  VexlorAtlasKey c{};
  c.present = presence(key.group_id, VEXLOR_ATLAS_KEY_GROUP_ID, c.group_id) |
              presence(key.attribute_a, VEXLOR_ATLAS_KEY_ATTRIBUTE_A, c.attribute_a) |
              presence(key.attribute_b, VEXLOR_ATLAS_KEY_ATTRIBUTE_B, c.attribute_b) |
              presence(key.attribute_c, VEXLOR_ATLAS_KEY_ATTRIBUTE_C, c.attribute_c) |
              presence(key.attribute_d, VEXLOR_ATLAS_KEY_ATTRIBUTE_D, c.attribute_d);
  return c;
}

// This and the following converters copy fields positionally into the planner's records.
vexlor::AtlasSpriteDescriptor sprite_from_c(const VexlorAtlasSprite& sprite) {
  return {key_from_c(sprite.key), sprite.handle, sprite.width, sprite.height, sprite.padding};
}

vexlor::AtlasPageExtent page_from_c(const VexlorAtlasPage& page) {
  return {key_from_c(page.key), page.allocation_bytes, page.page_index, page.width,
          page.height,          page.usable_x,         page.usable_y};
}

vexlor::AtlasBaselinePlacement baseline_from_c(const VexlorAtlasBaseline& placement) {
  return {placement.handle, placement.page_index, placement.x,      placement.y,
          placement.width,  placement.height,     placement.padding};
}

vexlor::AtlasPairWeight pair_from_c(const VexlorAtlasPair& pair) { return {pair.from, pair.to, pair.weight}; }

// Converts every record; false when the records are null with a non-zero count.
template <typename CRecord, typename Record>
bool records_from_c(const CRecord* records, size_t count, Record (*convert)(const CRecord&),
                    std::vector<Record>& owned) {
  // A null pointer with a count of 0 is accepted and yields an empty vector.
  if (records == nullptr && count != 0) return false;
  owned.reserve(count);
  for (size_t i = 0; i < count; ++i) owned.push_back(convert(records[i]));
  return true;
}

// The planner's input, or the first reason to refuse the host's.
vexlor::Result<vexlor::AtlasPlanInput> plan_input_from_c(const VexlorAtlasPlanInput* input) {
  if (input == nullptr) return vexlor::error("atlas plan: the input is null");
  vexlor::AtlasPlanInput owned;
  // All four arrays are converted before any result is checked. Conversion therefore runs even
  // after an earlier array fails.
  const struct {
    bool converted;
    const char* records;
  } arrays[] = {
      {records_from_c(input->sprites, input->sprite_count, sprite_from_c, owned.sprites), "sprites"},
      {records_from_c(input->pages, input->page_count, page_from_c, owned.pages), "pages"},
      {records_from_c(input->baseline, input->baseline_count, baseline_from_c, owned.baseline), "baseline"},
      {records_from_c(input->pairs, input->pair_count, pair_from_c, owned.pairs), "pairs"},
  };
  // The error names the first failing array, in the order sprites, pages, baseline, pairs.
  for (const auto& array : arrays)
    if (!array.converted)
      return vexlor::error(std::string("atlas plan: the ") + array.records + " are null with a non-zero count");
  // The tokens and byte figures are copied unchanged, without being checked here.
  owned.snapshot_token = input->snapshot_token;
  owned.expected_token = input->expected_token;
  owned.resident_bytes = input->resident_bytes;
  owned.resident_byte_budget = input->resident_byte_budget;
  owned.stage_peak_cap_bytes = input->stage_peak_cap_bytes;
  return owned;
}

// Positional, like the converters above.
VexlorAtlasPlanMetrics metrics_to_c(const vexlor::AtlasPlanMetrics& m) {
  return {m.pages_before,           m.pages_after, m.moved_sprites,
          m.split_weight_before,    m.split_weight_after,
          m.split_weight_reduction, m.page_bytes,  m.projected_resident_bytes,
          m.peak_stage_bytes};
}

VexlorAtlasPlacement placement_to_c(const vexlor::AtlasPlacement& p) {
  return {p.handle, p.page_index, p.x, p.y, p.width, p.height, p.slot_x, p.slot_y, p.slot_width, p.slot_height};
}

VexlorAtlasPlannedPage planned_page_to_c(const vexlor::AtlasPlannedPage& page) {
  return {key_to_c(page.key), page.allocation_bytes, page.sprite_count, page.page_index,
          page.width,         page.height,           page.usable_x,     page.usable_y};
}

// The placement and page vectors live only in this function. The pointers handed to visit are
// valid only during the call.
void visit_report(const vexlor::AtlasPlanReport& report, VexlorAtlasPlanReportVisitor visit, void* context) {
  std::vector<VexlorAtlasPlacement> placements;
  std::vector<VexlorAtlasPlannedPage> pages;
  VexlorAtlasPlanReport c{};
  c.has_baseline = report.baseline ? 1 : 0;
  if (report.baseline) c.baseline = metrics_to_c(*report.baseline);
  c.has_candidate = report.candidate ? 1 : 0;
  if (report.candidate) c.candidate = metrics_to_c(*report.candidate);
  // An absent rejection is reported as -1.
  c.rejection = report.rejection ? *report.rejection : -1;
  // Without a plan, both arrays are empty and plan_metrics stays zeroed.
  if (report.plan) {
    for (const vexlor::AtlasPlacement& placement : report.plan->placements)
      placements.push_back(placement_to_c(placement));
    for (const vexlor::AtlasPlannedPage& page : report.plan->pages) pages.push_back(planned_page_to_c(page));
    c.plan_metrics = metrics_to_c(report.plan->metrics);
  }
  // data() on an empty vector may be null, but the count is then 0.
  c.placements = placements.data();
  c.placement_count = placements.size();
  c.pages = pages.data();
  c.page_count = pages.size();
  c.attempts = report.attempts;
  visit(&c, context);
}

}  // namespace

const char* plan_atlas_affinity(const VexlorAtlasPlanInput* input, VexlorAtlasPlanReportVisitor visit,
                                void* context) {
  const auto owned = plan_input_from_c(input);
  // The refusal reason goes back to the host through failure, and the planner never runs.
  if (!owned) return failure(owned.error());
  const vexlor::AtlasPlanReport report = vexlor::plan_atlas_affinity(*owned);
  // With a null visitor the report is built and then discarded.
  if (visit != nullptr) visit_report(report, visit, context);
  return nullptr;
}

}  // namespace vexlor_bridge::host_api
