// The runner's state file: the game's replay image together with the
// graphics runtime's record of its resources, whose numbers the image holds.
//
// Layout (numbers little-endian):
//   8 bytes  "QUILLFEN"
//   4        version, 2
//   8        N, the length of the replay image
//   N        the replay image, the module's bytes
//   8        M, the length of the runtime's record
//   M        the record (vexlor_graphics_host.h: runtime_record_write)
//   8        L, the length of the image's state layout
//   L        the layout (vexlor_replay_state_layout_v1's text), so that a
//            module built from another state tree takes the state field by
//            field (empty: the image is in the loading module's layout)
// and nothing after it. Version 1 ends after the record, its image in the
// loading module's layout. A file without the header that has exactly the
// replay image's length is a bare replay image, as older runners wrote.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

struct StateFile {
  std::vector<uint8_t> replay_image;
  std::vector<uint8_t> runtime_record;
  bool bare_replay_image = false;  // no record: the resources cannot be made again
  std::string layout;              // the image's state layout; "" when the file does not say
};

// The bytes around the replay image: the header with the image's length
// before it, the record's length after it, the layout's after the record.
struct StateFileFrame {
  std::array<uint8_t, 20> head;
  std::array<uint8_t, 8> record_length;
  std::array<uint8_t, 8> layout_length;
};
StateFileFrame state_file_frame(size_t image_bytes, size_t record_bytes, size_t layout_bytes);

std::vector<uint8_t> state_file_bytes(const StateFile& state);

// Writes a state file of these parts atomically at path, allocating
// nothing, so that a crash handler can keep a game with it: 0, or the
// system's error number.
int write_state_file(const char* path, std::span<const uint8_t> image, std::span<const uint8_t> record,
                     std::string_view layout);

// The state file's parts for a game whose replay image has replay_size
// bytes; the message names the file (as `name`) and what is wrong.
vexlor::Result<StateFile> parse_state_file(const std::string& name, std::span<const uint8_t> bytes,
                                           size_t replay_size);

// Reads and parses the state file at path for the loaded module.
vexlor::Result<StateFile> read_state_file(const std::string& path, const ModuleEntries& entries);

// Into a game just started (bound, main called): the runtime's record, then
// the replay image. A bare replay image is restored alone, with a note on
// standard error.
vexlor::Status load_state(const ModuleHost& host, const std::string& path, const StateFile& state);

// The replay image and the runtime's record, written atomically at path.
vexlor::Status save_state(const ModuleHost& host, const std::string& path);

}  // namespace quillfen_host
