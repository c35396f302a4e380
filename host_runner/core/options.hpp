// The command line of the host runner, parsed into one plain record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "window_size.hpp"

namespace quillfen_host {

// Every value the runner can be told. Paths are empty when not given.
struct Options {
  bool headless = false;              // --headless, or no display to open a window on
  std::optional<WindowSize> window;   // --window WxH: overrides the size the game asks for
  std::optional<float> scale;         // --scale S: pixels per window unit, headless
  std::optional<SafeRect> safe_area;  // --safe-area X,Y,W,H
  std::optional<int64_t> frames;      // --frames N, or --seconds S as S x 60 frames
  std::optional<int32_t> fps;         // --fps N: pacing; 0 runs as fast as possible
  std::string module_path;            // --module PATH; empty: beside the executable
  std::string companion_path;         // --companion PATH; empty: the module's, beside it
  std::string screenshot_path;        // --screenshot PATH: the last frame
  int32_t screenshot_every = 0;       // --screenshot-every N DIR
  std::string screenshot_every_dir;
  std::string screens_dir;        // --screenshot-screens DIR: one picture of each screen
  std::string record_dir;         // --record DIR
  std::string record_video;       // --record-video FILE.mp4
  std::string input_path;         // --input FILE
  std::string record_input_path;  // --record-input FILE
  bool autoplay = false;
  int32_t levels = 1;  // --levels N, with --autoplay
  std::string tier;  // --tier NAME, with --autoplay: the choice the game's bot makes (one of the companion's)
  std::string trace_path;
  std::string state_save_path;
  std::string state_load_path;
  bool new_game = false;  // --new-game: the kept game is not resumed (kept_game.hpp)
  bool resume = false;    // --resume: the kept game is resumed and kept, headless too
  bool reload = false;
  bool quiet = false;
  std::string profile_path;
  // --profile-min-us N: in a trace, calls shorter than N fold into their
  // caller. The default keeps a two-minute INSANE level's trace under 50 MB
  // (docs/PERFORMANCE.md).
  uint64_t profile_min_call_us = 5;
  std::string storage_dir;
  bool debug_adapter = false;         // --debug-adapter: the Debug Adapter Protocol on stdin/stdout
  std::optional<int32_t> debug_port;  // --debug-port N: the protocol on 127.0.0.1:N (0: a free port)
  std::string atlas_study_path;       // --atlas-study FILE: what this run drew, as hot-render metadata
  std::string atlas_metadata_path;    // --atlas-metadata FILE; empty: the metadata shipped with the assets
  bool no_atlas_metadata = false;     // --no-atlas-metadata
  bool atlas_report = false;          // --atlas-report
  std::optional<uint32_t> atlas_page_size;  // --atlas-page-size N
  bool rewind = false;             // --rewind: keep the last minute for Backspace (always with --reload)
  std::string record_replay_path;  // --record-replay FILE
  std::string replay_path;         // --replay FILE
  std::string replay_diff_path;    // --replay-diff FILE: what the replay check found, as JSON
  std::string resource_log_path;   // --resource-log FILE: what the runtime holds at each level's start
};

// What the command line asked for: a run, the help text, or a mistake
// (error holds the message).
struct ParsedCommandLine {
  Options options;
  bool help = false;
  std::string error;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// Whether a display is there to open a window on (X11 or Wayland).
bool display_available();

// What --help prints: the usage, the game's controls (from README.md), every
// option, the input file format and the exit status. The manual page is made
// from this text.
const std::string& help_text();

// The game's tick rate, which turns --seconds into frames.
inline constexpr int32_t game_ticks_per_second = 60;

}  // namespace quillfen_host
