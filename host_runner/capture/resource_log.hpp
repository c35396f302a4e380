// What the graphics runtime holds, written down as a run goes: one line each
// time a level starts to play (every resource of it loaded; the game's
// companion says when, and the level's fields) and one at the end, with the
// process's resident memory and the slowest frame so far. Over a long run
// the counts of one line are those of every other: anything that grows from
// level to level is a leak. For the maze:
//
//   frame=F level=L tier=NAME sprites=N fonts=N text_runs=N inline_texts=N
//   sounds=N voices=N asset_tasks=N atlas_pages=N rss_kib=N slowest_frame_us=N slowest_frame=F
//
// (one line each; the last has level=end).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "module_host.hpp"
#include "result.hpp"
#include "vexlor_game_companion.h"

namespace quillfen_host {

struct ResourceLog {
  std::ofstream out;
  bool was_loading = false;
  int64_t slowest_frame_us = 0;
  int64_t slowest_frame = -1;
};

vexlor::Status open_resource_log(ResourceLog& log, const std::string& path);

// Keeps the slowest frame's time.
void note_frame_time(ResourceLog& log, int64_t frame, int64_t microseconds);

// Writes a line when the game has just started to play a level.
void log_level_start(ResourceLog& log, const RuntimeEntries& runtime, const VexlorGameViewV1& view, int64_t frame);

// The last line; end_fields are the companion's ("level=end tier=-"), or
// "level=end" without one.
void log_run_end(ResourceLog& log, const RuntimeEntries& runtime, int64_t frame, const std::string& end_fields);

// The process's resident memory in KiB (VmRSS), 0 when it cannot be read.
int64_t resident_kib();

}  // namespace quillfen_host
