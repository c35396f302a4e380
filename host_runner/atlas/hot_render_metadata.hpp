// Hot render metadata as the runner keeps it: which images the game draws,
// in which atlas groups, and which images follow one another. Written and
// read as a JSON file, checked by the module against every rule it applies
// before it is installed through the host table (so a file is installed
// whole or not at all), read back from the module, and asked the module's
// two planning questions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hot_render_records.hpp"
#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

inline constexpr const char* hot_render_format = "quillfen-hot-render-metadata";
inline constexpr int64_t hot_render_format_version = 1;
inline constexpr uint32_t hot_render_analysis_version = 1;
inline constexpr const char* hot_render_complete = "complete";
inline constexpr const char* hot_render_finite = "finite";

inline constexpr size_t hot_render_transition_limit = VEXLOR_HOT_RENDER_TRANSITION_LIMIT;
inline constexpr uint64_t hot_render_weight_scale = VEXLOR_HOT_RENDER_WEIGHT_SCALE;

using HotRenderImage = vexlor::HotRenderRuntimeImage;
using HotRenderTransition = vexlor::HotRenderRuntimeTransition;
using HotRenderAnalysis = vexlor::HotRenderRuntimeTransitionAnalysis;

// A metadata file: the records and the frames they were studied over.
struct HotRenderMetadata {
  int64_t frames_studied = 0;
  std::vector<HotRenderImage> images;
  std::vector<HotRenderTransition> transitions;
  HotRenderAnalysis analysis;
};

// The analysis that accepts all of these transitions.
HotRenderAnalysis complete_analysis(size_t transition_count);

std::string hot_render_json(const HotRenderMetadata& metadata);
// Parses a metadata file's text; the error names what is wrong with it as a
// document (the module checks its rules).
vexlor::Result<HotRenderMetadata> parse_hot_render_json(const std::string& text);
// The same for a file; errors begin with the path.
vexlor::Result<HotRenderMetadata> read_hot_render_file(const std::string& path);
vexlor::Status write_hot_render_file(const std::string& path, const HotRenderMetadata& metadata);

// The first rule of the module's that the metadata breaks, named with the
// records it concerns; nothing when the module would install all of it.
std::optional<std::string> hot_render_problem(const ModuleEntries& entries, const HotRenderMetadata& metadata);

// Installs the metadata in the module through its host table, whole: metadata
// that breaks a rule is refused with the rule (hot_render_problem).
vexlor::Status install_hot_render_metadata(const ModuleEntries& entries, const HotRenderMetadata& metadata);
// What the module holds now: images by path and size, transitions by their
// ids, and the analysis.
HotRenderMetadata installed_hot_render_metadata(const ModuleEntries& entries);

// The module's answers to the planning questions, readably: which images
// form which groups, and which loads fit on an atlas page of this size.
std::string hot_render_plan_report(const ModuleEntries& entries, const HotRenderMetadata& metadata,
                                   uint32_t page_size);

}  // namespace quillfen_host
