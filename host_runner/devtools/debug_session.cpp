#include "debug_session.hpp"

#include "log.hpp"

namespace quillfen_host {

namespace {

// How often (in frames) a missing or stale map is looked for again.
constexpr int64_t map_retry_frames = 60;

}  // namespace

void note(DebugSession& session, const std::string& text) {
  say(text);
  session.notes.push_back(text);
}

// Places one breakpoint in the current map; true when its place changed.
bool place(const DebugSession& session, ClientBreakpoint& breakpoint) {
  const std::optional<uint32_t> was_function = breakpoint.function_id;
  const uint32_t was_line = breakpoint.stop_line;
  breakpoint.function_id.reset();
  breakpoint.stop_line = 0;
  breakpoint.message.clear();
  if (!session.map) {
    breakpoint.message = session.map_problem;
  } else if (breakpoint.source.empty()) {
    const DebugFunction* function = function_by_name(*session.map, breakpoint.function);
    if (function == nullptr)
      breakpoint.message = "no routine named " + breakpoint.function + " in the game module";
    else if (function->lines.empty())
      breakpoint.message = "the routine " + function->name + " has no statement";
    else {
      breakpoint.function_id = function->id;
      breakpoint.stop_line = function->lines.front();
    }
  } else if (const auto statement = statement_at(*session.map, breakpoint.source, breakpoint.line)) {
    breakpoint.function_id = statement->function->id;
    breakpoint.stop_line = statement->line;
  } else {
    breakpoint.message = "no statement of a game routine at or after line " + std::to_string(breakpoint.line) +
                         " of " + breakpoint.source;
  }
  return breakpoint.function_id != was_function || breakpoint.stop_line != was_line;
}

// Gives the running instance's debugger the breakpoints that have a place.
void apply_breakpoints(DebugSession& session) {
  if (session.api == nullptr) return;
  session.api->clear_debug_breakpoints();
  for_each_breakpoint(session, [&](const ClientBreakpoint& breakpoint) {
    if (breakpoint.function_id) session.api->set_debug_breakpoint(*breakpoint.function_id, breakpoint.stop_line, 1);
  });
}

void enable_instance(DebugSession& session) {
  session.api->enable_debugger();
  session.api->set_output_capture(1);
  session.enabled = true;
  if (session.pause_on_enable) session.api->pause_debugger();
  session.pause_on_enable = false;
}

void disable_instance(DebugSession& session) {
  if (session.api != nullptr && session.enabled) {
    session.api->disable_debugger();
    session.api->set_output_capture(0);
  }
  session.enabled = false;
}

// The map of the running instance: the file beside the module, or the map
// of the instance before (a rollback runs the build before the last swap).
void read_instance_map(DebugSession& session) {
  const auto id = module_debug_map_id(session.module);
  auto read = id ? read_debug_map(session.module_path, *id) : read_module_debug_map(session.module_path, session.module);
  if (read) {
    if (session.map) session.previous_map = session.map;
    session.map = std::make_shared<const DebugMap>(std::move(*read));
    session.map_problem.clear();
    return;
  }
  if (id && session.previous_map && session.previous_map->map_id == *id) {
    std::swap(session.map, session.previous_map);
    session.map_problem.clear();
    return;
  }
  if (session.map) session.previous_map = session.map;
  session.map.reset();
  session.map_problem = read.error();
  note(session, read.error());
}

void target_instance(DebugSession& session, const ModuleHost& host) {
  session.api = host.entries.api;
  session.module = host.module;
  session.module_path = host.module_path;
  session.instance += 1;
  session.enabled = false;
  read_instance_map(session);
  auto state = make_state_view(host.layout);
  session.state.reset();
  if (state)
    session.state = std::move(*state);
  else
    note(session, state.error());
}

// Places every breakpoint again (after a new map); the moved ones are told
// to the client.
void place_all_again(DebugSession& session) {
  for_each_breakpoint(session, [&](ClientBreakpoint& breakpoint) {
    if (place(session, breakpoint)) session.moved_breakpoints.push_back(breakpoint.id);
  });
  apply_breakpoints(session);
}

// Ends the debugging: the debugger is disabled (a stopped game thread goes
// on), the client's breakpoints are forgotten and, when asked, the run ends.
void leave_game(DebugSession& session, bool end_run) {
  disable_instance(session);
  session.source_breakpoints.clear();
  session.function_breakpoints.clear();
  apply_breakpoints(session);
  session.debugging = false;
  session.pause_on_enable = false;
  session.configured = true;
  session.end_run = session.end_run || end_run;
  session.changed.notify_all();
}

void wait_for_configuration(DebugSession& session) {
  std::unique_lock<std::mutex> hold(session.mutex);
  session.changed.wait(hold, [&] { return session.configured || session.end_run; });
  if (session.debugging && !session.enabled && session.api != nullptr) {
    enable_instance(session);
    apply_breakpoints(session);
  }
}

bool session_frame_boundary(DebugSession& session, int64_t frame) {
  std::lock_guard<std::mutex> hold(session.mutex);
  if (session.api == nullptr) return session.end_run;
  if (!session.map && frame % map_retry_frames == 0 && module_debug_map_id(session.module)) {
    if (auto read = read_module_debug_map(session.module_path, session.module)) {
      session.map = std::make_shared<const DebugMap>(std::move(*read));
      session.map_problem.clear();
      note(session, "read the debug map " + session.map->path);
      place_all_again(session);
    }
  }
  if (session.debugging && !session.enabled) {
    enable_instance(session);
    apply_breakpoints(session);
  } else if (!session.debugging && session.enabled) {
    disable_instance(session);
  }
  return session.end_run;
}

void retarget_debugger(DebugSession& session, const ModuleHost& host) {
  target_instance(session, host);
  place_all_again(session);
  if (session.debugging) enable_instance(session);
}

void drop_debug_target(DebugSession& session) {
  session.api = nullptr;
  session.module = nullptr;
  session.enabled = false;
}

}  // namespace quillfen_host
