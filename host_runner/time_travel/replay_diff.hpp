// Where a replayed run parts from the recorded one: the first frame whose
// game state or drawing differs, the state's fields that differ there by
// dotted path with both values, and what the frame drew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "replay_file.hpp"
#include "state_migration.hpp"

namespace quillfen_host {

// The fields two layouts share (same dotted path, kind and type), to
// compare images of the one with images of the other. A `.max_length` is
// the build's capacity, not the play's, and is left out when the layouts
// differ.
struct FieldPair {
  LayoutField recorded;
  LayoutField now;
};

struct StateComparison {
  bool same_layout = true;  // the images compare byte for byte
  std::vector<FieldPair> fields;
  std::vector<std::optional<size_t>> pair_of_recorded;  // by a field's index in the recorded layout
};

// The comparison of images of `recorded` with images of `now`. A layout
// without fields (a module that gives none) is taken as the other's; with
// neither, an image is one array of bytes called "image".
StateComparison compare_layouts(const StateLayout& recorded, const StateLayout& now, size_t image_size);

// One element of a field whose value differs, as the image holds it; or a
// whole field the recording kept by its hash in that frame, with both hashes.
struct FieldDifference {
  std::string path;  // "module.score", an array's element "module.cells[17]"
  FieldType type = FieldType::i32;
  uint32_t recorded = 0;
  uint32_t now = 0;
  bool by_hash = false;
};

// Every element that differs, in the order of the recorded layout; empty
// when the states agree.
std::vector<FieldDifference> state_differences(const StateComparison& comparison,
                                               std::span<const uint8_t> recorded, std::span<const uint8_t> now);

// The fields a frame's recording kept by their hash, checked against the
// new image: each is put into the recorded image as the new image holds it
// (the recorded bytes are known only when the hashes agree), and each whose
// hash differs is a difference.
std::vector<FieldDifference> hashed_field_differences(const StateComparison& comparison,
                                                      std::span<const FieldHash> hashes,
                                                      std::vector<uint8_t>& recorded, std::span<const uint8_t> now);

// "12", "-3", "0.5", "true".
std::string value_text(FieldType type, uint32_t bits);

// The first frame that parted, and how.
struct ReplayParting {
  size_t frame = 0;
  bool state_known = false;               // the frame's recorded state was compared
  std::vector<FieldDifference> fields;    // those that differ after the frame
  std::optional<size_t> state_hash_parted_at;  // a version-1 replay's first state hash that differed
  std::optional<size_t> last_state_hash;       // and its last one compared
  FrameCheck recorded;                    // what the frame drew then
  FrameCheck now;                         // and now
};

// What a report says of the parting, at most `most_fields` fields named.
std::string parting_text(const ReplayParting& parting, size_t most_fields);

// The whole of a replay check as JSON for tools: the file, its frames, the
// frames played, and the parting with every field that differs.
std::string replay_diff_json(const std::string& replay_path, size_t frames, size_t played,
                             const std::optional<ReplayParting>& parting);

}  // namespace quillfen_host
