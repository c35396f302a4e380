/*
 * Answers Debug Adapter Protocol requests against the debug session and turns what the game did
 * into events. handle_dap_message checks a request and finds its handler in request_rules. It runs
 * the handler under the session mutex, then sends the response followed by any events the handler
 * queued in client.events. A failed handler's queued events are dropped instead. watch_game,
 * called apart from requests, gathers under the same lock the breakpoint moves, notes, hook
 * output, crashes, printed output, stops and exit, then sends them. Lines cross the wire shifted
 * by the line_offset that initialize sets.
 */
#include "dap_requests.hpp"

#include <algorithm>

#include "dap_variables.hpp"

namespace quillfen_host::dap {

json event(const char* name, json body) { return json{{"type", "event"}, {"event", name}, {"body", std::move(body)}}; }

// Integer kinds accept any integral JSON number, since nlohmann stores a non-negative literal such
// as 5 as number_unsigned. Every other kind must match exactly, so 5.0 is not an integer. A
// missing or mismatched key gives nullptr.
const json* argument(const json& arguments, const char* key, json::value_t kind) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return nullptr;
  const bool integral = kind == json::value_t::number_integer;
  if (integral ? !found->is_number_integer() : found->type() != kind) return nullptr;
  return &*found;
}

vexlor::Error missing(const char* what) { return vexlor::error(std::string("missing or malformed argument ") + what); }

vexlor::Error not_stopped() { return vexlor::error("the game is running: pause it first"); }

// Example: "levels/maze.q" gives the name "maze.q"; a path without '/' is its own name.
json source_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return json{{"name", slash == std::string::npos ? path : path.substr(slash + 1)}, {"path", path}};
}

int64_t client_line(const DapClient& client, uint32_t line) { return static_cast<int64_t>(line) - client.line_offset; }

namespace {

constexpr const char* game_thread_name = "game";

// Run modes of the statement debugger.
enum RunMode : uint8_t { run_mode_run = 0, run_mode_step = 1, run_mode_step_over = 2, run_mode_step_out = 3 };

// ---- Messages ----

bool send_message(DapClient& client, json message) {
  // Every message takes the next seq, whether or not it is sent. Once a send fails, done stays set
  // and every later call returns false.
  message["seq"] = client.next_seq++;
  if (!client.send(message)) client.done = true;
  return !client.done;
}

json response(int64_t request_seq, const std::string& command, bool success) {
  return json{{"type", "response"}, {"request_seq", request_seq}, {"command", command}, {"success", success}};
}

json error_response(int64_t request_seq, const std::string& command, const std::string& message) {
  json answer = response(request_seq, command, false);
  answer["message"] = message;
  // The text goes both in message and as the error's format string.
  answer["body"] = json{{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
  return answer;
}

json breakpoint_json(const DapClient& client, const ClientBreakpoint& breakpoint) {
  // A breakpoint is verified only once placing it gave it a function; an unverified one carries
  // its message instead.
  json answer{{"id", breakpoint.id}, {"verified", breakpoint.function_id.has_value()}};
  if (breakpoint.function_id) {
    answer["line"] = client_line(client, breakpoint.stop_line);
    const DebugFunction* function =
        client.session.map ? function_by_id(*client.session.map, *breakpoint.function_id) : nullptr;
    // For a breakpoint with no source file, such as a function breakpoint, the source comes from
    // the function's file when the map has that function.
    if (breakpoint.source.empty() && function != nullptr) answer["source"] = source_of(function->file);
  } else {
    answer["message"] = breakpoint.message;
  }
  if (!breakpoint.source.empty()) answer["source"] = source_of(breakpoint.source);
  return answer;
}

// ---- Requests ----

Reply initialize(DapClient& client, const json& arguments) {
  // Both default to counting from 1. A client counting lines from 0 gets line_offset 1, which
  // set_breakpoints adds and client_line subtracts.
  client.line_offset = arguments.value("linesStartAt1", true) ? 0 : 1;
  client.first_column = arguments.value("columnsStartAt1", true) ? 1 : 0;
  // Queued, so answer_request sends it after the initialize response; if the reply fails, the
  // event is dropped with the others.
  client.events.push_back(event("initialized"));
  return json{{"supportsConfigurationDoneRequest", true},
              {"supportsFunctionBreakpoints", true},
              {"supportsConditionalBreakpoints", true},
              {"supportsHitConditionalBreakpoints", true},
              {"supportsLogPoints", true},
              {"supportsEvaluateForHovers", true},
              {"supportsSetVariable", true},
              {"supportsSetExpression", true},
              {"supportsCompletionsRequest", true},
              {"completionTriggerCharacters", json::array({".", ":"})},
              {"supportsLoadedSourcesRequest", true},
              {"supportsModulesRequest", true},
              {"supportsExceptionInfoRequest", true},
              {"supportsStepBack", true},
              {"supportsTerminateRequest", true},
              {"supportTerminateDebuggee", true},
              {"exceptionBreakpointFilters", json::array()}};
}

// Launch and attach are both routed here; they read no arguments and answer with an empty body.
Reply launch(DapClient&, const json&) { return json::object(); }

// A breakpoint's options as the client wrote them; false when one is not text.
bool read_options(const json& entry, ClientBreakpoint& breakpoint) {
  // A missing option leaves its field as it was; a present option that is not a string fails the
  // whole request.
  const std::pair<const char*, std::string*> options[] = {{"condition", &breakpoint.condition},
                                                          {"hitCondition", &breakpoint.hit_condition},
                                                          {"logMessage", &breakpoint.log_message}};
  for (const auto& [key, text] : options) {
    const auto found = entry.find(key);
    if (found == entry.end()) continue;
    if (!found->is_string()) return false;
    *text = found->get<std::string>();
  }
  return true;
}

// Places the breakpoints the client set and answers each; their ids new.
json place_new(DapClient& client, std::vector<ClientBreakpoint>& breakpoints) {
  // Ids come from the session's counter, so every placement gets a new id, even for an unchanged
  // line sent again.
  json answer = json::array();
  for (ClientBreakpoint& breakpoint : breakpoints) {
    breakpoint.id = client.session.next_breakpoint_id++;
    place(client.session, breakpoint);
    answer.push_back(breakpoint_json(client, breakpoint));
  }
  return answer;
}

Reply set_breakpoints(DapClient& client, const json& arguments) {
  DebugSession& session = client.session;
  const json* source = argument(arguments, "source", json::value_t::object);
  const json* path = source != nullptr ? argument(*source, "path", json::value_t::string) : nullptr;
  // A missing or malformed piece anywhere fails the request before anything is placed, and the
  // path's old list is kept.
  if (path == nullptr) return missing("source.path");
  std::vector<ClientBreakpoint> breakpoints;
  const auto add = [&](int64_t line) -> ClientBreakpoint& {
    ClientBreakpoint& breakpoint = breakpoints.emplace_back();
    breakpoint.source = path->get<std::string>();
    // The line is clamped to [0, UINT32_MAX - 1] before line_offset, which is at most 1, is added,
    // so the sum fits in uint32_t. For example, -3 becomes 0, or 1 for a client counting from 0.
    breakpoint.line = static_cast<uint32_t>(std::clamp<int64_t>(line, 0, UINT32_MAX - 1) + client.line_offset);
    return breakpoint;
  };
  // The breakpoints array wins over the older lines array. With neither, the list is empty and
  // clears every breakpoint in this file.
  if (const json* wanted = argument(arguments, "breakpoints", json::value_t::array)) {
    for (const json& entry : *wanted) {
      const json* line = entry.is_object() ? argument(entry, "line", json::value_t::number_integer) : nullptr;
      if (line == nullptr) return missing("breakpoints[].line");
      if (!read_options(entry, add(line->get<int64_t>()))) return missing("breakpoints[] options");
    }
  } else if (const json* old_lines = argument(arguments, "lines", json::value_t::array)) {
    for (const json& line : *old_lines) {
      if (!line.is_number_integer()) return missing("lines[]");
      add(line.get<int64_t>());
    }
  }
  json answer = place_new(client, breakpoints);
  // The new list replaces the path's old one whole before apply_breakpoints reads the session.
  session.source_breakpoints[path->get<std::string>()] = std::move(breakpoints);
  apply_breakpoints(session);
  return json{{"breakpoints", answer}};
}

Reply set_function_breakpoints(DapClient& client, const json& arguments) {
  DebugSession& session = client.session;
  const json* wanted = argument(arguments, "breakpoints", json::value_t::array);
  if (wanted == nullptr) return missing("breakpoints");
  std::vector<ClientBreakpoint> breakpoints;
  for (const json& entry : *wanted) {
    const json* name = entry.is_object() ? argument(entry, "name", json::value_t::string) : nullptr;
    if (name == nullptr) return missing("breakpoints[].name");
    ClientBreakpoint& breakpoint = breakpoints.emplace_back();
    breakpoint.function = name->get<std::string>();
    if (!read_options(entry, breakpoint)) return missing("breakpoints[] options");
  }
  json answer = place_new(client, breakpoints);
  // Function breakpoints form one list for the whole session, which each request replaces whole.
  session.function_breakpoints = std::move(breakpoints);
  apply_breakpoints(session);
  return json{{"breakpoints", answer}};
}

Reply loaded_sources(DapClient& client, const json&) {
  json sources = json::array();
  if (client.session.map) {
    std::vector<std::string> files;
    // One entry per distinct file, sorted by path; without a debug map the list is empty.
    for (const DebugFunction& function : client.session.map->functions) files.push_back(function.file);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const std::string& file : files) sources.push_back(source_of(file));
  }
  return json{{"sources", sources}};
}

// A game module file as the client lists it: which build it is, whether it
// runs, its build id and its debug map.
json module_json(const DebugSession& session, const std::string& path) {
  const bool running = path == session.module_path;
  // Without a separate instrumented build, the single module counts as instrumented whenever a map
  // is loaded; with one, only that file does.
  const bool instrumented = session.instrumented_path.empty() ? session.map != nullptr : path == session.instrumented_path;
  json module{{"id", path},
              {"name", source_of(path)["name"]},
              {"path", path},
              {"isOptimized", true},
              {"symbolStatus", std::string(instrumented ? "instrumented, with its debug map" : "plain, no debug map") +
                                   (running ? " (running)" : "")}};
  // Each field is added only when it applies: symbolFilePath for an instrumented file, and the
  // build id fields when elf_build_id finds one.
  if (instrumented) module["symbolFilePath"] = debug_map_path(path);
  if (const auto build_id = elf_build_id(path)) {
    module["version"] = "build id " + *build_id;
    module["buildId"] = *build_id;
  }
  return module;
}

Reply modules(DapClient& client, const json&) {
  const DebugSession& session = client.session;
  json listed = json::array();
  // The list holds either the one running module or the plain and instrumented builds as a pair;
  // each is marked running when it is session.module_path.
  if (session.instrumented_path.empty()) {
    listed.push_back(module_json(session, session.module_path));
  } else {
    listed.push_back(module_json(session, session.plain_path));
    listed.push_back(module_json(session, session.instrumented_path));
  }
  return json{{"modules", listed}, {"totalModules", listed.size()}};
}

Reply exception_info(DapClient& client, const json&) {
  const DebugSession& session = client.session;
  // Answers only while this client is stopped at a crash the session still holds.
  if (!client.at_crash || !session.crash) return vexlor::error("the game is not stopped at a crash");
  return json{{"exceptionId", session.crash->signal},
              {"description", session.crash->description},
              {"breakMode", "always"},
              {"details", {{"message", session.crash->description}, {"typeName", session.crash->signal}}}};
}

// No exception filters are offered, so whatever the client asks for, none is set.
Reply set_exception_breakpoints(DapClient&, const json&) { return json{{"breakpoints", json::array()}}; }

Reply configuration_done(DapClient& client, const json&) {
  DebugSession& session = client.session;
  // Notifying session.changed wakes any thread waiting there for the client to finish configuring.
  session.debugging = true;
  session.configured = true;
  session.changed.notify_all();
  return json::object();
}

Reply threads(DapClient&, const json&) {
  return json{{"threads", json::array({json{{"id", game_thread_id}, {"name", game_thread_name}}})}};
}

Reply resume(DapClient& client, uint8_t mode) {
  if (!client.stopped) return not_stopped();
  DebugSession& session = client.session;
  // A crash stop is left by releasing the crash, not through resume_debugger, so the requested
  // mode plays no part.
  if (client.at_crash) {
    // The crashed code cannot go on: the runner rolls back or ends the run.
    if (session.crash) session.crash->released = true;
    session.changed.notify_all();
    client.at_crash = false;
  } else if (session.api == nullptr) {
    return vexlor::error("the game has ended");
  } else if (const char* failure = session.api->resume_debugger(mode)) {
    return vexlor::error(failure);
  }
  // Once running, the stop and the containers gathered while stopped are dropped, and continued is
  // queued to follow the reply.
  client.stopped.reset();
  client.containers.clear();
  client.events.push_back(event("continued", {{"threadId", game_thread_id}, {"allThreadsContinued", true}}));
  return json{{"allThreadsContinued", true}};
}

// Going back: the rest of the frame runs without stopping, then the game
// thread plays the frames again from the history to the statement asked for.
Reply go_back(DapClient& client, TravelRequest::Kind kind) {
  if (!client.stopped) return not_stopped();
  DebugSession& session = client.session;
  if (client.at_crash) return vexlor::error("the game crashed here: it cannot be played again from a crash");
  const TravelRequest request{kind, session.frame, client.stopped->statement};
  // Going back is refused when no frame is replayable, or at the first statement of the first kept
  // frame. With first_replayable 40, frame 40 statement 1 is refused but frame 40 statement 2 is
  // allowed.
  const bool at_first = !session.first_replayable || (request.frame <= *session.first_replayable && request.statement <= 1);
  if (at_first)
    return vexlor::error(session.first_replayable
                             ? "no earlier statement: the debugger keeps the frames from frame " +
                                   std::to_string(*session.first_replayable) + " on"
                             : "no earlier frame is kept yet: the debugger keeps the frames played since it attached");
  // The hook is silenced before resuming, so the rest of the frame passes breakpoints by; if
  // resuming fails, the hook goes back to breakpoint mode.
  set_hook_mode(session.hook, HookMode::silenced);
  install_statement_hook(session.hook, *session.api);
  Reply resumed = resume(client, run_mode_run);
  if (!resumed) {
    set_hook_mode(session.hook, HookMode::breakpoints);
    return resumed;
  }
  // The travel is recorded only after a successful resume. stepping_back makes the next stop
  // report step, not breakpoint.
  session.travel = request;
  client.stepping_back = kind == TravelRequest::Kind::step_back;
  return resumed;
}

Reply step_back(DapClient& client, const json&) { return go_back(client, TravelRequest::Kind::step_back); }
Reply reverse_continue(DapClient& client, const json&) {
  return go_back(client, TravelRequest::Kind::reverse_continue);
}

Reply continue_run(DapClient& client, const json&) { return resume(client, run_mode_run); }
Reply step_over(DapClient& client, const json&) { return resume(client, run_mode_step_over); }
Reply step_in(DapClient& client, const json&) { return resume(client, run_mode_step); }
Reply step_out(DapClient& client, const json&) { return resume(client, run_mode_step_out); }

Reply pause(DapClient& client, const json&) {
  DebugSession& session = client.session;
  // When already stopped there is nothing to do, and pause_requested stays unset.
  if (client.stopped) return json::object();
  if (session.api == nullptr) return vexlor::error("the game has ended");
  if (session.debugging && !session.enabled) {
    // The debugger is turned on at the next frame: it pauses then.
    session.pause_on_enable = true;
  } else if (const char* failure = session.api->pause_debugger()) {
    return vexlor::error(failure);
  }
  // Makes the next stop report pause, whether the pause came now or waits for the debugger to be
  // enabled.
  client.pause_requested = true;
  return json::object();
}

Reply disconnect(DapClient& client, const json& arguments) {
  // The game is ended only when the client asks for it through terminateDebuggee or terminate;
  // done ends this client either way.
  leave_game(client.session, arguments.value("terminateDebuggee", false) || arguments.value("terminate", false));
  client.done = true;
  return json::object();
}

Reply terminate(DapClient& client, const json&) {
  // Ends the game but, unlike disconnect, leaves client.done unset.
  leave_game(client.session, true);
  return json::object();
}

using Handler = Reply (*)(DapClient&, const json&);

// Every request the adapter answers: X(command, handler).
#define QUILLFEN_DAP_REQUESTS(X)                           \
  X("initialize", initialize)                              \
  X("launch", launch)                                      \
  X("attach", launch)                                      \
  X("setBreakpoints", set_breakpoints)                     \
  X("setFunctionBreakpoints", set_function_breakpoints)    \
  X("setExceptionBreakpoints", set_exception_breakpoints)  \
  X("configurationDone", configuration_done)               \
  X("threads", threads)                                    \
  X("stackTrace", stack_trace)                             \
  X("scopes", scopes)                                      \
  X("variables", variables)                                \
  X("evaluate", evaluate)                                  \
  X("setVariable", set_variable)                           \
  X("setExpression", set_expression)                       \
  X("completions", completions)                            \
  X("loadedSources", loaded_sources)                       \
  X("exceptionInfo", exception_info)                       \
  X("modules", modules)                                    \
  X("continue", continue_run)                              \
  X("next", step_over)                                     \
  X("stepIn", step_in)                                     \
  X("stepOut", step_out)                                   \
  X("stepBack", step_back)                                 \
  X("reverseContinue", reverse_continue)                   \
  X("pause", pause)                                        \
  X("disconnect", disconnect)                              \
  X("terminate", terminate)

// One row per entry of QUILLFEN_DAP_REQUESTS, so adding a command there adds its row here.
struct RequestRule {
  std::string_view command;
  Handler handle;
};

#define QUILLFEN_DAP_REQUEST_RULE(command, handler) RequestRule{command, handler},
constexpr RequestRule request_rules[] = {QUILLFEN_DAP_REQUESTS(QUILLFEN_DAP_REQUEST_RULE)};
#undef QUILLFEN_DAP_REQUEST_RULE

// A linear search of the table; an unknown command gives nullptr.
Handler handler_of(std::string_view command) {
  for (const RequestRule& rule : request_rules)
    if (rule.command == command) return rule.handle;
  return nullptr;
}

// Why the game stopped, as the client is told.
json stopped_event(DapClient& client) {
  const DapClient::Stop& stop = *client.stopped;
  // Hits are every breakpoint at the stop's function and line. The reason is pause when a pause
  // was asked for, breakpoint when something matched and the stop is not from stepping back, and
  // step otherwise.
  json body{{"threadId", game_thread_id}, {"allThreadsStopped", true}};
  json hits = json::array();
  for_each_breakpoint(client.session, [&](const ClientBreakpoint& breakpoint) {
    if (breakpoint.function_id == stop.function_id && breakpoint.stop_line == stop.line) hits.push_back(breakpoint.id);
  });
  if (client.pause_requested) {
    body["reason"] = "pause";
  } else if (!hits.empty() && !client.stepping_back) {
    body["reason"] = "breakpoint";
    body["hitBreakpointIds"] = hits;
  } else {
    body["reason"] = "step";
  }
  // Both flags are cleared here, so each one affects this stop only.
  client.pause_requested = false;
  client.stepping_back = false;
  body["description"] = function_name(client.session.map.get(), stop.function_id) + ", line " +
                        std::to_string(client_line(client, stop.line));
  return event("stopped", std::move(body));
}

// Collects, under the session's lock, the events of what happened.
void collect_game_events(DapClient& client) {
  DebugSession& session = client.session;
  // A different session instance resets the stop sequence, the stop and the containers left from
  // the earlier one.
  if (client.instance != session.instance) {
    client.instance = session.instance;
    client.seen_sequence = 0;
    client.stopped.reset();
    client.containers.clear();
  }
  // Each breakpoint the session moved is reported as changed, and the list is then cleared so each
  // move is told once.
  for (const int id : session.moved_breakpoints)
    for_each_breakpoint(session, [&](const ClientBreakpoint& breakpoint) {
      if (breakpoint.id == id)
        client.events.push_back(
            event("breakpoint", {{"reason", "changed"}, {"breakpoint", breakpoint_json(client, breakpoint)}}));
    });
  session.moved_breakpoints.clear();
  for (const std::string& text : session.notes)
    client.events.push_back(event("output", {{"category", "console"}, {"output", text + "\n"}}));
  session.notes.clear();
  for (const std::string& text : take_hook_output(session.hook))
    client.events.push_back(event("output", {{"category", "console"}, {"output", text + "\n"}}));
  // A crash is reported once for each change in the session's crash count.
  if (session.crash && client.seen_crashes != session.crashes) {
    client.seen_crashes = session.crashes;
    client.stopped = session.crash->stop;
    client.at_crash = true;
    client.containers.clear();
    client.events.push_back(event("stopped", {{"threadId", game_thread_id},
                                              {"allThreadsStopped", true},
                                              {"reason", "exception"},
                                              {"description", "the game crashed: " + session.crash->signal},
                                              {"text", session.crash->description}}));
  }
  // Printed output and new stops are read only while the game's API is present and the debugger is
  // enabled.
  if (session.api != nullptr && session.enabled) {
    const VexlorText printed = session.api->drain_output();
    if (printed.len > 0)
      client.events.push_back(event("output", {{"category", "stdout"}, {"output", std::string(printed.data, printed.len)}}));
    std::optional<DapClient::Stop> stop;
    session.api->wait_for_debug_stop(client.seen_sequence, 0, copy_stop, &stop);
    if (stop) {
      // Keeping the stop's sequence stops a later call from reporting the same stop again.
      client.seen_sequence = stop->sequence;
      client.stopped = std::move(stop);
      client.containers.clear();
      client.events.push_back(stopped_event(client));
    }
  }
  // exit_told makes exited and terminated go out once, in that order.
  if (session.exit_status && !client.exit_told) {
    client.exit_told = true;
    client.stopped.reset();
    client.events.push_back(event("exited", {{"exitCode", *session.exit_status}}));
    client.events.push_back(event("terminated"));
  }
}

void send_events(DapClient& client) {
  // The queue is moved out and cleared before sending, so it is empty even when a failed send
  // drops the events after it.
  std::vector<json> events = std::move(client.events);
  client.events.clear();
  for (json& message : events)
    if (!send_message(client, std::move(message))) return;
}

void answer_request(DapClient& client, const json& message) {
  const json* command = argument(message, "command", json::value_t::string);
  const json* seq = argument(message, "seq", json::value_t::number_integer);
  // A request missing its seq or command is answered with request_seq 0 or an empty command name.
  const int64_t request_seq = seq != nullptr ? seq->get<int64_t>() : 0;
  const std::string name = command != nullptr ? command->get<std::string>() : "";
  if (message.value("type", std::string()) != "request" || command == nullptr || seq == nullptr) {
    send_message(client, error_response(request_seq, name, "not a request: a request has a seq, \"type\": \"request\" and a command"));
    return;
  }
  const Handler handle = handler_of(name);
  if (handle == nullptr) {
    send_message(client, error_response(request_seq, name, "unknown command '" + name + "'"));
    return;
  }
  const auto arguments_found = message.find("arguments");
  const json no_arguments = json::object();
  if (arguments_found != message.end() && !arguments_found->is_object()) {
    send_message(client, error_response(request_seq, name, "the arguments of " + name + " are not an object"));
    return;
  }
  const json& arguments = arguments_found != message.end() ? *arguments_found : no_arguments;
  // The session lock is held only while the handler runs, not while the reply and events are sent.
  Reply reply = json::object();
  // For example, "linesStartAt1": "yes" makes json::value throw inside initialize, and the catch
  // turns that into an error reply.
  try {
    std::lock_guard<std::mutex> hold(client.session.mutex);
    reply = handle(client, arguments);
  } catch (const json::exception& failure) {
    // An argument of the wrong type, read where a default stands in for
    // a missing one.
    reply = vexlor::error(std::string("malformed arguments: ") + failure.what());
  }
  if (reply) {
    json answer = response(request_seq, name, true);
    answer["body"] = std::move(*reply);
    if (!send_message(client, std::move(answer))) return;
  } else {
    // Events a failed handler queued are dropped, so a failed initialize sends no initialized
    // event.
    client.events.clear();
    if (!send_message(client, error_response(request_seq, name, name + ": " + reply.error()))) return;
  }
  // Events go out after the response, so the client sees the reply first.
  send_events(client);
}

}  // namespace
}  // namespace quillfen_host::dap

namespace quillfen_host {

using namespace dap;

void handle_dap_message(DapClient& client, const json& message) {
  try {
    answer_request(client, message);
  } catch (const json::exception& failure) {
    // A json exception outside the locked handler is answered with request_seq 0; for example, a
    // "type" that is not a string makes message.value throw.
    send_message(client, error_response(0, "", std::string("malformed request: ") + failure.what()));
  }
}

// A framing problem has no request to answer, so seq 0 and an empty command are used.
void answer_malformed(DapClient& client, const std::string& problem) {
  send_message(client, error_response(0, "", problem));
}

void watch_game(DapClient& client) {
  {
    std::lock_guard<std::mutex> hold(client.session.mutex);
    // Events are gathered under the lock and sent after it is released, so sending never holds the
    // session lock.
    collect_game_events(client);
  }
  send_events(client);
}

void client_gone(DebugSession& session) {
  std::lock_guard<std::mutex> hold(session.mutex);
  // A lost client leaves the game running: leave_game is told not to terminate.
  leave_game(session, false);
}

}  // namespace quillfen_host
