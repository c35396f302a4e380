// What the runner learns about the sprite atlas while the game runs.
//
// The study: for every submitted frame, the sprites it draws in drawing
// order, each known to the graphics runtime by its path and load size (an
// image). It counts the frames that draw each image, the frames that draw
// two images together, and how often one image follows another, within a
// frame and from the last image of one frame to the first of the next. From
// that it makes hot-render metadata: images drawn together in at least two
// frames share an atlas group, so that one page serves the frames that use
// them; its pages are made just large enough for it (the group parameters
// are the page's width and height); transitions weigh each step by its
// share of all steps. An image's count is the frames that drew it, its
// group's value the sum of its members' counts.
//
// The drawing figures: per frame, the atlas pages the sprites came from and
// the texture switches of the drawing, tallied by the screen the game's
// companion names ("play INSANE").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame_buffers.hpp"
#include "hot_render_metadata.hpp"
#include "module_host.hpp"

namespace quillfen_host {

// Group names are this prefix and a number; every group is one pixel format.
inline constexpr const char* studied_group_prefix = "drawn-together-";
inline constexpr const char* studied_subgroup = "argb8888";

struct StudiedImage {
  std::string path;  // normalized
  uint32_t width;
  uint32_t height;
  auto operator<=>(const StudiedImage&) const = default;
};

struct StepCounts {
  uint64_t within_frames = 0;
  uint64_t across_frames = 0;
};

struct AtlasStudy {
  int64_t frames = 0;
  std::map<StudiedImage, size_t> numbers;  // each image's index in images
  std::vector<StudiedImage> images;
  std::vector<uint64_t> frames_drawn;                         // by image
  std::vector<int64_t> last_frame_drawn;                      // by image: the number of that frame
  std::map<std::pair<size_t, size_t>, uint64_t> drawn_together;  // frames, smaller index first
  std::map<std::pair<size_t, size_t>, StepCounts> steps;        // from, to
  bool has_last = false;
  size_t last = 0;  // the last image drawn before this frame
};

// Counts one frame that drew these images in this order.
void study_draws(AtlasStudy& study, const std::vector<StudiedImage>& drawn);
// Counts one submitted frame: its sprites, described by the graphics runtime.
void study_frame(AtlasStudy& study, const FrameBuffers& frame, const RuntimeEntries& runtime);
// The metadata the study supports; it keeps every installation rule.
HotRenderMetadata studied_metadata(const AtlasStudy& study);
// "I images in G groups, T transitions".
std::string study_summary(const HotRenderMetadata& metadata);

struct DrawingTally {
  uint64_t frames = 0;
  uint64_t pages_touched = 0;
  uint32_t max_pages_touched = 0;
  uint64_t texture_switches = 0;
  uint32_t max_texture_switches = 0;
};

// The drawing figures of a run, by screen.
struct AtlasDrawing {
  std::map<std::string, DrawingTally> by_screen;
  VexlorAtlasDrawingStatsV1 last{};  // after the last frame counted
};

// Counts the frame just submitted, shown on this screen.
void tally_drawing(AtlasDrawing& drawing, const RuntimeEntries& runtime, const std::string& screen);
// The tallies, and the atlas as it is now.
std::string drawing_report(const AtlasDrawing& drawing, const VexlorAtlasDrawingStatsV1& now);

}  // namespace quillfen_host
