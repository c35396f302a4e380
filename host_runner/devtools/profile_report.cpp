/*
 * Turns the module profiler's counts and the host's own stage timings into a report file and a
 * short summary. start_profiling enables the module's profiler and sets the clock origin once. For
 * each frame, begin_profiled_frame and end_profiled_frame bracket the module's frame commit, whose
 * callbacks copy that frame's samples and kept calls into the last ProfiledFrame. begin_stage and
 * end_stage time each host stage and enter the game's root for tick and render. carry_profile
 * folds the running module's totals into the carried list before a swap; finish_profiling carries
 * once more, writes a trace-event JSON or a CSV, prints the summary and resets everything.
 */
#include "profile_report.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "debug_map.hpp"
#include "file_io.hpp"
#include "log.hpp"

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// How many of the slowest frames the summary names, and how many routines
// of each.
constexpr size_t summary_frames = 5;
constexpr size_t summary_routines = 3;

// Expands the stage list into one comparison per stage, so an id outside QUILLFEN_HOST_STAGES
// yields null: 3 gives "render", 9 gives nullptr.
const char* stage_name(uint32_t function_id) {
#define QUILLFEN_HOST_STAGE_NAME(name, id, words) \
  if (function_id == (id)) return words;
  QUILLFEN_HOST_STAGES(QUILLFEN_HOST_STAGE_NAME)
#undef QUILLFEN_HOST_STAGE_NAME
  return nullptr;
}

// Needs both the host root and a listed id: an unlisted id under root 0, or a stage id under tick
// or render, is treated as a routine.
bool is_stage(const VexlorProfileSample& sample) {
  return sample.root == host_profile_root && stage_name(sample.function_id) != nullptr;
}

// The name a person reads: a stage's, a routine's from the maps, or empty.
std::string sample_name(const FrameProfiler& profiler, uint8_t root, uint32_t function_id) {
  // Stage names are tried only under the host root, so a routine whose id equals a stage id, run
  // under tick or render, still resolves through routine_names.
  if (root == host_profile_root)
    if (const char* stage = stage_name(function_id)) return stage;
  const auto routine = profiler.routine_names.find(function_id);
  return routine == profiler.routine_names.end() ? std::string() : routine->second;
}

std::string readable_name(const FrameProfiler& profiler, uint8_t root, uint32_t function_id) {
  const std::string name = sample_name(profiler, root, function_id);
  // Falls back to "function 17" for an id with no known name; the CSV uses sample_name instead and
  // leaves its name column empty.
  return name.empty() ? "function " + std::to_string(function_id) : name;
}

int64_t nanoseconds_since(const FrameProfiler& profiler) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - profiler.origin).count();
}

// Snapshot callback: assign replaces the vector's contents with the module's array rather than
// appending, so a second call discards the first.
void collect_samples(const VexlorProfileSample* samples, size_t count, void* context) {
  static_cast<std::vector<VexlorProfileSample>*>(context)->assign(samples, samples + count);
}

// Frame-commit callback; the context is the ProfiledFrame passed to
// commit_profile_frame_with_calls.
void collect_frame_samples(const VexlorProfileSample* samples, size_t count, void* frame) {
  collect_samples(samples, count, &static_cast<ProfiledFrame*>(frame)->samples);
}

void collect_frame_calls(const VexlorProfileCall* calls, size_t count, void* frame) {
  static_cast<ProfiledFrame*>(frame)->calls.assign(calls, calls + count);
}

bool same_function(const VexlorProfileSample& a, const VexlorProfileSample& b) {
  return a.root == b.root && a.function_id == b.function_id;
}

// Root first, then function id, matching same_function, so lower_bound lands on the equal entry
// whenever one exists.
bool before(const VexlorProfileSample& a, const VexlorProfileSample& b) {
  return a.root != b.root ? a.root < b.root : a.function_id < b.function_id;
}

// Both lists sorted by root and function; the result too.
void merge_samples(std::vector<VexlorProfileSample>& into, const std::vector<VexlorProfileSample>& more) {
  for (const VexlorProfileSample& sample : more) {
    // Each incoming sample is placed by binary search, so `into` stays sorted whatever order
    // `more` arrives in, and duplicates within `more` merge as well.
    const auto at = std::lower_bound(into.begin(), into.end(), sample, before);
    if (at == into.end() || !same_function(*at, sample)) {
      into.insert(at, sample);
      continue;
    }
    // Counts and times add up, while the maximum is the larger of the two: max_ns 40 and 70 merge
    // to 70, calls 3 and 2 to 5.
    at->calls += sample.calls;
    at->total_ns += sample.total_ns;
    at->self_ns += sample.self_ns;
    at->max_ns = std::max(at->max_ns, sample.max_ns);
  }
}

vexlor::Status write_csv(const FrameProfiler& profiler, const std::vector<VexlorProfileSample>& samples,
                         const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  out << "root,function,name,calls,total_ns,self_ns,max_ns,mean_ns\n";
  for (const VexlorProfileSample& sample : samples) {
    out << static_cast<int>(sample.root) << ',' << sample.function_id << ','
        << sample_name(profiler, sample.root, sample.function_id) << ',' << sample.calls << ',' << sample.total_ns
        << ',' << sample.self_ns << ',' << sample.max_ns << ','
        << (sample.calls != 0 ? sample.total_ns / sample.calls : 0) << '\n';
  }
  // Checked again after the loop so that a write failing partway through is reported, not only a
  // failed open.
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  return {};
}

// Trace events take microseconds: 1500 ns becomes 1.5.
double microseconds(int64_t ns) { return static_cast<double>(ns) / 1000.0; }

// Only tick and render run game code under a root of their own; every other stage maps to the host
// root, which begin_stage treats as nothing to enter and which never matches a call in stage_of.
uint8_t game_root_of(HostStage stage) {
  if (stage == stage_tick) return tick_profile_root;
  if (stage == stage_render) return render_profile_root;
  return host_profile_root;
}

// A game routine's time in one frame, over the roots it ran under.
struct RoutineTime {
  uint64_t total_ns = 0;
  uint64_t self_ns = 0;
};

// Keyed by readable name, so the same routine under tick and render lands in one entry; std::map
// keeps the entries ordered by name.
std::map<std::string, RoutineTime> routine_times(const FrameProfiler& profiler, const ProfiledFrame& frame) {
  std::map<std::string, RoutineTime> times;
  for (const VexlorProfileSample& sample : frame.samples) {
    if (is_stage(sample)) continue;
    RoutineTime& time = times[readable_name(profiler, sample.root, sample.function_id)];
    time.total_ns += sample.total_ns;
    time.self_ns += sample.self_ns;
  }
  return times;
}

// A complete ("X") event on pid 1 and tid 1, so every span shares one track; a negative length is
// clamped to a zero duration.
json span(const std::string& name, const char* category, int64_t start_ns, int64_t end_ns) {
  return json{{"name", name},      {"cat", category}, {"ph", "X"}, {"pid", 1}, {"tid", 1},
              {"ts", microseconds(start_ns)}, {"dur", microseconds(std::max<int64_t>(end_ns - start_ns, 0))}};
}

// Compact single-line output; invalid UTF-8 in a name is replaced rather than making dump throw.
std::string dump(const json& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace); }

// Only reached with non-host roots, because write_calls skips the host's own calls.
const char* call_category(uint8_t root) { return root == tick_profile_root ? "tick" : "render"; }

// The stage of the frame that ran the call: of the call's root, the one
// nearest its start (the one holding it, but for the clocks' few
// nanoseconds apart). Null for a call of no stage's root.
const StageSpan* stage_of(const ProfiledFrame& frame, uint8_t root, int64_t start_ns) {
  const StageSpan* nearest = nullptr;
  int64_t nearest_distance = 0;
  for (const StageSpan& stage : frame.stages) {
    if (game_root_of(stage.stage) != root) continue;
    // Distance is 0 inside the stage, otherwise the gap to its nearer edge: for a stage spanning
    // 100 to 200, a start at 95 gives 5 and a start at 230 gives 30.
    const int64_t distance =
        start_ns < stage.start_ns ? stage.start_ns - start_ns : std::max<int64_t>(start_ns - stage.end_ns, 0);
    // The strict comparison keeps the earlier stage on a tie.
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &stage;
      nearest_distance = distance;
    }
  }
  return nearest;
}

// The frame's calls of the game's routines as spans, each inside the stage
// that ran it (the stages' own calls, of the host's root, are the stage
// spans). The module times them on its own clock, read a few nanoseconds
// apart from the runner's: a call is clamped to its stage so that the spans
// nest.
void write_calls(std::ostream& out, const FrameProfiler& profiler, const ProfiledFrame& frame) {
  // Subtracting this count puts the call's times, read as steady-clock nanoseconds since the
  // clock's epoch, on the same scale as the frame and stage times.
  const int64_t origin_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(profiler.origin.time_since_epoch()).count();
  for (const VexlorProfileCall& call : frame.calls) {
    if (call.root == host_profile_root) continue;
    // Converted to signed before the subtraction, so a call that began before the origin comes out
    // negative instead of wrapping.
    const int64_t start_ns = static_cast<int64_t>(call.start_ns) - origin_ns;
    const StageSpan* stage = stage_of(frame, call.root, start_ns);
    // A call whose root has no stage in this frame is left out of the trace.
    if (stage == nullptr) continue;
    const int64_t end_ns = static_cast<int64_t>(call.end_ns) - origin_ns;
    // Each event is written with a leading comma because the header has already written the first
    // two events.
    out << ",\n"
        << dump(span(readable_name(profiler, call.root, call.function_id), call_category(call.root),
                     std::clamp(start_ns, stage->start_ns, stage->end_ns),
                     std::clamp(end_ns, stage->start_ns, stage->end_ns)));
  }
}

// Trace events, one a line: each frame as a span named "frame" (its number
// an argument), its stages inside it, and the game's calls inside them.
vexlor::Status write_trace(const FrameProfiler& profiler, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  // The JSON envelope is written by hand so that events can stream out one per line; the two
  // metadata events name the process and the thread in the viewer.
  out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n"
      << dump(json{{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"args", {{"name", "quillfen"}}}}) << ",\n"
      << dump(json{{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", 1}, {"args", {{"name", "frames"}}}});
  for (const ProfiledFrame& frame : profiler.frames) {
    json frame_span = span("frame", "frame", frame.start_ns, frame.end_ns);
    // The frame number goes in args, since every frame span shares the name "frame".
    frame_span["args"] = {{"frame", frame.frame}};
    out << ",\n" << dump(frame_span);
    for (const StageSpan& stage : frame.stages)
      out << ",\n" << dump(span(stage_name(stage.stage), "stage", stage.start_ns, stage.end_ns));
    write_calls(out, profiler, frame);
  }
  // Closes the traceEvents array and the top-level object opened in the header.
  out << "\n]}\n";
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  return {};
}

// "12.34 ms", or "5.6 us" below a tenth of a millisecond.
std::string milliseconds_text(int64_t ns) {
  char text[32];
  // 100000 ns is a tenth of a millisecond: 5600 ns prints "5.6 us" and 12340000 ns prints "12.34
  // ms".
  if (ns < 100000)
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(ns) / 1e6);
  return text;
}

// The slowest frames, each with its stages and the routines of most self
// time in it.
void summarize(const FrameProfiler& profiler, const std::string& path) {
  // With no frames there is nothing to rank, and the mean below would divide by zero.
  if (profiler.frames.empty()) return;
  std::vector<const ProfiledFrame*> slowest;
  int64_t all_ns = 0;
  for (const ProfiledFrame& frame : profiler.frames) {
    slowest.push_back(&frame);
    all_ns += frame.end_ns - frame.start_ns;
  }
  const size_t shown = std::min(summary_frames, slowest.size());
  // Only the first `shown` pointers end up ordered, longest first: of 40 frames, the 5 longest
  // lead and the rest stay unordered.
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(shown), slowest.end(),
                    [](const ProfiledFrame* a, const ProfiledFrame* b) {
                      return a->end_ns - a->start_ns > b->end_ns - b->start_ns;
                    });
  say("profile of " + std::to_string(profiler.frames.size()) + " frames in " + path + " (mean frame " +
      milliseconds_text(all_ns / static_cast<int64_t>(profiler.frames.size())) + "); the slowest:");
  for (size_t i = 0; i < shown; ++i) {
    const ProfiledFrame& frame = *slowest[i];
    std::string line = "  frame " + std::to_string(frame.frame) + ": " + milliseconds_text(frame.end_ns - frame.start_ns);
    std::string stages;
    for (const StageSpan& stage : frame.stages)
      stages += (stages.empty() ? "" : ", ") + std::string(stage_name(stage.stage)) + " " +
                milliseconds_text(stage.end_ns - stage.start_ns);
    // A frame with no recorded stages shows "()".
    line += " (" + stages + ")";
    std::vector<std::pair<std::string, RoutineTime>> routines;
    for (const auto& entry : routine_times(profiler, frame)) routines.push_back(entry);
    // Descending by self time; std::sort is not stable, so routines with equal self time come out
    // in no fixed order.
    std::sort(routines.begin(), routines.end(),
              [](const auto& a, const auto& b) { return a.second.self_ns > b.second.self_ns; });
    for (size_t r = 0; r < std::min(summary_routines, routines.size()); ++r)
      line += (r == 0 ? "; most self time: " : ", ") + routines[r].first + " " +
              milliseconds_text(static_cast<int64_t>(routines[r].second.self_ns));
    say(line);
  }
}

}  // namespace

// The suffix test is case-sensitive: "trace.JSON" gets the CSV.
bool is_trace_path(const std::string& path) { return path.ends_with(".json"); }

void start_profiling(FrameProfiler& profiler, const ModuleEntries& entries) {
  // The threshold is set before the profiler is enabled so that the first profiled frame already
  // uses it.
  entries.api->set_profile_call_threshold(profiler.min_call_ns);
  entries.api->enable_profiler();
  // The host root stays entered for the whole run of this module; carry_profile leaves it.
  profiler.root = entries.api->enter_profile_root(host_profile_root);
  // The origin is set only on the first start, so after a module swap frames and stages keep
  // counting from the same point and share one timeline.
  if (profiler.origin == Clock::time_point{}) profiler.origin = Clock::now();
  profiler.enabled = true;
}

void name_routines(FrameProfiler& profiler, const ModuleHost& host) {
  // A module with no debug map id has nothing to name, and nothing is said.
  if (!module_debug_map_id(host.module)) return;
  auto map = read_module_debug_map(host.module_path, host.module);
  if (!map) {
    say("the profile names no routines: " + map.error());
    return;
  }
  // A later instance's name replaces an earlier one for the same id.
  for (const DebugFunction& function : map->functions) profiler.routine_names[function.id] = function.name;
}

void begin_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries, int64_t frame) {
  if (!profiler.enabled) return;
  // A non-null profiler.frame marks a frame in progress; end_profiled_frame and end_stage test it.
  profiler.frame = entries.api->enter_profile_frame(static_cast<uint64_t>(frame));
  const int64_t now = nanoseconds_since(profiler);
  // Start and end are both set to now here; end_profiled_frame moves the end.
  profiler.frames.push_back(ProfiledFrame{frame, now, now, {}, {}, {}});
}

void end_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries) {
  if (profiler.frame == nullptr) return;
  ProfiledFrame* frame = profiler.frames.empty() ? nullptr : &profiler.frames.back();
  // Callbacks are passed only when there is a ProfiledFrame to fill, and that frame is their
  // context.
  entries.api->commit_profile_frame_with_calls(profiler.frame, frame != nullptr ? collect_frame_samples : nullptr,
                                               frame != nullptr ? collect_frame_calls : nullptr, frame);
  profiler.frame = nullptr;
  // The end is taken after the commit, so the commit's own time falls inside the frame span.
  if (!profiler.frames.empty()) profiler.frames.back().end_ns = nanoseconds_since(profiler);
}

StageTiming begin_stage(FrameProfiler& profiler, const ModuleEntries& entries, HostStage stage) {
  // The start is read before profile_enter, so the stage span covers the enter call as well.
  const int64_t start = nanoseconds_since(profiler);
  entries.profile_enter(stage);
  const uint8_t root = game_root_of(stage);
  // A root is entered only for tick and render; a null game_root tells end_stage there is nothing
  // to leave.
  return StageTiming{stage, start, root != host_profile_root ? entries.api->enter_profile_root(root) : nullptr};
}

void end_stage(FrameProfiler& profiler, const ModuleEntries& entries, const StageTiming& timing) {
  // The game root is left before profile_leave, the reverse of begin_stage, so the module sees
  // properly nested enters and leaves.
  if (timing.game_root != nullptr) entries.api->leave_profile_root(timing.game_root);
  entries.profile_leave(timing.stage);
  // A stage is listed only while a frame is open; a stage run outside begin_profiled_frame and
  // end_profiled_frame is passed to the module but not recorded here.
  if (profiler.frame != nullptr && !profiler.frames.empty())
    profiler.frames.back().stages.push_back({timing.stage, timing.start_ns, nanoseconds_since(profiler)});
}

void carry_profile(FrameProfiler& profiler, const ModuleEntries& entries) {
  if (!profiler.enabled) return;
  // The open frame is closed first so that its samples are committed before the snapshot is taken.
  end_profiled_frame(profiler, entries);
  std::vector<VexlorProfileSample> samples;
  entries.api->profile_snapshot(collect_samples, &samples);
  entries.api->disable_profiler();
  if (profiler.root != nullptr) entries.api->leave_profile_root(profiler.root);
  // Merging keeps carried sorted with one entry per root and function, however many swaps there
  // are.
  merge_samples(profiler.carried, samples);
  profiler.enabled = false;
  profiler.root = nullptr;
}

vexlor::Status finish_profiling(FrameProfiler& profiler, const ModuleEntries& entries, const std::string& path) {
  carry_profile(profiler, entries);
  // The CSV writes carried, which by now includes the last module's counts; the trace reads the
  // per-frame data instead.
  vexlor::Status written = is_trace_path(path) ? write_trace(profiler, path) : write_csv(profiler, profiler.carried, path);
  // The summary is printed only when the file was written.
  if (written) summarize(profiler, path);
  // Everything is reset, the origin included, so a later start_profiling begins a fresh timeline.
  profiler = {};
  return written;
}

}  // namespace quillfen_host
