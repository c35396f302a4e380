/*
 * Decides, frame by frame, when each game screen has settled enough to photograph, and writes one
 * PNG per screen the first time that happens. It also builds numbered frame paths and makes output
 * directories. take_screen_pictures is meant to run once per drawn frame. It derives a screen
 * number from the phase and completion, restarts the frame count when that number changes, and
 * asks due_picture whether the view now calls for a picture. It then marks the picture in taken so
 * it is not written again.
 */
#include "screenshots.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quillfen_host {

namespace {

// Indexed by ScreenPicture, so this order must follow the enum's order.
constexpr const char* picture_names[picture_count] = {"loading.png", "play.png", "complete.png", "picker.png"};
// Frames a screen shows before its picture, so that it has settled (a
// short level may load in less than a second).
constexpr int64_t settle_frames = 30;
// The loading screen is pictured after 12 frames on screen, not 30.
constexpr int64_t loading_settle_frames = 12;
// The play picture waits for this many player moves rather than for a frame count.
constexpr int32_t moves_before_play_picture = 4;

// The screen's picture, when now is the moment for it; picture_count when not.
ScreenPicture due_picture(const ScreenPictures& pictures, const GameView& view) {
  const bool settled = pictures.frames_on_screen >= settle_frames;
  switch (view.phase) {
    case phase_loading:
      return pictures.frames_on_screen >= loading_settle_frames ? picture_loading : picture_count;
    case phase_play:
      // While a modal is open, nothing is pictured; since taken stays false, the picture remains
      // due once the modal closes.
      if (view.modal != 0) return picture_count;
      if (view.completed != 0) return settled ? picture_complete : picture_count;
      // Besides the moves, the camera stage must be 0 for the play picture.
      return view.camera_stage == 0 && view.player_moves >= moves_before_play_picture ? picture_play : picture_count;
    case phase_picker:
      return settled ? picture_picker : picture_count;
    default:
      return picture_count;
  }
}

}  // namespace

vexlor::Status write_picture(const RuntimeEntries& runtime, const std::string& path) {
  // The runtime reports failure by returning 0.
  if (runtime.gfx_dump_png(path.c_str()) == 0) return vexlor::error("cannot write the picture " + path);
  return {};
}

std::string numbered_picture_path(const std::string& directory, int64_t frame) {
  char name[32];
  // Six digits with zero padding, so frame 42 gives frame_000042.png; larger frames just get more
  // digits, which the 32-byte buffer holds.
  std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(frame));
  return (std::filesystem::path(directory) / name).string();
}

vexlor::Status make_directory(const std::string& path) {
  std::error_code failure;
  // The error_code overload reports failure instead of throwing; a directory that already exists
  // is not a failure.
  std::filesystem::create_directories(path, failure);
  if (failure) return vexlor::error("cannot make the directory " + path + ": " + failure.message());
  return {};
}

void take_screen_pictures(ScreenPictures& pictures, const GameView& view, const RuntimeEntries& runtime) {
  // Each phase p gives two screens, 2p and 2p+1 once completed, so finishing a level starts a new
  // screen and a new settling count.
  const int32_t screen = view.phase * 2 + (view.completed != 0 ? 1 : 0);
  if (screen != pictures.screen) {
    pictures.screen = screen;
    pictures.frames_on_screen = 0;
  }
  pictures.frames_on_screen += 1;
  const ScreenPicture due = due_picture(pictures, view);
  if (due == picture_count || pictures.taken[due]) return;
  // Marked as taken before writing, so a failed write is reported once and not retried on every
  // following frame.
  pictures.taken[due] = true;
  const std::string path = (std::filesystem::path(pictures.directory) / picture_names[due]).string();
  if (auto written = write_picture(runtime, path); !written)
    std::fprintf(stderr, "quillfen: %s\n", written.error().c_str());
}

std::vector<std::string> taken_screen_pictures(const ScreenPictures& pictures) {
  std::vector<std::string> names;
  for (int picture = 0; picture < picture_count; ++picture)
    if (pictures.taken[static_cast<size_t>(picture)]) names.push_back(picture_names[picture]);
  return names;
}

}  // namespace quillfen_host
