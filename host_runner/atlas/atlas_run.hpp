// What a run does with the sprite atlas: the hot-render metadata it installs
// in every module instance (the file named, or the one shipped with the
// game), what it studies of the frames drawn (--atlas-study) and the drawing
// figures it reports (--atlas-report).
#pragma once

#include <optional>
#include <string>

#include "atlas_study.hpp"
#include "frame_buffers.hpp"
#include "hot_render_metadata.hpp"
#include "module_host.hpp"
#include "options.hpp"
#include "result.hpp"

namespace quillfen_host {

struct AtlasRun {
  std::optional<HotRenderMetadata> metadata;  // installed in every module instance
  std::string metadata_source;
  std::optional<AtlasStudy> study;
  std::optional<AtlasDrawing> drawing;
};

// Reads the metadata to install and sets up the study and the report. A
// file that cannot be used is said, and the game runs without atlas groups.
void prepare_atlas(AtlasRun& atlas, const Options& options, const std::string& module_path);

// Installs the metadata in the running instance (every instance starts with
// an empty store); metadata the module refuses is said and dropped.
void install_atlas_metadata(AtlasRun& atlas, const ModuleHost& host);

// What the study and the drawing figures take from a submitted frame, shown
// on the screen the label names.
void learn_from_frame(AtlasRun& atlas, const FrameBuffers& buffers, const RuntimeEntries& runtime,
                      const std::string& screen);

// Writes the study and prints the report.
vexlor::Status finish_atlas(const AtlasRun& atlas, const Options& options, const ModuleHost& host);

}  // namespace quillfen_host
