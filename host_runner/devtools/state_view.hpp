// The game's state tree read by dotted path while the game thread stands
// still: the fields come from the module's layout text, their values from
// the registry slots of the module's host table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expression.hpp"
#include "result.hpp"
#include "state_migration.hpp"
#include "vexlor_host_api.h"

namespace quillfen_host {

// Where the registry keeps a field: its storage kind and key pair (a
// column of a record collection is keyed by the collection and the field's
// path inside one element).
struct StorageKey {
  uint8_t kind;
  int32_t first;
  int32_t second;
};

struct StateView {
  StateLayout layout;
  std::map<std::string, size_t, std::less<>> by_path;
  std::map<std::string, StorageKey, std::less<>> resolved;  // keys found so far
};

// One entry under a group of the tree: a field, a group of fields, or both
// (an array has its `length` and `max_length` under its own path).
struct StateChild {
  std::string name;  // the path's next part under the group
  std::string path;
  const LayoutField* field;  // nullptr for a group
  bool has_children;
};

vexlor::Result<StateView> make_state_view(std::string_view layout_text);

// "module::record::field" -> "module.record.field".
std::string dotted_state_path(std::string_view path);

const LayoutField* state_field(const StateView& view, std::string_view path);
// The entries right under `group` ("" for the root), in path order.
std::vector<StateChild> state_children(const StateView& view, std::string_view group);

// The value of a scalar field, or of element `index` of an array, as text
// (true/false, a whole number, a float); nothing when the registry has no
// memory for it or the index is out of range.
std::optional<std::string> read_state_value(const VexlorHostApi& api, StateView& view, const LayoutField& field,
                                            int32_t index);

// The same as a number: booleans and whole numbers as integers, f32 as a
// float.
std::optional<ExprValue> read_state_number(const VexlorHostApi& api, StateView& view, const LayoutField& field,
                                           int32_t index);
// Writes a value into the registry's memory of a field (the game sees it
// at once): a boolean takes 1 for any value other than 0; a whole-number
// field takes a whole number that fits it; an f32 any number.
vexlor::Status write_state_value(const VexlorHostApi& api, StateView& view, const LayoutField& field, int32_t index,
                                 const ExprValue& value);

// "i32[4096]": what an array field shows before it is opened.
std::string array_summary(const LayoutField& field);
// "bool", "i32", "f32" or "u8".
const char* field_type_name(const LayoutField& field);

}  // namespace quillfen_host
