// Sizes and rectangles of the window, in window units.
#pragma once

#include <cstdint>

namespace quillfen_host {

struct WindowSize {
  int32_t width;
  int32_t height;
};

struct SafeRect {
  float x;
  float y;
  float width;
  float height;
};

}  // namespace quillfen_host
