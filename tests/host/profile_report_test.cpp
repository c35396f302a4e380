// The runner's profiles of the game's routines: the built runner with a
// module that reports its routines, its profile read back as a JSON trace
// and as CSV, and its summary of the slowest frames.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "debug_map.hpp"
#include "host_runner_process.hpp"

namespace {

using namespace host_runner_test;
using nlohmann::json;

constexpr int frames = 30;

struct Trace {
  std::map<int64_t, json> frame_spans;                      // by frame number
  std::map<std::string, std::vector<json>> stage_spans;     // by stage name
  std::map<std::string, std::vector<json>> counters;        // by routine name
};

Trace read_trace(const fs::path& path) {
  const json document = json::parse(read_text(path));
  Trace trace;
  for (const json& event : document.at("traceEvents")) {
    if (event["ph"] == "X" && event["cat"] == "frame") trace.frame_spans[event["args"]["frame"]] = event;
    if (event["ph"] == "X" && event["cat"] == "stage") trace.stage_spans[event["name"]].push_back(event);
    if (event["ph"] == "C") trace.counters[event["name"]].push_back(event);
  }
  return trace;
}

Finished profile_run(const TempDir& dir, const std::string& module, const std::string& file, int frame_count) {
  return run_program(QUILLFEN_RUNNER_PATH,
                     {"--headless", "--quiet", "--frames", std::to_string(frame_count), "--module", module, "--profile",
                      file},
                     dir.path(), {{"SDL_AUDIODRIVER", "dummy"}});
}

TEST(RoutineProfile, TheTraceHoldsEveryFramesStagesAndRoutineCountersUnderTheirNames) {
  TempDir dir;
  const Finished run = profile_run(dir, QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, "profile.json", frames);
  ASSERT_EQ(run.status, 0) << run.err;
  const Trace trace = read_trace(dir / "profile.json");
  ASSERT_EQ(trace.frame_spans.size(), static_cast<size_t>(frames));
  for (const char* stage : {"host frame", "tick", "render", "frame copy", "submit"})
    EXPECT_EQ(trace.stage_spans.count(stage) ? trace.stage_spans.at(stage).size() : 0u, static_cast<size_t>(frames))
        << stage;
  // Each stage lies inside its frame.
  for (const json& tick : trace.stage_spans.at("tick")) {
    const double start = tick["ts"];
    const auto frame =
        std::find_if(trace.frame_spans.begin(), trace.frame_spans.end(), [&](const std::pair<const int64_t, json>& entry) {
          const double frame_start = entry.second["ts"];
          const double frame_length = entry.second["dur"];
          return frame_start <= start && start <= frame_start + frame_length;
        });
    EXPECT_NE(frame, trace.frame_spans.end()) << tick.dump();
  }
  for (const char* routine : {"debug_fixture::watch_phase", "debug_fixture::doubled"}) {
    ASSERT_EQ(trace.counters.count(routine), 1u) << routine;
    const std::vector<json>& counters = trace.counters.at(routine);
    ASSERT_EQ(counters.size(), static_cast<size_t>(frames)) << routine << ": one counter a frame";
    for (const json& counter : counters) {
      EXPECT_GE(counter["args"]["total_us"].get<double>(), counter["args"]["self_us"].get<double>()) << routine;
      EXPECT_GT(counter["args"]["total_us"].get<double>(), 0.0) << routine;
    }
  }
  // watch_phase calls doubled: its total time holds doubled's.
  const json& outer = trace.counters.at("debug_fixture::watch_phase")[0]["args"];
  const json& inner = trace.counters.at("debug_fixture::doubled")[0]["args"];
  EXPECT_GE(outer["total_us"].get<double>(), outer["self_us"].get<double>() + inner["total_us"].get<double>() - 0.01);
  EXPECT_NE(run.err.find("profile of 30 frames in profile.json"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("most self time: debug_fixture::"), std::string::npos) << run.err;
}

TEST(RoutineProfile, TheCsvNamesTheRoutinesBesideTheStages) {
  TempDir dir;
  const Finished run = profile_run(dir, QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, "profile.csv", frames);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = read_text(dir / "profile.csv");
  for (const char* line : {"\n0,2,tick,30,", "\n1,1,debug_fixture::watch_phase,30,", "\n1,2,debug_fixture::doubled,30,"})
    EXPECT_NE(csv.find(line), std::string::npos) << line << " in\n" << csv;
}

#ifdef QUILLFEN_DEV_MODULE_PATH
constexpr const char* dev_module_path = QUILLFEN_DEV_MODULE_PATH;
#else
constexpr const char* dev_module_path = nullptr;
#endif

TEST(RoutineProfile, AProfileOfTheInstrumentedGameShowsTheGeneratorTheFlowAndTheRendering) {
  if (dev_module_path == nullptr)
    GTEST_SKIP() << "the instrumented game module (target quillfen_maze_dev) is not part of this build";
  TempDir dir;
  const int level_frames = 600;
  const Finished run = profile_run(dir, dev_module_path, "profile.json", level_frames);
  ASSERT_EQ(run.status, 0) << run.err;
  const Trace trace = read_trace(dir / "profile.json");
  EXPECT_EQ(trace.frame_spans.size(), static_cast<size_t>(level_frames));
  const std::string map_path = quillfen_host::debug_map_path(dev_module_path);
  auto map = quillfen_host::parse_debug_map(read_text(map_path), map_path);
  ASSERT_TRUE(map) << map.error();
  // Every frame has counters of the flow's and the rendering's routines; the
  // generator's come while it builds the maze.
  const std::pair<const char*, size_t> files[] = {{"vexlor_aot_module/maze_generation.cpp", 1},
                                                  {"vexlor_aot_module/flow.cpp", level_frames},
                                                  {"vexlor_aot_module/render.cpp", level_frames}};
  for (const auto& [file, counters_wanted] : files) {
    size_t most = 0;
    for (const quillfen_host::DebugFunction& function : map->functions)
      if (function.file.ends_with(file) && trace.counters.count(function.name))
        most = std::max(most, trace.counters.at(function.name).size());
    EXPECT_GE(most, counters_wanted) << "the routines of " << file << " in the trace";
  }
}

}  // namespace
