/*
 * Formats and throttles the runner's progress line on standard error, and writes the trace file
 * one line per frame. report_status can be called every frame. It prints only when two seconds
 * have passed since its last report, computes fps from the frames counted over that real time,
 * then moves both marks forward. open_trace truncates any earlier trace.
 */
#include "status.hpp"

#include <cstdio>
#include "file_io.hpp"

namespace quillfen_host {

namespace {

constexpr auto status_interval = std::chrono::seconds(2);

}  // namespace

std::string status_text(int64_t frame, const GameView& view, double fps, const std::string& sound_note) {
  char text[160];
  std::snprintf(text, sizeof text, "quillfen: frame %lld, %s, level %d (%s), %.1f fps", static_cast<long long>(frame),
                screen_name(view), view.levels_completed + 1, tier_name(view.tier), fps);
  return sound_note.empty() ? std::string(text) : std::string(text) + ", " + sound_note;
}

void report_status(StatusLine& status, int64_t frame, const GameView& view, const std::string& sound_note) {
  const auto now = std::chrono::steady_clock::now();
  if (now - status.last_report < status_interval) return;
  const double seconds = std::chrono::duration<double>(now - status.last_report).count();
  // For example, 120 frames over 2.0 seconds gives 60.0 fps; the first report counts from when the
  // StatusLine was made, at frame 0.
  const double fps = static_cast<double>(frame - status.last_report_frame) / seconds;
  std::fprintf(stderr, "%s\n", status_text(frame, view, fps, sound_note).c_str());
  status.last_report = now;
  status.last_report_frame = frame;
}

vexlor::Status open_trace(TraceFile& trace, const std::string& path) {
  trace.out.open(path, std::ios::trunc);
  if (!trace.out) return vexlor::error("cannot write the trace file " + path + ": " + os_reason());
  return {};
}

void write_trace_line(TraceFile& trace, int32_t tick_index, uint32_t frame_trace, int32_t phase) {
  char line[48];
  // The trace is zero-padded to eight hex digits.
  std::snprintf(line, sizeof line, "%d %08x %d\n", tick_index, frame_trace, phase);
  // Flushed line by line, so that the trace can be followed while the game runs.
  trace.out << line << std::flush;
}

}  // namespace quillfen_host
