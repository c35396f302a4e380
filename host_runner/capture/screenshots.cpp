/*
 * Writes PNG pictures of drawn frames through the runtime: numbered frames, and one picture per
 * screen the companion names. screen_pictures copies those names and marks none taken;
 * take_screen_pictures, called once per drawn frame, counts frames on the current screen and
 * writes a due picture once it has settled; taken_screen_pictures then lists what was marked.
 */
#include "screenshots.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "log.hpp"

namespace quillfen_host {

vexlor::Status write_picture(const RuntimeEntries& runtime, const std::string& path) {
  // The runtime's dump returns 0 on failure and gives no reason, so the message has none.
  if (runtime.gfx_dump_png(path.c_str()) == 0) return vexlor::error("cannot write the picture " + path);
  return {};
}

std::string numbered_picture_path(const std::string& directory, int64_t frame) {
  char name[32];
  // Zero-padded to six digits: frame 42 gives frame_000042.png.
  std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(frame));
  return (std::filesystem::path(directory) / name).string();
}

vexlor::Status make_directory(const std::string& path) {
  std::error_code failure;
  std::filesystem::create_directories(path, failure);
  if (failure) return vexlor::error("cannot make the directory " + path + ": " + failure.message());
  return {};
}

ScreenPictures screen_pictures(const std::string& directory, const VexlorGameCompanionV1& companion) {
  ScreenPictures pictures;
  pictures.directory = directory;
  pictures.names.assign(companion.picture_names, companion.picture_names + companion.picture_count);
  pictures.taken.assign(pictures.names.size(), false);
  return pictures;
}

void take_screen_pictures(ScreenPictures& pictures, const VexlorGameViewV1& view, const RuntimeEntries& runtime) {
  // A new screen restarts the count, so its first frame counts as 1.
  if (view.screen_id != pictures.screen) {
    pictures.screen = view.screen_id;
    pictures.frames_on_screen = 0;
  }
  pictures.frames_on_screen += 1;
  // A negative or out-of-range index means no picture is due.
  if (view.picture < 0 || static_cast<size_t>(view.picture) >= pictures.names.size()) return;
  const auto due = static_cast<size_t>(view.picture);
  // With picture_after_frames 30 the picture is written on the 30th frame on that screen; taken is
  // set before writing, so a return to the screen, or a failed write, writes nothing more.
  if (pictures.frames_on_screen < view.picture_after_frames || pictures.taken[due]) return;
  pictures.taken[due] = true;
  const std::string path = (std::filesystem::path(pictures.directory) / pictures.names[due]).string();
  if (auto written = write_picture(runtime, path); !written) say(written.error());
}

std::vector<std::string> taken_screen_pictures(const ScreenPictures& pictures) {
  std::vector<std::string> names;
  for (size_t picture = 0; picture < pictures.names.size(); ++picture)
    if (pictures.taken[picture]) names.push_back(pictures.names[picture]);
  return names;
}

}  // namespace quillfen_host
