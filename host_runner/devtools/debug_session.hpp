// The debugging session the game thread and the adapter's thread share: the
// client's breakpoints, where they stop in the running instance (by its
// debug map), and the instance's statement debugger turned on and off.
// Everything here is called with the session's mutex held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "debug_map.hpp"
#include "module_host.hpp"
#include "state_view.hpp"
#include "statement_hook.hpp"
#include "vexlor_graphics_host.h"

namespace quillfen_host {

// A breakpoint as the client set it, and where it stops in the running
// instance (nothing while no statement answers it).
struct ClientBreakpoint {
  int id = 0;
  std::string source;    // the client's path; empty for a function breakpoint
  uint32_t line = 0;     // the line asked for, in the map's numbering
  std::string function;  // the routine named, for a function breakpoint
  std::optional<uint32_t> function_id;
  uint32_t stop_line = 0;
  std::string message;  // why it is not verified
  // The options as the client gave them ("" for none).
  std::string condition;
  std::string hit_condition;
  std::string log_message;
};

// A stop of the statement debugger as the adapter keeps it.
struct DebugFrameCopy {
  uint32_t function_id;
  uint32_t line;
  std::vector<VexlorDebugValue> values;
};

struct DebugStopCopy {
  uint64_t sequence;
  uint32_t function_id;
  uint32_t line;
  uint64_t statement;                 // its number in the frame
  std::vector<DebugFrameCopy> frames;  // innermost first
};

// Copies a stop of the statement debugger (context: an
// std::optional<DebugStopCopy>).
void copy_stop(const VexlorDebugStop* stop, void* context);

// The game's crash shown to the client before it is rolled back: where the
// statement debugger last was, and the signal.
struct CrashStop {
  DebugStopCopy stop;
  std::string signal;       // "SIGSEGV"
  std::string description;  // as the runner says it
  bool released = false;    // the client resumed: the runner goes on
};

// Going back, as the client asked while stopped at statement `statement` of
// frame `frame`: to the statement before it, or to the last breakpoint hit
// before it.
struct TravelRequest {
  enum class Kind { step_back, reverse_continue } kind;
  int64_t frame;
  uint64_t statement;
};

// The window while a stop holds the game thread: the debugger calls its hook
// on the game thread, which says "paused" over the last frame and keeps the
// window shown; the next frame boundary takes the word away. Game thread
// only, outside the session's mutex.
struct HeldWindow {
  vexlor_window_overlay_say_fn say = nullptr;
  vexlor_window_show_again_fn show_again = nullptr;
  bool paused_shown = false;
};

// What the game thread and the adapter's thread share, under `mutex`. The
// adapter calls the running instance only while holding it; the game thread
// holds it while it swaps the instance.
struct DebugSession {
  std::mutex mutex;
  std::condition_variable changed;
  const VexlorHostApi* api = nullptr;  // the running instance's; nullptr once the run is over
  void* module = nullptr;              // its library, for its map id
  std::string module_path;
  // With a plain module and its instrumented build beside it: the two files.
  // The plain one runs while no client debugs, the instrumented one while
  // one does (its map is read from the file until it runs).
  std::string plain_path;
  std::string instrumented_path;
  std::shared_ptr<const DebugMap> map;
  std::shared_ptr<const DebugMap> previous_map;  // the map of the instance before the last swap
  std::string map_problem;                       // why there is no map for the running instance
  std::optional<StateView> state;
  uint64_t instance = 0;    // counts instances: a new one starts its stops from sequence 0
  bool debugging = false;   // the client wants the debugger on
  bool enabled = false;     // the running instance's debugger is on
  bool pause_on_enable = false;  // a pause asked for before the debugger was on
  bool configured = false;  // the game may start: configuration done, or no client
  bool end_run = false;     // the client asked to end the run
  std::optional<int> exit_status;  // the run is over
  std::map<std::string, std::vector<ClientBreakpoint>> source_breakpoints;
  std::vector<ClientBreakpoint> function_breakpoints;
  std::vector<int> moved_breakpoints;  // placed again after a swap, for the client to hear of
  int next_breakpoint_id = 1;
  std::vector<std::string> notes;  // said to the client as output
  StatementHook hook;              // the breakpoints' options, on the game thread
  HeldWindow held;                 // the window while a stop holds the game thread
  std::optional<CrashStop> crash;  // the game thread waits at a crash
  int64_t frame = 0;               // the frame the game thread runs
  std::optional<int64_t> first_replayable;  // the earliest frame the game can go back to
  std::optional<TravelRequest> travel;      // taken by the game thread at the end of the frame
  bool state_written = false;               // the client changed the game state in this frame
  uint64_t crashes = 0;            // counts crash stops, so that a client sees each once
};

template <typename Visit>
void for_each_breakpoint(DebugSession& session, Visit visit) {
  for (auto& [source, breakpoints] : session.source_breakpoints)
    for (ClientBreakpoint& breakpoint : breakpoints) visit(breakpoint);
  for (ClientBreakpoint& breakpoint : session.function_breakpoints) visit(breakpoint);
}

// Says a note on standard error and keeps it for the client.
void note(DebugSession& session, const std::string& text);
// Places one breakpoint in the current map; true when its place changed.
bool place(const DebugSession& session, ClientBreakpoint& breakpoint);
// Gives the running instance's debugger the breakpoints that have a place.
void apply_breakpoints(DebugSession& session);
void enable_instance(DebugSession& session);
// Once the graphics runtime is loaded: a stop says "paused" in the window
// and keeps it shown.
void show_window_while_held(DebugSession& session, const ModuleHost& host);
void disable_instance(DebugSession& session);
// The running instance, its map and its state view become the session's.
void target_instance(DebugSession& session, const ModuleHost& host);
// Places every breakpoint again (after a new map); the moved ones are told
// to the client.
void place_all_again(DebugSession& session);
// Ends the debugging: the debugger is disabled (a stopped game thread goes
// on), the client's breakpoints are forgotten and, when asked, the run ends.
void leave_game(DebugSession& session, bool end_run);

// Game thread, before main: waits until the client has set its breakpoints
// (configuration done) or gone. Takes the session's mutex.
void wait_for_configuration(DebugSession& session);
// Game thread, between frames: turns the debugger of the running instance
// on or off as the client wants, retries a map that was missing or stale;
// true when the client asked to end the run. Takes the session's mutex.
bool session_frame_boundary(DebugSession& session, int64_t frame);
// The module file the game should run now: the instrumented build while a
// client debugs, else the plain one; nothing when there is no choice.
std::optional<std::string> module_wanted(const DebugSession& session);
// Game thread, with the mutex held, after the running instance was swapped:
// reads its map, places the breakpoints again by file and line, and enables
// its debugger when the client wants it.
void retarget_debugger(DebugSession& session, const ModuleHost& host);
// Game thread, with the mutex held (by `hold`), when the running instance
// crashed: while a client debugs, shows it the crash where the statement
// debugger last was and waits until it resumes or goes.
void hold_at_crash(DebugSession& session, std::unique_lock<std::mutex>& hold, const std::string& signal,
                   const std::string& description);
// Game thread, with the mutex held, when the running instance crashed:
// nothing of it is called again.
void drop_debug_target(DebugSession& session);

}  // namespace quillfen_host
