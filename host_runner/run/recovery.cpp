// Swapping in a rebuilt module, and what a crash of the module's code
// leaves: a roll-back to the build that ran before, or the game's last good
// state kept in a crash file and the end of the run.
#include <cstring>
#include <filesystem>
#include <mutex>

#include "crash_guard.hpp"
#include "file_io.hpp"
#include "log.hpp"
#include "run.hpp"

namespace quillfen_host {

namespace {

// "the game crashed: SIGSEGV ... in quillfen::update_player() at
// vexlor_aot_module/player.cpp:85, ..., in frame 5226"
std::string crash_line(const Core& core) {
  return describe_crash(last_crash()) + ", in frame " + std::to_string(core.frame);
}

// Writes the last good state where the player can resume from it, and the
// crash line beside it (the same name, .txt).
void keep_crashed_game(Run& run) {
  const std::string path = crash_state_path();
  const LastGoodState& good = run.core.last_good;
  if (const int failure = write_state_file(path.c_str(), good_image(good), good_record(good), run.core.host.layout);
      failure != 0) {
    say("its last good state could not be kept: cannot write " + path + ": " + std::strerror(failure));
    return;
  }
  say("its state before frame " + std::to_string(run.core.frame) + " is in " + path +
      "; resume with: quillfen --state-load " + path);
  const std::string described_path = std::filesystem::path(path).replace_extension(".txt").string();
  const std::string described = crash_line(run.core) + "\n";
  const vexlor::Status written = write_file_atomically(
      described_path, {reinterpret_cast<const uint8_t*>(described.data()), described.size()});
  say(written ? "what happened is in " + described_path : "what happened could not be kept: " + written.error());
}

}  // namespace

void restart_profiling(Run& run) {
  const Options& o = run.options;
  run.dev.profiler.min_call_ns = is_trace_path(o.profile_path) ? o.profile_min_call_us * 1000 : UINT64_MAX;
  start_profiling(run.dev.profiler, run.core.host.entries);
  name_routines(run.dev.profiler, run.core.host);
}

namespace {

// Swaps in the module file `path` (the running one rebuilt, or another build
// of the game), saying it `done` or that `attempt` failed. False when the
// swap failed.
bool swap_in_module(Run& run, const std::string& path, const std::string& done, const std::string& attempt) {
  Core& core = run.core;
  const bool profiling = run.dev.profiler.enabled;
  carry_profile(run.dev.profiler, core.host.entries);
  vexlor::Result<std::string> swapped = std::string();
  {
    // The debug adapter does not call into an instance while it is swapped.
    std::unique_lock<std::mutex> debugger;
    if (run.dev.debug) debugger = std::unique_lock<std::mutex>(run.dev.debug->session.mutex);
    swapped = swap_module_file(core.host, path);
    if (run.dev.debug && swapped) retarget_debugger(run.dev.debug->session, core.host);
  }
  // Whichever instance runs now counts on.
  if (profiling) restart_profiling(run);
  if (!swapped) {
    say(attempt + " failed: " + swapped.error());
    say("still running the module loaded before");
    return false;
  }
  install_atlas_metadata(run.atlas, core.host);
  // The new instance has made no window request of its own.
  core.applied_request_seq = *core.host.entries.request_seq;
  say(done + " " + core.host.module_path + " before frame " + std::to_string(core.frame) + "; " + swapped.value());
  return true;
}

}  // namespace

bool reload_module(Run& run) {
  swap_in_module(run, run.core.host.module_path, "reloaded", "reload");
  return true;
}

void use_module_for_debugger(Run& run) {
  if (!run.dev.debug) return;
  std::optional<std::string> wanted;
  {
    std::lock_guard<std::mutex> hold(run.dev.debug->session.mutex);
    wanted = module_wanted(run.dev.debug->session);
  }
  if (!wanted || *wanted == run.core.host.module_path) return;
  if (!swap_in_module(run, *wanted, "for the debugger: swapped in", "swapping the build for the debugger")) {
    // Not tried again every frame: the client is told and debugs no further.
    std::lock_guard<std::mutex> hold(run.dev.debug->session.mutex);
    note(run.dev.debug->session, "the instrumented build could not be swapped in; see the runner's messages");
    run.dev.debug->session.instrumented_path.clear();
  }
}

bool roll_back_after_crash(Run& run) {
  Core& core = run.core;
  const Crash crash = last_crash();
  const std::string described = crash_line(core);
  say(described);
  // The crashed instance's profile and debugger cannot be used safely any more.
  run.dev.profiler = {};
  std::unique_lock<std::mutex> debugger;
  if (run.dev.debug) {
    debugger = std::unique_lock<std::mutex>(run.dev.debug->session.mutex);
    hold_at_crash(run.dev.debug->session, debugger, signal_name(crash.signal), described);
    drop_debug_target(run.dev.debug->session);
  }
  if (!run.options.reload) return false;
  const std::span<const uint8_t> good = good_image(core.last_good);
  auto rolled_back = roll_back(core.host, std::vector<uint8_t>(good.begin(), good.end()));
  if (!rolled_back) {
    say("cannot roll back: " + rolled_back.error());
    return false;
  }
  install_atlas_metadata(run.atlas, core.host);
  if (run.dev.debug) retarget_debugger(run.dev.debug->session, core.host);
  say("rolled back to the build that ran before the last reload; " + *rolled_back +
      "; the crashing build is not loaded again until its file changes");
  if (!run.options.profile_path.empty()) restart_profiling(run);
  core.applied_request_seq = *core.host.entries.request_seq;
  std::copy(core.input_i32.begin(), core.input_i32.end(), core.host.entries.host_i32);
  std::copy(core.input_f32.begin(), core.input_f32.end(), core.host.entries.host_f32);
  return true;
}

void end_after_crash(Run& run) {
  keep_crashed_game(run);
  run.core.game_started = false;  // nothing of the crashed game is saved at exit
  run.core.exit_status = 1;
}

}  // namespace quillfen_host
