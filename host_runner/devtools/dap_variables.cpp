/*
 * Answers the Debug Adapter Protocol's requests about a stopped game: the stack, its scopes,
 * variables, evaluation, assignment and completion. A variables reference is an index into
 * `client.containers` plus one: `reference_to` hands references out and reuses them for identical
 * containers, while `container_of` turns them back into containers. Locals come from the stopped
 * frame's copied values, named through the debug map when it knows them. Game state is read and
 * written through `session.api` and `session.state`. Every assignment goes through `assign`, which
 * refuses any name that is a local and sets `session.state_written` after a successful write.
 */
#include "dap_variables.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "statement_hook.hpp"
#include "vexlor_debug_map.h"

namespace quillfen_host::dap {

namespace {

// Pairs a debug map type tag with the word a client shows as a variable's type.
struct TypeWord {
  uint32_t tag;
  const char* word;
};

#define QUILLFEN_DEBUG_TYPE_WORD(name, tag, word) TypeWord{tag, word},
// Each entry of the `VEXLOR_DEBUG_TYPE_ENTRIES` list expands to one `TypeWord` initializer, so the
// table follows that list.
constexpr TypeWord type_words[] = {VEXLOR_DEBUG_TYPE_ENTRIES(QUILLFEN_DEBUG_TYPE_WORD)};
#undef QUILLFEN_DEBUG_TYPE_WORD

// A linear scan of the table; a tag it does not hold is shown as "int".
const char* type_word(uint32_t tag) {
  for (const TypeWord& entry : type_words)
    if (entry.tag == tag) return entry.word;
  return "int";
}

// Equal containers (same kind, frame and path) get the same reference, so asking twice for one
// array hands the client one number. References start at 1 because 0 means "nothing to open" in
// the protocol: the first container pushed is 1, the second is 2.
int reference_to(DapClient& client, DapClient::Container container) {
  for (size_t i = 0; i < client.containers.size(); ++i) {
    const DapClient::Container& known = client.containers[i];
    if (known.locals == container.locals && known.frame == container.frame && known.path == container.path)
      return static_cast<int>(i + 1);
  }
  client.containers.push_back(std::move(container));
  return static_cast<int>(client.containers.size());
}

// Bool tags are shown as true/false by truthiness; every other tag goes through the expression
// printer.
std::string local_text(const VexlorDebugValue& value, uint32_t type_tag) {
  if (type_tag == VEXLOR_DEBUG_TYPE_BOOL) return local_number(value, type_tag).truthy() ? "true" : "false";
  return expr_value_text(local_number(value, type_tag));
}

struct NamedLocal {
  std::string name;
  uint32_t type_tag;
};

// The name comes from the function's local whose slot matches. With no map, an unknown function or
// an unlisted slot, it falls back to "slot N" (for example "slot 3") with the value's own type
// tag.
NamedLocal local_name(const DebugMap* map, uint32_t function_id, const VexlorDebugValue& value) {
  const DebugFunction* function = map != nullptr ? function_by_id(*map, function_id) : nullptr;
  if (function != nullptr)
    for (const DebugLocal& local : function->locals)
      if (local.slot == value.slot) return {local.name, local.type_tag};
  return {"slot " + std::to_string(value.slot), value.type_tag};
}

// The default reference 0 marks a leaf the client cannot expand.
json variable(const std::string& name, const std::string& value, const std::string& type, int reference = 0) {
  return json{{"name", name}, {"value", value}, {"type", type}, {"variablesReference", reference}};
}

// Needs `client.stopped` and an index already checked against its frames, either by `frame_of` or
// through a container made by `scopes`.
json locals_of(DapClient& client, size_t frame_index) {
  json variables = json::array();
  const DapClient::Frame& frame = client.stopped->frames[frame_index];
  for (const VexlorDebugValue& value : frame.values) {
    const NamedLocal local = local_name(client.session.map.get(), frame.function_id, value);
    variables.push_back(variable(local.name, local_text(value, local.type_tag), type_word(local.type_tag)));
  }
  return variables;
}

// Reading needs both the state layout and the API that reads the game's memory; without either,
// state requests are refused.
bool state_readable(const DebugSession& session) { return session.state && session.api != nullptr; }

// A state field as a variable: a scalar's value, or an array to open.
json state_variable(DapClient& client, const std::string& name, const std::string& path, const LayoutField* field,
                    bool has_children) {
  // A reference is made only when the entry has children. A null field is a group of fields and
  // gets no value. An array shows its summary as both value and type, and `indexedVariables` lets
  // the client page through its elements. A scalar is read at element 0.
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

// 24 bytes hold '[' plus the 20 characters of the longest int64 plus ']' and the terminator.
std::string element_name(int64_t index) {
  char name[24];
  std::snprintf(name, sizeof name, "[%lld]", static_cast<long long>(index));
  return name;
}

// The protocol's filter picks which children to list: "indexed" skips named children, and "named"
// skips array elements. `start` and `count` are clamped to the array, and a count of 0 means to
// the end. For a 10-element array, start 4 and count 3 give [4] to [6], while start 8 and count 5
// give [8] and [9]. An element that cannot be read shows "?".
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
    variables.push_back(variable(element_name(i), value.value_or("?"), field_type_name(*field)));
  }
  return variables;
}

// The frame an argument names (frameId), or the innermost.
vexlor::Result<size_t> frame_of(const DapClient& client, const json& arguments, bool required) {
  // Frame ids are the indices `stack_trace` gave out. When the id is absent and not required, the
  // innermost frame (0) is used. A negative id or one past the last frame is an error.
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

// The names an expression may use in a frame: its locals, then the state.
DebugNames names_in(DapClient& client, size_t frame_index) {
  DebugSession& session = client.session;
  const DapClient::Frame& frame = client.stopped->frames[frame_index];
  const DebugFunction* function = session.map ? function_by_id(*session.map, frame.function_id) : nullptr;
  return DebugNames(frame.values, function, session.api, session.state ? &*session.state : nullptr);
}

// Returns the first value whose resolved name equals `name`, pointing into the stop's frame
// values. `local` receives the resolved name and type of the value being examined.
const VexlorDebugValue* local_named(const DapClient& client, size_t frame_index, const std::string& name,
                                    NamedLocal& local) {
  const DapClient::Frame& frame = client.stopped->frames[frame_index];
  for (const VexlorDebugValue& value : frame.values) {
    local = local_name(client.session.map.get(), frame.function_id, value);
    if (local.name == name) return &value;
  }
  return nullptr;
}

// A part of the state that opens rather than shows a value: an array
// without an index, or a group of fields.
std::optional<json> state_container(DapClient& client, const std::string& expression) {
  DebugSession& session = client.session;
  if (!state_readable(session)) return std::nullopt;
  const std::string path = dotted_state_path(expression);
  const LayoutField* field = state_field(*session.state, path);
  if (field != nullptr && field->array) {
    const json shown = state_variable(client, path, path, field, true);
    return json{{"result", shown["value"]}, {"type", shown["type"]},
                {"variablesReference", shown["variablesReference"]}, {"indexedVariables", field->count}};
  }
  if (field == nullptr && !state_children(*session.state, path).empty())
    return json{{"result", path}, {"variablesReference", reference_to(client, {false, 0, path})}};
  return std::nullopt;
}

// A state field's value shown as the state scope shows it.
std::optional<json> state_scalar(DapClient& client, const std::string& expression) {
  DebugSession& session = client.session;
  if (!state_readable(session)) return std::nullopt;
  const LayoutField* field = state_field(*session.state, dotted_state_path(expression));
  if (field == nullptr || field->array) return std::nullopt;
  const auto value = read_state_value(*session.api, *session.state, *field, 0);
  if (!value) return std::nullopt;
  return json{{"result", *value}, {"type", field_type_name(*field)}, {"variablesReference", 0}};
}

// A value the client typed for a variable: true, false or an expression.
vexlor::Result<ExprValue> typed_value(DapClient& client, size_t frame_index, const std::string& text) {
  // Literal true and false become 1 and 0. Any other text is parsed and evaluated with the frame's
  // names, so a new value may use locals and state.
  if (text == "true") return ExprValue::of_integer(1);
  if (text == "false") return ExprValue::of_integer(0);
  const auto parsed = parse_expression(text);
  if (!parsed) return vexlor::error(parsed.error());
  return evaluate_expression(*parsed, names_in(client, frame_index));
}

// Locals are only copies reported at the stop, so every request to change one gets this error.
vexlor::Error local_refused(const std::string& name) {
  return vexlor::error(name + " is a local: the instrumented code reports a copy of its value and has no way to "
                              "write one back; change the game state instead");
}

// A field of the state and an element of it, by path ("module.grid[12]").
struct StateTarget {
  const LayoutField* field;
  int32_t index;
};

// The text between the first '[' and the closing ']' is itself an expression evaluated in the
// frame: with a local i of 2, "module.grid[i+1]" gives index 3. A fractional index is refused. An
// array named without brackets is detected because the path kept its full length, meaning nothing
// was cut at '['. The index is then checked against the field's count.
vexlor::Result<StateTarget> state_target(DapClient& client, size_t frame_index, const std::string& expression) {
  DebugSession& session = client.session;
  if (!state_readable(session)) return vexlor::error("the game state cannot be changed now");
  std::string path = dotted_state_path(expression);
  int64_t index = 0;
  if (const size_t open = path.find('['); open != std::string::npos) {
    if (path.back() != ']') return vexlor::error(expression + " is not a field or an element of one");
    const auto position = typed_value(client, frame_index, path.substr(open + 1, path.size() - open - 2));
    if (!position) return vexlor::error("the index of " + expression + ": " + position.error());
    if (position->floating) return vexlor::error("the index of " + expression + " is not a whole number");
    index = position->integer;
    path.resize(open);
  }
  const LayoutField* field = state_field(*session.state, path);
  if (field == nullptr) return vexlor::error("no game state field named " + path);
  if (field->array && path.size() == dotted_state_path(expression).size())
    return vexlor::error(path + " is an array: give an index");
  if (index < 0 || index >= field->count)
    return vexlor::error(path + " has " + std::to_string(field->count) + " elements, not one at " +
                         std::to_string(index));
  return StateTarget{field, static_cast<int32_t>(index)};
}

// The local check comes first, so a local shadowing a state field of the same name is refused
// rather than writing the field. The shown value is read back after the write instead of echoing
// the typed text.
Reply assign(DapClient& client, size_t frame_index, const std::string& target_text, const std::string& value_text) {
  NamedLocal local;
  if (local_named(client, frame_index, target_text, local) != nullptr) return local_refused(target_text);
  const auto target = state_target(client, frame_index, target_text);
  if (!target) return vexlor::error(target.error());
  const auto value = typed_value(client, frame_index, value_text);
  if (!value) return vexlor::error(value.error());
  DebugSession& session = client.session;
  if (auto written = write_state_value(*session.api, *session.state, *target->field, target->index, *value); !written)
    return vexlor::error(written.error());
  session.state_written = true;
  const auto shown = read_state_value(*session.api, *session.state, *target->field, target->index);
  return json{{"value", shown.value_or("?")}, {"type", field_type_name(*target->field)}, {"variablesReference", 0}};
}

// '.' and ':' count as name characters so that a whole dotted path is taken as one word when
// completing.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':';
}

}  // namespace

// `threadId` must be present. `startFrame` is clamped to the stack, and a `levels` of 0 means
// every frame: with 5 frames, start 2 and levels 10 give end 2 + min(10, 3) = 5. Each frame's id
// is its index, which `frame_of` takes back. Lines are converted to the client's counting, and a
// source is attached only when the map knows the function.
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

// Needs an explicit frameId. The Locals scope is always listed. The Game state scope is listed
// only when a layout is loaded; its root container ignores the frame, so every frame shares one
// reference for it.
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

// The container a variables reference names.
vexlor::Result<DapClient::Container> container_of(const DapClient& client, const json& arguments) {
  const json* reference = argument(arguments, "variablesReference", json::value_t::number_integer);
  if (reference == nullptr) return missing("variablesReference");
  if (!client.stopped) return not_stopped();
  const int64_t index = reference->get<int64_t>() - 1;
  if (index < 0 || static_cast<size_t>(index) >= client.containers.size())
    return vexlor::error("no variables under reference " + std::to_string(index + 1));
  return client.containers[static_cast<size_t>(index)];
}

// Locals are listed whole; state containers honour the paging arguments.
Reply variables(DapClient& client, const json& arguments) {
  const auto container = container_of(client, arguments);
  if (!container) return vexlor::error(container.error());
  if (container->locals) return json{{"variables", locals_of(client, container->frame)}};
  if (!state_readable(client.session)) return vexlor::error("the game state cannot be read");
  return json{{"variables", state_variables(client, container->path, arguments)}};
}

// Cases are tried in order: a local of that exact name, a state array or group to open, a state
// scalar, then a general expression. A local therefore hides a state field of the same name.
Reply evaluate(DapClient& client, const json& arguments) {
  const json* expression_argument = argument(arguments, "expression", json::value_t::string);
  if (expression_argument == nullptr) return missing("expression");
  if (!client.stopped) return not_stopped();
  const auto frame = frame_of(client, arguments, false);
  if (!frame) return vexlor::error(frame.error());
  const std::string expression = expression_argument->get<std::string>();
  NamedLocal local;
  if (const VexlorDebugValue* value = local_named(client, *frame, expression, local))
    return json{{"result", local_text(*value, local.type_tag)}, {"type", type_word(local.type_tag)},
                {"variablesReference", 0}};
  if (auto shown = state_container(client, expression)) return *shown;
  if (auto shown = state_scalar(client, expression)) return *shown;
  const auto result = evaluate_text(expression, names_in(client, *frame));
  if (!result) return vexlor::error(result.error());
  return json{{"result", *result}, {"variablesReference", 0}};
}

// The full path is rebuilt from the container and the child's name. Under "module", the name "hp"
// becomes "module.hp"; under "module.grid", the name "[3]" becomes "module.grid[3]"; at the root,
// the name is the path. The innermost frame is used for the local check and for evaluating the new
// value.
Reply set_variable(DapClient& client, const json& arguments) {
  const json* name = argument(arguments, "name", json::value_t::string);
  const json* value = argument(arguments, "value", json::value_t::string);
  if (name == nullptr) return missing("name");
  if (value == nullptr) return missing("value");
  const auto container = container_of(client, arguments);
  if (!container) return vexlor::error(container.error());
  const std::string wanted = name->get<std::string>();
  if (container->locals) return local_refused(wanted);
  // An element is named "[3]" under its array, a field by its last part.
  const std::string path = wanted.starts_with('[')    ? container->path + wanted
                           : container->path.empty() ? wanted
                                                      : container->path + "." + wanted;
  return assign(client, 0, path, value->get<std::string>());
}

// Like `set_variable`, but with the whole target typed by the client and evaluated in the frame it
// names.
Reply set_expression(DapClient& client, const json& arguments) {
  const json* expression = argument(arguments, "expression", json::value_t::string);
  const json* value = argument(arguments, "value", json::value_t::string);
  if (expression == nullptr) return missing("expression");
  if (value == nullptr) return missing("value");
  if (!client.stopped) return not_stopped();
  const auto frame = frame_of(client, arguments, false);
  if (!frame) return vexlor::error(frame.error());
  return assign(client, *frame, expression->get<std::string>(), value->get<std::string>());
}

// The column is made 0-based by subtracting `first_column` and is clamped to the text. The cursor
// then moves back over name characters to find the word. For "x = module.gr" with column 14 and
// first column 1, the cursor is 13 and the word is "module.gr". The part to complete is "gr", the
// group comes from "module." with trailing dots removed, and the replacement starts at index 11,
// sent as 12.
Reply completions(DapClient& client, const json& arguments) {
  const json* text_argument = argument(arguments, "text", json::value_t::string);
  const json* column_argument = argument(arguments, "column", json::value_t::number_integer);
  if (text_argument == nullptr) return missing("text");
  if (column_argument == nullptr) return missing("column");
  const std::string& text = text_argument->get_ref<const std::string&>();
  const int64_t cursor = std::clamp<int64_t>(column_argument->get<int64_t>() - client.first_column, 0,
                                             static_cast<int64_t>(text.size()));
  size_t start = static_cast<size_t>(cursor);
  while (start > 0 && name_character(text[start - 1])) --start;
  // The last part of the word is completed: after its last '.' or ':'.
  const std::string word = text.substr(start, static_cast<size_t>(cursor) - start);
  const size_t separator = word.find_last_of(".:");
  const size_t part = separator == std::string::npos ? 0 : separator + 1;
  const std::string partial = word.substr(part);
  std::string group = dotted_state_path(word.substr(0, part));
  while (!group.empty() && group.back() == '.') group.pop_back();
  const int64_t replace_at = static_cast<int64_t>(start + part);
  json targets = json::array();
  // Only labels that begin with the partial word are offered; an empty partial offers all of them.
  // Start and length tell the client which characters to replace.
  const auto offer = [&](const std::string& label, const char* type) {
    if (!label.starts_with(partial)) return;
    targets.push_back(json{{"label", label},
                           {"type", type},
                           {"start", replace_at + client.first_column},
                           {"length", static_cast<int64_t>(partial.size())}});
  };
  // Locals are offered only for a word without a group, and only those of the innermost frame of
  // the current stop.
  if (client.stopped && group.empty())
    for (const VexlorDebugValue& value : client.stopped->frames[0].values)
      offer(local_name(client.session.map.get(), client.stopped->frames[0].function_id, value).name, "variable");
  // Children of the group are offered whether or not the game is stopped; a child without a field
  // is labelled a module.
  if (client.session.state)
    for (const StateChild& child : state_children(*client.session.state, group))
      offer(child.name, child.field == nullptr ? "module" : "field");
  return json{{"targets", targets}};
}

}  // namespace quillfen_host::dap
