// The instrumented game module libquillfen_maze_dev.so: its debug map
// against the game's sources and the id the module exports, and its play
// against the plain module's, frame by frame, through the host runner.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fnv.hpp"
#include "host_runner_process.hpp"
#include "vexlor_debug_map.h"

namespace {

using json = nlohmann::json;
using namespace host_runner_test;

// Parses the JSON debug map found at the path QUILLFEN_DEV_MODULE_MAP; the other tests all read it
// fresh through here.
json read_map() {
  std::ifstream in(QUILLFEN_DEV_MODULE_MAP);
  return json::parse(in);
}

// The id a module exports, or "" when it exports none.
std::string exported_map_id(const char* module) {
  // RTLD_NOW resolves every symbol at load, so a module with unresolved symbols fails here rather
  // than later; RTLD_LOCAL keeps each module's symbols apart, since both modules are loaded in
  // turn in this one process.
  void* library = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ADD_FAILURE() << dlerror();
    return "";
  }
  const auto id = reinterpret_cast<VexlorDebugMapIdFn>(dlsym(library, VEXLOR_DEBUG_MAP_ID_SYMBOL));
  // The id is copied into a std::string before dlclose, because the returned pointer may point
  // into the library's memory, which can be unmapped once the library is closed.
  std::string answer = id != nullptr ? id() : "";
  dlclose(library);
  return answer;
}

// Strips only leading spaces and tabs, keeping trailing text; a line of nothing but blanks becomes
// "".
std::string trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? "" : line.substr(first);
}

TEST(DevModuleMap, IsTheMapOfTheModuleBesideIt) {
  const json map = read_map();
  EXPECT_EQ(map["schema"], VEXLOR_DEBUG_MAP_SCHEMA);
  // The id the dev module exports must equal the map's map_id, tying this map to that build of the
  // module.
  EXPECT_EQ(exported_map_id(QUILLFEN_DEV_MODULE_PATH), map["map_id"].get<std::string>());
  EXPECT_EQ(exported_map_id(QUILLFEN_MODULE_PATH), "") << "the plain module exports no map id";
  const std::string expected_map =
      std::filesystem::path(QUILLFEN_DEV_MODULE_PATH).replace_extension(VEXLOR_DEBUG_MAP_SUFFIX).string();
  EXPECT_EQ(expected_map, QUILLFEN_DEV_MODULE_MAP);
}

// Every routine names a game source and a range of it; every line listed
// holds code of that routine, not a blank, a comment or a lone brace.
TEST(DevModuleMap, PlacesEveryRoutineAndStatementInTheGameSources) {
  const json map = read_map();
  std::map<std::string, std::vector<std::string>> sources;
  std::set<uint32_t> ids;
  std::set<std::string> files;
  // More than 100 routines guards against an empty or truncated map passing every loop check
  // without running it.
  ASSERT_GT(map["functions"].size(), 100u);
  for (const json& routine : map["functions"]) {
    const std::string name = routine["name"];
    const std::string file = routine["file"];
    // The parent directory is compared with the canonical source directory, so each file path in
    // the map must already be absolute and canonical.
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::canonical(QUILLFEN_GAME_SOURCE_DIR)) << name;
    // Each source file is read once and cached by path; later routines in the same file reuse its
    // lines.
    if (!sources.count(file)) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) sources[file].push_back(line);
    }
    files.insert(file);
    const std::vector<std::string>& text = sources[file];
    const uint32_t id = routine["id"];
    EXPECT_EQ(id, vexlor::fnv1a(name)) << name;
    EXPECT_TRUE(ids.insert(id).second) << name << " shares its id";

    const uint32_t first = routine["first_line"];
    const uint32_t last = routine["last_line"];
    // first_line is 1-based; the bounds are checked before any text[...] access so that a bad
    // range stops this test instead of indexing past the vector.
    ASSERT_TRUE(first >= 1 && first <= last && last <= text.size()) << name;
    // Drops the argument list, then any qualifiers: "quillfen::generate_maze_step" gives
    // "generate_maze_step"; with no ':' rfind is npos and npos + 1 wraps to 0, keeping the whole
    // name.
    const std::string short_name = name.substr(0, name.find('(')).substr(name.substr(0, name.find('(')).rfind(':') + 1);
    // The first line is joined to the next one so that a signature split over two lines still
    // contains "name(".
    const std::string head = text[first - 1] + (first < text.size() ? text[first] : "");
    EXPECT_NE(head.find(short_name + "("), std::string::npos) << name << " at " << first;
    EXPECT_NE(text[last - 1].find('}'), std::string::npos) << name << " ends at " << last;

    const std::vector<uint32_t> lines = routine["lines"];
    // Sorted with no adjacent duplicates means strictly increasing line numbers.
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()) &&
                std::adjacent_find(lines.begin(), lines.end()) == lines.end())
        << name;
    for (uint32_t line : lines) {
      ASSERT_TRUE(line >= first && line <= last) << name << " line " << line;
      const std::string code = trimmed(text[line - 1]);
      // rfind("//", 0) only tests whether the trimmed line starts with "//".
      EXPECT_TRUE(!code.empty() && code.rfind("//", 0) != 0 && code != "{" && code != "}")
          << name << " line " << line << ": " << code;
    }
    uint32_t slot = 0;
    // Slots must run 0, 1, 2 and so on, in the order the locals are listed.
    for (const json& local : routine["locals"]) EXPECT_EQ(local["slot"].get<uint32_t>(), slot++) << name;
  }
  EXPECT_EQ(files.size(), static_cast<size_t>(QUILLFEN_GAME_SOURCE_COUNT)) << "every game source has routines";
}

TEST(DevModuleMap, KnowsTheMazeGeneratorsStepRoutine) {
  const json map = read_map();
  const auto routine = std::find_if(map["functions"].begin(), map["functions"].end(),
                                    [](const json& r) { return r["name"] == "quillfen::generate_maze_step"; });
  ASSERT_NE(routine, map["functions"].end());
  const std::string file = (*routine)["file"];
  EXPECT_EQ(std::filesystem::path(file).filename(), "maze_generation.cpp");

  // Its statements, found by their text in the source.
  std::ifstream in(file);
  std::vector<std::string> text;
  for (std::string line; std::getline(in, line);) text.push_back(line);
  const uint32_t first = (*routine)["first_line"];
  std::vector<uint32_t> expected;
  // Every line strictly between first_line and last_line, which excludes the header line and the
  // closing-brace line.
  for (uint32_t line = first + 1; line < (*routine)["last_line"].get<uint32_t>(); ++line) expected.push_back(line);
  EXPECT_EQ((*routine)["lines"].get<std::vector<uint32_t>>(), expected) << "one statement a line";
  // text is 0-based, so text[first] is the line just after first_line, the routine's first body
  // line.
  EXPECT_NE(text[first].find("if (app::maze::ready == 1) return 1;"), std::string::npos);

  std::vector<std::pair<std::string, std::string>> locals;
  for (const json& local : (*routine)["locals"]) locals.emplace_back(local["name"], local["type"]);
  const std::vector<std::pair<std::string, std::string>> expected_locals = {
      {"budget", "int"}, {"unit_steps", "int"}, {"step", "int"}};
  EXPECT_EQ(locals, expected_locals);
}

Finished quillfen(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--headless");
  // Each run is given --headless and is allowed up to 600 seconds.
  return run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), quiet_audio, std::chrono::seconds(600));
}

// The bot plays the first level to the picker with each module; the frames
// must be the same, the profiler measuring the instrumented one.
TEST(DevModulePlay, GivesThePlainModulesFramesOverAWholeLevel) {
  TempDir dir;
  const Finished plain = quillfen(dir, {"--module", QUILLFEN_MODULE_PATH, "--autoplay", "--levels", "1", "--trace",
                                        "plain.txt", "--quiet"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Finished dev = quillfen(dir, {"--module", QUILLFEN_DEV_MODULE_PATH, "--autoplay", "--levels", "1", "--trace",
                                      "dev.txt", "--profile", "profile.csv", "--quiet"});
  ASSERT_EQ(dev.status, 0) << dev.err;

  const std::vector<std::string> lines = lines_of(read_text(dir / "plain.txt"));
  ASSERT_FALSE(lines.empty());
  size_t play_frames = 0;
  // Counts the trace lines whose last character is '2'.
  for (const std::string& line : lines) play_frames += line.back() == '2' ? 1 : 0;
  EXPECT_GT(play_frames, 100u);
  EXPECT_EQ(lines.back().back(), '3') << "the level was completed and the picker reached";
  // The two traces must match byte for byte, so profiling the instrumented module must not change
  // any frame.
  EXPECT_EQ(read_text(dir / "dev.txt"), read_text(dir / "plain.txt"));
}

}  // namespace
