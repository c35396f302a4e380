/*
 * Maps the state layout's dotted field paths to the element memory behind the host API's array
 * storage slots, and reads or writes one element at a time. make_state_view parses the layout and
 * indexes its fields by path. state_children walks that sorted index to list one level of the
 * tree. Reads and writes go through element_address, which resolves a field's storage key (cached
 * per path in view.resolved), checks that the slot has memory and enough elements, and offsets by
 * the element size. Values move with memcpy: 1 byte for u8 and 4 bytes for the other types.
 */
#include "state_view.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fnv.hpp"

namespace quillfen_host {

namespace {

// The registry's slot record: the address of a global's memory (null while
// it has none) and its element count.
struct StorageSlot {
  void* ptr;
  size_t len;
};

struct KindOfType {
  FieldType type;
  uint8_t kind;  // 0 i32, 1 f32, 3 u8: booleans are held as 32-bit integers
  const char* name;
};

// Looked up by FieldType; kind is the storage kind passed to the registry, and name is what
// field_type_name returns.
constexpr KindOfType kinds_of_types[] = {
    {FieldType::boolean, 0, "bool"},
    {FieldType::i32, 0, "i32"},
    {FieldType::f32, 1, "f32"},
    {FieldType::u8, 3, "u8"},
};

const KindOfType& kind_of(FieldType type) {
  for (const KindOfType& entry : kinds_of_types)
    if (entry.type == type) return entry;
  // A type missing from the table falls back to the i32 entry.
  return kinds_of_types[1];
}

const StorageSlot* slot_at(const VexlorHostApi& api, const StorageKey& key) {
  // The registry is asked by kind and both key halves, and its answer is read as a StorageSlot.
  return static_cast<const StorageSlot*>(api.array_storage_slot(key.kind, key.first, key.second));
}

bool holds(const StorageSlot* slot, const LayoutField& field) {
  // A slot must exist, have memory and hold at least `count` elements; a longer slot is accepted.
  return slot != nullptr && slot->ptr != nullptr && slot->len >= static_cast<size_t>(field.count);
}

// The field's key pair: its own path's key, or, for a column of a record
// collection, the collection's key and the key of the rest of the path.
std::optional<StorageKey> resolve_key(const VexlorHostApi& api, StateView& view, const LayoutField& field) {
  // A cached key is returned without rechecking its slot; element_address checks the slot again on
  // every access.
  if (const auto known = view.resolved.find(field.path); known != view.resolved.end()) return known->second;
  const uint8_t kind = kind_of(field.type).kind;
  std::optional<StorageKey> found;
  // The whole-path key has 0 as its second half.
  const StorageKey whole{kind, vexlor::key_of(field.path), 0};
  if (holds(slot_at(api, whole), field)) found = whole;
  // Split points are tried from the last dot leftward: "world.units.hp" tries ("world.units",
  // "hp") and then ("world", "units.hp"). Only array fields accept a column key, and dot > 0 stops
  // before a leading dot.
  for (size_t dot = field.path.rfind('.'); !found && dot != std::string::npos && dot > 0;
       dot = field.path.rfind('.', dot - 1)) {
    const std::string_view path = field.path;
    const StorageKey column{kind, vexlor::key_of(path.substr(0, dot)), vexlor::key_of(path.substr(dot + 1))};
    if (field.array && holds(slot_at(api, column), field)) found = column;
  }
  // Only a found key is cached, so a miss is tried again next time and a slot that gains memory
  // later is still found.
  if (found) view.resolved.emplace(field.path, *found);
  return found;
}

std::string float_text(float value) {
  char text[32];
  // to_chars writes the shortest text that reads back to the same float: 0.1f gives "0.1".
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

vexlor::Result<StateView> make_state_view(std::string_view layout_text) {
  auto layout = parse_state_layout(layout_text);
  if (!layout) return vexlor::error("the game module's state layout: " + layout.error());
  StateView view;
  view.layout = std::move(*layout);
  // Maps each path to its index in layout.fields; for a duplicate path, emplace keeps the first.
  for (size_t i = 0; i < view.layout.fields.size(); ++i) view.by_path.emplace(view.layout.fields[i].path, i);
  return view;
}

std::string dotted_state_path(std::string_view path) {
  std::string dotted;
  for (size_t i = 0; i < path.size(); ++i) {
    // Each "::" becomes one dot, and the second colon is skipped; a single colon passes through,
    // so "a::b:c" becomes "a.b:c".
    if (path.substr(i, 2) == "::") {
      dotted += '.';
      ++i;
    } else {
      dotted += path[i];
    }
  }
  return dotted;
}

const LayoutField* state_field(const StateView& view, std::string_view path) {
  const auto found = view.by_path.find(path);
  return found == view.by_path.end() ? nullptr : &view.layout.fields[found->second];
}

std::vector<StateChild> state_children(const StateView& view, std::string_view group) {
  const std::string prefix = group.empty() ? std::string() : std::string(group) + ".";
  std::vector<StateChild> children;
  // by_path is sorted, so lower_bound on the prefix starts at the group's entries and the loop
  // ends at the first key without that prefix.
  for (auto it = view.by_path.lower_bound(prefix); it != view.by_path.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const std::string name(rest.substr(0, rest.find('.')));
    const std::string path = prefix + name;
    const bool deeper = name.size() < rest.size();
    // Sorted order puts consecutive entries with the same next part together, and they merge into
    // one child.
    if (!children.empty() && children.back().name == name) {
      children.back().has_children = children.back().has_children || deeper;
      continue;
    }
    // For a group, a field registered at the group's own path is looked up, as for an array that
    // also has children.
    const LayoutField* field = deeper ? state_field(view, path) : &view.layout.fields[it->second];
    // has_children is set both for groups and for arrays, which open into their elements.
    children.push_back({name, path, field, deeper || (field != nullptr && field->array)});
  }
  return children;
}

namespace {

// The memory of element `index` of a field, when the registry has it.
uint8_t* element_address(const VexlorHostApi& api, StateView& view, const LayoutField& field, int32_t index) {
  // The range is checked before any registry lookup, so a negative index or one at or past count
  // yields null.
  if (index < 0 || index >= field.count) return nullptr;
  const auto key = resolve_key(api, view, field);
  if (!key) return nullptr;
  const StorageSlot* slot = slot_at(api, *key);
  if (!holds(slot, field)) return nullptr;
  // bool, i32 and f32 elements are 4 bytes each.
  const size_t size = field.type == FieldType::u8 ? 1 : 4;
  return static_cast<uint8_t*>(slot->ptr) + size * static_cast<size_t>(index);
}

template <typename T>
T load(const uint8_t* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

template <typename T>
void store(uint8_t* address, T value) {
  std::memcpy(address, &value, sizeof value);
}

}  // namespace

std::optional<ExprValue> read_state_number(const VexlorHostApi& api, StateView& view, const LayoutField& field,
                                           int32_t index) {
  const uint8_t* address = element_address(api, view, field, index);
  if (address == nullptr) return std::nullopt;
  switch (field.type) {
    case FieldType::boolean:
      // Any nonzero word reads as 1.
      return ExprValue::of_integer(load<int32_t>(address) != 0);
    case FieldType::i32:
      return ExprValue::of_integer(load<int32_t>(address));
    case FieldType::f32:
      return ExprValue::of_real(load<float>(address));
    case FieldType::u8:
      return ExprValue::of_integer(load<uint8_t>(address));
  }
  // Reached only for a FieldType value the switch does not list.
  return std::nullopt;
}

std::optional<std::string> read_state_value(const VexlorHostApi& api, StateView& view, const LayoutField& field,
                                            int32_t index) {
  const auto number = read_state_number(api, view, field, index);
  if (!number) return std::nullopt;
  if (field.type == FieldType::boolean) return number->integer != 0 ? "true" : "false";
  if (field.type == FieldType::f32) return float_text(static_cast<float>(number->real));
  return std::to_string(number->integer);
}

vexlor::Status write_state_value(const VexlorHostApi& api, StateView& view, const LayoutField& field, int32_t index,
                                 const ExprValue& value) {
  uint8_t* address = element_address(api, view, field, index);
  if (address == nullptr) return vexlor::error("the registry holds no memory for " + field.path);
  // Accepts only a non-floating value within the bounds, so a real such as 3.0 is refused for i32
  // and u8.
  const auto whole = [&](int64_t low, int64_t high) -> std::optional<int64_t> {
    if (value.floating || value.integer < low || value.integer > high) return std::nullopt;
    return value.integer;
  };
  switch (field.type) {
    case FieldType::boolean:
      store<int32_t>(address, value.truthy() ? 1 : 0);
      return {};
    case FieldType::f32:
      // A whole number is converted to double first; the negated test refuses a magnitude above
      // FLT_MAX, such as 1e39 or infinity, but lets NaN through.
      if (const double real = value.floating ? value.real : static_cast<double>(value.integer);
          !(std::fabs(real) > FLT_MAX)) {
        store<float>(address, static_cast<float>(real));
        return {};
      }
      break;
    case FieldType::i32:
      if (const auto fits = whole(INT32_MIN, INT32_MAX)) {
        store<int32_t>(address, static_cast<int32_t>(*fits));
        return {};
      }
      break;
    case FieldType::u8:
      if (const auto fits = whole(0, 255)) {
        store<uint8_t>(address, static_cast<uint8_t>(*fits));
        return {};
      }
      break;
  }
  // Every refusal ends here, e.g. "hp is u8: 300 does not fit it".
  return vexlor::error(field.path + " is " + field_type_name(field) + ": " + expr_value_text(value) + " does not fit it");
}

std::string array_summary(const LayoutField& field) {
  // A u8 field with 16 elements gives "u8[16]".
  return std::string(field_type_name(field)) + "[" + std::to_string(field.count) + "]";
}

const char* field_type_name(const LayoutField& field) { return kind_of(field.type).name; }

}  // namespace quillfen_host
