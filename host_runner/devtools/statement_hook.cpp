/*
 * Decides, at each statement the module reports, whether the game thread stops. decide_statement
 * is the hook callback that install_statement_hook passes to the host API, and it works under
 * hook.mutex in one of these modes: stopping at one statement number, recording statement numbers
 * and depths along with where breakpoints would stop, staying silent, or applying breakpoints.
 * Breakpoint rules, keyed by function id and line, can carry a condition, a hit condition and a
 * log message. Conditions are evaluated through DebugNames, which looks a name up first among the
 * current function's locals and then as a game state field. Log lines and evaluation errors
 * collect in hook.output until take_hook_output takes them.
 */
#include "statement_hook.hpp"

#include <charconv>

#include "vexlor_debug_map.h"

namespace quillfen_host {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a breakpoint's condition holds here; an evaluation that fails
// counts as holding, so that the client sees where, with the reason said.
bool condition_holds(const BreakpointRule& rule, const DebugNames& names, StatementHook& hook) {
  if (!rule.condition) return true;
  const auto value = evaluate_expression(*rule.condition, names);
  if (value) return value->truthy();
  hook.output.push_back("breakpoint " + std::to_string(rule.id) + ": its condition '" + rule.condition->text +
                        "' cannot be evaluated: " + value.error());
  return true;
}

// The client's breakpoints at a statement: true when one of them stops.
bool breakpoints_stop(StatementHook& hook, const VexlorDebugStatement& statement, const DebugNames& names) {
  // A breakpoint flag with no stored rules stops unconditionally.
  const auto found = hook.rules.find({statement.function_id, statement.line});
  if (found == hook.rules.end()) return true;  // set without options
  bool stop = false;
  for (BreakpointRule& rule : found->second) {
    if (!condition_holds(rule, names, hook)) continue;
    // Hits are counted only when the condition holds, and before the hit condition is checked: "%
    // 3" stops on the 3rd, 6th and so on passing hit.
    rule.hits += 1;
    if (rule.hit_condition && !hit_condition_holds(*rule.hit_condition, rule.hits)) continue;
    // A logging rule writes its line and never stops; the loop still visits every rule so that
    // each rule's count advances.
    if (rule.log_message) {
      hook.output.push_back(format_log_message(*rule.log_message, names));
      continue;
    }
    stop = true;
  }
  return stop;
}

// While going back: whether a breakpoint would stop here by its condition
// alone (hit counts and log messages are the forward run's).
bool breakpoint_would_stop(StatementHook& hook, const VexlorDebugStatement& statement, const DebugNames& names) {
  const auto found = hook.rules.find({statement.function_id, statement.line});
  if (found == hook.rules.end()) return true;
  for (const BreakpointRule& rule : found->second) {
    if (rule.log_message) continue;
    if (!rule.condition) return true;
    const auto value = evaluate_expression(*rule.condition, names);
    // A condition that fails to evaluate counts as stopping, as it does in condition_holds.
    if (!value || value->truthy()) return true;
  }
  return false;
}

}  // namespace

vexlor::Result<HitCondition> parse_hit_condition(std::string_view text) {
  std::string_view rest = trimmed(text);
  // The default kind is equal, so a bare "5" means the fifth hit.
  HitCondition condition{HitCondition::Kind::equal, 0};
  const struct {
    std::string_view prefix;
    HitCondition::Kind kind;
  } prefixes[] = {{">=", HitCondition::Kind::at_least},
                  {"==", HitCondition::Kind::equal},
                  {">", HitCondition::Kind::above},
                  {"%", HitCondition::Kind::every}};
  for (const auto& entry : prefixes) {
    if (!rest.starts_with(entry.prefix)) continue;
    condition.kind = entry.kind;
    rest = trimmed(rest.substr(entry.prefix.size()));
    break;
  }
  const auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), condition.count);
  // Empty or trailing text is refused: "> 3x" fails.
  if (rest.empty() || failure != std::errc() || end != rest.data() + rest.size())
    return vexlor::error("the hit condition '" + std::string(text) + "' is not N, == N, >= N, > N or % N");
  // "% 0" is refused so that the every kind never divides by zero.
  if (condition.kind == HitCondition::Kind::every && condition.count == 0)
    return vexlor::error("the hit condition '" + std::string(text) + "' divides by 0");
  return condition;
}

bool hit_condition_holds(const HitCondition& condition, uint64_t hits) {
  switch (condition.kind) {
    case HitCondition::Kind::equal:
      return hits == condition.count;
    case HitCondition::Kind::at_least:
      return hits >= condition.count;
    case HitCondition::Kind::above:
      return hits > condition.count;
    case HitCondition::Kind::every:
      return hits % condition.count == 0;
  }
  return false;
}

ExprValue local_number(const VexlorDebugValue& value, uint32_t type_tag) {
  // A bool reads either field as 1 when nonzero.
  if (type_tag == VEXLOR_DEBUG_TYPE_BOOL) return ExprValue::of_integer(value.is_f64 ? value.f64 != 0.0 : value.i64 != 0);
  return value.is_f64 ? ExprValue::of_real(value.f64) : ExprValue::of_integer(value.i64);
}

vexlor::Result<ExprValue> DebugNames::value_of(const std::string& name, std::optional<int64_t> index) const {
  if (function_ != nullptr)
    for (const DebugLocal& local : function_->locals) {
      if (local.name != name) continue;
      for (const VexlorDebugValue& value : values_)
        if (value.slot == local.slot) {
          if (index) return vexlor::error(name + " is a local, not an array");
          return local_number(value, local.type_tag);
        }
    }
  if (state_ == nullptr || api_ == nullptr) return vexlor::error("no local named " + name);
  const std::string path = dotted_state_path(name);
  const LayoutField* field = state_field(*state_, path);
  if (field == nullptr) {
    // A path with entries under it but no field of its own is a group.
    if (!state_children(*state_, path).empty()) return vexlor::error(path + " is a part of the game state, not a value");
    return vexlor::error("no local or game state field named " + name);
  }
  if (field->array && !index) return vexlor::error(path + " is an array: give an index");
  if (!field->array && index) return vexlor::error(path + " is not an array");
  // A scalar reads element 0.
  const int64_t element = index.value_or(0);
  // The bounds are checked in 64 bits before narrowing to int32_t.
  if (element < 0 || element >= field->count)
    return vexlor::error(path + " has " + std::to_string(field->count) + " elements, not one at " +
                         std::to_string(element));
  const auto value = read_state_number(*api_, *state_, *field, static_cast<int32_t>(element));
  if (!value) return vexlor::error("the registry holds no memory for " + path);
  return *value;
}

bool end_stop_at(StatementHook& hook) {
  std::lock_guard<std::mutex> hold(hook.mutex);
  // True when the stop_at target was never reached; stop_at and silenced both return to
  // breakpoints, while record is left as it is.
  const bool missed = hook.mode == HookMode::stop_at;
  if (missed || hook.mode == HookMode::silenced) hook.mode = HookMode::breakpoints;
  return missed;
}

void set_hook_mode(StatementHook& hook, HookMode mode, uint64_t stop_at) {
  std::lock_guard<std::mutex> hold(hook.mutex);
  hook.mode = mode;
  hook.stop_at = stop_at;
  // A mode change discards the statements and breakpoint hits recorded before it.
  hook.statements.clear();
  hook.breakpoint_hits.clear();
}

std::vector<std::string> take_hook_output(StatementHook& hook) {
  std::lock_guard<std::mutex> hold(hook.mutex);
  // Takes the lines and leaves the list empty, under the lock.
  return std::exchange(hook.output, {});
}

int32_t decide_statement(const VexlorDebugStatement* statement, void* context) {
  StatementHook& hook = *static_cast<StatementHook*>(context);
  std::lock_guard<std::mutex> hold(hook.mutex);
  if (hook.mode == HookMode::stop_at) {
    // In stop_at mode only the target number stops, and the mode then returns to breakpoints so
    // that later breakpoints apply.
    if (statement->number != hook.stop_at) return 0;
    hook.mode = HookMode::breakpoints;
    return 1;
  }
  // In record mode every reported statement is logged before any breakpoint check.
  if (hook.mode == HookMode::record) hook.statements.push_back({statement->number, statement->depth});
  // A zero breakpoint flag means the statement has no breakpoint.
  if (statement->breakpoint == 0 || hook.mode == HookMode::silenced) return 0;
  // Without a debug map the function is null, so names resolve only as state fields.
  const DebugFunction* function = hook.map ? function_by_id(*hook.map, statement->function_id) : nullptr;
  const DebugNames names({statement->values, statement->value_count}, function, hook.api,
                         hook.state ? &*hook.state : nullptr);
  if (hook.mode == HookMode::record) {
    // Recording never stops; it only notes the numbers where a breakpoint would have stopped.
    if (breakpoint_would_stop(hook, *statement, names)) hook.breakpoint_hits.push_back(statement->number);
    return 0;
  }
  return breakpoints_stop(hook, *statement, names) ? 1 : 0;
}

void install_statement_hook(StatementHook& hook, const VexlorHostApi& api) {
  HookMode mode;
  {
    std::lock_guard<std::mutex> hold(hook.mutex);
    mode = hook.mode;
  }
  // Record and stop_at need every statement reported; the other modes pass 0. The mode is read
  // under the lock, which is released before the call, so a later mode change needs another
  // install for this flag to change.
  const bool every_statement = mode == HookMode::record || mode == HookMode::stop_at;
  api.set_debug_statement_hook(decide_statement, &hook, every_statement ? 1 : 0);
}

}  // namespace quillfen_host
