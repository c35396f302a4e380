#include "frame_capture.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "display.hpp"
#include "exports.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"

namespace vexlor_graphics {

namespace {

enum class PictureFormat { png, bmp };

std::string& scheduled_path() {
  static std::string& path = *new std::string;
  return path;
}

bool ends_with_bmp(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view extension = path.substr(path.size() - 4);
  return SDL_strncasecmp(extension.data(), ".bmp", 4) == 0;
}

// 1 when the last drawn frame was written to the path, else 0 with the
// reason on standard error.
int32_t write_last_frame(const char* path, PictureFormat format) {
  if (path == nullptr || *path == '\0') return 0;
  SDL_Surface* frame = display_copy_canvas();
  if (frame == nullptr) {
    std::fprintf(stderr, "vexlor graphics: no frame has been drawn yet to write to %s\n", path);
    return 0;
  }
  const int result = format == PictureFormat::png ? IMG_SavePNG(frame, path) : SDL_SaveBMP(frame, path);
  SDL_FreeSurface(frame);
  if (result != 0) {
    std::fprintf(stderr, "vexlor graphics: cannot write %s: %s\n", path, SDL_GetError());
    return 0;
  }
  return 1;
}

}  // namespace

void write_scheduled_screenshot() {
  std::string& path = scheduled_path();
  if (path.empty()) return;
  write_last_frame(path.c_str(), ends_with_bmp(path) ? PictureFormat::bmp : PictureFormat::png);
  path.clear();
}

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

extern "C" int32_t vexlor_gfx_dump_png(const char* path) noexcept {
  RuntimeLock hold(runtime_mutex);
  return write_last_frame(path, PictureFormat::png);
}

extern "C" int32_t vexlor_gfx_dump_bmp(const char* path) noexcept {
  RuntimeLock hold(runtime_mutex);
  return write_last_frame(path, PictureFormat::bmp);
}

// The next frame drawn is written to the path: PNG, or BMP for a path ending
// in ".bmp". A later schedule before that frame replaces the path.
extern "C" int32_t vexlor_host_schedule_screenshot(const char* path) noexcept {
  if (path == nullptr || *path == '\0') return 0;
  RuntimeLock hold(runtime_mutex);
  scheduled_path() = path;
  return 1;
}
