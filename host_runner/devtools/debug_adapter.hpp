// The runner's debug adapter: the Debug Adapter Protocol spoken on standard
// input and output or on a local TCP port, from a thread of its own, driving
// the statement debugger of the instrumented game module through its host
// table while the game thread runs the frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug_map.hpp"
#include "module_host.hpp"
#include "result.hpp"
#include "state_view.hpp"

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
};

// One client's conversation. `send` writes a message (it is given its
// sequence number here); it answers false when the client is gone.
struct DapClient {
  DapClient(DebugSession& session_, std::function<bool(const nlohmann::json&)> send_)
      : session(session_), send(std::move(send_)) {}
  DebugSession& session;
  std::function<bool(const nlohmann::json&)> send;
  int64_t next_seq = 1;
  int32_t line_offset = 0;  // client line + offset = map line (1 when the client counts from 0)
  int32_t first_column = 1;
  uint64_t instance = 0;
  uint64_t seen_sequence = 0;
  struct Frame {
    uint32_t function_id;
    uint32_t line;
    std::vector<VexlorDebugValue> values;
  };
  struct Stop {
    uint64_t sequence;
    uint32_t function_id;
    uint32_t line;
    std::vector<Frame> frames;  // innermost first
  };
  std::optional<Stop> stopped;
  bool pause_requested = false;
  // What a variables reference opens while stopped: a frame's locals, or a
  // part of the state tree (its path; "" for the root).
  struct Container {
    bool locals;
    size_t frame;
    std::string path;
  };
  std::vector<Container> containers;  // reference = index + 1
  std::vector<nlohmann::json> events;  // to send after the response under way
  bool exit_told = false;
  bool done = false;  // disconnected, or the client is gone
};

// Handles one message from the client: a request gets its response (an
// error response for anything malformed or failing), and the events that
// go with it.
void handle_dap_message(DapClient& client, const nlohmann::json& message);
// An error response to a frame that could not be read.
void answer_malformed(DapClient& client, const std::string& problem);
// What has happened in the game since the last look: a new stop, the end of
// the run, breakpoints placed again, notes; sends the events. Takes the
// session's lock.
void watch_game(DapClient& client);
// The client went away: the debugger is disabled, which releases a stopped
// game thread, and a game waiting for its configuration starts.
void client_gone(DebugSession& session);

// The adapter of a run: the session and the thread that serves clients.
struct DebugAdapter {
  DebugSession session;
  int input = -1;   // stdio: where messages come from
  int output = -1;  // stdio: where they go (the real standard output)
  int listener = -1;
  bool wait_for_client = false;  // stdio: the game starts on configurationDone
  std::thread thread;
};

// Starts serving: on standard input and output (standard output then
// leads to standard error for everything else), or on 127.0.0.1:port (0: a
// free port, said on standard error). The module is loaded and its map read.
vexlor::Status start_debug_adapter(DebugAdapter& adapter, const ModuleHost& host, bool stdio, int32_t port);
// Game thread, before main: with stdio, waits until the client has set its
// breakpoints (configurationDone) or gone.
void wait_for_debug_client(DebugAdapter& adapter);
// Game thread, between frames: turns the debugger of the running instance
// on or off as the client wants, retries a map that was missing or stale;
// true when the client asked to end the run.
bool debug_frame_boundary(DebugAdapter& adapter, int64_t frame);
// Game thread, with adapter.session.mutex held, after the running instance
// was swapped: reads its map, places the breakpoints again by file and line,
// and enables its debugger when the client wants it.
void retarget_debugger(DebugSession& session, const ModuleHost& host);
// Game thread, with adapter.session.mutex held, when the running instance
// crashed: nothing of it is called again.
void drop_debug_target(DebugSession& session);
// Game thread, at the end of the run (before the module is unloaded): tells
// the client, waits a little for it to disconnect, and stops serving.
void finish_debug_adapter(DebugAdapter& adapter, int exit_status);

}  // namespace quillfen_host
