// Carrying the game's replay image into a module built from another state
// tree: field by field, by dotted path, using the layout each module reports
// (vexlor_replay_state_layout_v1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillfen_host {

enum class FieldType { boolean, i32, f32, u8 };

// One field of an image, in image order.
struct LayoutField {
  std::string path;
  bool array = false;
  FieldType type = FieldType::i32;
  int32_t count = 1;
  int32_t initial = 0;  // a scalar's value when the module loads; arrays load as zeros
  size_t offset = 0;    // in the image
  size_t bytes = 0;
  std::string was;      // its path before a rename, or ""
};

struct StateLayout {
  std::vector<LayoutField> fields;
  size_t image_size = 0;
};

// A field is named by its path and whether it is an array: a collection's
// `length` scalar and a column called `length` share a path.
std::string name_of(const LayoutField& field);

// Reads a layout text: a line per field, "path, scalar|array, bool|i32|f32|u8,
// count, value at load[, path before a rename]", tab-separated.
vexlor::Result<StateLayout> parse_state_layout(std::string_view text);

// What a migration did, field by field of the new layout, with the fields
// named ("mod.hero.cell → mod.hero.cell_index", "mod.hero.bonus (0)",
// "mod.hero.old = 84").
struct Migration {
  std::vector<uint8_t> image;  // in the new layout
  int32_t carried = 0;         // kept their values (arrays cut or filled with zeros)
  int32_t added = 0;           // not in the old layout: their values at load
  int32_t dropped = 0;         // in the old layout only
  int32_t reset = 0;           // changed type or shape: their values at load
  int32_t resized = 0;         // arrays carried at another element count (counted in carried too)
  int32_t renamed = 0;         // carried from the path they had before a rename (counted in carried too)
  std::vector<std::string> renamed_fields, added_fields, dropped_fields, reset_fields, resized_fields;
};

// The old image (in the old layout) carried into the new layout. A field's
// `.max_length` always takes the new module's capacity, and a `.length`
// is cut to it when its array shrank.
Migration migrate_state(const std::vector<uint8_t>& old_image, const StateLayout& old_layout,
                        const StateLayout& new_layout);

// "carried 671 fields" and, when there were any, the fields renamed, new,
// dropped, reset and resized, named: "carried 733 fields; renamed
// mod.hero.cell → mod.hero.cell_index; new mod.hero.bonus (0);
// dropped mod.hero.old = 84".
std::string migration_summary(const Migration& migration);

}  // namespace quillfen_host
