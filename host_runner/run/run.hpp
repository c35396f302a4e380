// One run of the runner: what the command line asks for, from start-up
// through the frames to the files written at the end. The run's state is
// each part's own (core, desktop, capture, time travel, atlas, development
// tools); this folder only puts them in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "atlas_run.hpp"
#include "autoplay.hpp"
#include "debug_adapter.hpp"
#include "desktop.hpp"
#include "frame_buffers.hpp"
#include "game_companion.hpp"
#include "input_script.hpp"
#include "last_good_state.hpp"
#include "module_host.hpp"
#include "options.hpp"
#include "profile_report.hpp"
#include "recorder.hpp"
#include "reload_watch.hpp"
#include "resource_log.hpp"
#include "result.hpp"
#include "screenshots.hpp"
#include "state_file.hpp"
#include "status.hpp"
#include "time_travel.hpp"
#include "trace.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

// The module, its game, and the frame under way.
struct Core {
  bool headless = false;
  ModuleHost host;
  GameCompanion companion;
  FrameBuffers buffers;
  int32_t applied_request_seq = 0;
  int64_t frame = 0;
  // The host block the frame under way was given, to give it again.
  std::array<int32_t, VEXLOR_HOST_I32_WORDS> input_i32{};
  std::array<float, VEXLOR_HOST_F32_WORDS> input_f32{};
  LastGoodState last_good;  // what a crash falls back to
  bool game_started = false;  // main ran, or a state was given to the running instance
  StateFile state_to_load;  // --state-load's, or the kept game's
  std::string kept_game;    // where this run keeps the game at its end; empty: it keeps none
  bool resuming = false;    // the kept game was read and is loaded once main has run
  std::optional<FileWatch> watch;  // --reload
  std::set<std::string> reported_errors;  // kinds of failure said once, not every frame
  int exit_status = 0;
};

// The player's desktop around the game.
struct DesktopRun {
  Desktop desktop;
  std::optional<StatusLine> status;
};

// What a run records and plays in.
struct Capture {
  std::optional<InputScript> script;
  std::optional<InputRecorder> input_recorder;
  std::optional<Autoplay> bot;
  std::optional<TraceFile> trace;
  std::optional<ResourceLog> resource_log;
  std::optional<Recorder> recorder;
  std::optional<ScreenPictures> screens;
};

struct DevTools {
  FrameProfiler profiler;
  std::unique_ptr<DebugAdapter> debug;  // --debug-adapter, --debug-port
};

struct Run {
  Options options;
  Core core;
  DesktopRun desktop;
  Capture capture;
  TimeTravel travel;
  AtlasRun atlas;
  DevTools dev;
};

// The size the game's window opens at before any request: the one asked
// for, else the one the game's companion names, else a default.
WindowSize surface_size(const Run& run);

// Start-up (start_up.cpp): files checked and opened, the module, the
// companion, the graphics runtime, the surface, main, and the state given.
vexlor::Status start_run(Run& run);

// The frames (frame.cpp), until the game quits, the frames asked for are
// run, Ctrl+C, or a failure.
void run_frames(Run& run);

// Reload and crash recovery (recovery.cpp).
// Swaps in a rebuilt module; false when the run cannot go on.
bool reload_module(Run& run);
// After a crash of the module's code in this frame: rolls back to the build
// that ran before the last reload, with the last good state and the frame's
// input, so that the frame can be played again; false when there is no
// build to roll back to (or it cannot take the state).
bool roll_back_after_crash(Run& run);
// Keeps the game's last good state in a crash file and ends the run.
void end_after_crash(Run& run);
// Between frames: the instrumented build while a debugger client is on, the
// plain one while none is (when both are beside each other).
void use_module_for_debugger(Run& run);
// Profiling (again) in the instance that runs now.
void restart_profiling(Run& run);

// Going back for the debugger (going_back.cpp).
// Keeps the frame just run while a debugger client is on.
void keep_debugger_past(Run& run);
// Whether the frame under way is played again with its recorded input.
bool replaying_for_debugger(const Run& run);
// Between frames: starts or drops the history as a client comes or goes,
// and goes back when the client asked to.
void go_back_for_debugger(Run& run);

// The end (finish.cpp): the files asked for, written.
vexlor::Status finish_run(Run& run);

// Says the first failure of a kind (a frame copy, a submission, a picture);
// the same kind failing again on later frames is not repeated.
void report_once(Run& run, const std::string& kind, const std::string& message);

// The whole run; returns the process's exit status.
int run_quillfen(const Options& options);

}  // namespace quillfen_host
