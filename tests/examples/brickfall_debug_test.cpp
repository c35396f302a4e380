// Brickfall's instrumented module under the runner's debug adapter, as an
// editor drives it: a breakpoint where the ball breaks a brick, the stop
// with the routine's locals and the game's state, a step, and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dap_client.hpp"
#include "debug_map.hpp"
#include "host_runner_process.hpp"

namespace {

using dap_test::json;
using namespace std::chrono_literals;

const std::string golden_input = std::string(BRICKFALL_TESTS_DIR) + "/brickfall/play.input";

std::string evaluate(dap_test::DapRunner& runner, const std::string& expression) {
  const json answer = runner.request("evaluate", {{"expression", expression}, {"context", "watch"}});
  EXPECT_EQ(answer["success"], true) << expression << ": " << answer.dump();
  return answer["body"].value("result", "");
}

// The locals the stopped routine reported, by name.
std::map<std::string, std::string> locals_of(dap_test::DapRunner& runner) {
  const json scopes = runner.request("scopes", {{"frameId", 0}})["body"]["scopes"];
  const json variables =
      runner.request("variables", {{"variablesReference", scopes[0]["variablesReference"]}})["body"]["variables"];
  std::map<std::string, std::string> locals;
  for (const json& variable : variables) locals[variable["name"]] = variable["value"];
  return locals;
}

json top_frame(dap_test::DapRunner& runner) {
  const json trace = runner.request("stackTrace", {{"threadId", 1}});
  EXPECT_EQ(trace["success"], true) << trace.dump();
  return trace["body"]["stackFrames"].empty() ? json::object() : trace["body"]["stackFrames"][0];
}

TEST(BrickfallDebugging, StopsWhereTheBallBreaksABrickWithTheRoutinesLocalsAndTheGameState) {
  const std::string module = BRICKFALL_DEV_MODULE;
  const std::string map_path = quillfen_host::debug_map_path(module);
  auto map = quillfen_host::parse_debug_map(host_runner_test::read_text(map_path), map_path);
  ASSERT_TRUE(map) << map.error();
  const quillfen_host::DebugFunction* hit_brick = quillfen_host::function_by_name(*map, "brickfall::hit_brick");
  ASSERT_NE(hit_brick, nullptr) << "no brickfall::hit_brick in " << map_path;
  ASSERT_GE(hit_brick->lines.size(), 3u);
  const uint32_t first = hit_brick->lines[0];

  // The golden run's script serves the ball, which breaks a brick of the
  // bottom row on its way up.
  dap_test::DapRunner runner(BRICKFALL_RUNNER, {"--headless", "--debug-adapter", "--quiet", "--frames", "600", "--module",
                                                module, "--input", golden_input});
  ASSERT_EQ(runner.request("initialize", {{"adapterID", "brickfall-test"}, {"linesStartAt1", true}})["success"], true)
      << runner.errors();
  ASSERT_FALSE(runner.wait_event("initialized").is_null());
  ASSERT_EQ(runner.request("launch", {{"noDebug", false}})["success"], true);
  const json set =
      runner.request("setBreakpoints", {{"source", {{"path", hit_brick->file}}}, {"breakpoints", {{{"line", first}}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["body"]["breakpoints"][0]["verified"], true);
  ASSERT_EQ(runner.request("configurationDone")["success"], true);

  const json stopped = runner.wait_event("stopped", 60000ms);
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  json frame = top_frame(runner);
  EXPECT_EQ(frame["name"], "brickfall::hit_brick");
  EXPECT_EQ(frame["line"], first);
  EXPECT_EQ(frame["source"]["path"], hit_brick->file);

  // The brick hit, a bottom-row one, and the state as it was before the hit.
  std::map<std::string, std::string> locals = locals_of(runner);
  ASSERT_TRUE(locals.contains("brick")) << runner.errors();
  const int brick = std::stoi(locals["brick"]);
  EXPECT_GE(brick, 40);
  EXPECT_LT(brick, 48);
  EXPECT_EQ(evaluate(runner, "brick"), locals["brick"]);
  EXPECT_EQ(evaluate(runner, "app.phase"), "1") << "in play";
  EXPECT_EQ(evaluate(runner, "app.score"), "0") << "no brick broken yet";

  // Over the first two statements: the hits left, now a local of its own.
  for (int statement = 0; statement < 2; ++statement) {
    ASSERT_EQ(runner.request("next", {{"threadId", 1}})["success"], true);
    ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
  }
  frame = top_frame(runner);
  EXPECT_EQ(frame["name"], "brickfall::hit_brick") << "step over stays in the routine";
  locals = locals_of(runner);
  EXPECT_EQ(locals["hits"], "0") << "a bottom-row brick breaks at the first hit";

  ASSERT_EQ(runner.request("setBreakpoints", {{"source", {{"path", hit_brick->file}}}, {"breakpoints", json::array()}})
                ["success"],
            true);
  EXPECT_EQ(runner.request("disconnect", {{"terminateDebuggee", false}})["success"], true);
  EXPECT_EQ(runner.wait_exit(120000ms), 0) << runner.errors();
}

}  // namespace
