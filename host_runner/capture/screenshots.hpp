// Pictures of drawn frames: numbered frames, and one picture of each of the
// game's screens the first time it shows (which screens, and when each has
// settled, the game's companion says).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"
#include "vexlor_game_companion.h"

namespace quillfen_host {

// Writes the last drawn frame as PNG.
vexlor::Status write_picture(const RuntimeEntries& runtime, const std::string& path);

// DIR/frame_NNNNNN.png
std::string numbered_picture_path(const std::string& directory, int64_t frame);

// Makes the directory and its parents.
vexlor::Status make_directory(const std::string& path);

struct ScreenPictures {
  std::string directory;
  std::vector<std::string> names;  // the companion's, in screen order
  std::vector<bool> taken;
  int32_t screen = -1;
  int64_t frames_on_screen = 0;
};

ScreenPictures screen_pictures(const std::string& directory, const VexlorGameCompanionV1& companion);

// Each screen's picture once, when the companion says it is due (the maze's:
// loading.png, play.png, complete.png, picker.png).
void take_screen_pictures(ScreenPictures& pictures, const VexlorGameViewV1& view, const RuntimeEntries& runtime);

// The file names of the pictures taken, in screen order.
std::vector<std::string> taken_screen_pictures(const ScreenPictures& pictures);

}  // namespace quillfen_host
