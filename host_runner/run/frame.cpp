// The frames: input for the frame, the module's stages under the crash
// guard, what the options take from each frame, and the pace.
#include <chrono>
#include <csignal>
#include <thread>

#include "crash_guard.hpp"
#include "frame_stages.hpp"
#include "log.hpp"
#include "run.hpp"

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t window_fps = 60;

// Set by Ctrl+C or a termination request: the run stops after the frame and
// still writes its files (the recording's sound, the state, the pictures). A
// second signal ends the process at once.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void keep_frame_input(Core& core) {
  std::copy_n(core.host.entries.host_i32, core.input_i32.size(), core.input_i32.begin());
  std::copy_n(core.host.entries.host_f32, core.input_f32.size(), core.input_f32.begin());
}

// The game's view of itself from its companion, read once per frame at most.
struct FrameView {
  const Run& run;
  std::optional<std::optional<VexlorGameViewV1>> read;
  bool again = false;  // a frame played again for the debugger: nothing of it is recorded twice

  const std::optional<VexlorGameViewV1>& get() {
    if (!read) read = observe_game(run.core.companion, run.core.host);
    return *read;
  }
};

void remember_frame(Run& run) { remember_good_state(run.core.last_good, run.core.host, run.core.frame + 1); }

// Input for the frame about to run; false when the bot has finished or
// given up.
bool feed_input(Run& run) {
  if (replaying_for_debugger(run)) return true;
  Core& core = run.core;
  Capture& capture = run.capture;
  if (capture.script) {
    const int64_t back = play_input_events(*capture.script, core.frame, core.host.runtime);
    if (back > 0) {
      const auto stepped = rewind_game(*run.travel.rewind, core.host, back, run.travel.applied_record);
      if (!stepped) {
        say("rewind: " + stepped.error());
        core.exit_status = 1;
        return false;
      }
      if (*stepped < back)
        say("frame " + std::to_string(core.frame) + ": rewound " + std::to_string(*stepped) + " of " +
            std::to_string(back) + " frames: the ring holds no more");
      remember_good_state(core.last_good, core.host, core.frame);
    }
  }
  if (!capture.bot) return true;
  Autoplay& bot = *capture.bot;
  autoplay_step(bot, core.frame, core.host);
  if (const std::string failure = autoplay_failure(bot); !failure.empty()) {
    say("autoplay: " + failure);
    core.exit_status = 1;
    return false;
  }
  return !autoplay_finished(bot);
}

// The module's part of a frame, from tick on; nothing when the module's
// code crashed, else false when the game quits.
std::optional<bool> run_module_stages(Run& run, FrameView& view) {
  Core& core = run.core;
  const ModuleHost& host = core.host;
  const ModuleEntries& entries = host.entries;
  FrameProfiler& profiler = run.dev.profiler;
  const auto quit = profiled(profiler, entries, stage_tick, [&] { return run_module_tick(host); });
  if (!quit) return std::nullopt;
  if (*quit) {
    end_profiled_frame(profiler, entries);
    return false;
  }
  if (!profiled(profiler, entries, stage_render, [&] { return run_module_render(host); })) return std::nullopt;
  const auto copied =
      profiled(profiler, entries, stage_copy, [&] { return take_command_frame(host, core.buffers); });
  if (!copied) return std::nullopt;
  const bool drawn = *copied && **copied;
  if (!*copied) report_once(run, copied->error(), copied->error());
  TimeTravel& travel = run.travel;
  // The trace and the section hashes only for the files that use them.
  const bool checked = !view.again && (travel.replay_out || travel.replay_in);
  const bool traced = !view.again && run.capture.trace;
  if (checked || traced) travel.last_check.trace = drawn ? frame_trace(host, core.buffers) : 0;
  if (checked) travel.last_check = drawn ? frame_check(travel.last_check.trace, core.buffers) : FrameCheck{};
  if (drawn) {
    const auto submitted =
        profiled(profiler, entries, stage_submit, [&] { return present_command_frame(host, core.buffers); });
    if (!submitted) return std::nullopt;
    if (!*submitted) report_once(run, submitted->error(), submitted->error());
    if (*submitted && !view.again && (run.atlas.study || run.atlas.drawing))
      learn_from_frame(run.atlas, core.buffers, host.runtime, view.get() ? view.get()->report_label : "every screen");
  }
  apply_window_request(host, core.applied_request_seq, run.options.window);
  end_profiled_frame(profiler, entries);
  if (traced) {
    const std::optional<int32_t> phase =
        view.get() ? std::optional<int32_t>(view.get()->phase) : std::nullopt;
    write_trace_line(*run.capture.trace, entries.host_i32[VEXLOR_HOST_I32_TICK_INDEX], travel.last_check.trace, phase);
  }
  return true;
}

// A frame shown while the rewind key is held: the game goes back and is
// drawn as it was, without a tick; the sound stops until the key is let go.
// False when the module crashed for good.
bool show_rewind_frame(Run& run) {
  Core& core = run.core;
  Rewind& rewind = *run.travel.rewind;
  if (rewind.held_frames == 0) set_sound_paused(run.desktop.desktop, core.host, true);
  rewind.held_frames += 1;
  const auto stepped = rewind_game(rewind, core.host, rewind_speed(rewind), run.travel.applied_record);
  if (!stepped) {
    report_once(run, "rewind", "rewind: " + stepped.error());
    return true;
  }
  const bool drawn = run_module_render(core.host) && [&] {
    const auto copied = take_command_frame(core.host, core.buffers);
    return copied && (!*copied || !**copied || present_command_frame(core.host, core.buffers));
  }();
  if (!drawn && !roll_back_after_crash(run)) {
    end_after_crash(run);
    return false;
  }
  remember_good_state(core.last_good, core.host, core.frame + 1);
  return true;
}

// Before the module's part of a frame: the replay's input, or the loop and
// the rewind key. Something when the frame was a rewinding one (done
// already): whether the run goes on.
std::optional<bool> travel_in_time(Run& run) {
  const ModuleHost& host = run.core.host;
  TimeTravel& travel = run.travel;
  if (travel.replay_in) {
    play_replay_input(*travel.replay_in, host);
    return std::nullopt;
  }
  std::string said;
  if (auto stepped = step_play_loop(travel.loop, host, travel.applied_record, key_held(host, VEXLOR_KEY_F9), said);
      !stepped)
    say("loop: " + stepped.error());
  if (!said.empty()) say(said);
  if (!travel.rewind) return std::nullopt;
  if (key_held(host, VEXLOR_KEY_BACKSPACE)) return show_rewind_frame(run);
  if (travel.rewind->held_frames > 0) {
    travel.rewind->held_frames = 0;
    set_sound_paused(run.desktop.desktop, host, false);
    say("rewound to frame " + std::to_string(rewind_cursor_info(travel.rewind->ring).frame) +
        "; playing on from there");
  }
  return std::nullopt;
}

// After the module's part of a frame: the rewind ring, the replay written
// or checked. False when a replay check ends the run.
bool keep_frame_history(Run& run) {
  Core& core = run.core;
  TimeTravel& travel = run.travel;
  const int32_t tick_index = core.input_i32[VEXLOR_HOST_I32_TICK_INDEX];
  const std::span<const uint8_t> image = good_image(core.last_good);
  if (travel.rewind)
    remember_for_rewind(*travel.rewind, core.host, image, good_record(core.last_good), core.frame, tick_index,
                        travel.applied_record);
  if (travel.replay_out)
    record_replay_frame(*travel.replay_out, host_block_of(core.input_i32.data(), core.input_f32.data()),
                        travel.last_check, image, core.host.layout);
  return !travel.replay_in || check_replay_frame(*travel.replay_in, travel.last_check, image, core.host.layout);
}

// One frame; false when the run stops (the game quits, or crashed for good).
bool run_frame(Run& run, FrameView& view) {
  Core& core = run.core;
  const ModuleHost& host = core.host;
  const ModuleEntries& entries = host.entries;
  begin_profiled_frame(run.dev.profiler, entries, core.frame);
  if (run.capture.recorder) set_recording_frame(host, core.frame);
  profiled(run.dev.profiler, entries, stage_host_frame, [&] { take_host_frame(host); });
  handle_desktop_keys(run.desktop.desktop, host);
  view.again = replaying_for_debugger(run);
  if (view.again) {
    replay_history_input(*run.travel.debugger_past, host, core.frame);
  } else {
    if (const std::optional<bool> rewound = travel_in_time(run)) {
      if (*rewound) end_profiled_frame(run.dev.profiler, entries);
      return *rewound;
    }
    record_loop_input(run.travel.loop, host);
    if (run.capture.input_recorder)
      record_host_input(*run.capture.input_recorder, core.frame, entries.host_i32, entries.host_f32);
  }
  keep_frame_input(core);
  std::optional<bool> going_on = run_module_stages(run, view);
  if (!going_on && roll_back_after_crash(run)) {
    view.read.reset();
    going_on = run_module_stages(run, view);
    if (!going_on) say(describe_crash(last_crash()) + ", again, in frame " + std::to_string(core.frame));
  }
  if (!going_on) {
    end_after_crash(run);
    return false;
  }
  if (!*going_on) return false;
  remember_frame(run);
  if (view.again) {
    if (core.frame == *run.travel.replay_until) run.travel.replay_until.reset();
    return true;
  }
  keep_debugger_past(run);
  return keep_frame_history(run);
}

// Pictures, recording and status after a frame.
void after_frame(Run& run, FrameView& view) {
  const Options& o = run.options;
  Core& core = run.core;
  const RuntimeEntries& runtime = core.host.runtime;
  if (o.screenshot_every > 0 && core.frame % o.screenshot_every == 0) {
    if (auto written = write_picture(runtime, numbered_picture_path(o.screenshot_every_dir, core.frame)); !written)
      report_once(run, "picture", written.error());
  }
  Capture& capture = run.capture;
  if (capture.recorder && !view.again) {
    if (auto recorded = record_frame(*capture.recorder, core.host); !recorded)
      report_once(run, "recording", recorded.error());
  }
  if (!capture.screens && !run.desktop.status && !capture.resource_log) return;
  const std::optional<VexlorGameViewV1>& game = view.get();
  if (game && capture.resource_log) log_level_start(*capture.resource_log, runtime, *game, core.frame);
  if (game && capture.screens) take_screen_pictures(*capture.screens, *game, runtime);
  if (run.desktop.status) {
    std::string note = sound_note(run.desktop.desktop);
    const std::string looping = loop_note(run.travel.loop);
    if (!looping.empty()) note += (note.empty() ? "" : ", ") + looping;
    if (run.travel.rewind && run.travel.rewind->held_frames > 0)
      note += (note.empty() ? "" : ", ") + std::string("rewinding");
    report_status(*run.desktop.status, core.frame, game ? game->status : "", note);
  }
}

}  // namespace

void report_once(Run& run, const std::string& kind, const std::string& message) {
  if (run.core.reported_errors.insert(kind).second) say("frame " + std::to_string(run.core.frame) + ": " + message);
}

void run_frames(Run& run) {
  catch_stop_signals();
  Core& core = run.core;
  const int32_t fps = run.options.fps.value_or(core.headless ? 0 : window_fps);
  const auto frame_time = fps > 0 ? std::chrono::nanoseconds(1000000000 / fps) : std::chrono::nanoseconds(0);
  auto deadline = Clock::now();
  while ((!run.options.frames || core.frame < *run.options.frames) && stop_requested == 0) {
    if (run.dev.debug && debug_frame_boundary(*run.dev.debug, core.frame)) return;
    use_module_for_debugger(run);
    go_back_for_debugger(run);
    if (core.watch && file_changed(*core.watch, Clock::now()) && !reload_module(run)) {
      core.exit_status = 1;
      return;
    }
    if (!core.headless && wait_while_minimized(core.host)) continue;
    const auto started = Clock::now();
    FrameView view{run, std::nullopt};
    if (!feed_input(run) || !run_frame(run, view)) return;
    if (run.capture.resource_log)
      note_frame_time(*run.capture.resource_log, core.frame,
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    after_frame(run, view);
    core.frame += 1;
    if (fps == 0) continue;
    deadline += frame_time;
    const auto now = Clock::now();
    if (deadline > now)
      std::this_thread::sleep_until(deadline);
    else if (now - deadline > frame_time)
      deadline = now;  // fell behind: no burst of frames to catch up
  }
}

}  // namespace quillfen_host
