// Image files as sprites take them: read whole (at most 64 MiB), PNG
// decoded and SVG rasterised at the requested size, both into ARGB8888.
// Decoding is bounded whatever a file claims: at most 8192 x 8192 pixels (a
// PNG's header is checked before decoding; an SVG whose covering raster would
// pass that is refused before it is made).
#include "image_decode.hpp"

#include <SDL_image.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace vexlor_graphics {

namespace {

constexpr long max_image_file_bytes = 64L << 20;
constexpr int max_png_side = 16384;
// No image is decoded or rasterised into more pixels than this (256 MiB of
// ARGB): whatever a file claims, its decoding stays within that memory.
constexpr int64_t max_decoded_pixels = int64_t{8192} * 8192;

FileStamp stamp_of(const struct stat& status) {
  return FileStamp{static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                   static_cast<int64_t>(status.st_size), static_cast<uint64_t>(status.st_ino)};
}

bool read_file(const std::string& file, std::string* bytes, FileStamp* stamp, std::string* error) {
  FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool ok = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
  if (!ok) *error = "not a regular file";
  if (ok && status.st_size > max_image_file_bytes) {
    *error = "larger than 64 MiB";
    ok = false;
  }
  if (ok) {
    bytes->resize(static_cast<size_t>(status.st_size));
    ok = std::fread(bytes->data(), 1, bytes->size(), stream) == bytes->size();
    if (!ok) *error = "read failed";
    *stamp = stamp_of(status);
  }
  std::fclose(stream);
  return ok;
}

SDL_Surface* new_argb_surface(int width, int height) {
  return SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
}

// Takes ownership of `image`; returns it as ARGB8888 at width x height.
SDL_Surface* argb_at_size(SDL_Surface* image, int width, int height) {
  if (image == nullptr) return nullptr;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(image);
  if (argb == nullptr || (argb->w == width && argb->h == height)) return argb;
  SDL_Surface* sized = new_argb_surface(width, height);
  if (sized != nullptr && SDL_SoftStretchLinear(argb, nullptr, sized, nullptr) != 0) {
    SDL_FreeSurface(sized);
    sized = nullptr;
  }
  SDL_FreeSurface(argb);
  return sized;
}

bool is_png(const std::string& bytes) {
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

uint32_t big_endian_u32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The size in the header is checked before decoding, so that a file
// claiming a huge image is refused without allocating it. Empty when fine.
std::string png_size_problem(const std::string& bytes) {
  if (bytes.size() < 24) return "the PNG header is cut off";
  const uint32_t width = big_endian_u32(bytes, 16);
  const uint32_t height = big_endian_u32(bytes, 20);
  if (width >= 1 && height >= 1 && width <= max_png_side && height <= max_png_side &&
      int64_t{width} * height <= max_decoded_pixels)
    return {};
  return "the PNG header gives a size of " + std::to_string(width) + " x " + std::to_string(height) +
         " (1 to " + std::to_string(max_png_side) + " pixels a side, at most " + std::to_string(max_decoded_pixels) +
         " pixels)";
}

SDL_Surface* load_svg(const std::string& bytes, int width, int height) {
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return nullptr;
  SDL_Surface* image = IMG_LoadSizedSVG_RW(stream, width, height);
  SDL_RWclose(stream);
  return image;
}

// At most the size of the raster that covers width x height, found from the
// raster that fits inside it (fitted). The fitted raster's short side was
// rounded up, so the document's proportions are known to within a pixel of
// it; nothing when that side is a single pixel, which bounds nothing.
std::optional<std::pair<int64_t, int64_t>> svg_cover_bound(const SDL_Surface& fitted, int width, int height) {
  const int64_t area = int64_t{width} * height;
  if (fitted.w >= width) {
    if (fitted.h < 2) return std::nullopt;
    return std::pair{area / (fitted.h - 1) + 1, int64_t{height}};
  }
  if (fitted.w < 2) return std::nullopt;
  return std::pair{int64_t{width}, area / (fitted.w - 1) + 1};
}

// SVG is rasterised at the requested size. The rasteriser keeps the
// document's aspect ratio, fitting it inside the request; when the ratios
// differ it rasterises again to cover the request and the cover is stretched
// to the exact size, so no side is ever magnified from fewer pixels. A
// document so long and thin that its cover would pass the side or pixel
// limits is refused before that raster is made.
SDL_Surface* rasterise_svg(const std::string& bytes, int width, int height) {
  SDL_Surface* image = load_svg(bytes, width, height);
  if (image != nullptr && (image->w != width || image->h != height)) {
    const std::optional<std::pair<int64_t, int64_t>> cover = svg_cover_bound(*image, width, height);
    const bool width_met = image->w >= width;
    const std::string fitted = std::to_string(image->w) + " x " + std::to_string(image->h);
    SDL_FreeSurface(image);
    if (!cover || cover->first > max_png_side || cover->second > max_png_side ||
        cover->first * cover->second > max_decoded_pixels) {
      SDL_SetError("the SVG's proportions (%s at %d x %d) are too far from the requested size", fitted.c_str(), width,
                   height);
      return nullptr;
    }
    image = width_met ? load_svg(bytes, 0, height) : load_svg(bytes, width, 0);
  }
  return argb_at_size(image, width, height);
}

// SDL_image counts its PNG initialisation in plain globals on every PNG
// decode, so PNG decodes on different threads take turns. Its SVG
// rasteriser keeps nothing between calls: SVGs decode side by side.
std::mutex png_decoder_mutex;

SDL_Surface* decode_png(const std::string& bytes, int width, int height) {
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return nullptr;
  SDL_Surface* image = nullptr;
  {
    std::lock_guard<std::mutex> hold(png_decoder_mutex);
    image = IMG_LoadPNG_RW(stream);
  }
  SDL_RWclose(stream);
  return argb_at_size(image, width, height);
}

bool is_svg(const std::string& bytes) {
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return false;
  const bool svg = IMG_isSVG(stream) != 0;
  SDL_RWclose(stream);
  return svg;
}

// The image with a transparent border of `border` pixels.
SDL_Surface* framed(SDL_Surface* image, int border) {
  SDL_Surface* frame = new_argb_surface(image->w + 2 * border, image->h + 2 * border);
  if (frame != nullptr) {
    SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
    SDL_Rect at{border, border, image->w, image->h};
    SDL_BlitSurface(image, nullptr, frame, &at);
  }
  SDL_FreeSurface(image);
  return frame;
}

// The decoded image at width x height, or null with SDL's error set.
SDL_Surface* decode_image(const std::string& bytes, int width, int height) {
  if (bytes.empty()) {
    SDL_SetError("the file is empty");
    return nullptr;
  }
  if (is_png(bytes)) {
    const std::string problem = png_size_problem(bytes);
    if (problem.empty()) return decode_png(bytes, width, height);
    SDL_SetError("%s", problem.c_str());
    return nullptr;
  }
  if (is_svg(bytes)) return rasterise_svg(bytes, width, height);
  SDL_SetError("neither PNG nor SVG");
  return nullptr;
}

}  // namespace

bool stat_file(const std::string& file, FileStamp* stamp) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return false;
  *stamp = stamp_of(status);
  return true;
}

std::string canonical_file(const std::string& file) {
  char* real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return file;
  std::string canonical = real;
  free(real);
  return canonical;
}

SurfacePointer load_image_file(const std::string& file, int width, int height, int border, FileStamp* stamp,
                               std::string* error) {
  std::string bytes;
  std::string reason;
  if (!read_file(file, &bytes, stamp, &reason)) {
    *error = "cannot read sprite " + file + ": " + reason;
    return nullptr;
  }
  SDL_Surface* image = decode_image(bytes, width, height);
  if (image == nullptr) {
    *error = "cannot decode sprite " + file + ": " + SDL_GetError();
    return nullptr;
  }
  return SurfacePointer(framed(image, border));
}

}  // namespace vexlor_graphics
