#include "dap_requests.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "vexlor_debug_map.h"

namespace quillfen_host {

namespace {

using nlohmann::json;
// The one thread a client sees: the game thread.
constexpr int game_thread_id = 1;
constexpr const char* game_thread_name = "game";

// Run modes of the statement debugger.
enum RunMode : uint8_t { run_mode_run = 0, run_mode_step = 1, run_mode_step_over = 2, run_mode_step_out = 3 };

struct TypeWord {
  uint32_t tag;
  const char* word;
};

#define QUILLFEN_DEBUG_TYPE_WORD(name, tag, word) TypeWord{tag, word},
constexpr TypeWord type_words[] = {VEXLOR_DEBUG_TYPE_ENTRIES(QUILLFEN_DEBUG_TYPE_WORD)};
#undef QUILLFEN_DEBUG_TYPE_WORD

const char* type_word(uint32_t tag) {
  for (const TypeWord& entry : type_words)
    if (entry.tag == tag) return entry.word;
  return "int";
}

// ---- Messages ----

bool send_message(DapClient& client, json message) {
  message["seq"] = client.next_seq++;
  if (!client.send(message)) client.done = true;
  return !client.done;
}

json event(const char* name, json body = json::object()) {
  return json{{"type", "event"}, {"event", name}, {"body", std::move(body)}};
}

json response(int64_t request_seq, const std::string& command, bool success) {
  return json{{"type", "response"}, {"request_seq", request_seq}, {"command", command}, {"success", success}};
}

json error_response(int64_t request_seq, const std::string& command, const std::string& message) {
  json answer = response(request_seq, command, false);
  answer["message"] = message;
  answer["body"] = json{{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
  return answer;
}

using Reply = vexlor::Result<json>;

std::string client_source_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

json source_of(const std::string& path) { return json{{"name", client_source_name(path)}, {"path", path}}; }

int64_t client_line(const DapClient& client, uint32_t line) { return static_cast<int64_t>(line) - client.line_offset; }

json breakpoint_json(const DapClient& client, const ClientBreakpoint& breakpoint) {
  json answer{{"id", breakpoint.id}, {"verified", breakpoint.function_id.has_value()}};
  if (breakpoint.function_id) {
    answer["line"] = client_line(client, breakpoint.stop_line);
    const DebugFunction* function =
        client.session.map ? function_by_id(*client.session.map, *breakpoint.function_id) : nullptr;
    if (breakpoint.source.empty() && function != nullptr) answer["source"] = source_of(function->file);
  } else {
    answer["message"] = breakpoint.message;
  }
  if (!breakpoint.source.empty()) answer["source"] = source_of(breakpoint.source);
  return answer;
}

// Reads an argument of a given kind, or says which one is missing.
const json* argument(const json& arguments, const char* key, json::value_t kind) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return nullptr;
  const bool integral = kind == json::value_t::number_integer;
  if (integral ? !found->is_number_integer() : found->type() != kind) return nullptr;
  return &*found;
}

vexlor::Error missing(const char* what) { return vexlor::error(std::string("missing or malformed argument ") + what); }

vexlor::Error not_stopped() { return vexlor::error("the game is running: pause it first"); }

// ---- The stop and its variables ----

void copy_stop(const VexlorDebugStop* stop, void* context) {
  DapClient::Stop copy{stop->sequence, stop->function_id, stop->line, {}};
  for (size_t i = stop->frame_count; i-- > 0;) {
    const VexlorDebugFrame& frame = stop->frames[i];
    copy.frames.push_back({frame.function_id, frame.line, {frame.values, frame.values + frame.value_count}});
  }
  if (copy.frames.empty()) copy.frames.push_back({stop->function_id, stop->line, {}});
  *static_cast<std::optional<DapClient::Stop>*>(context) = std::move(copy);
}

int reference_to(DapClient& client, DapClient::Container container) {
  for (size_t i = 0; i < client.containers.size(); ++i) {
    const DapClient::Container& known = client.containers[i];
    if (known.locals == container.locals && known.frame == container.frame && known.path == container.path)
      return static_cast<int>(i + 1);
  }
  client.containers.push_back(std::move(container));
  return static_cast<int>(client.containers.size());
}

std::string float_text(double value) {
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string local_text(const VexlorDebugValue& value, uint32_t type_tag) {
  if (type_tag == VEXLOR_DEBUG_TYPE_BOOL) return (value.is_f64 ? value.f64 != 0.0 : value.i64 != 0) ? "true" : "false";
  return value.is_f64 ? float_text(value.f64) : std::to_string(value.i64);
}

struct NamedLocal {
  std::string name;
  uint32_t type_tag;
};

NamedLocal local_name(const DebugMap* map, uint32_t function_id, const VexlorDebugValue& value) {
  const DebugFunction* function = map != nullptr ? function_by_id(*map, function_id) : nullptr;
  if (function != nullptr)
    for (const DebugLocal& local : function->locals)
      if (local.slot == value.slot) return {local.name, local.type_tag};
  return {"slot " + std::to_string(value.slot), value.type_tag};
}

json variable(const std::string& name, const std::string& value, const std::string& type, int reference = 0) {
  return json{{"name", name}, {"value", value}, {"type", type}, {"variablesReference", reference}};
}

json locals_of(DapClient& client, size_t frame_index) {
  json variables = json::array();
  const DapClient::Frame& frame = client.stopped->frames[frame_index];
  for (const VexlorDebugValue& value : frame.values) {
    const NamedLocal local = local_name(client.session.map.get(), frame.function_id, value);
    variables.push_back(variable(local.name, local_text(value, local.type_tag), type_word(local.type_tag)));
  }
  return variables;
}

// A state field as a variable: a scalar's value, or an array to open.
json state_variable(DapClient& client, const std::string& name, const std::string& path, const LayoutField* field,
                    bool has_children) {
  DebugSession& session = client.session;
  const int reference = has_children ? reference_to(client, {false, 0, path}) : 0;
  if (field == nullptr) return variable(name, "", "module", reference);
  if (field->array) {
    json answer = variable(name, array_summary(*field), array_summary(*field), reference);
    answer["indexedVariables"] = field->count;
    return answer;
  }
  const auto value = read_state_value(*session.api, *session.state, *field, 0);
  return variable(name, value.value_or("(not in the registry)"), field_type_name(*field), reference);
}

json state_variables(DapClient& client, const std::string& path, const json& arguments) {
  DebugSession& session = client.session;
  json variables = json::array();
  const auto filter = arguments.value("filter", std::string());
  if (filter != "indexed")
    for (const StateChild& child : state_children(*session.state, path))
      variables.push_back(state_variable(client, child.name, child.path, child.field, child.has_children));
  const LayoutField* field = state_field(*session.state, path);
  if (filter == "named" || field == nullptr || !field->array) return variables;
  const int64_t start = std::clamp<int64_t>(arguments.value("start", int64_t{0}), 0, field->count);
  const int64_t wanted = std::clamp<int64_t>(arguments.value("count", int64_t{0}), 0, field->count);
  const int64_t end = wanted > 0 ? std::min<int64_t>(field->count, start + wanted) : field->count;
  for (int64_t i = start; i < end; ++i) {
    const auto value = read_state_value(*session.api, *session.state, *field, static_cast<int32_t>(i));
    char name[24];
    std::snprintf(name, sizeof name, "[%lld]", static_cast<long long>(i));
    variables.push_back(variable(name, value.value_or("?"), field_type_name(*field)));
  }
  return variables;
}

// "module.field[3]" -> ("module.field", 3); no index: -1.
std::pair<std::string, int64_t> split_index(const std::string& expression) {
  const size_t open = expression.find('[');
  if (open == std::string::npos || expression.back() != ']') return {expression, -1};
  int64_t index = -1;
  const std::string digits = expression.substr(open + 1, expression.size() - open - 2);
  const auto [at, code] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (code != std::errc() || at != digits.data() + digits.size()) index = -2;
  return {expression.substr(0, open), index};
}

// ---- Requests ----

Reply initialize(DapClient& client, const json& arguments) {
  client.line_offset = arguments.value("linesStartAt1", true) ? 0 : 1;
  client.first_column = arguments.value("columnsStartAt1", true) ? 1 : 0;
  client.events.push_back(event("initialized"));
  return json{{"supportsConfigurationDoneRequest", true},
              {"supportsFunctionBreakpoints", true},
              {"supportsEvaluateForHovers", true},
              {"supportsTerminateRequest", true},
              {"supportTerminateDebuggee", true},
              {"exceptionBreakpointFilters", json::array()}};
}

Reply launch(DapClient&, const json&) { return json::object(); }

Reply set_breakpoints(DapClient& client, const json& arguments) {
  DebugSession& session = client.session;
  const json* source = argument(arguments, "source", json::value_t::object);
  const json* path = source != nullptr ? argument(*source, "path", json::value_t::string) : nullptr;
  if (path == nullptr) return missing("source.path");
  std::vector<int64_t> lines;
  if (const json* wanted = argument(arguments, "breakpoints", json::value_t::array)) {
    for (const json& entry : *wanted) {
      const json* line = entry.is_object() ? argument(entry, "line", json::value_t::number_integer) : nullptr;
      if (line == nullptr) return missing("breakpoints[].line");
      lines.push_back(line->get<int64_t>());
    }
  } else if (const json* old_lines = argument(arguments, "lines", json::value_t::array)) {
    for (const json& line : *old_lines) {
      if (!line.is_number_integer()) return missing("lines[]");
      lines.push_back(line.get<int64_t>());
    }
  }
  std::vector<ClientBreakpoint>& breakpoints = session.source_breakpoints[path->get<std::string>()];
  breakpoints.clear();
  json answer = json::array();
  for (const int64_t line : lines) {
    ClientBreakpoint breakpoint;
    breakpoint.id = session.next_breakpoint_id++;
    breakpoint.source = path->get<std::string>();
    breakpoint.line = static_cast<uint32_t>(std::clamp<int64_t>(line, 0, UINT32_MAX - 1) + client.line_offset);
    place(session, breakpoint);
    answer.push_back(breakpoint_json(client, breakpoint));
    breakpoints.push_back(std::move(breakpoint));
  }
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
    ClientBreakpoint breakpoint;
    breakpoint.function = name->get<std::string>();
    breakpoints.push_back(std::move(breakpoint));
  }
  json answer = json::array();
  for (ClientBreakpoint& breakpoint : breakpoints) {
    breakpoint.id = session.next_breakpoint_id++;
    place(session, breakpoint);
    answer.push_back(breakpoint_json(client, breakpoint));
  }
  session.function_breakpoints = std::move(breakpoints);
  apply_breakpoints(session);
  return json{{"breakpoints", answer}};
}

Reply set_exception_breakpoints(DapClient&, const json&) { return json{{"breakpoints", json::array()}}; }

Reply configuration_done(DapClient& client, const json&) {
  DebugSession& session = client.session;
  session.debugging = true;
  session.configured = true;
  session.changed.notify_all();
  return json::object();
}

Reply threads(DapClient&, const json&) {
  return json{{"threads", json::array({json{{"id", game_thread_id}, {"name", game_thread_name}}})}};
}

Reply stack_trace(DapClient& client, const json& arguments) {
  if (argument(arguments, "threadId", json::value_t::number_integer) == nullptr) return missing("threadId");
  if (!client.stopped) return not_stopped();
  const auto& frames = client.stopped->frames;
  const size_t start = std::min<size_t>(arguments.value("startFrame", size_t{0}), frames.size());
  const size_t levels = arguments.value("levels", size_t{0});
  const size_t end = levels > 0 ? start + std::min(levels, frames.size() - start) : frames.size();
  const DebugMap* map = client.session.map.get();
  json stack = json::array();
  for (size_t i = start; i < end; ++i) {
    const DebugFunction* function = map != nullptr ? function_by_id(*map, frames[i].function_id) : nullptr;
    json frame{{"id", i},
               {"name", function_name(map, frames[i].function_id)},
               {"line", client_line(client, frames[i].line)},
               {"column", client.first_column}};
    if (function != nullptr) frame["source"] = source_of(function->file);
    stack.push_back(std::move(frame));
  }
  return json{{"stackFrames", stack}, {"totalFrames", frames.size()}};
}

// The frame an argument names (frameId), or the innermost.
vexlor::Result<size_t> frame_of(const DapClient& client, const json& arguments, bool required) {
  const json* id = argument(arguments, "frameId", json::value_t::number_integer);
  if (id == nullptr) {
    if (required) return missing("frameId");
    return size_t{0};
  }
  const int64_t index = id->get<int64_t>();
  if (index < 0 || static_cast<size_t>(index) >= client.stopped->frames.size())
    return vexlor::error("no frame " + std::to_string(index));
  return static_cast<size_t>(index);
}

Reply scopes(DapClient& client, const json& arguments) {
  if (!client.stopped) return not_stopped();
  const auto frame = frame_of(client, arguments, true);
  if (!frame) return vexlor::error(frame.error());
  json answer = json::array();
  answer.push_back(json{{"name", "Locals"},
                        {"presentationHint", "locals"},
                        {"variablesReference", reference_to(client, {true, *frame, ""})},
                        {"expensive", false}});
  if (client.session.state)
    answer.push_back(json{{"name", "Game state"},
                          {"variablesReference", reference_to(client, {false, 0, ""})},
                          {"expensive", false}});
  return json{{"scopes", answer}};
}

Reply variables(DapClient& client, const json& arguments) {
  const json* reference = argument(arguments, "variablesReference", json::value_t::number_integer);
  if (reference == nullptr) return missing("variablesReference");
  if (!client.stopped) return not_stopped();
  const int64_t index = reference->get<int64_t>() - 1;
  if (index < 0 || static_cast<size_t>(index) >= client.containers.size())
    return vexlor::error("no variables under reference " + std::to_string(index + 1));
  const DapClient::Container container = client.containers[static_cast<size_t>(index)];
  if (container.locals) return json{{"variables", locals_of(client, container.frame)}};
  if (!client.session.state || client.session.api == nullptr) return vexlor::error("the game state cannot be read");
  return json{{"variables", state_variables(client, container.path, arguments)}};
}

Reply evaluate(DapClient& client, const json& arguments) {
  const json* expression_argument = argument(arguments, "expression", json::value_t::string);
  if (expression_argument == nullptr) return missing("expression");
  if (!client.stopped) return not_stopped();
  const auto frame = frame_of(client, arguments, false);
  if (!frame) return vexlor::error(frame.error());
  const std::string expression = expression_argument->get<std::string>();
  const DapClient::Frame& stop_frame = client.stopped->frames[*frame];
  for (const VexlorDebugValue& value : stop_frame.values) {
    const NamedLocal local = local_name(client.session.map.get(), stop_frame.function_id, value);
    if (local.name == expression)
      return json{{"result", local_text(value, local.type_tag)}, {"type", type_word(local.type_tag)},
                  {"variablesReference", 0}};
  }
  DebugSession& session = client.session;
  if (session.state && session.api != nullptr) {
    const auto [path, index] = split_index(dotted_state_path(expression));
    const LayoutField* field = state_field(*session.state, path);
    if (field != nullptr && index >= -1) {
      if (field->array && index == -1) {
        const json shown = state_variable(client, path, path, field, true);
        return json{{"result", shown["value"]}, {"variablesReference", shown["variablesReference"]},
                    {"indexedVariables", field->count}};
      }
      const auto value = read_state_value(*session.api, *session.state, *field, static_cast<int32_t>(std::max<int64_t>(index, 0)));
      if (!value) return vexlor::error("no value at " + expression);
      return json{{"result", *value}, {"variablesReference", 0}};
    }
    if (field == nullptr && index == -1 && !state_children(*session.state, path).empty())
      return json{{"result", path}, {"variablesReference", reference_to(client, {false, 0, path})}};
  }
  return vexlor::error("no local or game state field named " + expression);
}

Reply resume(DapClient& client, uint8_t mode) {
  if (!client.stopped) return not_stopped();
  if (client.session.api == nullptr) return vexlor::error("the game has ended");
  if (const char* failure = client.session.api->resume_debugger(mode)) return vexlor::error(failure);
  client.stopped.reset();
  client.containers.clear();
  client.events.push_back(event("continued", {{"threadId", game_thread_id}, {"allThreadsContinued", true}}));
  return json{{"allThreadsContinued", true}};
}

Reply continue_run(DapClient& client, const json&) { return resume(client, run_mode_run); }
Reply step_over(DapClient& client, const json&) { return resume(client, run_mode_step_over); }
Reply step_in(DapClient& client, const json&) { return resume(client, run_mode_step); }
Reply step_out(DapClient& client, const json&) { return resume(client, run_mode_step_out); }

Reply pause(DapClient& client, const json&) {
  DebugSession& session = client.session;
  if (client.stopped) return json::object();
  if (session.api == nullptr) return vexlor::error("the game has ended");
  if (session.debugging && !session.enabled) {
    // The debugger is turned on at the next frame: it pauses then.
    session.pause_on_enable = true;
  } else if (const char* failure = session.api->pause_debugger()) {
    return vexlor::error(failure);
  }
  client.pause_requested = true;
  return json::object();
}

Reply disconnect(DapClient& client, const json& arguments) {
  leave_game(client.session, arguments.value("terminateDebuggee", false) || arguments.value("terminate", false));
  client.done = true;
  return json::object();
}

Reply terminate(DapClient& client, const json&) {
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
  X("continue", continue_run)                              \
  X("next", step_over)                                     \
  X("stepIn", step_in)                                     \
  X("stepOut", step_out)                                   \
  X("pause", pause)                                        \
  X("disconnect", disconnect)                              \
  X("terminate", terminate)

struct RequestRule {
  std::string_view command;
  Handler handle;
};

#define QUILLFEN_DAP_REQUEST_RULE(command, handler) RequestRule{command, handler},
constexpr RequestRule request_rules[] = {QUILLFEN_DAP_REQUESTS(QUILLFEN_DAP_REQUEST_RULE)};
#undef QUILLFEN_DAP_REQUEST_RULE

Handler handler_of(std::string_view command) {
  for (const RequestRule& rule : request_rules)
    if (rule.command == command) return rule.handle;
  return nullptr;
}

// Why the game stopped, as the client is told.
json stopped_event(DapClient& client) {
  const DapClient::Stop& stop = *client.stopped;
  json body{{"threadId", game_thread_id}, {"allThreadsStopped", true}};
  json hits = json::array();
  for_each_breakpoint(client.session, [&](const ClientBreakpoint& breakpoint) {
    if (breakpoint.function_id == stop.function_id && breakpoint.stop_line == stop.line) hits.push_back(breakpoint.id);
  });
  if (client.pause_requested) {
    body["reason"] = "pause";
  } else if (!hits.empty()) {
    body["reason"] = "breakpoint";
    body["hitBreakpointIds"] = hits;
  } else {
    body["reason"] = "step";
  }
  client.pause_requested = false;
  body["description"] = function_name(client.session.map.get(), stop.function_id) + ", line " +
                        std::to_string(client_line(client, stop.line));
  return event("stopped", std::move(body));
}

// Collects, under the session's lock, the events of what happened.
void collect_game_events(DapClient& client) {
  DebugSession& session = client.session;
  if (client.instance != session.instance) {
    client.instance = session.instance;
    client.seen_sequence = 0;
    client.stopped.reset();
    client.containers.clear();
  }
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
  if (session.api != nullptr && session.enabled) {
    const VexlorText printed = session.api->drain_output();
    if (printed.len > 0)
      client.events.push_back(event("output", {{"category", "stdout"}, {"output", std::string(printed.data, printed.len)}}));
    std::optional<DapClient::Stop> stop;
    session.api->wait_for_debug_stop(client.seen_sequence, 0, copy_stop, &stop);
    if (stop) {
      client.seen_sequence = stop->sequence;
      client.stopped = std::move(stop);
      client.containers.clear();
      client.events.push_back(stopped_event(client));
    }
  }
  if (session.exit_status && !client.exit_told) {
    client.exit_told = true;
    client.stopped.reset();
    client.events.push_back(event("exited", {{"exitCode", *session.exit_status}}));
    client.events.push_back(event("terminated"));
  }
}

void send_events(DapClient& client) {
  std::vector<json> events = std::move(client.events);
  client.events.clear();
  for (json& message : events)
    if (!send_message(client, std::move(message))) return;
}

void answer_request(DapClient& client, const json& message) {
  const json* command = argument(message, "command", json::value_t::string);
  const json* seq = argument(message, "seq", json::value_t::number_integer);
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
  Reply reply = json::object();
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
    client.events.clear();
    if (!send_message(client, error_response(request_seq, name, name + ": " + reply.error()))) return;
  }
  send_events(client);
}

}  // namespace

void handle_dap_message(DapClient& client, const json& message) {
  try {
    answer_request(client, message);
  } catch (const json::exception& failure) {
    send_message(client, error_response(0, "", std::string("malformed request: ") + failure.what()));
  }
}

void answer_malformed(DapClient& client, const std::string& problem) {
  send_message(client, error_response(0, "", problem));
}

void watch_game(DapClient& client) {
  {
    std::lock_guard<std::mutex> hold(client.session.mutex);
    collect_game_events(client);
  }
  send_events(client);
}

void client_gone(DebugSession& session) {
  std::lock_guard<std::mutex> hold(session.mutex);
  leave_game(session, false);
}

}  // namespace quillfen_host
