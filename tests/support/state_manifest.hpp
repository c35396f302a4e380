// The generated list of every global of the game state: its symbol, dotted
// path, class, type, element count, initial value, storage keys and offset in
// the replay image. QUILLFEN_STATE_MANIFEST names the game module's file.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct ManifestEntry {
  std::string symbol;
  std::string path;
  std::string klass;  // scalar, array or column
  std::string type;   // i32, f32, bool or u8
  int32_t count;
  int32_t initial;
  int32_t first_key;
  int32_t second_key;
  int32_t replay_offset;  // -1 when not in the replay image
};

inline std::vector<ManifestEntry> read_state_manifest(const std::string& file = QUILLFEN_STATE_MANIFEST) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the state manifest " + file);
  std::vector<ManifestEntry> entries;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestEntry entry;
    fields >> entry.symbol >> entry.path >> entry.klass >> entry.type >> entry.count >> entry.initial >>
        entry.first_key >> entry.second_key >> entry.replay_offset;
    entries.push_back(entry);
  }
  return entries;
}

// The scalar stored under `key`.
inline ManifestEntry manifest_scalar(int32_t key) {
  for (const ManifestEntry& entry : read_state_manifest())
    if (entry.klass == "scalar" && entry.first_key == key) return entry;
  throw std::runtime_error("no scalar has the key " + std::to_string(key));
}

// The array or column stored under the key pair.
inline ManifestEntry manifest_array(int32_t first_key, int32_t second_key) {
  for (const ManifestEntry& entry : read_state_manifest())
    if (entry.klass != "scalar" && entry.first_key == first_key && entry.second_key == second_key) return entry;
  throw std::runtime_error("no array has the keys " + std::to_string(first_key) + ", " + std::to_string(second_key));
}
