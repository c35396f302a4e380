// The end of a run: every file asked for written (the first failure is the
// run's), what the run did said, and the module unloaded.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "crash_guard.hpp"
#include "file_io.hpp"
#include "log.hpp"
#include "run.hpp"

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

// Each open capture is closed. The recorder's result goes to keep_first_failure after its
// messages, the trace and input files are flushed, and the resource log ends with the companion's
// end fields or "level=end".
void finish_capture(Run& run, const std::function<void(vexlor::Status)>& keep_first_failure) {
  const Options& o = run.options;
  Capture& capture = run.capture;
  if (capture.recorder) {
    vexlor::Status recorded = finish_recording(*capture.recorder);
    if (recorded && !capture.recorder->video_path.empty())
      say("video written to " + std::filesystem::absolute(capture.recorder->video_path).string());
    // The frame directory is announced only when it is meant to be kept.
    if (recorded && !capture.recorder->temporary_directory)
      say("frames and sound recorded in " + std::filesystem::absolute(capture.recorder->directory).string());
    keep_first_failure(std::move(recorded));
  }
  if (capture.trace) capture.trace->out.flush();
  if (capture.resource_log) {
    const VexlorGameCompanionV1* companion = run.core.companion.table;
    log_run_end(*capture.resource_log, run.core.host.runtime, run.core.frame,
                companion != nullptr && companion->log_end_fields != nullptr ? companion->log_end_fields
                                                                             : "level=end");
  }
  if (capture.input_recorder) capture.input_recorder->out.flush();
  if (capture.screens) {
    std::string names;
    for (const std::string& name : taken_screen_pictures(*capture.screens)) names += " " + name;
    say("pictures of the screens in " + o.screens_dir + ":" + (names.empty() ? " none shown" : names));
  }
  // Reported only when the bot stopped early without finishing or failing; a failure was already
  // said.
  if (capture.bot && !autoplay_finished(*capture.bot) && autoplay_failure(*capture.bot).empty())
    say("autoplay: stopped after " + std::to_string(capture.bot->report.levels_completed) + " of " +
        std::to_string(capture.bot->levels_wanted) + " levels");
}

// outcome is taken directly because a replay that parted replaces it, even over an earlier
// failure.
void finish_time_travel(Run& run, vexlor::Status& outcome,
                        const std::function<void(vexlor::Status)>& keep_first_failure) {
  const Options& o = run.options;
  TimeTravel& travel = run.travel;
  if (travel.replay_out) {
    vexlor::Status written = finish_replay_recording(*travel.replay_out);
    if (written)
      say("replay of " + std::to_string(travel.replay_out->replay.frames.size()) + " frames written to " +
          o.record_replay_path);
    keep_first_failure(std::move(written));
  }
  if (travel.replay_in) {
    ReplayCheck& check = *travel.replay_in;
    // With no outcome set, the run ended with every frame so far matching the recording.
    if (check.outcome.empty())
      check.outcome = "stopped after " + std::to_string(check.next) + " of the " +
                      std::to_string(check.replay.frames.size()) + " frames, all as recorded";
    say("replay " + o.replay_path + ": " + check.outcome);
    if (check.parted) outcome = vexlor::error(check.outcome);
    if (!o.replay_diff_path.empty()) {
      const std::string json =
          replay_diff_json(o.replay_path, check.replay.frames.size(), check.next, check.parting);
      keep_first_failure(write_file_atomically(o.replay_diff_path, std::vector<uint8_t>(json.begin(), json.end())));
    }
  }
  // Summarised only when rewind was asked for by an option, or used by an input script.
  if (travel.rewind && (o.rewind || run.capture.script)) say(rewind_summary(*travel.rewind));
}

// The debug adapter told, the bot stopped, the module and its companion
// unloaded.
void shut_down(Run& run, int exit_status) {
  // The debug adapter hears the exit status first; the bot goes before the module it drives is
  // unloaded.
  if (run.dev.debug) finish_debug_adapter(*run.dev.debug, exit_status);
  run.capture.bot.reset();
  unload(run.core.host);
  unload_companion(run.core.companion);
}

}  // namespace

vexlor::Status finish_run(Run& run) {
  const Options& o = run.options;
  Core& core = run.core;
  vexlor::Status outcome;
  // Every failure is said, but only the first becomes the run's outcome. outcome starts as
  // success, so a later failure never replaces an earlier one.
  const std::function<void(vexlor::Status)> keep_first_failure = [&outcome](vexlor::Status status) {
    if (!status) {
      say(status.error());
      if (outcome) outcome = std::move(status);
    }
  };
  remember_desktop(run.desktop.desktop, core.host);
  if (!o.screenshot_path.empty()) keep_first_failure(write_picture(core.host.runtime, o.screenshot_path));
  if (!o.state_save_path.empty()) {
    // State is saved only if the game actually started.
    if (core.game_started)
      keep_first_failure(save_state(core.host, o.state_save_path));
    else
      say("nothing written to " + o.state_save_path + ": the game did not run");
  }
  // A game that crashed is not started any more: the kept game stays as it was.
  if (!core.kept_game.empty() && core.game_started) keep_first_failure(save_state(core.host, core.kept_game));
  // Profiling is finished before the module is unloaded, which needs the module's entries.
  if (!o.profile_path.empty())
    keep_first_failure(finish_profiling(run.dev.profiler, core.host.entries, o.profile_path));
  keep_first_failure(finish_atlas(run.atlas, o, core.host));
  // Time travel is finished before capture. finish_run returns before shut_down, which unloads the
  // module.
  finish_time_travel(run, outcome, keep_first_failure);
  finish_capture(run, keep_first_failure);
  return outcome;
}

int run_quillfen(const Options& options) {
  // Installed before the run starts, so crashes during startup are caught too.
  install_crash_guard();
  Run run;
  run.options = options;
  Core& core = run.core;
  // A failed start keeps any nonzero exit status already set, else 1, and still shuts down to
  // unload whatever loaded.
  if (auto started = start_run(run); !started) {
    say(started.error());
    if (!options.state_save_path.empty())
      say("nothing written to " + options.state_save_path + ": the game did not run");
    const int exit_status = core.exit_status != 0 ? core.exit_status : 1;
    shut_down(run, exit_status);
    return exit_status;
  }
  // Times only the frame loop, not startup or the files written at the end.
  const auto started_at = Clock::now();
  run_frames(run);
  const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();
  // A failed finish forces exit status 1, even if the frames ran cleanly.
  if (auto finished = finish_run(run); !finished) core.exit_status = 1;
  if (!options.quiet) {
    // snprintf truncates to fit 96 bytes. 600 frames in 10 s reads "60.0 fps", and a zero duration
    // shows 0.0.
    char summary[96];
    std::snprintf(summary, sizeof summary, "%lld frames in %.2f s (%.1f fps)", static_cast<long long>(core.frame),
                  seconds, seconds > 0 ? static_cast<double>(core.frame) / seconds : 0.0);
    say(summary);
  }
  shut_down(run, core.exit_status);
  return core.exit_status;
}

}  // namespace quillfen_host
