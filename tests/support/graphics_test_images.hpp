// Pictures and image files for the graphics runtime's tests: pixels read
// back from a file, colours compared with a tolerance, PNG and text files
// written into a folder of the test process.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// ---- reading frames back ----------------------------------------------------

struct Rgba {
  // Each channel is 0 to 255, as unpacked by Picture::at.
  int red, green, blue, alpha;
};

inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}

// Pixels are stored row by row, width * height entries, each packed as 0xAARRGGBB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;

  // Index is y * width + x, so with width 4 the pixel (1, 2) is entry 9; argb.at throws
  // std::out_of_range for an index past the end.
  Rgba at(int x, int y) const {
    const uint32_t p = argb.at(static_cast<size_t>(y) * width + x);
    // Red is bits 16 to 23, green 8 to 15, blue 0 to 7 and alpha the top byte: 0x80FF0000 gives
    // (255, 0, 0, 128).
    return Rgba{static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF),
                static_cast<int>(p >> 24)};
  }
};

// Takes ownership of loaded and frees it; a null surface means the load failed, and SDL_GetError
// holds the reason.
inline Picture picture_from(SDL_Surface* loaded) {
  if (loaded == nullptr) throw std::runtime_error(SDL_GetError());
  // Converted to ARGB8888 so each pixel is one 32-bit word in the layout at() unpacks.
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  Picture picture{argb->w, argb->h, std::vector<uint32_t>(static_cast<size_t>(argb->w) * argb->h)};
  // Copied row by row because a surface row may be padded past width * 4 bytes, so pitch, not
  // width, steps between rows.
  for (int y = 0; y < argb->h; ++y)
    std::memcpy(&picture.argb[static_cast<size_t>(y) * argb->w], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                static_cast<size_t>(argb->w) * 4);
  SDL_FreeSurface(argb);
  return picture;
}

inline Picture read_picture(const std::string& path) { return picture_from(IMG_Load(path.c_str())); }

// A folder of this test process for the files it writes.
inline std::filesystem::path test_folder() {
  // Built once per process and named by its pid, so test processes running side by side write into
  // separate folders.
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() / ("vexlor_gfx_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Removes the folder when the tests of the process are done.
class TestFolderCleanup : public testing::Environment {
 public:
  void TearDown() override { std::filesystem::remove_all(test_folder()); }
};
// Registered during static initialisation; gtest takes ownership of the environment and calls
// TearDown after every test of the process.
inline testing::Environment* const test_folder_cleanup = testing::AddGlobalTestEnvironment(new TestFolderCleanup);

// Only red, green and blue are compared, each within tolerance inclusive: against red with
// tolerance 2, a red of 253 passes and 252 fails; alpha is ignored.
inline testing::AssertionResult colour_near(const Picture& picture, int x, int y, Rgba expected, int tolerance = 2) {
  const Rgba found = picture.at(x, y);
  const bool near = std::abs(found.red - expected.red) <= tolerance &&
                    std::abs(found.green - expected.green) <= tolerance &&
                    std::abs(found.blue - expected.blue) <= tolerance;
  if (near) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << found << ", expected " << expected;
}

inline constexpr Rgba black{0, 0, 0, 255};
inline constexpr Rgba red{255, 0, 0, 255};
inline constexpr Rgba green{0, 255, 0, 255};
inline constexpr Rgba blue{0, 0, 255, 255};
inline constexpr Rgba white{255, 255, 255, 255};

// ---- image files ----------------------------------------------------------------

// Writes a PNG whose pixel (x, y) is colour(x, y) (0xAARRGGBB).
inline std::string write_png(const std::string& name, int width, int height,
                             const std::function<uint32_t(int, int)>& colour) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch)[x] = colour(x, y);
  const std::string path = (test_folder() / name).string();
  const int result = IMG_SavePNG(surface, path.c_str());
  SDL_FreeSurface(surface);
  // Checked after the surface is freed, so a failed save does not leak it.
  if (result != 0) throw std::runtime_error(SDL_GetError());
  return path;
}

inline std::string write_text_file(const std::string& name, const std::string& content) {
  const std::string path = (test_folder() / name).string();
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}
