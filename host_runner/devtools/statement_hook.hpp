// What the game thread decides at a statement, for the debug adapter: the
// client's breakpoint options (a condition, a hit count, a log message)
// applied at each breakpoint the statement debugger meets, and, while the
// adapter goes back in time, every statement recorded or the one to stop at.
//
// The hook runs on the game thread with the statement debugger's lock held:
// it has a mutex of its own, which is never held while the debugger is
// called, and it never takes the session's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_map.hpp"
#include "expression.hpp"
#include "state_view.hpp"
#include "vexlor_host_api.h"

namespace quillfen_host {

// A breakpoint's hit condition as editors write it: "3" or "== 3" (the
// third hit), ">= 3", "> 3", "% 3" (every third).
struct HitCondition {
  enum class Kind { equal, at_least, above, every } kind;
  uint64_t count;
};

vexlor::Result<HitCondition> parse_hit_condition(std::string_view text);
bool hit_condition_holds(const HitCondition& condition, uint64_t hits);

// The names of a routine's statement: its locals (named by the map), then
// the game's state by dotted path.
class DebugNames : public ExprNames {
 public:
  DebugNames(std::span<const VexlorDebugValue> values, const DebugFunction* function, const VexlorHostApi* api,
             StateView* state)
      : values_(values), function_(function), api_(api), state_(state) {}
  vexlor::Result<ExprValue> value_of(const std::string& name, std::optional<int64_t> index) const override;

 private:
  std::span<const VexlorDebugValue> values_;
  const DebugFunction* function_;
  const VexlorHostApi* api_;
  StateView* state_;
};

// A local's value as a number (a boolean as 0 or 1).
ExprValue local_number(const VexlorDebugValue& value, uint32_t type_tag);

// One client breakpoint's options at a statement.
struct BreakpointRule {
  int id = 0;
  std::optional<Expression> condition;
  std::optional<HitCondition> hit_condition;
  std::optional<LogTemplate> log_message;
  uint64_t hits = 0;  // times its condition held
};

enum class HookMode {
  breakpoints,  // the client's breakpoints with their options
  silenced,     // no breakpoint stops (the rest of a frame before going back)
  record,       // every statement recorded, and the breakpoints whose condition holds; no stop
  stop_at,      // stop at the statement numbered stop_at, then back to breakpoints
};

struct RecordedStatement {
  uint64_t number;
  uint32_t depth;
};

struct StatementHook {
  std::mutex mutex;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<BreakpointRule>> rules;  // by (function id, line)
  std::shared_ptr<const DebugMap> map;
  const VexlorHostApi* api = nullptr;
  std::optional<StateView> state;  // the hook's own: it resolves keys as it reads
  HookMode mode = HookMode::breakpoints;
  uint64_t stop_at = 0;
  std::vector<RecordedStatement> statements;  // record mode
  std::vector<uint64_t> breakpoint_hits;      // record mode: numbers of the statements
  std::vector<std::string> output;            // log messages and condition failures, for the client
};

// Back to the client's breakpoints when a stop going back was not met;
// true when it was not.
bool end_stop_at(StatementHook& hook);
// Sets the mode; the hook is installed again by the caller.
void set_hook_mode(StatementHook& hook, HookMode mode, uint64_t stop_at = 0);

// The log messages and condition failures said since the last look.
std::vector<std::string> take_hook_output(StatementHook& hook);

// The hook the statement debugger calls (context: a StatementHook).
int32_t decide_statement(const VexlorDebugStatement* statement, void* context);

// Installs the hook in the instance's debugger, asked at every statement
// when its mode needs it. The caller holds nothing of the hook's.
void install_statement_hook(StatementHook& hook, const VexlorHostApi& api);

}  // namespace quillfen_host
