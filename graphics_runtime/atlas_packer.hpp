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

struct PackedArea {
  int x;
  int y;
  int width;
  int height;
};

ShelfPacker make_shelf_packer(int width, int height);
// The top-left of a free width x height area, or nothing when the page has
// no room for it. Sizes must be positive.
std::optional<PackedPosition> pack_rectangle(ShelfPacker& packer, int width, int height);
// Forgets every placement (the page is empty again).
void reset_shelf_packer(ShelfPacker& packer);
// A packer for a page that already holds the given non-overlapping areas,
// placed by any packer. Areas that share a top edge become one shelf; when
// those shelves would overlap one another, new areas go below all of them.
ShelfPacker shelf_packer_around(int width, int height, std::vector<PackedArea> occupied);

}  // namespace vexlor_graphics
