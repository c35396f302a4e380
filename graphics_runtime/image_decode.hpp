// Image files as sprites take them: PNG decoded and SVG rasterised at the
// requested size into ARGB8888, within bounds whatever a file claims.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vexlor_graphics {

// What a file was when it was read: a reload looks for a change.
struct FileStamp {
  int64_t modified_ns;
  int64_t size;
  uint64_t inode;
  bool operator==(const FileStamp&) const = default;
};

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePointer = std::unique_ptr<SDL_Surface, SurfaceFree>;

// The file's stamp now; false when it cannot be read.
bool stat_file(const std::string& file, FileStamp* stamp);

// The real path when the file exists, so that two spellings of one file
// compare equal; the path as given otherwise.
std::string canonical_file(const std::string& file);

// Reads and decodes an image file at width x height, with a transparent
// border of `border` pixels around it; null with the reason in error ("cannot
// read sprite F: ...", "cannot decode sprite F: ...") when it cannot.
SurfacePointer load_image_file(const std::string& file, int width, int height, int border, FileStamp* stamp,
                               std::string* error);

}  // namespace vexlor_graphics
