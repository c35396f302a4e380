/*
 * Writes the per-frame trace file.
 */
#include "trace.hpp"

#include <cstdio>

#include "file_io.hpp"

namespace quillfen_host {

vexlor::Status open_trace(TraceFile& trace, const std::string& path) {
  trace.out.open(path, std::ios::trunc);
  if (!trace.out) return vexlor::error("cannot write the trace file " + path + ": " + os_reason());
  return {};
}

void write_trace_line(TraceFile& trace, int32_t tick_index, uint32_t frame_trace, std::optional<int32_t> phase) {
  char line[48];
  // Tick 7, trace 0x1a2b, phase 3 gives "7 00001a2b 3"; without a phase the last column is left
  // out.
  if (phase)
    std::snprintf(line, sizeof line, "%d %08x %d\n", tick_index, frame_trace, *phase);
  else
    std::snprintf(line, sizeof line, "%d %08x\n", tick_index, frame_trace);
  trace.out << line << std::flush;
}

}  // namespace quillfen_host
