/*
 * Explains where a replayed run departs from its recording. compare_layouts pairs the fields of
 * the recorded and current state layouts by name. When neither layout has fields it uses one byte
 * array over the whole image, and when only one has fields that layout serves as both.
 * state_differences and hashed_field_differences use these pairs to list values that differ
 * between two replay images, or against per-field hashes. parting_text and replay_diff_json turn a
 * ReplayParting, meaning its differing fields and its recorded and current drawing checks, into a
 * sentence or an indented JSON report.
 */
#include "replay_diff.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace quillfen_host {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  // Eight lowercase hex digits, zero-padded.
  return text;
}

// The whole image as one array of bytes, for modules that give no layout.
StateLayout whole_image(size_t image_size) {
  LayoutField field;
  field.path = "image";
  field.array = true;
  field.type = FieldType::u8;
  // Count and byte size are both the image size, so each element is one byte and differences are
  // reported as image[i].
  field.count = static_cast<int32_t>(image_size);
  field.bytes = image_size;
  return StateLayout{{field}, image_size};
}

// The field's bytes divided by its count: a 4-element field of 16 bytes has 4-byte elements.
size_t element_size(const LayoutField& field) { return field.bytes / static_cast<size_t>(field.count); }

uint32_t element_at(std::span<const uint8_t> image, const LayoutField& field, size_t index) {
  const size_t size = element_size(field);
  uint32_t bits = 0;
  // Builds the element from its bytes, low byte first: 2A 00 00 00 gives 42.
  for (size_t i = 0; i < size; ++i) bits |= static_cast<uint32_t>(image[field.offset + index * size + i]) << (8 * i);
  return bits;
}

// The elements of one field pair that differ, appended to `out`.
void field_differences(const FieldPair& pair, std::span<const uint8_t> recorded, std::span<const uint8_t> now,
                       std::vector<FieldDifference>& out) {
  // When the counts differ, only the shared leading elements are compared, using the current
  // layout's element size for both.
  const int32_t count = std::min(pair.recorded.count, pair.now.count);
  const size_t bytes = static_cast<size_t>(count) * element_size(pair.now);
  // A field that would reach past either image is skipped rather than read.
  if (pair.recorded.offset + bytes > recorded.size() || pair.now.offset + bytes > now.size()) return;
  // A whole-field byte compare avoids the per-element loop when nothing changed.
  if (std::memcmp(recorded.data() + pair.recorded.offset, now.data() + pair.now.offset, bytes) == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<size_t>(i);
    const uint32_t before = element_at(recorded, pair.recorded, index);
    const uint32_t after = element_at(now, pair.now, index);
    if (before == after) continue;
    // Array elements are named by index, as path[3]; plain fields keep their path.
    const std::string path = pair.now.array ? pair.now.path + "[" + std::to_string(i) + "]" : pair.now.path;
    out.push_back(FieldDifference{path, pair.now.type, before, after});
  }
}

// "sections that differ: sprite batches, texts", or that none does.
std::string sections_text(const FrameCheck& recorded, const FrameCheck& now) {
  // Sections are listed by name, in section order.
  std::string text = "trace " + hex(recorded.trace) + " recorded, " + hex(now.trace) + " now; sections that differ:";
  bool any = false;
  for (int s = 0; s < frame_section_count; ++s) {
    if (recorded.sections[static_cast<size_t>(s)] == now.sections[static_cast<size_t>(s)]) continue;
    text += std::string(any ? ", " : " ") + frame_section_name(s);
    any = true;
  }
  // When the trace differs but no section does, the text says so explicitly.
  return any ? text : text + " none (only the trace)";
}

std::string fields_text(const std::vector<FieldDifference>& fields, size_t most_fields) {
  // At most most_fields values are spelled out; the rest are only counted.
  const size_t shown = std::min(fields.size(), most_fields);
  std::string text = "the game state differs in " + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " value: " : " values: ");
  for (size_t i = 0; i < shown; ++i) {
    const FieldDifference& field = fields[i];
    // Values compared by hash show both hashes in hex; the others are decoded by their type.
    text += (i > 0 ? ", " : "") + field.path + " " +
            (field.by_hash ? "(kept by its hash this frame) " + hex(field.recorded) + " recorded, " + hex(field.now)
                           : value_text(field.type, field.recorded) + " recorded, " + value_text(field.type, field.now)) +
            " now";
  }
  if (shown < fields.size()) text += " and " + std::to_string(fields.size() - shown) + " more (--replay-diff lists all)";
  return text;
}

// What a version-1 replay's state hashes say of a frame that drew otherwise.
std::string state_hash_text(const ReplayParting& parting) {
  // A recorded state-hash mismatch takes precedence and marks a logic desync.
  if (parting.state_hash_parted_at)
    return "the game state had already parted at frame " + std::to_string(*parting.state_hash_parted_at) +
           " (its state hash): a logic desync";
  if (parting.last_state_hash)
    return "the game state still matched at frame " + std::to_string(*parting.last_state_hash) +
           " (the last state hash): a drawing desync, or a logic one since then";
  return "no state hash was recorded before it, so whether the game state had parted is not known";
}

nlohmann::json value_json(FieldType type, uint32_t bits) {
  switch (type) {
    case FieldType::boolean:
      return bits != 0;
    case FieldType::f32: {
      const float value = std::bit_cast<float>(bits);
      // JSON numbers cannot hold NaN or infinity, so those floats are written as their text.
      return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(value_text(type, bits));
    }
    case FieldType::i32:
      return static_cast<int32_t>(bits);
    case FieldType::u8:
      break;
  }
  return bits;
}

nlohmann::json check_json(const FrameCheck& check) {
  nlohmann::json sections = nlohmann::json::object();
  for (int s = 0; s < frame_section_count; ++s) sections[frame_section_name(s)] = hex(check.sections[static_cast<size_t>(s)]);
  return {{"trace", hex(check.trace)}, {"sections", sections}};
}

}  // namespace

StateComparison compare_layouts(const StateLayout& recorded, const StateLayout& now, size_t image_size) {
  // With no layout on either side, the recorded side becomes the whole image and the current side
  // falls back to it, so both are the same layout.
  if (recorded.fields.empty() && now.fields.empty()) return compare_layouts(whole_image(image_size), now, image_size);
  const StateLayout& old = recorded.fields.empty() ? now : recorded;
  // Whichever layout is empty borrows the other, and in that case the identity check below makes
  // same_layout true.
  const StateLayout& current = now.fields.empty() ? old : now;
  StateComparison comparison;
  // The layouts count as the same when paths, array flags, types and counts match in order;
  // offsets and byte sizes are not compared.
  comparison.same_layout =
      &old == &current || (old.fields.size() == current.fields.size() &&
                           std::equal(old.fields.begin(), old.fields.end(), current.fields.begin(),
                                      [](const LayoutField& a, const LayoutField& b) {
                                        return a.path == b.path && a.array == b.array && a.type == b.type &&
                                               a.count == b.count;
                                      }));
  std::unordered_map<std::string, const LayoutField*> by_name;
  for (const LayoutField& field : current.fields) by_name.emplace(name_of(field), &field);
  // A field renamed since the recording is compared under the name it had.
  for (const LayoutField& field : current.fields)
    if (!field.was.empty()) by_name.emplace(field.was + (field.array ? "[]" : ""), &field);
  // One slot per recorded field; a slot stays empty when that field has no partner.
  comparison.pair_of_recorded.resize(old.fields.size());
  for (size_t i = 0; i < old.fields.size(); ++i) {
    const LayoutField& field = old.fields[i];
    const auto match = by_name.find(name_of(field));
    // A field whose type changed is left unpaired, as is one with no match.
    if (match == by_name.end() || match->second->type != field.type) continue;
    // Fields ending in .max_length are compared only when the layouts are the same.
    if (!comparison.same_layout && ends_with(field.path, ".max_length")) continue;
    comparison.pair_of_recorded[i] = comparison.fields.size();
    comparison.fields.push_back(FieldPair{field, *match->second});
  }
  return comparison;
}

std::vector<FieldDifference> state_differences(const StateComparison& comparison,
                                               std::span<const uint8_t> recorded, std::span<const uint8_t> now) {
  std::vector<FieldDifference> out;
  // Identical images under identical layouts differ nowhere, so the field walk is skipped.
  if (comparison.same_layout && recorded.size() == now.size() &&
      std::memcmp(recorded.data(), now.data(), now.size()) == 0)
    return out;
  for (const FieldPair& pair : comparison.fields) field_differences(pair, recorded, now, out);
  return out;
}

std::vector<FieldDifference> hashed_field_differences(const StateComparison& comparison,
                                                      std::span<const FieldHash> hashes,
                                                      std::vector<uint8_t>& recorded, std::span<const uint8_t> now) {
  std::vector<FieldDifference> out;
  for (const FieldHash& hashed : hashes) {
    // Each hash names a recorded field by its index; hashes for fields without a partner are
    // ignored.
    if (hashed.field >= comparison.pair_of_recorded.size() || !comparison.pair_of_recorded[hashed.field]) continue;
    const FieldPair& pair = comparison.fields[*comparison.pair_of_recorded[hashed.field]];
    if (pair.now.offset + pair.now.bytes > now.size() || pair.recorded.offset + pair.recorded.bytes > recorded.size())
      continue;
    const uint32_t hash_now = field_hash(now, pair.now);
    // A mismatch is recorded with both hashes and by_hash set, so the texts show it in hex.
    if (hash_now != hashed.hash) out.push_back(FieldDifference{pair.now.path, pair.now.type, hashed.hash, hash_now, true});
    const auto bytes = now.subspan(pair.now.offset, std::min(pair.now.bytes, pair.recorded.bytes));
    // The current field's bytes are copied into the recorded image, at most the smaller field's
    // size, so the recorded image holds the current values of hashed fields afterwards.
    std::copy(bytes.begin(), bytes.end(), recorded.begin() + static_cast<std::ptrdiff_t>(pair.recorded.offset));
  }
  return out;
}

std::string value_text(FieldType type, uint32_t bits) {
  switch (type) {
    case FieldType::boolean:
      // Booleans other than 0 or 1 are shown as their number.
      return bits == 0 ? "false" : bits == 1 ? "true" : std::to_string(bits);
    case FieldType::f32: {
      char text[32];
      // Nine significant digits are enough to tell any two floats apart.
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(std::bit_cast<float>(bits)));
      return text;
    }
    case FieldType::i32:
      return std::to_string(static_cast<int32_t>(bits));
    case FieldType::u8:
      break;
  }
  return std::to_string(bits);
}

std::string parting_text(const ReplayParting& parting, size_t most_fields) {
  std::string text = "the replay parts at frame " + std::to_string(parting.frame) + ": ";
  // Differing drawing checks mean the frame drew otherwise.
  const bool drew_otherwise = parting.recorded != parting.now;
  // The text takes one of three forms: differing fields first, then a drawing-only desync with the
  // state known to match, and otherwise the drawing sections plus what the state hashes say.
  if (!parting.fields.empty())
    return text + fields_text(parting.fields, most_fields) + "; it " +
           (drew_otherwise ? "drew otherwise too: " + sections_text(parting.recorded, parting.now) : "drew as recorded");
  if (parting.state_known)
    return text + "the game state is as recorded after every frame up to it, but the frame drew otherwise (a drawing "
                  "desync): " +
           sections_text(parting.recorded, parting.now);
  return text + sections_text(parting.recorded, parting.now) + "; " + state_hash_text(parting);
}

std::string replay_diff_json(const std::string& replay_path, size_t frames, size_t played,
                             const std::optional<ReplayParting>& parting) {
  // The parted flag is always present; the details follow only when the replay parted.
  nlohmann::json out = {{"replay", replay_path}, {"frames", frames}, {"played", played}, {"parted", parting.has_value()}};
  if (parting) {
    nlohmann::json fields = nlohmann::json::array();
    for (const FieldDifference& field : parting->fields)
      fields.push_back(field.by_hash ? nlohmann::json{{"path", field.path},
                                                      {"recorded_hash", hex(field.recorded)},
                                                      {"now_hash", hex(field.now)}}
                                     : nlohmann::json{{"path", field.path},
                                                      {"recorded", value_json(field.type, field.recorded)},
                                                      {"now", value_json(field.type, field.now)}});
    out["frame"] = parting->frame;
    out["state_compared"] = parting->state_known;
    out["fields"] = std::move(fields);
    out["drawing"] = {{"recorded", check_json(parting->recorded)}, {"now", check_json(parting->now)}};
  }
  // Indented by two spaces and ended with a newline.
  return out.dump(2) + "\n";
}

}  // namespace quillfen_host
