// The runner's profiles of the game's routines: the built runner with a
// module that reports its routines, its profile read back as a JSON trace
// (checked against the trace-event format) and as CSV, and its summary of
// the slowest frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  std::vector<json> events;
  std::map<int64_t, json> frame_spans;                   // by frame number
  std::map<std::string, std::vector<json>> stage_spans;  // by stage name
  std::map<std::string, std::vector<json>> call_spans;   // by routine name
};

Trace read_trace(const fs::path& path) {
  const json document = json::parse(read_text(path));
  Trace trace;
  for (const json& event : document.at("traceEvents")) {
    trace.events.push_back(event);
    if (event["ph"] != "X") continue;
    if (event["cat"] == "frame") trace.frame_spans[event["args"]["frame"]] = event;
    else if (event["cat"] == "stage") trace.stage_spans[event["name"]].push_back(event);
    else trace.call_spans[event["name"]].push_back(event);
  }
  return trace;
}

// A span's start and end in whole nanoseconds, as a viewer reads them.
struct Interval {
  int64_t start;
  int64_t end;
};

Interval interval_of(const json& span) {
  const double start_us = span.at("ts");
  const double length_us = span.at("dur");
  const auto start = static_cast<int64_t>(std::llround(start_us * 1000));
  return {start, start + static_cast<int64_t>(std::llround(length_us * 1000))};
}

bool inside(const json& inner, const json& outer) {
  const Interval in = interval_of(inner);
  const Interval out = interval_of(outer);
  return out.start <= in.start && in.end <= out.end;
}

// What Perfetto and chrome://tracing need of the trace-event format: every
// event has a known phase and that phase's fields; metadata names the
// process and thread; the complete events (X) of each thread nest, a span
// ending no later than the span it starts in.
void expect_well_formed_trace(const Trace& trace) {
  std::map<std::pair<int64_t, int64_t>, std::vector<Interval>> spans_by_thread;
  for (const json& event : trace.events) {
    ASSERT_TRUE(event.contains("ph") && event["ph"].is_string()) << event.dump();
    const std::string phase = event["ph"];
    ASSERT_TRUE(phase == "X" || phase == "M") << "unexpected phase: " << event.dump();
    for (const char* field : {"name", "pid"}) ASSERT_TRUE(event.contains(field)) << field << " in " << event.dump();
    ASSERT_TRUE(event["name"].is_string()) << event.dump();
    if (phase == "M") {
      ASSERT_TRUE(event["name"] == "process_name" || event["name"] == "thread_name") << event.dump();
      ASSERT_TRUE(event.contains("args") && event["args"].contains("name")) << event.dump();
      continue;
    }
    for (const char* field : {"tid", "ts", "dur"})
      ASSERT_TRUE(event.contains(field) && event[field].is_number()) << field << " in " << event.dump();
    ASSERT_GE(event["dur"].get<double>(), 0.0) << event.dump();
    spans_by_thread[{event["pid"], event["tid"]}].push_back(interval_of(event));
  }
  for (auto& [thread, spans] : spans_by_thread) {
    // Outer spans first where two start together.
    std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<Interval> open;
    for (const Interval& span : spans) {
      while (!open.empty() && open.back().end <= span.start) open.pop_back();
      if (!open.empty()) {
        ASSERT_LE(span.end, open.back().end) << "a span [" << span.start << ", " << span.end
                                             << "] ns overlaps the end of the span it starts in";
      }
      open.push_back(span);
    }
  }
}

Finished profile_run(const TempDir& dir, const std::string& module, const std::string& file, int frame_count,
                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> arguments = {"--headless", "--quiet", "--frames", std::to_string(frame_count),
                                        "--module",   module,     "--profile", file};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), {{"SDL_AUDIODRIVER", "dummy"}});
}

// The span that holds `inner` among `outers`, or null.
const json* span_holding(const json& inner, const std::vector<json>& outers) {
  for (const json& outer : outers)
    if (inside(inner, outer)) return &outer;
  return nullptr;
}

TEST(RoutineProfile, TheTraceHoldsEveryFramesStagesAndRoutineCallsAsNestedSpans) {
  TempDir dir;
  const Finished run = profile_run(dir, QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, "profile.json", frames,
                                   {"--profile-min-us", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Trace trace = read_trace(dir / "profile.json");
  expect_well_formed_trace(trace);
  ASSERT_EQ(trace.frame_spans.size(), static_cast<size_t>(frames));
  for (const auto& [number, span] : trace.frame_spans) EXPECT_EQ(span["name"], "frame") << "one name for every frame";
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
  // Both routines run under tick, once a frame; watch_phase calls doubled.
  for (const char* routine : {"debug_fixture::watch_phase", "debug_fixture::doubled"}) {
    ASSERT_EQ(trace.call_spans.count(routine), 1u) << routine;
    const std::vector<json>& calls = trace.call_spans.at(routine);
    ASSERT_EQ(calls.size(), static_cast<size_t>(frames)) << routine << ": one call a frame";
    for (const json& call : calls) {
      EXPECT_EQ(call["cat"], "tick") << routine;
      EXPECT_GT(call["dur"].get<double>(), 0.0) << routine;
      EXPECT_NE(span_holding(call, trace.stage_spans.at("tick")), nullptr) << call.dump();
    }
  }
  for (const json& doubled : trace.call_spans.at("debug_fixture::doubled"))
    EXPECT_NE(span_holding(doubled, trace.call_spans.at("debug_fixture::watch_phase")), nullptr) << doubled.dump();
  EXPECT_NE(run.err.find("profile of 30 frames in profile.json"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("most self time: debug_fixture::"), std::string::npos) << run.err;
}

// Calls shorter than --profile-min-us fold into their caller: with a
// threshold longer than any call the trace has frames and stages only, while
// the summary, from every call, still names the routines.
TEST(RoutineProfile, ATraceFoldsCallsShorterThanTheThreshold) {
  TempDir dir;
  const Finished run = profile_run(dir, QUILLFEN_DEBUG_FIXTURE_MODULE_PATH, "profile.json", frames,
                                   {"--profile-min-us", "1000000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Trace trace = read_trace(dir / "profile.json");
  expect_well_formed_trace(trace);
  EXPECT_EQ(trace.frame_spans.size(), static_cast<size_t>(frames));
  EXPECT_EQ(trace.stage_spans.at("tick").size(), static_cast<size_t>(frames));
  EXPECT_TRUE(trace.call_spans.empty()) << trace.call_spans.begin()->first;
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
  // Calls of a microsecond and more: the flow's and the rendering's
  // outermost routines take longer in every frame.
  const Finished run = profile_run(dir, dev_module_path, "profile.json", level_frames, {"--profile-min-us", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Trace trace = read_trace(dir / "profile.json");
  expect_well_formed_trace(trace);
  EXPECT_EQ(trace.frame_spans.size(), static_cast<size_t>(level_frames));
  const std::string map_path = quillfen_host::debug_map_path(dev_module_path);
  auto map = quillfen_host::parse_debug_map(read_text(map_path), map_path);
  ASSERT_TRUE(map) << map.error();
  // Every frame has spans of the flow's and the rendering's routines; the
  // generator's come while it builds the maze.
  const std::pair<const char*, size_t> files[] = {{"vexlor_aot_module/maze_generation.cpp", 1},
                                                  {"vexlor_aot_module/flow.cpp", level_frames},
                                                  {"vexlor_aot_module/render.cpp", level_frames}};
  for (const auto& [file, spans_wanted] : files) {
    size_t most = 0;
    for (const quillfen_host::DebugFunction& function : map->functions)
      if (function.file.ends_with(file) && trace.call_spans.count(function.name))
        most = std::max(most, trace.call_spans.at(function.name).size());
    EXPECT_GE(most, spans_wanted) << "the routines of " << file << " in the trace";
  }
}

}  // namespace
