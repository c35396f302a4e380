// The trace file: one line per frame, "<tick index> <frame trace, 8 hex
// digits> <phase>", flushed line by line so it can be followed while the game
// runs. The phase is the game's (its companion's); without a companion the
// line has the first two columns only.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "result.hpp"

namespace quillfen_host {

struct TraceFile {
  std::ofstream out;
};

vexlor::Status open_trace(TraceFile& trace, const std::string& path);

void write_trace_line(TraceFile& trace, int32_t tick_index, uint32_t frame_trace, std::optional<int32_t> phase);

}  // namespace quillfen_host
