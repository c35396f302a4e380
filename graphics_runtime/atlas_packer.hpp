// Shelf packing of rectangles on one atlas page: rows ("shelves") of the
// height of their first rectangle, filled left to right. A rectangle goes on
// the lowest shelf it fits, or opens a new shelf below the last one.
#pragma once

#include <optional>
#include <vector>

namespace vexlor_graphics {

struct Shelf {
  int y;
  int height;
  int used_width;
};

struct ShelfPacker {
  int width = 0;
  int height = 0;
  int used_height = 0;
  std::vector<Shelf> shelves;
};

struct PackedPosition {
  int x;
  int y;
};

ShelfPacker make_shelf_packer(int width, int height);
// The top-left of a free width x height area, or nothing when the page has
// no room for it. Sizes must be positive.
std::optional<PackedPosition> pack_rectangle(ShelfPacker& packer, int width, int height);
// Forgets every placement (the page is empty again).
void reset_shelf_packer(ShelfPacker& packer);

}  // namespace vexlor_graphics
