// The runner's debug adapter: the Debug Adapter Protocol spoken on standard
// input and output or on a local TCP port, from a thread of its own, driving
// the statement debugger of the instrumented game module through its host
// table while the game thread runs the frames. The transport is here; the
// requests are dap_requests, the shared session debug_session.
#pragma once

#include <cstdint>
#include <thread>

#include "dap_requests.hpp"
#include "debug_session.hpp"
#include "module_host.hpp"
#include "result.hpp"

namespace quillfen_host {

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
// free port, said on standard error). The module is loaded and its map read;
// a plain module with its instrumented build beside it runs until a client
// debugs (use_module_for_debugger swaps the builds).
vexlor::Status start_debug_adapter(DebugAdapter& adapter, const ModuleHost& host, bool stdio, int32_t port);
// Game thread, before main: with stdio, waits until the client has set its
// breakpoints (configurationDone) or gone.
void wait_for_debug_client(DebugAdapter& adapter);
// Game thread, between frames: turns the debugger of the running instance
// on or off as the client wants, retries a map that was missing or stale;
// true when the client asked to end the run.
bool debug_frame_boundary(DebugAdapter& adapter, int64_t frame);
// Game thread, at the end of the run (before the module is unloaded): tells
// the client, waits a little for it to disconnect, and stops serving.
void finish_debug_adapter(DebugAdapter& adapter, int exit_status);

}  // namespace quillfen_host
