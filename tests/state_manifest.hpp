// The generated list of every global of the game state: its symbol, dotted
// path, class, type, element count, initial value, storage keys and offset in
// the replay image. QUILLFEN_STATE_MANIFEST names the file.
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

inline std::vector<ManifestEntry> read_state_manifest() {
  std::ifstream in(QUILLFEN_STATE_MANIFEST);
  if (!in) throw std::runtime_error("cannot read the state manifest");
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
