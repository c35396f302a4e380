// The runner's reader of a module's debug map: the refusals of a map that
// cannot be used, each naming the file, and the look-ups the debugger and
// the profile reports make. The module with a map is the debug fixture
// module, loaded with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "debug_map.hpp"
#include "host_runner_process.hpp"

namespace {

namespace fs = std::filesystem;
using host_runner_test::TempDir;
using host_runner_test::write_text;
using namespace quillfen_host;

// A map of one source file: outer (lines 10-30; statements 12, 14, 20, 28)
// holding inner (lines 16-22; statements 17, 21), and after them tail
// (lines 40-45, statement 41).
std::string fixture_map(const std::string& file, const std::string& map_id = "0123456789abcdef") {
  return R"({"schema": "quillfen-debug-map-1", "map_id": ")" + map_id + R"(", "functions": [
    {"id": 11, "name": "game::outer", "file": ")" + file + R"(", "first_line": 10, "last_line": 30,
     "locals": [{"slot": 1, "name": "ratio", "type": "float"}, {"slot": 0, "name": "count", "type": "int"}],
     "lines": [28, 12, 14, 20]},
    {"id": 22, "name": "game::inner", "file": ")" + file + R"(", "first_line": 16, "last_line": 22,
     "locals": [{"slot": 0, "name": "done", "type": "bool"}], "lines": [17, 21]},
    {"id": 33, "name": "game::tail", "file": ")" + file + R"(", "first_line": 40, "last_line": 45,
     "locals": [], "lines": [41]}]})";
}

TEST(DebugMapReading, RefusesAMapThatCannotBeUsedNamingTheFile) {
  const TempDir dir;
  const std::string module = (dir / "libgame_dev.so").string();
  const std::string map_path = (dir / "libgame_dev.map.json").string();
  EXPECT_EQ(debug_map_path(module), map_path);
  struct Case {
    const char* name;
    std::string text;  // empty: no map file at all
    const char* expected;
  };
  const Case cases[] = {
      {"missing", "", "is missing"},
      {"not JSON", "{\"schema\": ", "is not valid JSON"},
      {"not an object", "[1, 2]", "is not a JSON object"},
      {"another schema", R"({"schema": "other-2", "map_id": "0123456789abcdef", "functions": []})",
       "has the schema \"other-2\""},
      {"no functions", R"({"schema": "quillfen-debug-map-1", "map_id": "0123456789abcdef"})",
       "has no \"functions\""},
      {"a line that is not a number",
       R"({"schema": "quillfen-debug-map-1", "map_id": "0123456789abcdef", "functions": [{"id": 1, "name": "f",
          "file": "/x.cpp", "first_line": 1, "last_line": 2, "locals": [], "lines": ["one"]}]})",
       "has a \"lines\" of the wrong type"},
      {"a local of no known type",
       R"({"schema": "quillfen-debug-map-1", "map_id": "0123456789abcdef", "functions": [{"id": 1, "name": "f",
          "file": "/x.cpp", "first_line": 1, "last_line": 2, "locals": [{"slot": 0, "name": "s", "type": "string"}],
          "lines": [1]}]})",
       "unknown type \"string\""},
      {"stale", fixture_map("/x.cpp", "ffffffffffffffff"), "is stale"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(map_path, ignored);
    if (!c.text.empty()) write_text(map_path, c.text);
    const auto map = read_debug_map(module, "0123456789abcdef");
    ASSERT_FALSE(map) << c.name;
    EXPECT_NE(map.error().find(map_path), std::string::npos) << c.name << ": " << map.error();
    EXPECT_NE(map.error().find(c.expected), std::string::npos) << c.name << ": " << map.error();
  }
}

TEST(DebugMapReading, ReadsTheMapOfAnInstrumentedModuleAndRefusesAPlainOne) {
  void* module = dlopen(QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto map = read_module_debug_map(QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, module);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->map_id, *module_debug_map_id(module));
  const DebugFunction* watch = function_by_name(*map, "debug_fixture::watch_phase");
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(function_by_id(*map, watch->id), watch);
  dlclose(module);

  // The test program itself exports no map id: not an instrumented module.
  void* plain = dlopen(nullptr, RTLD_NOW);
  const auto none = read_module_debug_map("libplain.so", plain);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("libplain.so is not instrumented"), std::string::npos) << none.error();
}

class DebugMapLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir / "game.cpp";
    write_text(source, "// a game source file\n");
    auto read = parse_debug_map(fixture_map(source.string()), "fixture.map.json");
    ASSERT_TRUE(read) << read.error();
    map = std::move(*read);
  }
  TempDir dir;
  fs::path source;
  DebugMap map;
};

TEST_F(DebugMapLookup, FindsFunctionsByIdAndNameWithTheirLocalsBySlot) {
  const DebugFunction* outer = function_by_id(map, 11);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->name, "game::outer");
  EXPECT_EQ(function_by_name(map, "game::inner"), function_by_id(map, 22));
  EXPECT_EQ(function_by_id(map, 99), nullptr);
  EXPECT_EQ(function_by_name(map, "inner"), nullptr);
  EXPECT_EQ(function_name(&map, 99), "function 99");
  ASSERT_EQ(outer->locals.size(), 2u);
  EXPECT_EQ(outer->locals[0].name, "count");
  EXPECT_EQ(outer->locals[1].type_tag, 2u);
  EXPECT_EQ(outer->lines, (std::vector<uint32_t>{12, 14, 20, 28}));
}

TEST_F(DebugMapLookup, ASourceLineLeadsToTheNextStatementOfTheInnermostFunction) {
  struct Case {
    uint32_t line;
    uint32_t function_id;  // 0: no statement
    uint32_t statement;
  };
  const Case cases[] = {
      {12, 11, 12},  // a statement
      {13, 11, 14},  // between two statements: the next one
      {10, 11, 12},  // the first line of the function
      {16, 22, 17},  // inside inner: inner's own statement, not outer's
      {22, 0, 0},    // inner's closing brace: no statement of inner follows
      {23, 11, 28},  // back in outer
      {29, 0, 0},    // after outer's last statement
      {35, 0, 0},    // between functions
      {41, 33, 41},
      {50, 0, 0},    // past the file's functions
  };
  for (const Case& c : cases) {
    const auto found = statement_at(map, source.string(), c.line);
    if (c.function_id == 0) {
      EXPECT_FALSE(found) << "line " << c.line;
      continue;
    }
    ASSERT_TRUE(found) << "line " << c.line;
    EXPECT_EQ(found->function->id, c.function_id) << "line " << c.line;
    EXPECT_EQ(found->line, c.statement) << "line " << c.line;
  }
}

TEST_F(DebugMapLookup, NamesTheSameFileByARelativeOrLinkedPath) {
  const fs::path link = dir / "linked.cpp";
  fs::create_symlink(source, link);
  const auto through_link = statement_at(map, link.string(), 13);
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->line, 14u);
  const fs::path relative = fs::relative(source, fs::current_path());
  EXPECT_TRUE(statement_at(map, relative.string(), 13));
  EXPECT_FALSE(statement_at(map, (dir / "other.cpp").string(), 13));
}

}  // namespace
