// Pictures of drawn frames: numbered frames, and one picture of each of the
// game's screens the first time it shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game_view.hpp"
#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

// Writes the last drawn frame as PNG.
vexlor::Status write_picture(const RuntimeEntries& runtime, const std::string& path);

// DIR/frame_NNNNNN.png
std::string numbered_picture_path(const std::string& directory, int64_t frame);

// Makes the directory and its parents.
vexlor::Status make_directory(const std::string& path);

enum ScreenPicture { picture_loading, picture_play, picture_complete, picture_picker, picture_count };

struct ScreenPictures {
  std::string directory;
  std::array<bool, picture_count> taken{};
  int32_t screen = -1;
  int64_t frames_on_screen = 0;
};

// loading.png, play.png, complete.png, picker.png: each screen once it has
// settled (the play screen once the mouse has made a few moves).
void take_screen_pictures(ScreenPictures& pictures, const GameView& view, const RuntimeEntries& runtime);

// The file names of the pictures taken, in screen order.
std::vector<std::string> taken_screen_pictures(const ScreenPictures& pictures);

}  // namespace quillfen_host
