// The status line a run says on standard error now and then.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillfen_host {

struct StatusLine {
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
  int64_t last_report_frame = 0;
};

// Every two seconds: "quillfen: frame 1234, play, level 2 (MODERATE), 59.9 fps",
// the middle what the game's companion says of the game (nothing without
// one), and ", muted" or ", no sound device" when the note says so.
void report_status(StatusLine& status, int64_t frame, std::string_view game, const std::string& note);

std::string status_text(int64_t frame, std::string_view game, double fps, const std::string& note);

}  // namespace quillfen_host
