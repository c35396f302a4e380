/*
 * Parses the layout text each module reports into fields with packed offsets, then carries an old
 * replay image into a new layout field by field and reports what happened. Call parse_state_layout
 * on both layouts first. migrate_state then builds the new image: every field starts at its value
 * at load, then takes the bytes of the old field with the same name or the name it had before a
 * rename. Fields left unclaimed in the old layout are listed as dropped. Array lengths are fitted
 * to the new capacities last, and migration_summary turns the counts and name lists into one line.
 */
#include "state_migration.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace quillfen_host {

namespace {

// One row of type_names: the type's word in the layout text, the FieldType it stands for and the
// bytes one element takes in the image.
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

// Caps a field's element count so that count times element size stays at most 64 MiB.
constexpr int32_t max_field_count = 1 << 24;

// Every FieldType has a row in type_names, so the lookup always returns there rather than at the
// final line.
size_t element_bytes(FieldType type) {
  for (const TypeName& name : type_names)
    if (name.type == type) return name.element_bytes;
  return 4;
}

// Keeps empty parts: "a\t\tb" gives "a", "", "b", and text without the separator gives one part,
// which parse_field's part count relies on.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = line.find(separator);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 1);
  }
}

// The whole text must be the number: "12 " or "+3" fail, "-7" passes, and values outside int32
// fail with an out-of-range error.
bool parse_int(std::string_view text, int32_t* out) {
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return code == std::errc() && end == text.data() + text.size();
}

// A line such as "mod.hero.hp\tscalar\ti32\t1\t100" becomes a scalar i32 of 4 bytes loading as
// 100; the offset is left for parse_state_layout to assign.
vexlor::Result<LayoutField> parse_field(std::string_view line) {
  const std::vector<std::string_view> parts = split(line, '\t');
  if (parts.size() < 5 || parts.size() > 6 || parts[0].empty())
    return vexlor::error("expected 5 or 6 tab-separated fields");
  LayoutField field;
  field.path = std::string(parts[0]);
  if (parts.size() == 6) {
    // A sixth part must name a different, non-empty path, or the rename would point at the field
    // itself.
    if (parts[5].empty() || parts[5] == parts[0]) return vexlor::error("a rename without an old path");
    field.was = std::string(parts[5]);
  }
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
  // Count times element size: an i32 array of 64 takes 256 bytes.
  field.bytes = static_cast<size_t>(field.count) * element_bytes(field.type);
  return field;
}

// The field's value when its module loads, encoded as the image holds it.
void write_value_at_load(const LayoutField& field, uint8_t* out) {
  // Zeroing first means arrays load as all zeros, and a one-byte bool or u8 has no other bytes to
  // fill.
  std::memset(out, 0, field.bytes);
  if (field.array) return;
  if (field.type == FieldType::boolean || field.type == FieldType::u8) {
    out[0] = static_cast<uint8_t>(field.initial);
    return;
  }
  // i32 and f32 both store `initial` as its 4 bytes little-endian, so an f32's value at load is
  // its bit pattern, read back unchanged by value_text. For example, -1 is written as ff ff ff ff.
  const uint32_t bits = static_cast<uint32_t>(field.initial);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Little-endian, as the image holds it: bytes 2a 00 00 00 read as 42.
int32_t read_i32(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

void write_i32(uint8_t* out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

std::string name_of(const LayoutField& field) { return field.path + (field.array ? "[]" : ""); }

namespace {

using FieldsByName = std::unordered_map<std::string, const LayoutField*>;

// emplace keeps the first field of a name, so two fields sharing a name leave the index smaller
// than the field list.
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
    // A collection's columns are arrays named "owner.column"; the first array in layout order
    // under the owner gives the capacity.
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
    // Strips ".max_length" (11 characters) or ".length" (7): "mod.hero.trail.length" gives owner
    // "mod.hero.trail".
    const std::string_view owner =
        std::string_view(field.path).substr(0, field.path.size() - (capacity_field ? 11 : 7));
    const int32_t capacity = capacity_of(new_layout, owner);
    if (capacity == 0) continue;
    uint8_t* value = migration.image.data() + field.offset;
    // A max_length always takes the new capacity. A length only drops to it, so 80 with a capacity
    // of 64 becomes 64 while 10 stays 10.
    if (capacity_field || read_i32(value) > capacity) write_i32(value, capacity);
  }
}

}  // namespace

// Offsets are packed in line order with no padding, so a bool followed by an i32 puts the i32 at
// offset 1. Empty text gives an empty layout of size 0.
vexlor::Result<StateLayout> parse_state_layout(std::string_view text) {
  StateLayout layout;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Every line, the last too, must end with '\n'; a text cut short part way through a line is
    // refused.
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
  // Compares the deduplicated index with the field list to detect a repeated name.
  if (index_by_name(layout).size() != layout.fields.size())
    return vexlor::error("the state layout names a field twice");
  return layout;
}

namespace {

// A scalar's value in an image as text ("84", "0.5", "true").
std::string value_text(const LayoutField& field, const uint8_t* in) {
  switch (field.type) {
    case FieldType::boolean:
      return in[0] != 0 ? "true" : "false";
    case FieldType::u8:
      return std::to_string(in[0]);
    case FieldType::i32:
      return std::to_string(read_i32(in));
    // The four bytes are reinterpreted as a float through memcpy, and %g prints 0.5 as "0.5".
    case FieldType::f32: {
      float value;
      const int32_t bits = read_i32(in);
      std::memcpy(&value, &bits, sizeof value);
      char text[32];
      std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
      return text;
    }
  }
  return "";
}

// "bool", "i32[64]": what an array or a field of the wrong type is.
std::string shape_text(const LayoutField& field) {
  // Every FieldType has a row in type_names, so the search always finds one to dereference.
  const auto name = std::find_if(std::begin(type_names), std::end(type_names),
                                 [&](const TypeName& entry) { return entry.type == field.type; });
  std::string text = name->name;
  if (field.array) text += '[' + std::to_string(field.count) + ']';
  return text;
}

// The renames by name, in path order, the length and capacity of a renamed
// array or collection going without saying.
void name_renames(const std::map<std::string, std::string>& renames, Migration& migration) {
  // std::map iterates by old path, which gives the path order of the listing.
  for (const auto& [old_path, new_path] : renames) {
    const size_t dot = old_path.rfind('.');
    const std::string_view last = dot == std::string::npos ? "" : std::string_view(old_path).substr(dot + 1);
    // With "mod.hero.trail" renamed, its "mod.hero.trail.length" and ".max_length" renames are
    // left out of the list.
    if ((last == "length" || last == "max_length") && renames.count(old_path.substr(0, dot)) != 0) continue;
    migration.renamed_fields.push_back(old_path + " → " + new_path);
  }
}

// The old field a new one takes its value from: the one of its path, or of
// the path it had before a rename.
const LayoutField* source_of(const LayoutField& field, const FieldsByName& old_fields) {
  // A field of the same name wins over the one named by `was`.
  if (const auto same = old_fields.find(name_of(field)); same != old_fields.end()) return same->second;
  if (field.was.empty()) return nullptr;
  // "[]" is added for arrays, so a rename only matches an old field that was also an array, or
  // also a scalar.
  const auto renamed = old_fields.find(field.was + (field.array ? "[]" : ""));
  return renamed == old_fields.end() ? nullptr : renamed->second;
}

}  // namespace

Migration migrate_state(const std::vector<uint8_t>& old_image, const StateLayout& old_layout,
                        const StateLayout& new_layout) {
  Migration migration;
  migration.image.resize(new_layout.image_size);
  const FieldsByName old_fields = index_by_name(old_layout);
  std::unordered_map<const LayoutField*, bool> taken;
  std::map<std::string, std::string> renames;  // old path -> new path
  for (const LayoutField& field : new_layout.fields) {
    uint8_t* out = migration.image.data() + field.offset;
    // Written before the source is looked up, so added and reset fields keep their values at load,
    // and the tail of a grown array stays zero after the copy.
    write_value_at_load(field, out);
    const LayoutField* old = source_of(field, old_fields);
    if (old == nullptr) {
      ++migration.added;
      migration.added_fields.push_back(field.path + " (" +
                                       (field.array ? shape_text(field) : value_text(field, out)) + ")");
      continue;
    }
    // Claimed old fields are skipped by the dropped pass below, even when they turn out reset.
    taken[old] = true;
    // A field reaching past the end of the old image is treated like a type change and keeps its
    // value at load.
    if (old->type != field.type || old->offset + old->bytes > old_image.size()) {
      ++migration.reset;
      migration.reset_fields.push_back(field.path + " (" + shape_text(*old) + " → " + shape_text(field) + ")");
      continue;
    }
    // Copies the shorter of the two: an array going from 8 to 5 elements keeps the first 5, and
    // one going from 5 to 8 keeps 5 and leaves 3 zeros.
    std::memcpy(out, old_image.data() + old->offset, std::min(old->bytes, field.bytes));
    ++migration.carried;
    if (old->path != field.path) {
      ++migration.renamed;
      renames.emplace(old->path, field.path);
    }
    if (old->count != field.count) {
      ++migration.resized;
      migration.resized_fields.push_back(field.path + " (" + std::to_string(old->count) + " → " +
                                         std::to_string(field.count) + ")");
    }
  }
  for (const LayoutField& field : old_layout.fields) {
    if (taken.count(&field) != 0) continue;
    ++migration.dropped;
    // Only a scalar lying wholly inside the old image has its value shown; arrays and out-of-range
    // fields show their shape.
    const bool readable = !field.array && field.offset + field.bytes <= old_image.size();
    migration.dropped_fields.push_back(field.path + (readable ? " = " + value_text(field, old_image.data() + field.offset)
                                                              : " (" + shape_text(field) + ")"));
  }
  name_renames(renames, migration);
  // Runs last, on the finished image, so it overrides a length or max_length value copied from the
  // old image.
  fit_array_sizes(new_layout, migration);
  return migration;
}

namespace {

// "; renamed a -> b, c -> d": at most a few names, then how many more.
std::string named(const char* what, const std::vector<std::string>& fields) {
  // With 9 names, the first 6 are listed, followed by " and 3 more".
  constexpr size_t shown = 6;
  if (fields.empty()) return "";
  std::string text = std::string("; ") + what + " ";
  for (size_t i = 0; i < fields.size() && i < shown; ++i) text += (i > 0 ? ", " : "") + fields[i];
  if (fields.size() > shown) text += " and " + std::to_string(fields.size() - shown) + " more";
  return text;
}

}  // namespace

// Always starts with the carried count; each list adds its part only when it is non-empty, in the
// order renamed, new, dropped, reset, resized.
std::string migration_summary(const Migration& migration) {
  return "carried " + std::to_string(migration.carried) + " fields" + named("renamed", migration.renamed_fields) +
         named("new", migration.added_fields) + named("dropped", migration.dropped_fields) +
         named("reset (type changed)", migration.reset_fields) + named("resized", migration.resized_fields);
}

}  // namespace quillfen_host
