/*
 * Keeps the debugger session in step with the running game instance: which module and map it
 * targets, where the client's breakpoints land in that map, and when the instance's debugger is
 * enabled, disabled or paused. The game thread drives it through wait_for_configuration and
 * session_frame_boundary. Both lock session.mutex, turn the instance on or off as
 * session.debugging asks, and hand the breakpoints to the instance's api and to the statement
 * hook. Whenever a map is read, place runs over every breakpoint and records the ids that moved.
 * The hook's own mutex is taken inside give_rules_to_hook and target_instance, which the callers
 * shown here reach with session.mutex held.
 */
#include "debug_session.hpp"

#include "log.hpp"

namespace quillfen_host {

namespace {

// How often (in frames) a missing or stale map is looked for again.
constexpr int64_t map_retry_frames = 60;

}  // namespace

// Each note is both logged and kept in session.notes. start_debug_adapter clears the notes after
// its first targeting.
void note(DebugSession& session, const std::string& text) {
  say(text);
  session.notes.push_back(text);
}

namespace {

// "generate_maze_step()" -> "generate_maze_step".
std::string_view without_call(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Trailing spaces go first, then one "()". "step() " becomes "step", but "step ()" only becomes
  // "step ".
  if (name.ends_with("()")) name.remove_suffix(2);
  return name;
}

// The routines a client's name can mean: the one of that qualified name, or
// those whose name ends with it after "::" (a plain name, as gdb takes it).
std::vector<const DebugFunction*> routines_named(const DebugMap& map, std::string_view wanted) {
  // An exact qualified name wins outright, even if shorter names would also match.
  const std::string_view name = without_call(wanted);
  if (const DebugFunction* exact = function_by_name(map, name)) return {exact};
  std::vector<const DebugFunction*> found;
  for (const DebugFunction& function : map.functions) {
    const std::string_view full = without_call(function.name);
    // Parameter lists are cut at the first "(". "maze::step(int)" matches "step" because what
    // comes before it ends with "::". "maze::mystep" does not match, because "maze::my" does not
    // end with "::".
    const std::string_view bare = full.substr(0, full.find('('));
    if (bare.size() > name.size() && bare.ends_with(name) && bare.substr(0, bare.size() - name.size()).ends_with("::"))
      found.push_back(&function);
  }
  return found;
}

// Failure is told only through breakpoint.message. An ambiguous name lists every candidate so the
// client can pick a qualified one.
const DebugFunction* routine_for(const DebugMap& map, ClientBreakpoint& breakpoint) {
  const std::vector<const DebugFunction*> found = routines_named(map, breakpoint.function);
  if (found.empty()) {
    breakpoint.message = "no routine named " + breakpoint.function + " in the game module";
    return nullptr;
  }
  if (found.size() > 1) {
    breakpoint.message = "several routines are named " + breakpoint.function + ":";
    for (const DebugFunction* function : found) breakpoint.message += " " + function->name;
    return nullptr;
  }
  return found.front();
}

// Why a breakpoint's options cannot be used, or nothing.
std::optional<std::string> options_problem(const ClientBreakpoint& breakpoint) {
  // Each option is parsed only to check it. The first failing option gives the message.
  if (!breakpoint.condition.empty())
    if (auto parsed = parse_expression(breakpoint.condition); !parsed)
      return "the condition '" + breakpoint.condition + "': " + parsed.error();
  if (!breakpoint.hit_condition.empty())
    if (auto parsed = parse_hit_condition(breakpoint.hit_condition); !parsed) return parsed.error();
  if (!breakpoint.log_message.empty())
    if (auto parsed = parse_log_template(breakpoint.log_message); !parsed)
      return "the log message '" + breakpoint.log_message + "': " + parsed.error();
  return std::nullopt;
}

// The options of a placed breakpoint as the hook applies them.
BreakpointRule rule_of(const ClientBreakpoint& breakpoint) {
  // Dereferences the parses unchecked. This relies on the breakpoint having a function_id, which
  // place sets only when options_problem found nothing.
  BreakpointRule rule;
  rule.id = breakpoint.id;
  if (!breakpoint.condition.empty()) rule.condition = *parse_expression(breakpoint.condition);
  if (!breakpoint.hit_condition.empty()) rule.hit_condition = *parse_hit_condition(breakpoint.hit_condition);
  if (!breakpoint.log_message.empty()) rule.log_message = *parse_log_template(breakpoint.log_message);
  return rule;
}

// The hook's rules for the breakpoints placed now, keeping the hit counts
// of those it had.
void give_rules_to_hook(DebugSession& session) {
  // Counts carry over by breakpoint id. A breakpoint hit 3 times keeps 3 after another one is
  // added. Ids no longer present lose their counts.
  std::lock_guard<std::mutex> hold(session.hook.mutex);
  session.hook.map = session.map;
  std::map<int, uint64_t> hits;
  for (const auto& [where, rules] : session.hook.rules)
    for (const BreakpointRule& rule : rules) hits[rule.id] = rule.hits;
  session.hook.rules.clear();
  for_each_breakpoint(session, [&](const ClientBreakpoint& breakpoint) {
    // Unplaced breakpoints get no rule.
    if (!breakpoint.function_id) return;
    BreakpointRule rule = rule_of(breakpoint);
    if (const auto kept = hits.find(rule.id); kept != hits.end()) rule.hits = kept->second;
    // Several breakpoints on the same function and line share a key, each keeping its own rule and
    // count.
    session.hook.rules[{*breakpoint.function_id, breakpoint.stop_line}].push_back(std::move(rule));
  });
}

}  // namespace

// Places one breakpoint in the current map; true when its place changed.
bool place(const DebugSession& session, ClientBreakpoint& breakpoint) {
  // The old place is remembered so the return value can tell whether the breakpoint moved.
  const std::optional<uint32_t> was_function = breakpoint.function_id;
  const uint32_t was_line = breakpoint.stop_line;
  // Reset first, so every failing branch below leaves the breakpoint unplaced with only its new
  // message.
  breakpoint.function_id.reset();
  breakpoint.stop_line = 0;
  breakpoint.message.clear();
  // Order of checks: options, then whether a map exists, then function or source placement.
  if (const auto problem = options_problem(breakpoint)) {
    breakpoint.message = *problem;
  } else if (!session.map) {
    breakpoint.message = session.map_problem;
  } else if (breakpoint.source.empty()) {
    // An empty source means a function breakpoint, placed on the routine's first statement line.
    const DebugFunction* function = routine_for(*session.map, breakpoint);
    if (function == nullptr)
      ;  // routine_for said why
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

// Gives the running instance's debugger the breakpoints that have a place,
// and the hook their options.
void apply_breakpoints(DebugSession& session) {
  // The hook's rules are rebuilt even without an instance, so they are current when one is
  // targeted.
  give_rules_to_hook(session);
  if (session.api == nullptr) return;
  // Clearing first drops breakpoints that are gone or now unplaced before the placed ones are set
  // again.
  session.api->clear_debug_breakpoints();
  for_each_breakpoint(session, [&](const ClientBreakpoint& breakpoint) {
    if (breakpoint.function_id) session.api->set_debug_breakpoint(*breakpoint.function_id, breakpoint.stop_line, 1);
  });
}

namespace {

// Interval handed to set_debug_held_hook with keep_window_shown.
constexpr int32_t held_window_interval_ms = 50;

// Tries to show "paused" on each call until say returns 1, then stops trying. show_again runs on
// every call.
void keep_window_shown(void* context) {
  HeldWindow& held = *static_cast<HeldWindow*>(context);
  if (!held.paused_shown) held.paused_shown = held.say("paused", 0) == 1;
  held.show_again();
}

// At a frame boundary the game runs again: the word goes.
void release_held_window(HeldWindow& held) {
  // Clears the overlay only if "paused" was shown, so frames with no stop make no overlay call.
  if (!held.paused_shown) return;
  held.say("", 0);
  held.paused_shown = false;
}

}  // namespace

// The held hook is installed by enable_instance only when show_again was set here.
void show_window_while_held(DebugSession& session, const ModuleHost& host) {
  std::lock_guard<std::mutex> hold(session.mutex);
  session.held.say = host.runtime.window_overlay_say;
  session.held.show_again = host.runtime.window_show_again;
}

// The statement hook is installed and the count reset before the debugger is enabled. A pause
// asked for before enabling is applied once, then forgotten.
void enable_instance(DebugSession& session) {
  install_statement_hook(session.hook, *session.api);
  if (session.held.show_again != nullptr)
    session.api->set_debug_held_hook(keep_window_shown, &session.held, held_window_interval_ms);
  session.api->set_debug_statement_count(0);
  session.api->enable_debugger();
  session.api->set_output_capture(1);
  session.enabled = true;
  if (session.pause_on_enable) session.api->pause_debugger();
  session.pause_on_enable = false;
}

// The api is called only when an instance is present and enabled. The flag is cleared in every
// case.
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
  // Three sources in turn. If the module exports an id, the map beside it is read and checked
  // against that id. Otherwise, if an instrumented build is known, its map is read unchecked.
  // Otherwise read_module_debug_map gives the "not instrumented" error.
  const auto id = module_debug_map_id(session.module);
  auto read = id                                   ? read_debug_map(session.module_path, *id)
              : !session.instrumented_path.empty() ? read_debug_map_file(session.instrumented_path)
                                                   : read_module_debug_map(session.module_path, session.module);
  if (read) {
    // The outgoing map is kept, so that a rollback to that build can reuse it.
    if (session.map) session.previous_map = session.map;
    session.map = std::make_shared<const DebugMap>(std::move(*read));
    session.map_problem.clear();
    return;
  }
  // Rollback case: after moving from build A to B, map is B and previous_map is A. If A's file no
  // longer reads but the module answers A's id, the swap makes map A and previous_map B.
  if (id && session.previous_map && session.previous_map->map_id == *id) {
    std::swap(session.map, session.previous_map);
    session.map_problem.clear();
    return;
  }
  // On failure the map is dropped and its problem kept. place then gives that problem as each
  // breakpoint's message.
  if (session.map) session.previous_map = session.map;
  session.map.reset();
  session.map_problem = read.error();
  note(session, read.error());
}

// A new instance starts with its debugger off. The instance counter goes up, and the map and state
// view are read for it. A state view that cannot be made leaves session.state empty and is noted.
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
  // The hook gets the new api and state under its own mutex, since it reads them from the game
  // thread.
  std::lock_guard<std::mutex> hold(session.hook.mutex);
  session.hook.api = session.api;
  session.hook.state = session.state;
}

// Places every breakpoint again (after a new map); the moved ones are told
// to the client.
void place_all_again(DebugSession& session) {
  // Ids of moved breakpoints are queued in moved_breakpoints for the client to be told.
  for_each_breakpoint(session, [&](ClientBreakpoint& breakpoint) {
    if (place(session, breakpoint)) session.moved_breakpoints.push_back(breakpoint.id);
  });
  apply_breakpoints(session);
}

// Ends the debugging: the debugger is disabled (a stopped game thread goes
// on), the client's breakpoints are forgotten and, when asked, the run ends.
void leave_game(DebugSession& session, bool end_run) {
  // Breakpoints are cleared and then applied, so neither the instance nor the hook keeps any.
  // configured is set so wait_for_configuration returns. end_run, once set, stays set.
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
  // Waits until configuration is done or the run is to end. If the client asked to debug, the
  // instance is then enabled on this game thread.
  session.changed.wait(hold, [&] { return session.configured || session.end_run; });
  if (session.debugging && !session.enabled && session.api != nullptr) {
    enable_instance(session);
    apply_breakpoints(session);
  }
}

bool session_frame_boundary(DebugSession& session, int64_t frame) {
  // Runs before session.mutex is taken.
  release_held_window(session.held);
  std::lock_guard<std::mutex> hold(session.mutex);
  if (session.api == nullptr) return session.end_run;
  // With no map, a reread is tried on frames 0, 60, 120 and so on, and only while the module
  // exports a map id.
  if (!session.map && frame % map_retry_frames == 0 && module_debug_map_id(session.module)) {
    if (auto read = read_module_debug_map(session.module_path, session.module)) {
      session.map = std::make_shared<const DebugMap>(std::move(*read));
      session.map_problem.clear();
      note(session, "read the debug map " + session.map->path);
      place_all_again(session);
    }
  }
  // Turns the instance on or off to follow session.debugging. Breakpoints are applied again
  // whenever it comes on.
  if (session.debugging && !session.enabled) {
    enable_instance(session);
    apply_breakpoints(session);
  } else if (!session.debugging && session.enabled) {
    disable_instance(session);
  }
  session.frame = frame;
  // Statements are numbered from the start of each frame; a stop going back
  // that was not met is given up.
  if (session.enabled) {
    // Statement numbering restarts with each frame. A pending stop from going back that was not
    // reached in the frame just ended is dropped and noted. The hook is then installed again.
    session.api->set_debug_statement_count(0);
    if (end_stop_at(session.hook)) note(session, "going back found the statement no more: frame " +
                                                     std::to_string(frame - 1) + " ran another way this time");
    install_statement_hook(session.hook, *session.api);
  }
  return session.end_run;
}

// Breakpoints are placed in the new map before the debugger is enabled on the new instance.
void retarget_debugger(DebugSession& session, const ModuleHost& host) {
  target_instance(session, host);
  place_all_again(session);
  if (session.debugging) enable_instance(session);
}

// Nothing when no instrumented build is known. Otherwise the instrumented build while debugging,
// the plain one when not.
std::optional<std::string> module_wanted(const DebugSession& session) {
  if (session.instrumented_path.empty()) return std::nullopt;
  return session.debugging ? session.instrumented_path : session.plain_path;
}

// Used as the callback of debug_stack_now with a std::optional<DebugStopCopy>* as its context.
// Frames are copied in reverse index order. A stop without frames gets one frame of its function
// and line, with no values.
void copy_stop(const VexlorDebugStop* stop, void* context) {
  DebugStopCopy copy{stop->sequence, stop->function_id, stop->line, stop->statement, {}};
  for (size_t i = stop->frame_count; i-- > 0;) {
    const VexlorDebugFrame& frame = stop->frames[i];
    copy.frames.push_back({frame.function_id, frame.line, {frame.values, frame.values + frame.value_count}});
  }
  if (copy.frames.empty()) copy.frames.push_back({stop->function_id, stop->line, {}});
  *static_cast<std::optional<DebugStopCopy>*>(context) = std::move(copy);
}

void hold_at_crash(DebugSession& session, std::unique_lock<std::mutex>& hold, const std::string& signal,
                   const std::string& description) {
  if (!session.debugging || !session.enabled || session.api == nullptr) return;
  std::optional<DebugStopCopy> stack;
  session.api->debug_stack_now(copy_stop, &stack);
  if (!stack) return;
  session.crashes += 1;
  session.crash = CrashStop{std::move(*stack), signal, description};
  session.changed.notify_all();
  session.changed.wait(hold, [&] { return session.crash->released || !session.debugging || session.end_run; });
  session.crash.reset();
}

// Later frame boundaries see no api and only report end_run.
void drop_debug_target(DebugSession& session) {
  session.api = nullptr;
  session.module = nullptr;
  session.enabled = false;
}

}  // namespace quillfen_host
