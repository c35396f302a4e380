/*
 * Formats the status line and prints it on standard error at most once every two seconds. The
 * frame rate comes from the frames counted since the last print, divided by the seconds since
 * then.
 */
#include "status.hpp"

#include <cstdio>

namespace quillfen_host {

namespace {

constexpr auto status_interval = std::chrono::seconds(2);

}  // namespace

std::string status_text(int64_t frame, std::string_view game, double fps, const std::string& note) {
  std::string text = "quillfen: frame " + std::to_string(frame) + ", ";
  if (!game.empty()) text.append(game).append(", ");
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f fps", fps);
  text += rate;
  return note.empty() ? text : text + ", " + note;
}

void report_status(StatusLine& status, int64_t frame, std::string_view game, const std::string& note) {
  const auto now = std::chrono::steady_clock::now();
  // Example: 120 frames over 2.0 seconds gives 60.0 fps. The first line comes two seconds after
  // the StatusLine was made.
  if (now - status.last_report < status_interval) return;
  const double seconds = std::chrono::duration<double>(now - status.last_report).count();
  const double fps = static_cast<double>(frame - status.last_report_frame) / seconds;
  std::fprintf(stderr, "%s\n", status_text(frame, game, fps, note).c_str());
  status.last_report = now;
  status.last_report_frame = frame;
}

}  // namespace quillfen_host
