// What a run tells while it goes: the status line on standard error now and
// then, and the trace file, one line per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "game_view.hpp"
#include "result.hpp"

namespace quillfen_host {

struct StatusLine {
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
  int64_t last_report_frame = 0;
};

// Every two seconds: "quillfen: frame 1234, play, level 2 (MODERATE), 59.9 fps",
// and ", muted" or ", no sound device" when the sound note says so.
void report_status(StatusLine& status, int64_t frame, const GameView& view, const std::string& sound_note);

std::string status_text(int64_t frame, const GameView& view, double fps, const std::string& sound_note);

struct TraceFile {
  std::ofstream out;
};

vexlor::Status open_trace(TraceFile& trace, const std::string& path);

// "<tick index> <trace, 8 hex digits> <phase>"
void write_trace_line(TraceFile& trace, int32_t tick_index, uint32_t frame_trace, int32_t phase);

}  // namespace quillfen_host
