/*
 * Drives a run's atlas work in the order a run takes it. prepare_atlas picks and reads the
 * metadata file and, from the options, sets up the optional study and drawing tallies.
 * install_atlas_metadata hands that metadata to a running module instance. learn_from_frame feeds
 * each submitted frame to whichever of the study and tallies exist. finish_atlas writes the study
 * and prints the report. The AtlasRun carries the state between these calls, and an empty optional
 * means that part is off.
 */
#include "atlas_run.hpp"

#include <cstdio>
#include <filesystem>

#include "log.hpp"

namespace quillfen_host {

namespace {

// The metadata shipped with the game: beside its assets.
std::string shipped_hot_render_path(const std::string& module_path) {
  // Without the runner's own directory there is nowhere to look, and the empty path makes
  // prepare_atlas go on without metadata.
  const auto runner_directory = executable_directory();
  if (!runner_directory) return {};
  // A game whose asset root cannot be found falls back to the runner's directory as the root.
  const std::filesystem::path root = game_asset_root(module_path, *runner_directory).value_or(*runner_directory);
  return (root / "assets" / "hot-render-metadata.json").string();
}

void say_nothing_installed(const std::string& why) {
  say(why);
  say("nothing installed: every sprite goes in the default atlas group");
}

// What the running module holds, asked the planning questions, and what the
// drawing did.
void print_atlas_report(const AtlasRun& atlas, const ModuleHost& host) {
  const HotRenderMetadata installed = installed_hot_render_metadata(host.entries);
  VexlorAtlasDrawingStatsV1 now{};
  host.runtime.atlas_drawing_stats(&now);
  std::string report = "hot-render metadata: " + (atlas.metadata ? atlas.metadata_source : "none") +
                       "; the module holds " + study_summary(installed) + "\n";
  if (!installed.images.empty()) report += hot_render_plan_report(host.entries, installed, now.page_size);
  report += drawing_report(*atlas.drawing, now);
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void prepare_atlas(AtlasRun& atlas, const Options& options, const std::string& module_path) {
  // The study and the drawing tallies are set up before the metadata check, so both still run when
  // metadata is turned off.
  if (!options.atlas_study_path.empty()) atlas.study.emplace();
  if (options.atlas_report) atlas.drawing.emplace();
  if (options.no_atlas_metadata) return;
  std::string path = options.atlas_metadata_path;
  if (path.empty()) {
    path = shipped_hot_render_path(module_path);
    std::error_code ignored;
    // Only the shipped file is checked for existence, so its absence silently means no metadata. A
    // file named in the options is always read, and if it is missing the read failure is said.
    if (path.empty() || !std::filesystem::exists(path, ignored)) return;
  }
  auto metadata = read_hot_render_file(path);
  if (!metadata) return say_nothing_installed(metadata.error());
  atlas.metadata = std::move(*metadata);
  atlas.metadata_source = path;
}

void install_atlas_metadata(AtlasRun& atlas, const ModuleHost& host) {
  if (!atlas.metadata) return;
  if (auto installed = install_hot_render_metadata(host.entries, *atlas.metadata); !installed) {
    say_nothing_installed("hot-render metadata " + atlas.metadata_source + ": " + installed.error());
    // Dropping the metadata stops later calls from installing it again, and makes the report name
    // no source.
    atlas.metadata.reset();
  }
}

void learn_from_frame(AtlasRun& atlas, const FrameBuffers& buffers, const RuntimeEntries& runtime,
                      const std::string& screen) {
  if (atlas.study) study_frame(*atlas.study, buffers, runtime);
  if (atlas.drawing) tally_drawing(*atlas.drawing, runtime, screen);
}

vexlor::Status finish_atlas(const AtlasRun& atlas, const Options& options, const ModuleHost& host) {
  // A default Status is success (install_hot_render_metadata returns {} for success), so a run
  // without a study returns it unchanged.
  vexlor::Status written;
  if (atlas.study) {
    const HotRenderMetadata studied = studied_metadata(*atlas.study);
    written = write_hot_render_file(options.atlas_study_path, studied);
    if (written)
      say("atlas study of " + std::to_string(studied.frames_studied) + " frames (" + study_summary(studied) +
          ") written to " + options.atlas_study_path);
  }
  // The report is printed even when writing the study failed; that failure still reaches the
  // caller through the return value.
  if (atlas.drawing) print_atlas_report(atlas, host);
  return written;
}

}  // namespace quillfen_host
