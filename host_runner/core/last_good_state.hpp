// The game's state at the last frame boundary: its replay image and the
// graphics runtime's record of the resources the image names. A crash of the
// game's code rolls back to it, and a crash anywhere keeps it as a state file
// (crash_guard.hpp). Two of each are kept in turn, so that the one a crash
// may be reading is never the one being written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module_host.hpp"

namespace quillfen_host {

struct LastGoodState {
  std::array<std::vector<uint8_t>, 2> images;
  std::array<std::vector<uint8_t>, 2> records;
  std::array<std::string, 2> layouts;  // of the module that wrote each image
  size_t current = 0;
};

// Keeps the state now, before frame next_frame runs.
void remember_good_state(LastGoodState& state, const ModuleHost& host, int64_t next_frame);

std::span<const uint8_t> good_image(const LastGoodState& state);
std::span<const uint8_t> good_record(const LastGoodState& state);

}  // namespace quillfen_host
