// The runner's debug adapter: its framing of messages, its answers to
// requests on a stand-in host table, and a whole session against the real
// runner driving a module with a debug map.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <set>
#include <utility>

#include "dap_client.hpp"
#include "dap_protocol.hpp"
#include "debug_adapter.hpp"
#include "fnv.hpp"

namespace {

using nlohmann::json;
using namespace quillfen_host;
using namespace std::chrono_literals;

// ---- Framing ----

TEST(DapFraming, TakesWholeMessagesAndRefusesBrokenFramesWithoutLosingTheNext) {
  // This valid `threads` request follows every case's bytes; it must come out intact after
  // whatever precedes it.
  const std::string good = frame_dap_message(json{{"seq", 1}, {"type", "request"}, {"command", "threads"}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;  // nullptr: the good message comes out first
  };
  const Case cases[] = {
      {"a message", good, nullptr},
      {"other headers and any case", "content-type: json\r\nCONTENT-LENGTH:  2 \r\n\r\n{}" + good, nullptr},
      {"no length", "Content-Type: json\r\n\r\n" + good, "without Content-Length"},
      {"a length that is no number", "Content-Length: ten\r\n\r\n" + good, "bad Content-Length 'ten'"},
      {"a negative length", "Content-Length: -5\r\n\r\n" + good, "bad Content-Length '-5'"},
      {"a length past the limit", "Content-Length: 999999999999\r\n\r\n" + good, "above the limit"},
      {"not JSON", "Content-Length: 5\r\n\r\n{oops" + good, "not JSON"},
      {"JSON but no object", "Content-Length: 3\r\n\r\n[1]" + good, "not a JSON object"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    // `take_dap_frame` removes what it takes from the front of the buffer and leaves the rest for
    // the next call.
    DapFrame frame = take_dap_frame(buffer);
    if (c.problem != nullptr) {
      ASSERT_EQ(frame.kind, DapFrameKind::malformed) << c.name;
      EXPECT_NE(frame.problem.find(c.problem), std::string::npos) << c.name << ": " << frame.problem;
      // After a malformed frame, the buffer must have lost exactly that frame, so the very next
      // take yields the good message.
      frame = take_dap_frame(buffer);
    } else if (frame.kind == DapFrameKind::message && frame.body.empty()) {
      frame = take_dap_frame(buffer);  // the empty object before the good message
    }
    ASSERT_EQ(frame.kind, DapFrameKind::message) << c.name;
    EXPECT_EQ(frame.body["command"], "threads") << c.name;
    // Nothing may be left over once the good message is taken.
    EXPECT_TRUE(buffer.empty()) << c.name;
  }
}

TEST(DapFraming, WaitsForTheRestOfAMessageSentInPieces) {
  const std::string whole = frame_dap_message(json{{"seq", 7}, {"type", "request"}, {"command", "pause"}}) +
                            frame_dap_message(json{{"seq", 8}, {"type", "request"}, {"command", "threads"}});
  std::string buffer;
  std::vector<int64_t> taken;
  // Feeding one byte at a time, every partial state must read as incomplete, never as malformed,
  // and each message comes out once its last byte arrives.
  for (char byte : whole) {
    buffer += byte;
    const DapFrame frame = take_dap_frame(buffer);
    ASSERT_NE(frame.kind, DapFrameKind::malformed);
    if (frame.kind == DapFrameKind::message) taken.push_back(frame.body["seq"]);
  }
  EXPECT_EQ(taken, (std::vector<int64_t>{7, 8}));
  // A header that never ends is refused once it is longer than any header.
  std::string endless(5000, 'x');
  // 5000 bytes with no blank line is refused, and the buffer is emptied so reading can start
  // fresh.
  EXPECT_EQ(take_dap_frame(endless).kind, DapFrameKind::malformed);
  EXPECT_TRUE(endless.empty());
}

// ---- Requests on a stand-in host table ----

// The statement debugger and the registry as the adapter sees them through
// the host table.
struct FakeModule {
  // Turned on and off by the debugger's enable and disable entries; `pause_debugger` refuses while
  // it is off.
  bool enabled = false;
  bool capturing = false;
  // The placed breakpoints as (function id, line) pairs, which the tests compare with the lines
  // the map resolved.
  std::set<std::pair<uint32_t, uint32_t>> breakpoints;
  // The mode of the last resume, or -1 until one happens.
  int resumed_mode = -1;
  int pauses = 0;
  // Together with `sequence`, decides whether `wait_for_debug_stop` reports a stop; resuming
  // clears it.
  bool stopped = false;
  uint64_t sequence = 0;
  int32_t player_cell = 17;
  // Four wall values backing the state's `walls` array, with a separate length global of 3.
  int32_t walls[4] = {1, 2, 4, 8};
  int32_t walls_length = 3;
};

// The registry's slot record: the memory of a global and its element count.
struct Slot {
  // The memory of the global and how many elements it holds.
  void* ptr;
  size_t len;
};

// The host table's entries are lambdas without captures, so the state they change lives in this
// global. `SetUp` resets it before each test.
FakeModule fake;

// The stop: outer (11) at line 14 calling inner (22), stopped at line 17.
void visit_fake_stop(VexlorDebugStopVisitor visit, void* context) {
  // These value records are what the tests later read back as count 7 and ratio 0.5 in the outer
  // frame and done true in the inner one.
  static const VexlorDebugValue outer_values[] = {{0, 0, 0, 7, 0.0}, {1, 2, 1, 0, 0.5}};
  static const VexlorDebugValue inner_values[] = {{0, 1, 0, 1, 0.0}};
  static const VexlorDebugFrame frames[] = {{11, 14, outer_values, 2}, {22, 17, inner_values, 1}};
  const VexlorDebugStop stop{fake.sequence, 22, 17, frames, 2, 0};
  visit(&stop, context);
}

VexlorHostApi fake_api() {
  VexlorHostApi api{};
  api.enable_debugger = [] { fake.enabled = true; };
  api.disable_debugger = [] {
    fake.enabled = false;
    // Disabling also lets a stopped game go on, which the disconnect test checks.
    fake.stopped = false;
  };
  api.set_debug_breakpoint = [](uint32_t function_id, uint32_t line, int32_t enabled) {
    if (enabled != 0)
      fake.breakpoints.insert({function_id, line});
    else
      fake.breakpoints.erase({function_id, line});
  };
  api.clear_debug_breakpoints = [] { fake.breakpoints.clear(); };
  // Returns error text, or null on success.
  api.pause_debugger = []() -> const char* {
    if (!fake.enabled) return "JIT debugger is not enabled";
    ++fake.pauses;
    return nullptr;
  };
  api.resume_debugger = [](uint8_t mode) -> const char* {
    fake.resumed_mode = mode;
    fake.stopped = false;
    return nullptr;
  };
  // Reports a stop only while stopped and only when the sequence is newer than the one the caller
  // has seen; the second argument is unused here.
  api.wait_for_debug_stop = [](uint64_t seen, uint64_t, VexlorDebugStopVisitor visit, void* context) -> int32_t {
    if (!fake.stopped || fake.sequence <= seen) return 0;
    visit_fake_stop(visit, context);
    return 1;
  };
  api.set_output_capture = [](int32_t enabled) { fake.capturing = enabled != 0; };
  api.drain_output = [] { return VexlorText{nullptr, 0}; };
  // One static slot is reused by every call and reset first, so any key that is not one of the
  // three globals gets a slot with a null pointer and length 0.
  api.array_storage_slot = [](uint8_t kind, int32_t first, int32_t second) -> void* {
    static Slot slot;
    slot = Slot{nullptr, 0};
    // Only kind 0 with a second argument of 0 is answered, and each key is `key_of` the global's
    // dotted name.
    if (kind == 0 && second == 0 && first == vexlor::key_of("app.player.cell")) slot = Slot{&fake.player_cell, 1};
    if (kind == 0 && second == 0 && first == vexlor::key_of("app.maze.walls")) slot = Slot{fake.walls, 4};
    if (kind == 0 && second == 0 && first == vexlor::key_of("app.maze.walls.length"))
      slot = Slot{&fake.walls_length, 1};
    return &slot;
  };
  return api;
}

class DapRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the shared fake before each test, because it is a global that would otherwise carry
    // over between tests.
    fake = FakeModule{};
    // The source file must exist at the path the map names, since breakpoints are requested by
    // that path.
    host_runner_test::write_text(source, "// a game source file\n");
    // Three routines in one file: outer (statements 12, 14, 20, 28), inner (17, 21) and a second
    // routine also called inner (41), which makes the bare name ambiguous.
    auto map = parse_debug_map(R"({"schema": "quillfen-debug-map-1", "map_id": "0123456789abcdef", "functions": [
        {"id": 11, "name": "game::outer", "file": ")" + source.string() + R"(", "first_line": 10, "last_line": 30,
         "locals": [{"slot": 0, "name": "count", "type": "int"}, {"slot": 1, "name": "ratio", "type": "float"}],
         "lines": [12, 14, 20, 28]},
        {"id": 22, "name": "game::inner", "file": ")" + source.string() + R"(", "first_line": 16, "last_line": 22,
         "locals": [{"slot": 0, "name": "done", "type": "bool"}], "lines": [17, 21]},
        {"id": 33, "name": "other::inner", "file": ")" + source.string() + R"(", "first_line": 40, "last_line": 44,
         "locals": [], "lines": [41]}]})",
                               "fixture.map.json");
    ASSERT_TRUE(map) << map.error();
    session.map = std::make_shared<const DebugMap>(std::move(*map));
    // One tab-separated line per global, giving its name, whether it is a scalar or array, its
    // element type and its count.
    auto state = make_state_view(
        "app.player.cell\tscalar\ti32\t1\t0\napp.maze.walls\tarray\ti32\t4\t0\n"
        "app.maze.walls.length\tscalar\ti32\t1\t0\n");
    ASSERT_TRUE(state) << state.error();
    session.state = std::move(*state);
    // The session reaches the fake module only through this table.
    session.api = &api;
  }

  // Sends a request; the response.
  json ask(const std::string& command, json arguments = json::object()) {
    // Anything sent by earlier calls is cleared first. Events sent with the response stay in
    // `sent` for the test to inspect.
    sent.clear();
    handle_dap_message(client, json{{"seq", ++seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}});
    for (const json& message : sent)
      if (message["type"] == "response") return message;
    // A null answer means the adapter sent no response at all.
    return nullptr;
  }

  // The game stops; the stopped event the client hears.
  json stop_game() {
    // Marks a new stop with a fresh sequence before polling, so `watch_game` sees a stop it has
    // not reported yet.
    fake.stopped = true;
    ++fake.sequence;
    sent.clear();
    // `watch_game` is the adapter's poll of the game; it turns a new stop into a stopped event.
    watch_game(client);
    for (const json& message : sent)
      if (message["type"] == "event" && message["event"] == "stopped") return message["body"];
    return nullptr;
  }

  host_runner_test::TempDir dir;
  std::filesystem::path source = dir / "game.cpp";
  VexlorHostApi api = fake_api();
  DebugSession session;
  std::vector<json> sent;
  // Every message the adapter sends is recorded, and reported as sent successfully.
  DapClient client{session, [this](const json& message) {
                     sent.push_back(message);
                     return true;
                   }};
  int64_t seq = 0;
};

TEST_F(DapRequests, AnswersMalformedAndUnknownRequestsWithErrors) {
  struct Case {
    json message;
    const char* expected;
  };
  // Every case must be answered by a single failed response naming what is wrong, from a missing
  // seq to arguments of the wrong type.
  const Case cases[] = {
      {json{{"seq", 1}, {"type", "event"}, {"command", "threads"}}, "not a request"},
      {json{{"type", "request"}, {"command", "threads"}}, "not a request"},
      {json{{"seq", 2}, {"type", "request"}, {"command", "fly"}}, "unknown command 'fly'"},
      {json{{"seq", 3}, {"type", "request"}, {"command", "threads"}, {"arguments", 5}}, "not an object"},
      {json{{"seq", 4}, {"type", "request"}, {"command", "setBreakpoints"}}, "source.path"},
      {json{{"seq", 5}, {"type", "request"}, {"command", "setBreakpoints"},
            {"arguments", {{"source", {{"path", source.string()}}}, {"breakpoints", {{{"line", "ten"}}}}}}},
       "breakpoints[].line"},
      {json{{"seq", 6}, {"type", "request"}, {"command", "setFunctionBreakpoints"}}, "breakpoints"},
      {json{{"seq", 7}, {"type", "request"}, {"command", "stackTrace"}}, "threadId"},
      {json{{"seq", 8}, {"type", "request"}, {"command", "variables"}}, "variablesReference"},
      {json{{"seq", 9}, {"type", "request"}, {"command", "evaluate"}}, "expression"},
      {json{{"seq", 10}, {"type", "request"}, {"command", "continue"}, {"arguments", {{"threadId", 1}}}},
       "the game is running"},
      {json{{"seq", 11}, {"type", "request"}, {"command", "pause"}}, "not enabled"},
      {json{{"seq", 12}, {"type", "request"}, {"command", "initialize"}, {"arguments", {{"linesStartAt1", "yes"}}}},
       "malformed arguments"},
      {json{{"seq", 13}, {"type", "request"}, {"command", "disconnect"}, {"arguments", {{"terminateDebuggee", 3}}}},
       "malformed arguments"},
  };
  // The response's `request_seq` echoes the request's seq, or 0 when the request has none.
  for (const Case& c : cases) {
    sent.clear();
    handle_dap_message(client, c.message);
    ASSERT_EQ(sent.size(), 1u) << c.message.dump();
    const json& answer = sent[0];
    EXPECT_EQ(answer["type"], "response");
    EXPECT_EQ(answer["success"], false) << c.message.dump();
    EXPECT_EQ(answer["request_seq"], c.message.value("seq", 0)) << c.message.dump();
    EXPECT_NE(answer["message"].get<std::string>().find(c.expected), std::string::npos) << answer.dump();
  }
  sent.clear();
  // A type that is not a string is refused as well.
  handle_dap_message(client, json{{"seq", 14}, {"type", 5}, {"command", "threads"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["success"], false);
  sent.clear();
  // A framing error has no request to answer, so the adapter reports the framing problem itself as
  // a failed response.
  answer_malformed(client, "bad Content-Length 'x'");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["success"], false);
  EXPECT_EQ(sent[0]["message"], "bad Content-Length 'x'");
}

TEST_F(DapRequests, PlacesBreakpointsOnStatementsThroughTheMap) {
  const json initialized = ask("initialize", {{"adapterID", "test"}});
  EXPECT_EQ(initialized["success"], true);
  EXPECT_EQ(initialized["body"]["supportsFunctionBreakpoints"], true);
  // The response comes first, then the initialized event.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["event"], "initialized");

  const json set = ask("setBreakpoints", {{"source", {{"path", source.string()}}},
                                          {"breakpoints", {{{"line", 12}}, {{"line", 13}}, {{"line", 35}}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  const json& placed = set["body"]["breakpoints"];
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0]["verified"], true);
  EXPECT_EQ(placed[0]["line"], 12);
  EXPECT_EQ(placed[1]["verified"], true);
  EXPECT_EQ(placed[1]["line"], 14) << "a line without a statement moves to the next statement";
  EXPECT_EQ(placed[2]["verified"], false);
  EXPECT_NE(placed[2]["message"].get<std::string>().find("line 35"), std::string::npos);
  EXPECT_EQ(fake.breakpoints, (std::set<std::pair<uint32_t, uint32_t>>{{11, 12}, {11, 14}}));

  const json functions =
      ask("setFunctionBreakpoints", {{"breakpoints", {{{"name", "game::inner"}}, {{"name", "game::nowhere"}},
                                                      {{"name", "outer()"}}, {{"name", "inner"}}}}});
  ASSERT_EQ(functions["success"], true);
  EXPECT_EQ(functions["body"]["breakpoints"][0]["verified"], true);
  // A function breakpoint sits on the routine's first statement, 17 for game::inner.
  EXPECT_EQ(functions["body"]["breakpoints"][0]["line"], 17) << "a routine's first statement";
  EXPECT_EQ(functions["body"]["breakpoints"][1]["verified"], false);
  EXPECT_EQ(functions["body"]["breakpoints"][2]["line"], 12) << "a plain name with ()";
  EXPECT_EQ(functions["body"]["breakpoints"][3]["message"], "several routines are named inner: game::inner other::inner");

  ask("setBreakpoints", {{"source", {{"path", source.string()}}}, {"breakpoints", json::array()}});
  // Clearing the line breakpoints removes 11:14 but keeps the function breakpoints at 22:17 and
  // 11:12, even though 11:12 was also a line breakpoint.
  EXPECT_EQ(fake.breakpoints, (std::set<std::pair<uint32_t, uint32_t>>{{22, 17}, {11, 12}}));
}

TEST_F(DapRequests, ShowsAStopWithItsStackLocalsAndGameState) {
  ask("setFunctionBreakpoints", {{"breakpoints", {{{"name", "game::inner"}}}}});
  ask("configurationDone");
  // configurationDone is what starts debugging in the session.
  EXPECT_TRUE(session.debugging);
  session.enabled = true;  // as the game thread turns it on between frames
  const json stopped = stop_game();
  ASSERT_FALSE(stopped.is_null());
  // The stop is at 22:17, where a function breakpoint sits, so its reason is breakpoint.
  EXPECT_EQ(stopped["reason"], "breakpoint");
  EXPECT_EQ(stopped["threadId"], 1);

  // Frame 0 is the innermost, the stop's own function.
  const json stack = ask("stackTrace", {{"threadId", 1}})["body"]["stackFrames"];
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0]["name"], "game::inner");
  EXPECT_EQ(stack[0]["line"], 17);
  EXPECT_EQ(stack[0]["source"]["path"], source.string());
  EXPECT_EQ(stack[1]["name"], "game::outer");
  EXPECT_EQ(stack[1]["line"], 14);

  // frameId 1 is the outer frame, whose locals are count and ratio.
  const json scopes = ask("scopes", {{"frameId", 1}})["body"]["scopes"];
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(scopes[0]["name"], "Locals");
  EXPECT_EQ(scopes[1]["name"], "Game state");
  const json locals = ask("variables", {{"variablesReference", scopes[0]["variablesReference"]}})["body"]["variables"];
  ASSERT_EQ(locals.size(), 2u);
  EXPECT_EQ(locals[0]["name"], "count");
  EXPECT_EQ(locals[0]["value"], "7");
  EXPECT_EQ(locals[1]["name"], "ratio");
  EXPECT_EQ(locals[1]["value"], "0.5");
  EXPECT_EQ(ask("evaluate", {{"expression", "done"}})["body"]["result"], "true") << "the innermost frame by default";
  EXPECT_EQ(ask("evaluate", {{"expression", "count"}, {"frameId", 1}})["body"]["result"], "7");

  // The state tree, module by module.
  const auto children = [&](const json& reference) {
    return ask("variables", {{"variablesReference", reference}})["body"]["variables"];
  };
  // The state's dotted names become a tree: one root, app, for all three globals.
  const json root = children(scopes[1]["variablesReference"]);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0]["name"], "app");
  const json app = children(root[0]["variablesReference"]);
  // Children come in name order (maze before player), not in the order the state view listed them.
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ(app[0]["name"], "maze");
  EXPECT_EQ(app[1]["name"], "player");
  const json player = children(app[1]["variablesReference"]);
  ASSERT_EQ(player.size(), 1u);
  EXPECT_EQ(player[0]["name"], "cell");
  EXPECT_EQ(player[0]["value"], "17");
  const json maze = children(app[0]["variablesReference"]);
  ASSERT_EQ(maze.size(), 1u);
  EXPECT_EQ(maze[0]["name"], "walls");
  // An array shows its element type and count as its value and opens to its elements.
  EXPECT_EQ(maze[0]["value"], "i32[4]");
  const json walls = children(maze[0]["variablesReference"]);
  // Five children: the length from the `app.maze.walls.length` global (3), then all four stored
  // elements, [0] through [3].
  ASSERT_EQ(walls.size(), 5u);
  EXPECT_EQ(walls[0]["name"], "length");
  EXPECT_EQ(walls[0]["value"], "3");
  EXPECT_EQ(walls[4]["name"], "[3]");
  EXPECT_EQ(walls[4]["value"], "8");

  EXPECT_EQ(ask("evaluate", {{"expression", "app.player.cell"}})["body"]["result"], "17");
  // Parts may be joined by "::" as well as ".", and an index reads one element: walls[2] is 4.
  EXPECT_EQ(ask("evaluate", {{"expression", "app::maze::walls[2]"}})["body"]["result"], "4");
  // Naming a group rather than a value answers with a reference to expand.
  EXPECT_GT(ask("evaluate", {{"expression", "app.maze"}})["body"]["variablesReference"], 0);
  const json unknown = ask("evaluate", {{"expression", "app.nothing"}});
  EXPECT_EQ(unknown["success"], false);
  // Index 9 is beyond the four elements, so evaluation fails.
  EXPECT_EQ(ask("evaluate", {{"expression", "app.maze.walls[9]"}})["success"], false);
}

TEST_F(DapRequests, ResumesInTheModeOfEachRequestAndTellsWhyTheGameStopped) {
  ask("configurationDone");
  session.enabled = true;
  fake.enabled = true;
  // Each command's resume mode as the fake records it.
  const std::pair<const char*, int> modes[] = {{"continue", 0}, {"next", 2}, {"stepIn", 1}, {"stepOut", 3}};
  for (const auto& [command, mode] : modes) {
    const json stopped = stop_game();
    // With no breakpoint at the stop and no pause asked for, the reason reported is step.
    EXPECT_EQ(stopped["reason"], "step") << command << ": no breakpoint, no pause";
    const json resumed = ask(command, {{"threadId", 1}});
    EXPECT_EQ(resumed["success"], true) << command;
    EXPECT_EQ(fake.resumed_mode, mode) << command;
    // Each resume answers, then sends a continued event.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["event"], "continued");
    // Once resumed, there is no stop to show a stack for.
    EXPECT_EQ(ask("stackTrace", {{"threadId", 1}})["success"], false) << "no stack while running";
  }
  EXPECT_EQ(ask("pause", {{"threadId", 1}})["success"], true);
  EXPECT_EQ(fake.pauses, 1);
  // A pause asked for makes the next stop's reason pause.
  EXPECT_EQ(stop_game()["reason"], "pause");

  // Disconnecting disables the debugger, which lets a stopped game go on,
  // and forgets the breakpoints; the run goes on.
  ask("setFunctionBreakpoints", {{"breakpoints", {{{"name", "game::inner"}}}}});
  EXPECT_EQ(ask("disconnect")["success"], true);
  EXPECT_TRUE(client.done);
  EXPECT_FALSE(fake.enabled);
  EXPECT_FALSE(fake.stopped);
  // The function breakpoint set just before disconnecting is cleared as well.
  EXPECT_TRUE(fake.breakpoints.empty());
  // Disconnecting does not end the run; only terminate does.
  EXPECT_FALSE(session.end_run);
}

// ---- A session against the real runner ----

json stack_of(dap_test::DapRunner& runner) {
  const json trace = runner.request("stackTrace", {{"threadId", 1}});
  EXPECT_EQ(trace["success"], true) << trace.dump();
  return trace["body"]["stackFrames"];
}

// Resumes with the command and waits for the next stop; its top frame.
json step(dap_test::DapRunner& runner, const std::string& command, const std::string& reason) {
  EXPECT_EQ(runner.request(command, {{"threadId", 1}})["success"], true) << command;
  const json stopped = runner.wait_event("stopped");
  EXPECT_FALSE(stopped.is_null()) << command << "; " << runner.errors();
  if (stopped.is_null()) return json::array();
  EXPECT_EQ(stopped["body"]["reason"], reason) << command;
  return stack_of(runner);
}

std::string evaluate(dap_test::DapRunner& runner, const std::string& expression) {
  // The watch context is used, and an answer without a result gives the empty string.
  const json answer = runner.request("evaluate", {{"expression", expression}, {"context", "watch"}});
  EXPECT_EQ(answer["success"], true) << expression << ": " << answer.dump();
  return answer["body"].value("result", "");
}

// The value the Game state scope shows at a dotted path.
std::string state_shown(dap_test::DapRunner& runner, const std::string& path) {
  const json scopes = runner.request("scopes", {{"frameId", 0}})["body"]["scopes"];
  json reference = scopes[1]["variablesReference"];
  std::string rest = path;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string part = rest.substr(0, dot);
    const json children = runner.request("variables", {{"variablesReference", reference}})["body"]["variables"];
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](const json& child) { return child["name"] == part; });
    if (found == children.end()) return "(no " + part + ")";
    if (dot == std::string::npos) return (*found)["value"];
    reference = (*found)["variablesReference"];
    rest = rest.substr(dot + 1);
  }
}

// initialize, then its initialized event, then launch with debugging on. Each test then sets
// breakpoints before configurationDone.
void start_session(dap_test::DapRunner& runner) {
  const json initialized = runner.request("initialize", {{"adapterID", "quillfen-test"}, {"linesStartAt1", true}});
  ASSERT_EQ(initialized["success"], true) << runner.errors();
  ASSERT_FALSE(runner.wait_event("initialized").is_null());
  ASSERT_EQ(runner.request("launch", {{"noDebug", false}})["success"], true);
}

TEST(DapSession, StopsStepsAndReadsTheStateOfTheRunningGame) {
  const std::string source = QUILLFEN_DEBUG_FIXTURE_SOURCE;
  // Paced, so that the game is still running when the test pauses it.
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, {"--headless", "--debug-adapter", "--frames", "400", "--fps", "120",
                                                    "--quiet", "--module", QUILLFEN_DEBUG_FIXTURE_MODULE_PATH});
  start_session(runner);
  // Line 56: phase = the generator's phase; 57 is a comment, moved to 59.
  const json set = runner.request("setBreakpoints", {{"source", {{"path", source}}},
                                                     {"breakpoints", {{{"line", 56}}, {{"line", 57}}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["body"]["breakpoints"][0]["verified"], true);
  EXPECT_EQ(set["body"]["breakpoints"][0]["line"], 56);
  EXPECT_EQ(set["body"]["breakpoints"][1]["line"], 59) << "a comment line moves to the next statement";
  ASSERT_EQ(runner.request("setBreakpoints", {{"source", {{"path", source}}}, {"breakpoints", {{{"line", 56}}}}})
                ["success"],
            true);
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  // The game runs as a single thread, whose id the tests use as 1.
  ASSERT_EQ(runner.request("threads")["body"]["threads"].size(), 1u);

  const json stopped = runner.wait_event("stopped");
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  json stack = stack_of(runner);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["name"], "debug_fixture::watch_phase");
  EXPECT_EQ(stack[0]["line"], 56);
  EXPECT_EQ(stack[0]["source"]["path"], source);

  // Over the statement that reads the phase: the local holds the state's value.
  stack = step(runner, "next", "step");
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["line"], 59) << "step over stays in the routine";
  const std::string phase = evaluate(runner, "phase");
  // A local, the dotted state path and the "::" path must all give the same value.
  EXPECT_EQ(phase, evaluate(runner, "app.maze_generation.phase"));
  EXPECT_EQ(phase, evaluate(runner, "app::maze_generation::phase"));
  // The value the state tree shows agrees with what evaluate gives.
  EXPECT_EQ(phase, state_shown(runner, "app.maze_generation.phase"));

  // Into the callee, and out to the caller.
  stack = step(runner, "stepIn", "step");
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0]["name"], "debug_fixture::doubled");
  EXPECT_EQ(stack[0]["line"], 47);
  EXPECT_EQ(stack[1]["name"], "debug_fixture::watch_phase");
  EXPECT_EQ(stack[1]["line"], 59);
  EXPECT_EQ(evaluate(runner, "value"), phase);
  stack = step(runner, "stepOut", "step");
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["name"], "debug_fixture::watch_phase");
  EXPECT_EQ(stack[0]["line"], 61);
  // The local twice holds double the phase after the call returns.
  EXPECT_EQ(evaluate(runner, "twice"), std::to_string(2 * std::stoi(phase)));

  // Continue runs on to the breakpoint of the next tick.
  stack = step(runner, "continue", "breakpoint");
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["line"], 56);

  // Without breakpoints the game runs until paused at its next statement.
  ASSERT_EQ(runner.request("setBreakpoints", {{"source", {{"path", source}}}, {"breakpoints", json::array()}})
                ["success"],
            true);
  ASSERT_EQ(runner.request("continue", {{"threadId", 1}})["success"], true);
  // With no breakpoints left, no stop may come within 300 ms.
  EXPECT_TRUE(runner.wait_event("stopped", 300ms).is_null()) << "continue runs on";
  stack = step(runner, "pause", "pause");
  ASSERT_FALSE(stack.empty());
  // A pause stops wherever the game is, so only the name's prefix is checked.
  EXPECT_TRUE(stack[0]["name"].get<std::string>().starts_with("debug_fixture::")) << stack.dump();

  // A malformed message in the middle of the session is answered, and the
  // session goes on.
  runner.send_raw("Content-Length: nine\r\n\r\n");
  const json refused = runner.wait_response(0);
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(runner.request("threads")["success"], true);

  // Disconnecting leaves the game running to its last frame.
  EXPECT_EQ(runner.request("disconnect", {{"terminateDebuggee", false}})["success"], true);
  // After disconnect the game plays out its 400 frames and exits with status 0.
  EXPECT_EQ(runner.wait_exit(120000ms), 0) << runner.errors();
}

TEST(DapSession, TerminateEndsTheRunAndAClientThatGoesReleasesTheGame) {
  {
    dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, {"--headless", "--debug-adapter", "--quiet", "--module",
                                                      QUILLFEN_DEBUG_FIXTURE_MODULE_PATH});
    start_session(runner);
    // Breaking on doubled ensures the game is stopped inside a call when terminate arrives.
    runner.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "debug_fixture::doubled"}}}}});
    runner.request("configurationDone");
    ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
    EXPECT_EQ(runner.request("terminate")["success"], true);
    EXPECT_FALSE(runner.wait_event("exited").is_null()) << runner.errors();
    EXPECT_FALSE(runner.wait_event("terminated").is_null());
    runner.request("disconnect");
    // Terminating ends the run with status 0, not as a crash.
    EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
  }
  {
    dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, {"--headless", "--debug-adapter", "--quiet", "--frames", "200",
                                                      "--module", QUILLFEN_DEBUG_FIXTURE_MODULE_PATH});
    start_session(runner);
    runner.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "debug_fixture::watch_phase"}}}}});
    runner.request("configurationDone");
    ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
    runner.close_input();  // the editor went away with the game stopped
    // With its input closed while the game is stopped, the runner must still release the game and
    // finish all 200 frames.
    EXPECT_EQ(runner.wait_exit(120000ms), 0) << runner.errors();
  }
}

// Puts a file in place the way a build does: a new file renamed over the old.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The file is copied beside the target and then renamed over it; a rename within one directory
  // replaces the target in one step, so the runner never reads a half-written file.
  const std::filesystem::path fresh = to.string() + ".new";
  std::filesystem::copy_file(from, fresh, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(fresh, to);
}

// The fixture module and its map copied into a directory of their own, and a
// debugging session of it with --reload; the rebuilt fixture is put in place
// by the test, map and module, as a build does.
struct ReloadSession {
  // Members are set up in the order declared, so the paths and `copied` are ready before `runner`
  // starts with the copied module's path.
  const host_runner_test::TempDir dir;
  const std::filesystem::path built = QUILLFEN_DEBUG_FIXTURE_MODULE_PATH;
  const std::filesystem::path rebuilt = QUILLFEN_REBUILT_DEBUG_FIXTURE_MODULE_PATH;
  const std::string map_name = "libquillfen_maze_debug_fixture.map.json";
  const std::filesystem::path module = dir / built.filename().string();
  const std::filesystem::path map = dir / map_name;
  // Initialised only for the side effect of copying the fixture into `dir` before the runner
  // member is built.
  const bool copied = copy_fixture();
  dap_test::DapRunner runner{QUILLFEN_RUNNER_PATH,
                             {"--headless", "--debug-adapter", "--reload", "--fps", "60", "--module", module.string()}};

  // The session is initialized and launched, but not configured, so each test sets its own
  // breakpoints first.
  ReloadSession() { start_session(runner); }
  // Takes the map of the same name from the rebuilt module's directory.
  void rebuild_map() { replace_file(rebuilt.parent_path() / map_name, map); }
  void rebuild_module() { replace_file(rebuilt, module); }

 private:
  // The directory is new for each session, so the copies never meet an existing file.
  bool copy_fixture() const {
    std::filesystem::copy_file(built, module);
    std::filesystem::copy_file(built.parent_path() / map_name, map);
    return true;
  }
};

TEST(DapSession, AReloadReadsTheNewMapAndPlacesTheBreakpointsAgain) {
  ReloadSession session;
  dap_test::DapRunner& runner = session.runner;
  runner.request("setBreakpoints", {{"source", {{"path", QUILLFEN_DEBUG_FIXTURE_SOURCE}}},
                                    {"breakpoints", {{{"line", 59}}}}});
  runner.request("configurationDone");
  ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
  EXPECT_EQ(stack_of(runner)[0]["name"], "debug_fixture::watch_phase");

  // The build writes the new map, then the new module; the game goes on from
  // breakpoint to breakpoint until the new module runs.
  session.rebuild_map();
  session.rebuild_module();
  json stack;
  // Up to 600 stops at the old breakpoint while waiting for the runner to report on standard error
  // that it reloaded.
  for (int stops = 0; stops < 600 && runner.errors().find("reloaded") == std::string::npos; ++stops) {
    stack = step(runner, "continue", "breakpoint");
    ASSERT_FALSE(stack.empty());
  }
  ASSERT_NE(runner.errors().find("reloaded"), std::string::npos) << runner.errors();
  // The new instance stops at the same line, under the names of its own map.
  stack = step(runner, "continue", "breakpoint");
  ASSERT_FALSE(stack.empty()) << runner.errors();
  EXPECT_EQ(stack[0]["name"], "debug_fixture_rebuilt::watch_phase");
  EXPECT_EQ(stack[0]["line"], 59);
  // The state read through the new map agrees with the new instance's local.
  EXPECT_EQ(evaluate(runner, "phase"), evaluate(runner, "app.maze_generation.phase"));
  EXPECT_EQ(runner.request("terminate")["success"], true);
  EXPECT_FALSE(runner.wait_event("terminated").is_null());
  runner.request("disconnect");
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

// An event whose body holds the text, or a null json on timeout.
json wait_output(dap_test::DapRunner& runner, const std::string& text) {
  // Reads output events in turn until one contains the text, and answers null once an event wait
  // times out.
  for (json output = runner.wait_event("output"); !output.is_null(); output = runner.wait_event("output"))
    if (output["body"]["output"].get<std::string>().find(text) != std::string::npos) return output;
  return nullptr;
}

// The fixture's runner with the stdio adapter, paced so that a test can
// act between frames.
std::vector<std::string> fixture_arguments(const char* module, const char* frames = "2000") {
  // 2000 frames at 120 per second leave a test time to act between frames.
  return {"--headless", "--debug-adapter", "--frames", frames, "--fps", "120", "--quiet", "--module", module};
}

// Places line breakpoints in the fixture's source and answers the per-breakpoint results in
// request order.
json set_lines(dap_test::DapRunner& runner, json breakpoints) {
  const json set = runner.request("setBreakpoints", {{"source", {{"path", QUILLFEN_DEBUG_FIXTURE_SOURCE}}},
                                                     {"breakpoints", std::move(breakpoints)}});
  EXPECT_EQ(set["success"], true) << set.dump();
  return set["body"]["breakpoints"];
}

// The locals of the innermost frame, by name.
std::map<std::string, std::string> locals_now(dap_test::DapRunner& runner) {
  // Reads the Locals scope of the innermost frame. A repeated name keeps its last value.
  const json scopes = runner.request("scopes", {{"frameId", 0}})["body"]["scopes"];
  const json locals = runner.request("variables", {{"variablesReference", scopes[0]["variablesReference"]}});
  std::map<std::string, std::string> found;
  for (const json& local : locals["body"]["variables"]) found[local["name"]] = local["value"];
  return found;
}

TEST(DapSession, BreakpointOptionsAreHonouredOrRefused) {
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, fixture_arguments(QUILLFEN_DEBUG_FIXTURE_MODULE_PATH));
  const json initialized = runner.request("initialize", {{"adapterID", "quillfen-test"}});
  ASSERT_EQ(initialized["success"], true) << runner.errors();
  // Every capability the later tests use must be advertised as true.
  for (const char* capability : {"supportsConditionalBreakpoints", "supportsHitConditionalBreakpoints",
                                 "supportsLogPoints", "supportsSetVariable", "supportsSetExpression",
                                 "supportsCompletionsRequest", "supportsLoadedSourcesRequest",
                                 "supportsExceptionInfoRequest", "supportsStepBack"})
    EXPECT_EQ(initialized["body"].value(capability, false), true) << capability;
  ASSERT_EQ(runner.request("launch")["success"], true);

  // Options that cannot be used are refused with the reason, not ignored.
  const json refused = set_lines(runner, {{{"line", 56}, {"condition", "phase >"}},
                                          {{"line", 56}, {"hitCondition", "about 3"}},
                                          {{"line", 56}, {"logMessage", "open {phase"}}});
  ASSERT_EQ(refused.size(), 3u);
  for (const json& breakpoint : refused) EXPECT_EQ(breakpoint["verified"], false) << breakpoint.dump();
  // The condition "phase >" has seven characters, so position 8 is just past its end, where an
  // operand is missing.
  EXPECT_NE(refused[0]["message"].get<std::string>().find("at 8"), std::string::npos) << refused[0].dump();
  EXPECT_NE(refused[1]["message"].get<std::string>().find("about 3"), std::string::npos) << refused[1].dump();

  // A logpoint says its message every tick and never stops; the third hit
  // of a breakpoint in the same tick stops after the third message.
  const json placed = set_lines(runner, {{{"line", 59}, {"logMessage", "phase {phase}, doubled {phase * 2}"}},
                                         {{"line", 61}, {"hitCondition", "3"}}});
  ASSERT_EQ(placed[0]["verified"], true) << placed.dump();
  ASSERT_EQ(placed[1]["verified"], true) << placed.dump();
  // The refused breakpoints were replaced by the two placed ones, so those are the only
  // breakpoints in force.
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  const json stopped = runner.wait_event("stopped");
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  // The stop is at 61; the logpoint at 59 never stops the game.
  EXPECT_EQ(stack_of(runner)[0]["line"], 61);
  const std::string phase = evaluate(runner, "phase");
  int logged = 0;
  std::string last;
  // Output events are drained until none arrives for half a second.
  for (json output = runner.wait_event("output", 500ms); !output.is_null();
       output = runner.wait_event("output", 500ms)) {
    last = output["body"]["output"];
    if (last.starts_with("phase ")) ++logged;
  }
  EXPECT_EQ(logged, 3) << "one message a tick, and the stop at the third hit";
  // The last message has both braces filled in: the phase, then twice the phase, then a newline.
  EXPECT_EQ(last, "phase " + phase + ", doubled " + std::to_string(2 * std::stoi(phase)) + "\n");

  // A condition over locals and the state: one that holds stops, one that
  // does not lets the game run.
  set_lines(runner, {{{"line", 61}, {"condition", "twice == phase * 2 && app.maze_generation.phase == phase"}}});
  EXPECT_EQ(step(runner, "continue", "breakpoint")[0]["line"], 61);
  set_lines(runner, {{{"line", 61}, {"condition", "twice != phase * 2"}}});
  ASSERT_EQ(runner.request("continue", {{"threadId", 1}})["success"], true);
  // A false condition never stops the game, so no stop may come within 500 ms.
  EXPECT_TRUE(runner.wait_event("stopped", 500ms).is_null()) << "a condition that does not hold never stops";

  // Function breakpoints by the plain name, the qualified one, with ().
  const json functions = runner.request(
      "setFunctionBreakpoints", {{"breakpoints", {{{"name", "watch_phase"}}, {{"name", "doubled()"}},
                                                  {{"name", "debug_fixture::watch_phase()"}}, {{"name", "phased"}}}}});
  ASSERT_EQ(functions["success"], true) << functions.dump();
  const json& named = functions["body"]["breakpoints"];
  // watch_phase's first statement is 56 and doubled's is 47.
  EXPECT_EQ(named[0]["line"], 56);
  EXPECT_EQ(named[1]["line"], 47);
  EXPECT_EQ(named[2]["line"], 56);
  EXPECT_EQ(named[3]["verified"], false);
  EXPECT_EQ(named[3]["message"], "no routine named phased in the game module");
  EXPECT_EQ(runner.request("terminate")["success"], true);
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

TEST(DapSession, ExpressionsCompletionsAndChangesToTheGameState) {
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, fixture_arguments(QUILLFEN_DEBUG_FIXTURE_MODULE_PATH));
  start_session(runner);
  set_lines(runner, {{{"line", 56}}});
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();

  // Changed at the statement that reads it: the game sees the new value at once.
  const std::string phase = evaluate(runner, "app.maze_generation.phase");
  const std::string changed = std::to_string(std::stoi(phase) + 1);
  // The value is itself an expression and is evaluated before it is stored: the phase plus one.
  const json set = runner.request("setExpression", {{"expression", "app::maze_generation::phase"},
                                                    {"value", "app.maze_generation.phase + 1"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["body"]["value"], changed);
  EXPECT_EQ(step(runner, "next", "step")[0]["line"], 59);
  // Stepping over the statement that reads the state gives the local the changed value.
  EXPECT_EQ(evaluate(runner, "phase"), changed);

  // Expressions over locals and the state, and where one goes wrong.
  EXPECT_EQ(evaluate(runner, "phase * 2 + 1"), std::to_string(2 * std::stoi(changed) + 1));
  // A comparison evaluates to 1, not "true".
  EXPECT_EQ(evaluate(runner, "phase == app.maze_generation.phase && !even"), "1");
  EXPECT_EQ(evaluate(runner, "(phase | 8) & ~1"), std::to_string((std::stoi(changed) | 8) & ~1));
  const json wrong = runner.request("evaluate", {{"expression", "phase + * 2"}});
  EXPECT_EQ(wrong["success"], false);
  // In "phase + * 2" the star is the ninth character, where an operand was expected.
  EXPECT_NE(wrong["message"].get<std::string>().find("at 9"), std::string::npos) << wrong.dump();

  // setVariable: a state field through its scope; a local is refused, saying why.
  const json scopes = runner.request("scopes", {{"frameId", 0}})["body"]["scopes"];
  // Only state fields can be set; setting a local is refused with the reason.
  const json local = runner.request("setVariable", {{"variablesReference", scopes[0]["variablesReference"]},
                                                    {"name", "twice"}, {"value", "4"}});
  EXPECT_EQ(local["success"], false);
  EXPECT_NE(local["message"].get<std::string>().find("is a local"), std::string::npos) << local.dump();
  json group = scopes[1]["variablesReference"];
  // Walks the Game state tree down to the group that holds phase.
  for (const char* part : {"app", "maze_generation"}) {
    const json children = runner.request("variables", {{"variablesReference", group}});
    for (const json& child : children["body"]["variables"])
      if (child["name"] == part) group = child["variablesReference"];
  }
  // Setting phase back to its original value through its group's reference.
  const json field = runner.request("setVariable", {{"variablesReference", group}, {"name", "phase"}, {"value", phase}});
  ASSERT_EQ(field["success"], true) << field.dump();
  EXPECT_EQ(evaluate(runner, "app.maze_generation.phase"), phase);
  const json too_big = runner.request("setVariable", {{"variablesReference", group}, {"name", "phase"},
                                                      {"value", "4294967296"}});
  // 4294967296 is 2^32, above every 32-bit value, so it is refused.
  EXPECT_EQ(too_big["success"], false) << "an i32 does not take 2^32";
  EXPECT_EQ(evaluate(runner, "app.maze_generation.phase"), phase) << "a refused value changes nothing";

  // Completions: locals and the state's parts, replacing the word's last part.
  const json completed = runner.request("completions", {{"text", "1 + app.maze_gen"}, {"column", 17}});
  ASSERT_EQ(completed["success"], true) << completed.dump();
  const json& targets = completed["body"]["targets"];
  ASSERT_EQ(targets.size(), 1u) << targets.dump();
  EXPECT_EQ(targets[0]["label"], "maze_generation");
  // "1 + app." takes up eight characters, so the word's last part, "maze_gen", starts at column 9
  // and is 8 long; only that part is replaced.
  EXPECT_EQ(targets[0]["start"], 9);
  EXPECT_EQ(targets[0]["length"], 8);
  // A partial local name is completed too: twice is among the targets.
  const json offered = runner.request("completions", {{"text", "tw"}, {"column", 3}});
  bool offers_local = false;
  for (const json& target : offered["body"]["targets"]) offers_local = offers_local || target["label"] == "twice";
  EXPECT_TRUE(offers_local);

  // Only the fixture's one source file is loaded.
  const json sources = runner.request("loadedSources")["body"]["sources"];
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["path"], QUILLFEN_DEBUG_FIXTURE_SOURCE);
  EXPECT_EQ(runner.request("terminate")["success"], true);
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

TEST(DapSession, StepsBackAndContinuesBackwardsThroughTheFramesPlayed) {
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, fixture_arguments(QUILLFEN_DEBUG_FIXTURE_MODULE_PATH));
  start_session(runner);
  set_lines(runner, {{{"line", 61}}});
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
  // Nothing before the first frame is kept.
  EXPECT_EQ(runner.request("stepBack", {{"threadId", 1}})["success"], false);
  // A few ticks on, each stop with the state of its own tick.
  std::vector<std::map<std::string, std::string>> seen;
  // Three more ticks, recording the locals at each tick's stop at 61.
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_EQ(step(runner, "continue", "breakpoint")[0]["line"], 61);
    seen.push_back(locals_now(runner));
  }

  // Back through the tick's statements: into the callee, then up its caller.
  json stack = step(runner, "stepBack", "step");
  ASSERT_EQ(stack.size(), 2u) << stack.dump();
  EXPECT_EQ(stack[0]["name"], "debug_fixture::doubled");
  EXPECT_EQ(stack[0]["line"], 47);
  // Inside doubled, value is the phase of the current tick, the last one recorded.
  EXPECT_EQ(evaluate(runner, "value"), seen.back().at("phase"));
  stack = step(runner, "stepBack", "step");
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["line"], 59);
  // twice is still 0 because the statement at 59 that sets it has not run yet.
  EXPECT_EQ(locals_now(runner).at("twice"), "0") << "the statement at 59 has not run yet";
  EXPECT_EQ(step(runner, "stepBack", "step")[0]["line"], 56);
  // Over the frame's start to the last statement of the tick before.
  EXPECT_EQ(step(runner, "stepBack", "step")[0]["line"], 61);
  EXPECT_EQ(locals_now(runner), seen[1]);

  // Backwards to the breakpoint's hit before, then forwards again through
  // the same frames with the same input to where going back began.
  EXPECT_EQ(step(runner, "reverseContinue", "breakpoint")[0]["line"], 61);
  EXPECT_EQ(locals_now(runner), seen[0]);
  // Going forward again replays the same ticks with the same input, so each stop's locals match
  // what was recorded.
  EXPECT_EQ(step(runner, "continue", "breakpoint")[0]["line"], 61);
  EXPECT_EQ(locals_now(runner), seen[1]);
  EXPECT_EQ(step(runner, "continue", "breakpoint")[0]["line"], 61);
  EXPECT_EQ(locals_now(runner), seen[2]);
  EXPECT_EQ(runner.request("terminate")["success"], true);
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

TEST(DapSession, ACrashStopsTheDebuggerWhereItHappenedBeforeTheRunEnds) {
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, fixture_arguments(QUILLFEN_CRASHING_DEBUG_FIXTURE_MODULE_PATH));
  start_session(runner);
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  const json stopped = runner.wait_event("stopped");
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  // A crash is reported to the editor as a stop with the reason exception.
  EXPECT_EQ(stopped["body"]["reason"], "exception");
  const json info = runner.request("exceptionInfo", {{"threadId", 1}});
  ASSERT_EQ(info["success"], true) << info.dump();
  // The crashing fixture dies with SIGILL, which is reported as the exception's id.
  EXPECT_EQ(info["body"]["exceptionId"], "SIGILL");
  EXPECT_NE(info["body"]["description"].get<std::string>().find("in frame 0"), std::string::npos) << info.dump();
  const json stack = stack_of(runner);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0]["name"], "debug_fixture::watch_phase");
  // The stack points at the last statement that ran before the crash.
  EXPECT_EQ(stack[0]["line"], 61) << "the last statement before the crash";
  EXPECT_FALSE(locals_now(runner).empty());
  // Going on lets the runner end the run as it does after a crash.
  ASSERT_EQ(runner.request("continue", {{"threadId", 1}})["success"], true);
  EXPECT_FALSE(runner.wait_event("exited").is_null());
  // After a crash the run ends with status 1.
  EXPECT_EQ(runner.wait_exit(60000ms), 1) << runner.errors();
}

TEST(DapSession, AReloadBeforeItsMapIsWrittenWaitsForTheMapAndThenStopsAgain) {
  ReloadSession session;
  dap_test::DapRunner& runner = session.runner;
  const json set = runner.request("setBreakpoints", {{"source", {{"path", QUILLFEN_DEBUG_FIXTURE_SOURCE}}},
                                                     {"breakpoints", {{{"line", 61}}}}});
  // The breakpoint's id lets the later breakpoint events be matched to it.
  const int id = set["body"]["breakpoints"][0]["id"];
  runner.request("configurationDone");
  ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();

  // The new module comes first: its map beside it is the old one, stale.
  session.rebuild_module();
  ASSERT_EQ(runner.request("continue", {{"threadId", 1}})["success"], true);
  // Keeps the game going past any stops until the runner says on standard error that the map is
  // stale.
  for (int stops = 0; stops < 600 && runner.errors().find("is stale") == std::string::npos; ++stops)
    if (!runner.wait_event("stopped", 50ms).is_null()) runner.request("continue", {{"threadId", 1}});
  EXPECT_FALSE(wait_output(runner, "is stale").is_null()) << runner.errors();
  // The breakpoint is then reported as unverified, with the stale map as the reason.
  json changed = runner.wait_event("breakpoint");
  ASSERT_FALSE(changed.is_null()) << runner.errors();
  EXPECT_EQ(changed["body"]["breakpoint"]["id"], id);
  EXPECT_EQ(changed["body"]["breakpoint"]["verified"], false);
  EXPECT_NE(changed["body"]["breakpoint"]["message"].get<std::string>().find("is stale"), std::string::npos);

  // Its map follows; the runner finds it and the breakpoint stops the game again.
  session.rebuild_map();
  changed = runner.wait_event("breakpoint");
  ASSERT_FALSE(changed.is_null()) << runner.errors();
  EXPECT_EQ(changed["body"]["breakpoint"]["verified"], true);
  EXPECT_EQ(changed["body"]["breakpoint"]["line"], 61);
  ASSERT_FALSE(runner.wait_event("stopped").is_null()) << runner.errors();
  EXPECT_EQ(stack_of(runner)[0]["name"], "debug_fixture_rebuilt::watch_phase");
  // Disconnecting with terminateDebuggee ends the run with status 0.
  EXPECT_EQ(runner.request("disconnect", {{"terminateDebuggee", true}})["success"], true);
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

#ifdef QUILLFEN_DEV_MODULE_PATH
// Set only when the build includes the instrumented game module; the tests that need it skip
// otherwise.
constexpr const char* dev_module_path = QUILLFEN_DEV_MODULE_PATH;
#else
constexpr const char* dev_module_path = nullptr;
#endif

// The maze generator's step routine in the instrumented game module's map.
const DebugFunction* generator_step(const DebugMap& map) {
  // Matches the routine by its source file's ending and by its name, either bare or followed by a
  // parameter list.
  for (const DebugFunction& function : map.functions)
    if (function.file.ends_with("vexlor_aot_module/maze_generation.cpp") &&
        (function.name == "quillfen::generate_maze_step" || function.name.starts_with("quillfen::generate_maze_step(")))
      return &function;
  return nullptr;
}

// A comment line inside the function, or its first line when it has none.
uint32_t comment_line_in(const DebugFunction& function) {
  // Lines are numbered from 1, while the vector indexes from 0, hence `line - 1`.
  const auto lines = host_runner_test::lines_of(host_runner_test::read_text(function.file));
  // The scan stays inside the routine and inside the file, even if the map's range runs past the
  // file's end.
  for (uint32_t line = function.first_line; line <= function.last_line && line <= lines.size(); ++line) {
    const std::string& text = lines[line - 1];
    const size_t start = text.find_first_not_of(" \t");
    // A line counts as a comment when its first character after spaces and tabs starts "//".
    if (start != std::string::npos && text.compare(start, 2, "//") == 0) return line;
  }
  return function.first_line;
}

TEST(DapSessionOnTheGame, StopsStepsAndReadsTheStateInTheMazeGenerator) {
  if (dev_module_path == nullptr)
    GTEST_SKIP() << "the instrumented game module (target quillfen_maze_dev) is not part of this build";
  const std::string map_path = debug_map_path(dev_module_path);
  const std::string map_text = host_runner_test::read_text(map_path);
  auto map = parse_debug_map(map_text, map_path);
  ASSERT_TRUE(map) << map.error();
  const DebugFunction* routine = generator_step(*map);
  ASSERT_NE(routine, nullptr) << "no quillfen::generate_maze_step of maze_generation.cpp in " << map_path;
  ASSERT_FALSE(routine->lines.empty());
  // The routine's first statement, where the breakpoint must land exactly.
  const uint32_t first = routine->lines.front();
  const uint32_t comment = comment_line_in(*routine);

  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH,
                             {"--headless", "--debug-adapter", "--frames", "2000", "--quiet", "--module", dev_module_path});
  start_session(runner);
  const json set = runner.request("setBreakpoints", {{"source", {{"path", routine->file}}},
                                                     {"breakpoints", {{{"line", first}}, {{"line", comment}}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["body"]["breakpoints"][0]["verified"], true);
  EXPECT_EQ(set["body"]["breakpoints"][0]["line"], first);
  const json& on_comment = set["body"]["breakpoints"][1];
  // A comment line either cannot be placed or moves down to a statement after it.
  EXPECT_TRUE(on_comment["verified"] == false || on_comment["line"].get<uint32_t>() > comment) << on_comment.dump();
  // Only the first statement stays a breakpoint.
  ASSERT_EQ(runner.request("setBreakpoints", {{"source", {{"path", routine->file}}},
                                              {"breakpoints", {{{"line", first}}}}})["success"],
            true);
  ASSERT_EQ(runner.request("configurationDone")["success"], true);

  const json stopped = runner.wait_event("stopped", 60000ms);
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  json stack = stack_of(runner);
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack[0]["name"], routine->name);
  EXPECT_EQ(stack[0]["line"], first);
  EXPECT_EQ(stack[0]["source"]["path"], routine->file);
  // The depth at the routine's own stop; stepping in must go deeper, and stepping out must return
  // to it.
  const size_t depth = stack.size();

  // The locals the routine reported, and the generator's phase two ways.
  const json scopes = runner.request("scopes", {{"frameId", 0}})["body"]["scopes"];
  const json locals = runner.request("variables", {{"variablesReference", scopes[0]["variablesReference"]}})["body"]
                                                                                                             ["variables"];
  ASSERT_FALSE(locals.empty()) << "the step routine reports its budget";
  // The first local reads the same through evaluate as it does in the Locals scope.
  EXPECT_EQ(evaluate(runner, locals[0]["name"]), locals[0]["value"]);
  EXPECT_EQ(evaluate(runner, "app.maze_generation.phase"), state_shown(runner, "app.maze_generation.phase"));

  stack = step(runner, "next", "step");
  ASSERT_EQ(stack.size(), depth);
  EXPECT_EQ(stack[0]["name"], routine->name) << "step over stays in the routine";

  // Step in until a callee runs, then out to the routine again.
  for (int steps = 0; steps < 200 && stack.size() <= depth; ++steps) {
    stack = step(runner, "stepIn", "step");
    ASSERT_GE(stack.size(), depth) << "left the routine before it called anything";
  }
  ASSERT_GT(stack.size(), depth) << "step in entered no callee";
  // The callee's caller is the routine itself.
  EXPECT_EQ(stack[1]["name"], routine->name);
  stack = step(runner, "stepOut", "step");
  ASSERT_EQ(stack.size(), depth);
  EXPECT_EQ(stack[0]["name"], routine->name) << "step out returns to the caller";

  ASSERT_EQ(runner.request("setBreakpoints", {{"source", {{"path", routine->file}}}, {"breakpoints", json::array()}})
                ["success"],
            true);
  ASSERT_EQ(runner.request("continue", {{"threadId", 1}})["success"], true);
  EXPECT_TRUE(runner.wait_event("stopped", 300ms).is_null()) << "continue runs on";
  EXPECT_FALSE(step(runner, "pause", "pause").empty());
  EXPECT_EQ(runner.request("disconnect")["success"], true);
  // The instrumented game may take a long time to play out its 2000 frames after disconnect.
  EXPECT_EQ(runner.wait_exit(300000ms), 0) << runner.errors();
}

// The runner's port from its standard error, once it says it.
uint16_t announced_port(const host_runner_test::Child& runner) {
  // The runner announces the port it listens on, which the test needs after asking for port 0.
  const std::string announced = "debug adapter listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string said = runner.errors();
    const size_t at = said.find(announced);
    // The port is read only once the line has its newline, so a number still being written is
    // never read.
    if (at != std::string::npos && said.find('\n', at) != std::string::npos)
      return static_cast<uint16_t>(std::stoi(said.substr(at + announced.size())));
    std::this_thread::sleep_for(20ms);
  }
  // 0 means the announcement never came within 60 seconds.
  return 0;
}

// A client on a TCP connection: a request and its response.
json ask_over(int socket_fd, int64_t seq, const std::string& command, json arguments = json::object()) {
  const std::string bytes = frame_dap_message(
      json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", std::move(arguments)}});
  // MSG_NOSIGNAL makes a closed connection show up as a failed send rather than a SIGPIPE.
  if (send(socket_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return nullptr;
  std::string buffer;
  while (true) {
    DapFrame frame = take_dap_frame(buffer);
    if (frame.kind == DapFrameKind::message && frame.body["type"] == "response") return frame.body;
    // Events and malformed frames are passed over; only an incomplete buffer needs more bytes.
    if (frame.kind != DapFrameKind::incomplete) continue;
    pollfd ready{socket_fd, POLLIN, 0};
    // Waits up to 20 seconds for data; a timeout or a closed or failing socket answers null.
    if (poll(&ready, 1, 20000) <= 0) return nullptr;
    char chunk[4096];
    const ssize_t got = recv(socket_fd, chunk, sizeof chunk, 0);
    if (got <= 0) return nullptr;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

// Connects to the loopback address on the port; -1 when the connection is refused.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asking for port 0 lets the system pick a free port, which the runner then announces.
TEST(DapSession, OnAPortOneEditorAfterAnotherAttachesToTheRunningGame) {
  const host_runner_test::TempDir dir;
  host_runner_test::Child runner(QUILLFEN_RUNNER_PATH,
                                 {"--headless", "--debug-port", "0", "--quiet", "--module",
                                  QUILLFEN_DEBUG_FIXTURE_MODULE_PATH},
                                 dir.path());
  const uint16_t port = announced_port(runner);
  ASSERT_NE(port, 0) << runner.errors();
  for (int editor = 0; editor < 2; ++editor) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0) << "editor " << editor;
    EXPECT_EQ(ask_over(fd, 1, "initialize")["success"], true) << "editor " << editor;
    EXPECT_EQ(ask_over(fd, 2, "configurationDone")["success"], true);
    EXPECT_EQ(ask_over(fd, 3, "pause", {{"threadId", 1}})["success"], true);
    // The first editor disconnects, which leaves the game running for the second. The second
    // terminates, which ends the run with status 0.
    if (editor == 0) {
      EXPECT_EQ(ask_over(fd, 4, "disconnect")["success"], true);
    } else {
      EXPECT_EQ(ask_over(fd, 4, "terminate")["success"], true);
    }
    close(fd);
  }
  EXPECT_EQ(runner.wait(std::chrono::seconds(60)).status, 0);
}

// The game's own routines through an editor, on the bot's play of the EASY
// level: a plain routine name, a condition that holds once, stepping back
// to earlier locals, continuing backwards, and a changed cell that the game
// plays on from.
TEST(DapSessionOnTheGame, ConditionsStepsBackAndChangesOfTheMousesCell) {
  if (dev_module_path == nullptr)
    GTEST_SKIP() << "the instrumented game module (target quillfen_maze_dev) is not part of this build";
  const std::string player = std::string(QUILLFEN_GAME_SOURCE_DIR) + "/player.cpp";
  // Line 28: player::cell = next_cell; 29: moves + 1; 30: the cooldown.
  ASSERT_NE(host_runner_test::lines_of(host_runner_test::read_text(player))[27].find("player::cell = next_cell;"),
            std::string::npos);
  dap_test::DapRunner runner(QUILLFEN_RUNNER_PATH, {"--headless", "--debug-adapter", "--quiet", "--fps", "0",
                                                    "--autoplay", "--levels", "1", "--module", QUILLFEN_MODULE_PATH});
  start_session(runner);
  // The plain routine name, without its namespace, is placed.
  const json by_name = runner.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "generate_maze_step"}}}}});
  ASSERT_EQ(by_name["body"]["breakpoints"][0]["verified"], true) << by_name.dump();
  ASSERT_EQ(runner.request("configurationDone")["success"], true);
  ASSERT_FALSE(runner.wait_event("stopped", 60000ms).is_null()) << runner.errors();
  EXPECT_EQ(stack_of(runner)[0]["name"], "quillfen::generate_maze_step");
  // Clearing the function breakpoint lets the game reach the player's lines.
  ASSERT_EQ(runner.request("setFunctionBreakpoints", {{"breakpoints", json::array()}})["success"], true);

  const auto set_player_lines = [&](json breakpoints) {
    const json set = runner.request("setBreakpoints", {{"source", {{"path", player}}}, {"breakpoints", breakpoints}});
    ASSERT_EQ(set["body"]["breakpoints"][0]["verified"], true) << set.dump();
  };
  // The condition holds once per run, at the fourth move, when moves is still 3.
  set_player_lines({{{"line", 28}, {"condition", "app.player.moves == 3"}}});
  json stack = step(runner, "continue", "breakpoint");
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack[0]["line"], 28);
  EXPECT_EQ(evaluate(runner, "app.player.moves"), "3");
  const std::string next_cell = evaluate(runner, "next_cell");

  // Two statements on and one back: the earlier line and the earlier state.
  EXPECT_EQ(step(runner, "next", "step")[0]["line"], 29);
  EXPECT_EQ(evaluate(runner, "app.player.cell"), next_cell);
  EXPECT_EQ(step(runner, "next", "step")[0]["line"], 30);
  EXPECT_EQ(evaluate(runner, "app.player.moves"), "4");
  // Stepping back one statement also restores the state: moves is 3 again.
  EXPECT_EQ(step(runner, "stepBack", "step")[0]["line"], 29);
  EXPECT_EQ(evaluate(runner, "app.player.moves"), "3");
  stack = step(runner, "reverseContinue", "breakpoint");
  EXPECT_EQ(stack[0]["line"], 28) << "the hit this frame, before the two steps";
  EXPECT_NE(evaluate(runner, "app.player.cell"), next_cell);

  // On to the next move, from the cell set here.
  const std::string cell = evaluate(runner, "app.player.cell");
  // Picks a cell other than the current one: 5, or 6 if the mouse is already on 5.
  const std::string moved = cell == "5" ? "6" : "5";
  // One step past the assignment at 28, so the changed cell is not overwritten by it.
  step(runner, "next", "step");
  const json set = runner.request("setExpression", {{"expression", "app.player.cell"}, {"value", moved}});
  ASSERT_EQ(set["success"], true) << set.dump();
  set_player_lines({{{"line", 28}}});
  stack = step(runner, "continue", "breakpoint");
  EXPECT_EQ(evaluate(runner, "app.player.moves"), "4");
  EXPECT_EQ(evaluate(runner, "app.player.cell"), moved) << "the game moves on from the cell set";
  const int from = std::stoi(moved);
  const int to = std::stoi(evaluate(runner, "next_cell"));
  const int width = std::stoi(evaluate(runner, "app.maze.width"));
  // The next move goes to a neighbour: one cell across (±1) or one row up or down (±width).
  EXPECT_TRUE(std::abs(to - from) == 1 || std::abs(to - from) == width) << from << " -> " << to;
  EXPECT_EQ(runner.request("terminate")["success"], true);
  EXPECT_EQ(runner.wait_exit(60000ms), 0) << runner.errors();
}

// With the port open the plain game runs; the instrumented build is swapped
// in when an editor debugs, and out again when it leaves.
TEST(DapSessionOnTheGame, ThePlainBuildRunsUntilAnEditorDebugsIt) {
  if (dev_module_path == nullptr)
    GTEST_SKIP() << "the instrumented game module (target quillfen_maze_dev) is not part of this build";
  const host_runner_test::TempDir dir;
  host_runner_test::Child runner(QUILLFEN_RUNNER_PATH,
                                 {"--headless", "--debug-port", "0", "--quiet", "--fps", "120", "--autoplay",
                                  "--module", QUILLFEN_MODULE_PATH},
                                 dir.path());
  const uint16_t port = announced_port(runner);
  ASSERT_NE(port, 0) << runner.errors();
  dap_test::DapRunner editor(connect_to(port));
  ASSERT_EQ(editor.request("initialize")["success"], true) << runner.errors();
  // The name of the module whose symbol status ends in "(running)", or empty when none does.
  const auto running = [&](const json& modules) {
    for (const json& module : modules["body"]["modules"])
      if (module["symbolStatus"].get<std::string>().ends_with("(running)")) return module["name"].get<std::string>();
    return std::string();
  };
  const json before = editor.request("modules");
  // Both the plain and the instrumented build are listed, each with a build id.
  ASSERT_EQ(before["body"]["modules"].size(), 2u) << before.dump();
  EXPECT_EQ(running(before), "libquillfen_maze.so");
  for (const json& module : before["body"]["modules"]) EXPECT_FALSE(module.value("buildId", "").empty());

  // The map is read from the instrumented build's file: the plain name of a
  // routine is placed before that build runs.
  const json placed = editor.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "update_player"}}}}});
  ASSERT_EQ(placed["body"]["breakpoints"][0]["verified"], true) << placed.dump();
  ASSERT_EQ(editor.request("configurationDone")["success"], true);
  const json stopped = editor.wait_event("stopped", 60000ms);
  ASSERT_FALSE(stopped.is_null()) << runner.errors();
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  // After the editor's configurationDone and the stop, the instrumented build is the one running.
  EXPECT_EQ(running(editor.request("modules")), "libquillfen_maze_dev.so");
  const json stack = stack_of(editor);
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack[0]["name"], "quillfen::update_player");

  // Back one statement: into the caller, before the call.
  ASSERT_EQ(step(editor, "continue", "breakpoint")[0]["name"], "quillfen::update_player");
  const json back = step(editor, "stepBack", "step");
  // One statement back from the routine's first statement leaves it: the stack is one frame
  // shorter, and its top is the former caller.
  ASSERT_EQ(back.size() + 1, stack.size()) << back.dump();
  EXPECT_EQ(back[0]["name"], stack[1]["name"]);

  EXPECT_EQ(editor.request("disconnect")["success"], true);
  // After the editor leaves, the runner reports on standard error that it swapped the plain build
  // back in.
  const std::string swapped_back = "swapped in " + std::string(QUILLFEN_MODULE_PATH) + " before frame";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (runner.errors().find(swapped_back) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(runner.errors().find(swapped_back), std::string::npos) << runner.errors();
  // SIGINT ends the run, which is expected to exit with status 0.
  runner.send_signal(SIGINT);
  EXPECT_EQ(runner.wait(std::chrono::seconds(60)).status, 0) << runner.errors();
}

TEST(DapSession, RefusesAModuleWithoutAMap) {
  // A plain module alone: no instrumented build beside it to swap in.
  const host_runner_test::TempDir dir;
  const std::filesystem::path alone = dir.path() / "libquillfen_maze.so";
  // The copy sits alone in a new directory, with no map and no instrumented build beside it.
  std::filesystem::copy_file(QUILLFEN_MODULE_PATH, alone);
  const host_runner_test::Finished run =
      host_runner_test::run_program(QUILLFEN_RUNNER_PATH, {"--headless", "--debug-adapter", "--module", alone.string()},
                                    dir.path(), {}, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not instrumented"), std::string::npos) << run.err;
  // Even the refusal writes nothing to standard output, which carries only the protocol.
  EXPECT_TRUE(run.out.empty()) << "nothing but the protocol on standard output";
}

}  // namespace
