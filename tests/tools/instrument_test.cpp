// The source instrumenter on a table of constructs
// (fixtures/instrument_fixture/): the debug map it writes, and its copy of the
// fixture, compiled into this test, run against the runtime's statement
// debugger and profiler. The fixture marks every line that holds a statement
// with "//@" and the locals reported there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debugger.hpp"
#include "fixture.hpp"
#include "fnv.hpp"
#include "profiler.hpp"
#include "vexlor_debug_map.h"

extern "C" const char* vexlor_debug_map_id_v1(void);

namespace {

using json = nlohmann::json;
namespace fx = instrument_fixture;

const std::string prefix = "instrument_fixture::";

json read_map() {
  std::ifstream in(INSTRUMENT_FIXTURE_MAP);
  return json::parse(in);
}

std::vector<std::string> fixture_lines() {
  std::ifstream in(INSTRUMENT_FIXTURE_SOURCE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Line number -> the names the marker lists.
std::map<uint32_t, std::set<std::string>> marked_lines() {
  std::map<uint32_t, std::set<std::string>> marks;
  const std::vector<std::string> lines = fixture_lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t marker = lines[i].find("//@");
    const size_t code = lines[i].find_first_not_of(' ');
    if (marker == std::string::npos || lines[i].compare(code, 2, "//") == 0) continue;
    std::istringstream names(lines[i].substr(marker + 3));
    std::set<std::string>& line_names = marks[static_cast<uint32_t>(i + 1)];
    for (std::string name; names >> name;) line_names.insert(name);
  }
  return marks;
}

uint32_t line_of(const std::string& text) {
  const std::vector<std::string> lines = fixture_lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<uint32_t>(i + 1);
  ADD_FAILURE() << "no line holds " << text;
  return 0;
}

const json& routine_named(const json& map, const std::string& name) {
  for (const json& routine : map["functions"])
    if (routine["name"] == prefix + name) return routine;
  throw std::runtime_error("the map has no " + name);
}

// The calls the fixture is run with, and what each returns.
struct Call {
  const char* what;
  std::function<int32_t()> run;
  int32_t result;
};

const std::vector<Call>& calls() {
  static const std::vector<Call> table = {
      {"early_return(-1)", [] { return fx::early_return(-1); }, -1},
      {"early_return(0)", [] { return fx::early_return(0); }, 0},
      {"early_return(1)", [] { return fx::early_return(1); }, 10},
      {"early_return(5)", [] { return fx::early_return(5); }, 210},
      {"loops(4)", [] { return fx::loops(4); }, 10},
      {"loops(30)", [] { return fx::loops(30); }, 39},
      {"classify(1)", [] { return fx::classify(1); }, 12},
      {"classify(3)", [] { return fx::classify(3); }, 3},
      {"classify(7)", [] { return fx::classify(7); }, -1},
      {"nested_blocks(2)", [] { return fx::nested_blocks(2); }, 5},
      {"scale(2)", [] { return fx::scale(2); }, 6},
      {"scale(2.5f)", [] { return static_cast<int32_t>(fx::scale(2.5f)); }, 7},
      {"with_lambda(1)", [] { return fx::with_lambda(1); }, 3},
      {"value_kinds(1.5f, true)", [] { return fx::value_kinds(1.5f, true); }, 4},
      {"catches(3)", [] { return fx::catches(3); }, 3},
      {"catches(-3)", [] { return fx::catches(-3); }, -1},
      {"doubled_at_compile_time(4)", [] { return fx::doubled_at_compile_time(4); }, 8},
  };
  return table;
}

TEST(InstrumentMap, ListsEveryRoutineWithTheLinesOfItsStatements) {
  const json map = read_map();
  EXPECT_EQ(map["schema"], VEXLOR_DEBUG_MAP_SCHEMA);
  EXPECT_EQ(map["map_id"], vexlor_debug_map_id_v1()) << "the id compiled in is the map's";
  EXPECT_EQ(map["map_id"].get<std::string>().size(), 16u);

  // constexpr routines and lambdas are not instrumented; overloads carry
  // their parameters.
  std::set<std::string> names;
  for (const json& routine : map["functions"]) names.insert(routine["name"]);
  const std::set<std::string> expected = {
      prefix + "early_return", prefix + "loops",       prefix + "classify",        prefix + "nested_blocks",
      prefix + "scale(int32_t)", prefix + "scale(float)", prefix + "with_lambda", prefix + "value_kinds",
      prefix + "checked",      prefix + "catches",     prefix + "doubled_at_compile_time"};
  EXPECT_EQ(names, expected);

  const auto marks = marked_lines();
  const std::string source = std::filesystem::canonical(INSTRUMENT_FIXTURE_SOURCE).string();
  for (const json& routine : map["functions"]) {
    const std::string name = routine["name"];
    EXPECT_EQ(routine["id"].get<uint32_t>(), vexlor::fnv1a(name)) << name;
    EXPECT_EQ(routine["file"], source) << name;
    const uint32_t first = routine["first_line"];
    const uint32_t last = routine["last_line"];
    std::vector<uint32_t> marked;
    for (const auto& [line, locals] : marks)
      if (line >= first && line <= last) marked.push_back(line);
    EXPECT_EQ(routine["lines"].get<std::vector<uint32_t>>(), marked) << name;
    uint32_t slot = 0;
    for (const json& local : routine["locals"]) EXPECT_EQ(local["slot"].get<uint32_t>(), slot++) << name;
  }
}

TEST(InstrumentMap, TypesEveryReportedLocal) {
  const json map = read_map();
  struct Case {
    const char* routine;
    std::vector<std::pair<std::string, std::string>> locals;  // in slot order
  };
  const Case cases[] = {
      // A pointer is not reported; an enumeration is an int.
      {"value_kinds", {{"f", "float"}, {"flag", "bool"}, {"colour", "int"}, {"twice", "float"}}},
      // The inner n hides the parameter and has a slot of its own.
      {"nested_blocks", {{"n", "int"}, {"total", "int"}, {"inner", "int"}, {"n", "float"}, {"after", "int"}}},
      // Loop variables, the for-init one and the range one.
      {"loops", {{"n", "int"}, {"sum", "int"}, {"i", "int"}, {"v", "int"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> locals;
    for (const json& local : routine_named(map, c.routine)["locals"]) locals.emplace_back(local["name"], local["type"]);
    EXPECT_EQ(locals, c.locals) << c.routine;
  }
}

// One stop of the stepping run: where, how deep, and the top frame's values
// by name.
struct Step {
  uint32_t function_id;
  uint32_t line;
  std::vector<uint32_t> stack;  // function ids, innermost last
  std::map<std::string, vexlor::JitDebugValue> values;
};

size_t mirrored_depth() {
  vexlor::JitDebugController& controller = vexlor::jit_debug_controller();
  vexlor::PoisonGuard hold(controller.mutex);
  return controller.state.frames.size();
}

// Runs every call of the table with the debugger stopping at each statement
// and a host thread resuming it step by step. The mirrored stack must be
// empty after every call, however it returned.
std::vector<Step> step_through_calls(const json& map) {
  std::map<uint32_t, std::map<uint32_t, std::string>> slot_names;
  for (const json& routine : map["functions"])
    for (const json& local : routine["locals"]) slot_names[routine["id"]][local["slot"]] = local["name"];

  std::vector<Step> steps;
  std::atomic<bool> done{false};
  vexlor::enable_jit_debugger();
  EXPECT_TRUE(vexlor::pause_jit_debugger());
  std::thread host([&] {
    uint64_t seen = 0;
    while (!done) {
      const auto stop = vexlor::wait_for_jit_debug_stop(seen, std::chrono::milliseconds(20));
      if (!stop) continue;
      seen = stop->sequence;
      Step step{stop->function_id, stop->line, {}, {}};
      for (const vexlor::JitDebugFrame& frame : stop->frames) step.stack.push_back(frame.function_id);
      for (const auto& [slot, value] : stop->frames.back().values)
        step.values.emplace(slot_names[stop->function_id][slot], value);
      steps.push_back(step);
      EXPECT_TRUE(vexlor::resume_jit_debugger(vexlor::JitDebugRunMode::Step));
    }
  });
  for (const Call& call : calls()) {
    EXPECT_EQ(call.run(), call.result) << call.what;
    EXPECT_EQ(mirrored_depth(), 0u) << call.what << " left frames on the debugger's stack";
  }
  done = true;
  host.join();
  vexlor::disable_jit_debugger();
  return steps;
}

TEST(InstrumentRun, StopsAtEveryMarkedLineWithTheLocalsInScope) {
  const json map = read_map();
  const std::vector<Step> steps = step_through_calls(map);
  const auto marks = marked_lines();
  std::set<uint32_t> stopped_lines;
  for (const Step& step : steps) {
    stopped_lines.insert(step.line);
    ASSERT_TRUE(marks.count(step.line)) << "a stop at unmarked line " << step.line;
    std::set<std::string> names;
    for (const auto& [name, value] : step.values) names.insert(name);
    EXPECT_EQ(names, marks.at(step.line)) << "line " << step.line;
  }
  std::string never_stopped;
  for (const auto& [line, locals] : marks)
    if (!stopped_lines.count(line)) never_stopped.append(" ").append(std::to_string(line));
  EXPECT_EQ(never_stopped, "") << "the calls run every marked statement";

  // The loop's body reports its variable at each pass.
  std::vector<int64_t> passes;
  for (const Step& step : steps)
    if (step.line == line_of("sum += i;")) passes.push_back(std::get<int64_t>(step.values.at("i").value));
  passes.resize(std::min<size_t>(passes.size(), 4));
  EXPECT_EQ(passes, (std::vector<int64_t>{0, 1, 2, 3})) << "loops(4), the first call that loops";

  // The inner n is the float, with its type tag; the routine's own n is hidden.
  const uint32_t inner_line = line_of("total += static_cast<int32_t>(n * 4);");
  const auto inner = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.line == inner_line; });
  ASSERT_NE(inner, steps.end());
  EXPECT_EQ(std::get<double>(inner->values.at("n").value), 0.5);
  EXPECT_EQ(inner->values.at("n").type_tag, static_cast<uint32_t>(VEXLOR_DEBUG_TYPE_FLOAT));

  // A statement inside a callee has its caller below it.
  const uint32_t throw_line = line_of("throw std::invalid_argument");
  const auto thrown = std::find_if(steps.rbegin(), steps.rend(), [&](const Step& s) { return s.line == throw_line; });
  ASSERT_NE(thrown, steps.rend());
  EXPECT_EQ(thrown->stack, (std::vector<uint32_t>{vexlor::fnv1a(prefix + "catches"), vexlor::fnv1a(prefix + "checked")}));
  EXPECT_EQ(std::get<int64_t>(thrown->values.at("n").value), -3);
  // A bool and an enumeration report their values with their tags.
  const uint32_t kinds_line = line_of("const double twice");
  const auto kinds = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.line == kinds_line; });
  ASSERT_NE(kinds, steps.end());
  EXPECT_EQ(kinds->values.at("flag").type_tag, static_cast<uint32_t>(VEXLOR_DEBUG_TYPE_BOOL));
  EXPECT_EQ(std::get<int64_t>(kinds->values.at("flag").value), 1);
  EXPECT_EQ(std::get<int64_t>(kinds->values.at("colour").value), 1);
}

TEST(InstrumentRun, ProfilerCountsEveryCallOnEveryWayOut) {
  const json map = read_map();
  vexlor::enable_jit_profiler();
  for (const Call& call : calls()) EXPECT_EQ(call.run(), call.result) << call.what;
  const std::vector<vexlor::JitProfileSample> samples = vexlor::jit_profile_snapshot();
  vexlor::disable_jit_profiler();

  std::map<uint32_t, uint64_t> counted;
  for (const vexlor::JitProfileSample& sample : samples) counted[sample.function_id] += sample.calls;
  // An unbalanced leave would empty the profiler's stack and lose calls.
  const std::map<std::string, uint64_t> expected = {
      {"early_return", 4}, {"loops", 2},        {"classify", 3},       {"nested_blocks", 1},
      {"scale(int32_t)", 1}, {"scale(float)", 1}, {"with_lambda", 1},    {"value_kinds", 1},
      {"checked", 2},      {"catches", 2},      {"doubled_at_compile_time", 1}};
  std::map<uint32_t, uint64_t> expected_by_id;
  for (const auto& [name, count] : expected) expected_by_id[routine_named(map, name)["id"]] = count;
  EXPECT_EQ(counted, expected_by_id);
}

}  // namespace
