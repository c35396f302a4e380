/*
 * Writes one line to the resource log each time a level starts to play and one at the run's end,
 * each with the runtime's live resource counts, the resident memory and the slowest frame noted so
 * far. note_frame_time keeps that slowest frame between lines, and log_level_start must see the
 * view of every frame, since it finds a start by comparing this frame with the last.
 * open_resource_log must succeed before any line is written.
 */
#include "resource_log.hpp"

#include <cstdio>
#include <cstring>

#include "file_io.hpp"

namespace quillfen_host {

namespace {

void write_line(ResourceLog& log, const RuntimeEntries& runtime, int64_t frame, const std::string& where) {
  VexlorLiveResourcesV1 live{};
  runtime.live_resources(&live);
  char line[512];
  std::snprintf(line, sizeof line,
                "frame=%lld %s sprites=%u fonts=%u text_runs=%u inline_texts=%u sounds=%u voices=%u asset_tasks=%u "
                "atlas_pages=%u rss_kib=%lld slowest_frame_us=%lld slowest_frame=%lld\n",
                static_cast<long long>(frame), where.c_str(), live.sprites, live.fonts, live.text_runs,
                live.inline_texts, live.sounds, live.voices, live.asset_tasks, live.atlas_pages,
                static_cast<long long>(resident_kib()), static_cast<long long>(log.slowest_frame_us),
                static_cast<long long>(log.slowest_frame));
  // Flushed at once, so the file is whole up to its last line even if the run ends abruptly.
  log.out << line;
  log.out.flush();
}

}  // namespace

vexlor::Status open_resource_log(ResourceLog& log, const std::string& path) {
  log.out.open(path, std::ios::trunc);
  if (!log.out) return vexlor::error("cannot write the resource log " + path + ": " + os_reason());
  return {};
}

void note_frame_time(ResourceLog& log, int64_t frame, int64_t microseconds) {
  // Only a strictly longer time replaces the record, so a tie keeps the earlier frame.
  if (microseconds <= log.slowest_frame_us) return;
  log.slowest_frame_us = microseconds;
  log.slowest_frame = frame;
}

void log_level_start(ResourceLog& log, const RuntimeEntries& runtime, const VexlorGameViewV1& view, int64_t frame) {
  // A start is a playing frame right after a loading one: loading on frame 10 and playing on 11
  // writes at 11, and frames 12 onward write nothing until loading shows again.
  const bool started = view.level_playing != 0 && log.was_loading;
  log.was_loading = view.level_loading != 0;
  if (started) write_line(log, runtime, frame, view.log_fields);
}

void log_run_end(ResourceLog& log, const RuntimeEntries& runtime, int64_t frame, const std::string& end_fields) {
  write_line(log, runtime, frame, end_fields);
}

int64_t resident_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmRSS: %lld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

}  // namespace quillfen_host
