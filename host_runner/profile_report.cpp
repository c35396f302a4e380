/*
 * Runs the module's profiler through a FrameProfiler and writes its samples as CSV.
 * start_profiling switches the profiler on and enters the host root. begin_profiled_frame and
 * end_profiled_frame then open and commit one frame at a time. carry_profile commits the open
 * frame, takes a snapshot, stops the profiler and merges the samples into the carried list, so
 * samples counted before a module swap are kept. finish_profiling carries one last time, resets
 * the FrameProfiler and writes the carried samples, which stay ordered by root and then function
 * id.
 */
#include "profile_report.hpp"

#include <algorithm>
#include <fstream>
#include <vector>
#include "file_io.hpp"

namespace quillfen_host {

namespace {

const char* stage_name(uint8_t root, uint32_t function_id) {
  // Only the host's own root gets stage names; samples from any other root, and unknown host ids,
  // get an empty name column.
  if (root != host_profile_root) return "";
  switch (function_id) {
    case stage_host_frame:
      return "host frame";
    case stage_tick:
      return "tick";
    case stage_render:
      return "render";
    case stage_copy:
      return "frame copy";
    case stage_submit:
      return "submit";
    default:
      return "";
  }
}

void collect_samples(const VexlorProfileSample* samples, size_t count, void* context) {
  // Snapshot callback: the context is the vector handed to profile_snapshot, and assign replaces
  // whatever it held.
  static_cast<std::vector<VexlorProfileSample>*>(context)->assign(samples, samples + count);
}

bool same_function(const VexlorProfileSample& a, const VexlorProfileSample& b) {
  return a.root == b.root && a.function_id == b.function_id;
}

bool before(const VexlorProfileSample& a, const VexlorProfileSample& b) {
  return a.root != b.root ? a.root < b.root : a.function_id < b.function_id;
}

// Both lists sorted by root and function; the result too.
void merge_samples(std::vector<VexlorProfileSample>& into, const std::vector<VexlorProfileSample>& more) {
  for (const VexlorProfileSample& sample : more) {
    // lower_bound keeps the list ordered. If root 0 holds functions 1 and 3, a sample for function
    // 2 is inserted between them, and one for function 3 is added into the existing entry.
    const auto at = std::lower_bound(into.begin(), into.end(), sample, before);
    if (at == into.end() || !same_function(*at, sample)) {
      into.insert(at, sample);
      continue;
    }
    at->calls += sample.calls;
    at->total_ns += sample.total_ns;
    at->self_ns += sample.self_ns;
    // The peak is kept as the larger of the two, not summed like the other counters.
    at->max_ns = std::max(at->max_ns, sample.max_ns);
  }
}

}  // namespace

void start_profiling(FrameProfiler& profiler, const ModuleEntries& entries) {
  entries.api->enable_profiler();
  profiler.root = entries.api->enter_profile_root(host_profile_root);
  profiler.enabled = true;
}

void begin_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries, int64_t frame) {
  if (profiler.enabled) profiler.frame = entries.api->enter_profile_frame(static_cast<uint64_t>(frame));
}

void end_profiled_frame(FrameProfiler& profiler, const ModuleEntries& entries) {
  // The frame is null when profiling is off or the frame was already committed, so a second call
  // does nothing.
  if (profiler.frame == nullptr) return;
  entries.api->commit_profile_frame(profiler.frame, nullptr, nullptr);
  profiler.frame = nullptr;
}

void carry_profile(FrameProfiler& profiler, const ModuleEntries& entries) {
  if (!profiler.enabled) return;
  // The open frame is committed first so that its counts are in the snapshot.
  end_profiled_frame(profiler, entries);
  std::vector<VexlorProfileSample> samples;
  entries.api->profile_snapshot(collect_samples, &samples);
  entries.api->disable_profiler();
  if (profiler.root != nullptr) entries.api->leave_profile_root(profiler.root);
  // Merged only after the module's profiler is stopped and its root left.
  merge_samples(profiler.carried, samples);
  profiler.enabled = false;
  profiler.root = nullptr;
}

vexlor::Status finish_profiling(FrameProfiler& profiler, const ModuleEntries& entries, const std::string& path) {
  carry_profile(profiler, entries);
  // The samples are moved out before the reset, which would otherwise drop them.
  const std::vector<VexlorProfileSample> samples = std::move(profiler.carried);
  profiler = {};
  std::ofstream out(path, std::ios::trunc);
  // If the file cannot be opened, the profiler is already reset and the samples are lost.
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  out << "root,function,name,calls,total_ns,self_ns,max_ns,mean_ns\n";
  for (const VexlorProfileSample& sample : samples) {
    // The root is cast to int so that the uint8_t prints as a number, not a character. The mean is
    // integer division: 1000 ns over 3 calls gives 333, and no calls gives 0.
    out << static_cast<int>(sample.root) << ',' << sample.function_id << ','
        << stage_name(sample.root, sample.function_id) << ',' << sample.calls << ',' << sample.total_ns << ','
        << sample.self_ns << ',' << sample.max_ns << ',' << (sample.calls != 0 ? sample.total_ns / sample.calls : 0)
        << '\n';
  }
  // Checked again after writing, to catch writes that failed after a successful open.
  if (!out) return vexlor::error("cannot write the profile " + path + ": " + os_reason());
  return {};
}

}  // namespace quillfen_host
