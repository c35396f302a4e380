/*
 * Places rectangles on shelves of one page by best fit among existing shelves, and rebuilds
 * shelves from areas already on a page so packing can go on around them. used_height marks where
 * the next shelf opens.
 */
#include "atlas_packer.hpp"

#include <algorithm>

namespace vexlor_graphics {

ShelfPacker make_shelf_packer(int width, int height) { return ShelfPacker{width, height, 0, {}}; }

std::optional<PackedPosition> pack_rectangle(ShelfPacker& packer, int width, int height) {
  // Rectangles larger than the page are refused before any shelf is scanned.
  if (width <= 0 || height <= 0 || width > packer.width || height > packer.height) return std::nullopt;
  // The shelf that wastes the least height wins.
  Shelf* best = nullptr;
  for (Shelf& shelf : packer.shelves) {
    // Compared as used_width > width - w so no int addition can overflow.
    if (shelf.height < height || shelf.used_width > packer.width - width) continue;
    // The strict comparison keeps the first of equally tall shelves.
    if (best == nullptr || shelf.height < best->height) best = &shelf;
  }
  // A shelf more than twice as tall as the rectangle wastes too much of the
  // page while there is still room for a shelf of its own.
  const bool room_below = packer.used_height <= packer.height - height;
  // A rectangle 10 tall whose best shelf is 30 tall opens a new 10-tall shelf when there is room
  // below; with no room it takes the 30-tall shelf.
  if (best != nullptr && (best->height <= 2 * height || !room_below)) {
    const PackedPosition position{best->used_width, best->y};
    best->used_width += width;
    return position;
  }
  if (!room_below) return std::nullopt;
  // The new shelf takes this rectangle's height and already holds its width.
  packer.shelves.push_back(Shelf{packer.used_height, height, width});
  const PackedPosition position{0, packer.used_height};
  packer.used_height += height;
  return position;
}

void reset_shelf_packer(ShelfPacker& packer) {
  // Page width and height are kept.
  packer.used_height = 0;
  packer.shelves.clear();
}

ShelfPacker shelf_packer_around(int width, int height, std::vector<PackedArea> occupied) {
  ShelfPacker packer = make_shelf_packer(width, height);
  std::sort(occupied.begin(), occupied.end(),
            [](const PackedArea& a, const PackedArea& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  for (const PackedArea& area : occupied) {
    if (packer.shelves.empty() || packer.shelves.back().y != area.y) packer.shelves.push_back(Shelf{area.y, 0, 0});
    Shelf& shelf = packer.shelves.back();
    shelf.height = std::max(shelf.height, area.height);
    // used_width is the rightmost edge, so new rectangles go right of everything on the shelf and
    // gaps to its left stay unused.
    shelf.used_width = std::max(shelf.used_width, area.x + area.width);
  }
  bool stacked = true;
  for (const Shelf& shelf : packer.shelves) {
    // A shelf starting above the bottom of an earlier one overlaps it: areas at y 0 height 20 and
    // y 10 clear the shelves and leave used_height at 20, so new areas go below.
    stacked = stacked && shelf.y >= packer.used_height;
    packer.used_height = std::max(packer.used_height, shelf.y + shelf.height);
  }
  if (!stacked) packer.shelves.clear();
  return packer;
}

}  // namespace vexlor_graphics
