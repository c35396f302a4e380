#include "state_migration.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace quillfen_host {

namespace {

struct TypeName {
  const char* name;
  FieldType type;
  size_t element_bytes;
};

constexpr TypeName type_names[] = {
    {"bool", FieldType::boolean, 1},
    {"i32", FieldType::i32, 4},
    {"f32", FieldType::f32, 4},
    {"u8", FieldType::u8, 1},
};

constexpr int32_t max_field_count = 1 << 24;

size_t element_bytes(FieldType type) {
  for (const TypeName& name : type_names)
    if (name.type == type) return name.element_bytes;
  return 4;
}

std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = line.find(separator);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 1);
  }
}

bool parse_int(std::string_view text, int32_t* out) {
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return code == std::errc() && end == text.data() + text.size();
}

vexlor::Result<LayoutField> parse_field(std::string_view line) {
  const std::vector<std::string_view> parts = split(line, '\t');
  if (parts.size() != 5 || parts[0].empty()) return vexlor::error("expected 5 tab-separated fields");
  LayoutField field;
  field.path = std::string(parts[0]);
  if (parts[1] != "scalar" && parts[1] != "array") return vexlor::error("neither scalar nor array");
  field.array = parts[1] == "array";
  const auto type = std::find_if(std::begin(type_names), std::end(type_names),
                                 [&](const TypeName& name) { return parts[2] == name.name; });
  if (type == std::end(type_names)) return vexlor::error("unknown type '" + std::string(parts[2]) + "'");
  field.type = type->type;
  if (!parse_int(parts[3], &field.count) || field.count < 1 || field.count > max_field_count ||
      (!field.array && field.count != 1))
    return vexlor::error("bad element count");
  if (!parse_int(parts[4], &field.initial)) return vexlor::error("bad value at load");
  field.bytes = static_cast<size_t>(field.count) * element_bytes(field.type);
  return field;
}

// The field's value when its module loads, encoded as the image holds it.
void write_value_at_load(const LayoutField& field, uint8_t* out) {
  std::memset(out, 0, field.bytes);
  if (field.array) return;
  if (field.type == FieldType::boolean || field.type == FieldType::u8) {
    out[0] = static_cast<uint8_t>(field.initial);
    return;
  }
  const uint32_t bits = static_cast<uint32_t>(field.initial);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int32_t read_i32(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

void write_i32(uint8_t* out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// A field is named by its path and whether it is an array: a collection's
// `length` scalar and a column called `length` share a path.
std::string name_of(const LayoutField& field) { return field.path + (field.array ? "[]" : ""); }

using FieldsByName = std::unordered_map<std::string, const LayoutField*>;

FieldsByName index_by_name(const StateLayout& layout) {
  FieldsByName index;
  for (const LayoutField& field : layout.fields) index.emplace(name_of(field), &field);
  return index;
}

// The element count of the array at `path`, or of the columns of the
// collection at `path`; 0 when there is none.
int32_t capacity_of(const StateLayout& layout, std::string_view path) {
  for (const LayoutField& field : layout.fields) {
    if (!field.array) continue;
    const std::string_view candidate = field.path;
    if (candidate == path) return field.count;
    if (candidate.size() > path.size() && candidate.substr(0, path.size()) == path && candidate[path.size()] == '.')
      return field.count;
  }
  return 0;
}

// A `.length` or `.max_length` scalar of an array or collection of the new
// layout: the capacity is the new module's, and a length never exceeds it.
void fit_array_sizes(const StateLayout& new_layout, Migration& migration) {
  for (const LayoutField& field : new_layout.fields) {
    if (field.array || field.type != FieldType::i32) continue;
    const bool capacity_field = ends_with(field.path, ".max_length");
    if (!capacity_field && !ends_with(field.path, ".length")) continue;
    const std::string_view owner =
        std::string_view(field.path).substr(0, field.path.size() - (capacity_field ? 11 : 7));
    const int32_t capacity = capacity_of(new_layout, owner);
    if (capacity == 0) continue;
    uint8_t* value = migration.image.data() + field.offset;
    if (capacity_field || read_i32(value) > capacity) write_i32(value, capacity);
  }
}

}  // namespace

vexlor::Result<StateLayout> parse_state_layout(std::string_view text) {
  StateLayout layout;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return vexlor::error("the state layout does not end its last line");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++line_number;
    auto field = parse_field(line);
    if (!field) return vexlor::error("state layout line " + std::to_string(line_number) + ": " + field.error());
    field->offset = layout.image_size;
    layout.image_size += field->bytes;
    layout.fields.push_back(std::move(*field));
  }
  if (index_by_name(layout).size() != layout.fields.size())
    return vexlor::error("the state layout names a field twice");
  return layout;
}

Migration migrate_state(const std::vector<uint8_t>& old_image, const StateLayout& old_layout,
                        const StateLayout& new_layout) {
  Migration migration;
  migration.image.resize(new_layout.image_size);
  const FieldsByName old_fields = index_by_name(old_layout);
  const FieldsByName new_fields = index_by_name(new_layout);
  for (const LayoutField& field : new_layout.fields) {
    uint8_t* out = migration.image.data() + field.offset;
    write_value_at_load(field, out);
    const auto before = old_fields.find(name_of(field));
    if (before == old_fields.end()) {
      ++migration.added;
      continue;
    }
    const LayoutField& old = *before->second;
    if (old.type != field.type || old.offset + old.bytes > old_image.size()) {
      ++migration.reset;
      continue;
    }
    std::memcpy(out, old_image.data() + old.offset, std::min(old.bytes, field.bytes));
    ++migration.carried;
    if (old.count != field.count) ++migration.resized;
  }
  for (const LayoutField& field : old_layout.fields)
    if (new_fields.count(name_of(field)) == 0) ++migration.dropped;
  fit_array_sizes(new_layout, migration);
  return migration;
}

std::string migration_summary(const Migration& migration) {
  std::string text = "carried " + std::to_string(migration.carried) + " fields, " + std::to_string(migration.added) +
                     " new, " + std::to_string(migration.dropped) + " dropped";
  if (migration.reset > 0) text += ", " + std::to_string(migration.reset) + " reset (type changed)";
  if (migration.resized > 0) text += ", " + std::to_string(migration.resized) + " arrays resized";
  return text;
}

}  // namespace quillfen_host
