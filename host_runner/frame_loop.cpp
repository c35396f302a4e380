#include "frame_loop.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "atlas_study.hpp"
#include "autoplay.hpp"
#include "crash_guard.hpp"
#include "debug_adapter.hpp"
#include "desktop.hpp"
#include "file_io.hpp"
#include "game_view.hpp"
#include "hot_render_metadata.hpp"
#include "input_script.hpp"
#include "profile_report.hpp"
#include "recorder.hpp"
#include "reload_watch.hpp"
#include "resource_log.hpp"
#include "screenshots.hpp"
#include "state_file.hpp"
#include "status.hpp"
#include "time_travel.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t frame_i32_words = 67888;
constexpr size_t frame_f32_words = 146564;
constexpr size_t frame_u8_bytes = 65536;
constexpr int32_t window_fps = 60;

void say(const std::string& message) { std::fprintf(stderr, "quillfen: %s\n", message.c_str()); }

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

// A copy of the host block a frame was given, to give it again.
struct FrameInput {
  std::array<int32_t, VEXLOR_HOST_I32_WORDS> i32{};
  std::array<float, VEXLOR_HOST_F32_WORDS> f32{};
};

void keep_frame_input(const ModuleEntries& entries, FrameInput& input) {
  std::copy_n(entries.host_i32, input.i32.size(), input.i32.begin());
  std::copy_n(entries.host_f32, input.f32.size(), input.f32.begin());
}

void restore_frame_input(const ModuleEntries& entries, const FrameInput& input) {
  std::copy(input.i32.begin(), input.i32.end(), entries.host_i32);
  std::copy(input.f32.begin(), input.f32.end(), entries.host_f32);
}

// Everything one run holds besides the module.
struct Run {
  Options options;
  bool headless = false;
  ModuleHost host;
  FrameBuffers buffers = make_frame_buffers();
  int32_t applied_request_seq = 0;
  std::optional<InputScript> script;
  std::optional<InputRecorder> input_recorder;
  std::optional<Autoplay> bot;
  std::optional<TraceFile> trace;
  std::optional<ResourceLog> resource_log;
  std::optional<Recorder> recorder;
  std::optional<ScreenPictures> screens;
  std::optional<FileWatch> watch;
  std::optional<StatusLine> status;
  Desktop desktop;
  StateFile state_to_load;
  FrameProfiler profiler;
  std::unique_ptr<DebugAdapter> debug;  // --debug-adapter, --debug-port
  std::set<std::string> reported_errors;  // kinds of failure said once, not every frame
  int64_t frame = 0;
  int exit_status = 0;
  bool game_started = false;  // main ran, or a state was given to the running instance
  // The game's state at the last frame boundary, and the host block of the
  // frame under way: what a crash of the module's code falls back to.
  std::vector<uint8_t> last_good_image;
  FrameInput frame_input;
  // The hot-render metadata installed in every module instance, and where it
  // came from; what the run learns and measures of the atlas.
  std::optional<HotRenderMetadata> atlas_metadata;
  std::string atlas_metadata_source;
  std::optional<AtlasStudy> atlas_study;
  std::optional<AtlasDrawing> atlas_drawing;
  // Going back in time: the graphics runtime's record as the runtime holds
  // it, the rewind ring, the loop of play, and the replay written or checked.
  SharedRecord applied_record;
  std::optional<Rewind> rewind;
  PlayLoop loop;
  std::optional<ReplayRecording> replay_out;
  std::optional<ReplayCheck> replay_in;
  FrameCheck last_check;  // what the last frame drew
};

WindowSize surface_size(const Options& options) {
  return options.window.value_or(WindowSize{game_window_width, game_window_height});
}

bool script_rewinds(const InputScript& script) {
  return std::any_of(script.events.begin(), script.events.end(),
                     [](const InputEvent& event) { return event.kind == InputKind::rewind; });
}

// A replay plays at the size and density it was recorded at, unless told
// otherwise; a file of another build plays with a warning.
vexlor::Status read_replay(Run& run) {
  const std::string& path = run.options.replay_path;
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  auto replay = parse_replay(*bytes);
  if (!replay) return vexlor::error("replay " + path + ": " + replay.error());
  if (replay->frames.empty()) return vexlor::error("replay " + path + ": it holds no frame");
  if (!run.options.window) run.options.window = WindowSize{replay->window_width, replay->window_height};
  if (!run.options.scale) run.options.scale = replay->density;
  run.replay_in.emplace();
  run.replay_in->replay = std::move(*replay);
  return {};
}

WindowSize first_window_size(const Run& run) {
  return remembered_window_size(run.desktop, run.options).value_or(surface_size(run.options));
}

// The metadata shipped with the game: beside its assets.
std::string shipped_hot_render_path() {
  const auto runner_directory = executable_directory();
  if (!runner_directory) return {};
  const std::filesystem::path root = installed_asset_root(*runner_directory).value_or(*runner_directory);
  return (root / "assets" / "hot-render-metadata.json").string();
}

// The metadata to install: the file named, or the shipped one when it is
// there. A file that cannot be used is said, and the game runs without
// atlas groups.
void read_atlas_metadata(Run& run) {
  const Options& o = run.options;
  if (o.no_atlas_metadata) return;
  std::string path = o.atlas_metadata_path;
  if (path.empty()) {
    path = shipped_hot_render_path();
    std::error_code ignored;
    if (path.empty() || !std::filesystem::exists(path, ignored)) return;
  }
  auto metadata = read_hot_render_file(path);
  if (!metadata) {
    say(metadata.error());
    say("nothing installed: every sprite goes in the default atlas group");
    return;
  }
  run.atlas_metadata = std::move(*metadata);
  run.atlas_metadata_source = path;
}

// Every module instance starts with an empty metadata store.
void install_atlas_metadata(Run& run) {
  if (!run.atlas_metadata) return;
  if (auto installed = install_hot_render_metadata(run.host.entries, *run.atlas_metadata); !installed) {
    say(installed.error());
    run.atlas_metadata.reset();
  }
}

// Reads and opens every file the run needs before anything is loaded, so
// that a wrong path fails at once.
vexlor::Status prepare_files(Run& run) {
  const Options& o = run.options;
  // Files written at exit are checked now: an hour of play must not end in
  // "cannot write".
  for (const std::string* output : {&o.screenshot_path, &o.record_video, &o.profile_path, &o.state_save_path,
                                    &o.atlas_study_path, &o.record_replay_path})
    if (!output->empty())
      if (auto writable = check_writable(*output); !writable) return writable;
  if (!o.input_path.empty()) {
    auto script = read_input_script(o.input_path);
    if (!script) return vexlor::error(script.error());
    run.script = std::move(*script);
  }
  if (!o.replay_path.empty())
    if (auto read = read_replay(run); !read) return read;
  if (o.rewind || o.reload || (run.script && script_rewinds(*run.script))) run.rewind.emplace();
  if (!o.record_input_path.empty()) {
    run.input_recorder.emplace();
    if (auto opened = open_input_recorder(*run.input_recorder, o.record_input_path); !opened) return opened;
  }
  if (!o.trace_path.empty()) {
    run.trace.emplace();
    if (auto opened = open_trace(*run.trace, o.trace_path); !opened) return opened;
  }
  if (!o.resource_log_path.empty()) {
    run.resource_log.emplace();
    if (auto opened = open_resource_log(*run.resource_log, o.resource_log_path); !opened) return opened;
  }
  if (!o.screenshot_every_dir.empty())
    if (auto made = make_directory(o.screenshot_every_dir); !made) return made;
  if (!o.screens_dir.empty()) {
    if (auto made = make_directory(o.screens_dir); !made) return made;
    run.screens.emplace();
    run.screens->directory = o.screens_dir;
  }
  if (!o.atlas_study_path.empty()) run.atlas_study.emplace();
  if (o.atlas_report) run.atlas_drawing.emplace();
  read_atlas_metadata(run);
  return {};
}

// The recorder's directory: the one asked for, or a temporary one when only
// the video is wanted.
vexlor::Status prepare_recorder(Run& run) {
  const Options& o = run.options;
  if (o.record_dir.empty() && o.record_video.empty()) return {};
  const bool can_mux = !find_program("ffmpeg").empty();
  if (!o.record_video.empty() && !can_mux) {
    say("ffmpeg is not installed, so " + o.record_video + " will not be made");
    if (o.record_dir.empty()) return {};
  }
  run.recorder.emplace();
  Recorder& recorder = *run.recorder;
  recorder.video_path = can_mux ? o.record_video : "";
  recorder.directory = o.record_dir;
  if (recorder.directory.empty()) {
    recorder.directory = (std::filesystem::temp_directory_path() /
                          ("quillfen-recording-" + std::to_string(static_cast<long long>(getpid()))))
                             .string();
    recorder.temporary_directory = true;
  }
  const WindowSize size = surface_size(o);
  const float scale = o.scale.value_or(1.0f);
  const auto pixels = [scale](int32_t units) {
    return static_cast<int32_t>(std::lround(static_cast<double>(units) * static_cast<double>(scale)));
  };
  return start_recording(recorder, run.host, pixels(size.width), pixels(size.height));
}

// Installed, the game's files are in the data folder rather than beside the
// graphics runtime, where the runtime looks by default.
vexlor::Status use_installed_assets(const ModuleHost& host) {
  const auto runner_directory = executable_directory();
  if (!runner_directory) return {};
  const auto root = installed_asset_root(*runner_directory);
  if (!root) return {};
  const std::string path = root->string();
  if (const char* failure = host.entries.api->graphics_set_asset_root(host.graphics, path.data(), path.size()))
    return vexlor::error(failure);
  return {};
}

// Keeps the game's state at this frame boundary for a crash to fall back to.
void remember_good_state(Run& run) {
  const ModuleEntries& entries = run.host.entries;
  run.last_good_image.resize(static_cast<size_t>(std::max(entries.replay_size(), 0)));
  entries.replay_write(run.last_good_image.data(), static_cast<int32_t>(run.last_good_image.size()));
}

// The replay's start, when it began from a state rather than from main.
vexlor::Status start_replay(Run& run) {
  if (!run.replay_in) return {};
  const Replay& replay = run.replay_in->replay;
  if (replay.fingerprint != build_fingerprint(run.host.runtime))
    say("replay " + run.options.replay_path + " was recorded by another build (" + replay.fingerprint.substr(0, 16) +
        "...); it plays, but may part from the recording for that reason");
  if (replay.start_image.empty()) return {};
  return load_state(run.host, run.options.replay_path, StateFile{replay.start_image, replay.start_record, false});
}

vexlor::Status start_run(Run& run) {
  const Options& o = run.options;
  if (auto prepared = prepare_files(run); !prepared) return prepared;
  run.headless = o.headless || !o.record_dir.empty() || !o.record_video.empty() || !display_available();
  // The graphics runtime reads this when it opens its surface.
  if (run.headless) setenv("VEXLOR_HEADLESS", "1", 1);
  // Without a sound card the system's audio library only prints errors
  // before the runtime falls back to its null output: go there directly.
  if (!std::filesystem::exists("/dev/snd")) setenv("SDL_AUDIODRIVER", "dummy", 0);
  run.host.module_path = o.module_path.empty() ? default_module_path() : o.module_path;
  run.host.private_copies = o.reload;
  run.host.storage_root = o.storage_dir;
  if (auto loaded = load_module(run.host); !loaded) return loaded;
  if (o.debug_adapter || o.debug_port) {
    run.debug = std::make_unique<DebugAdapter>();
    if (auto serving = start_debug_adapter(*run.debug, run.host, o.debug_adapter, o.debug_port.value_or(0)); !serving)
      return serving;
  }
  if (!o.state_load_path.empty()) {
    auto state = read_state_file(o.state_load_path, run.host.entries);
    if (!state) return vexlor::error(state.error());
    run.state_to_load = std::move(*state);
  }
  if (auto graphics = load_graphics(run.host); !graphics) return graphics;
  if (auto assets = use_installed_assets(run.host); !assets) return assets;
  if (o.atlas_page_size)
    if (const char* failure =
            run.host.entries.api->graphics_set_sprite_atlas_page_size(run.host.graphics, *o.atlas_page_size))
      return vexlor::error(std::string("--atlas-page-size: ") + failure);
  install_atlas_metadata(run);
  if (auto recording = prepare_recorder(run); !recording) return recording;
  run.desktop = open_desktop(!run.headless);
  if (auto opened = open_surface(run.host, first_window_size(run), o.scale, o.safe_area); !opened) return opened;
  // Headless runs repeat frame for frame: asset loads settle when polled.
  run.host.runtime.headless_set_reproducible_asset_tasks(run.headless ? 1 : 0);
  if (run.debug && run.debug->wait_for_client) wait_for_debug_client(*run.debug);
  run_module_main(run.host);
  // A remembered window stands for the size the game asks for at start.
  if (remembered_window_size(run.desktop, o)) run.applied_request_seq = *run.host.entries.request_seq;
  restore_desktop(run.desktop, run.host, o);
  if (!o.state_load_path.empty())
    if (auto loaded = load_state(run.host, o.state_load_path, run.state_to_load); !loaded) return loaded;
  if (auto replayed = start_replay(run); !replayed) return replayed;
  if (!o.record_replay_path.empty())
    run.replay_out = start_replay_recording(run.host, o.record_replay_path, surface_size(o), o.scale.value_or(1.0f),
                                            !o.state_load_path.empty());
  if (o.autoplay) {
    run.bot.emplace();
    run.bot->levels_wanted = o.levels;
    if (o.tier) run.bot->fixed_tier = *o.tier;
  }
  if (o.reload) run.watch = watch_file(run.host.module_path);
  if (!o.quiet) run.status.emplace();
  if (!o.profile_path.empty()) {
    start_profiling(run.profiler, run.host.entries);
    name_routines(run.profiler, run.host);
  }
  run.game_started = true;
  remember_good_state(run);
  return {};
}

// Swaps in a rebuilt module; false when the run cannot go on.
bool reload_module(Run& run) {
  const bool profiling = run.profiler.enabled;
  carry_profile(run.profiler, run.host.entries);
  std::optional<vexlor::Result<std::string>> swapped;
  // The debug adapter does not call into an instance while it is swapped.
  std::unique_lock<std::mutex> debugger;
  if (run.debug) debugger = std::unique_lock<std::mutex>(run.debug->session.mutex);
  const bool survived = guarded_call([&] { swapped.emplace(swap_module(run.host)); });
  if (run.debug && survived && *swapped) retarget_debugger(run.debug->session, run.host);
  if (debugger) debugger.unlock();
  // Whichever instance runs now counts on.
  if (profiling) {
    start_profiling(run.profiler, run.host.entries);
    name_routines(run.profiler, run.host);
  }
  if (!survived || !*swapped) {
    say("reload failed: " + (survived ? swapped->error() : describe_crash(last_crash()) + " while starting the new build"));
    say("still running the module loaded before");
    return true;
  }
  install_atlas_metadata(run);
  // The new instance has made no window request of its own.
  run.applied_request_seq = *run.host.entries.request_seq;
  say("reloaded " + run.host.module_path + " before frame " + std::to_string(run.frame) + "; " + swapped->value());
  return true;
}

// Input for the frame about to run; false when the bot has finished or
// given up.
bool feed_input(Run& run) {
  if (run.script) {
    const int64_t back = play_input_events(*run.script, run.frame, run.host.runtime);
    if (back > 0) {
      const auto stepped = rewind_game(*run.rewind, run.host, back, run.applied_record);
      if (!stepped) {
        say("rewind: " + stepped.error());
        run.exit_status = 1;
        return false;
      }
      if (*stepped < back)
        say("frame " + std::to_string(run.frame) + ": rewound " + std::to_string(*stepped) + " of " +
            std::to_string(back) + " frames: the ring holds no more");
      remember_good_state(run);
    }
  }
  if (!run.bot) return true;
  autoplay_step(*run.bot, run.frame, run.host.entries, run.host.runtime);
  if (!run.bot->failure.empty()) {
    say("autoplay: " + run.bot->failure);
    run.exit_status = 1;
    return false;
  }
  return !run.bot->finished;
}

// Says the first failure of a kind (a frame copy, a submission, a picture);
// the same kind failing again on later frames is not repeated.
void report_once(Run& run, const std::string& kind, const std::string& message) {
  if (run.reported_errors.insert(kind).second) say("frame " + std::to_string(run.frame) + ": " + message);
}

// What the atlas study and the drawing figures take from a submitted frame.
void learn_from_frame(Run& run) {
  if (run.atlas_study) study_frame(*run.atlas_study, run.buffers, run.host.runtime);
  if (run.atlas_drawing) {
    const GameView view = read_game_view(run.host.entries);
    tally_drawing(*run.atlas_drawing, run.host.runtime, std::string(screen_name(view)) + " " + tier_name(view.tier));
  }
}

// The module's part of a frame, from tick on; false when the game quits.
bool run_module_stages(Run& run) {
  const ModuleHost& host = run.host;
  const ModuleEntries& entries = host.entries;
  if (profiled(run.profiler, entries, stage_tick, [&] { return run_module_tick(host); })) {
    end_profiled_frame(run.profiler, entries);
    return false;
  }
  profiled(run.profiler, entries, stage_render, [&] { run_module_render(host); });
  const auto copied = profiled(run.profiler, entries, stage_copy, [&] { return take_command_frame(host, run.buffers); });
  const bool drawn = copied && *copied;
  if (!copied) report_once(run, copied.error(), copied.error());
  // The trace and the section hashes only for the files that use them.
  const bool checked = run.replay_out || run.replay_in;
  if (checked || run.trace)
    run.last_check.trace = drawn ? frame_trace(host, run.buffers) : 0;
  if (checked) run.last_check = drawn ? frame_check(run.last_check.trace, run.buffers) : FrameCheck{};
  if (drawn) {
    const auto submitted =
        profiled(run.profiler, entries, stage_submit, [&] { return present_command_frame(host, run.buffers); });
    if (!submitted) report_once(run, submitted.error(), submitted.error());
    if (submitted) learn_from_frame(run);
  }
  apply_window_request(host, run.applied_request_seq, run.options.window);
  end_profiled_frame(run.profiler, entries);
  if (run.trace)
    write_trace_line(*run.trace, entries.host_i32[VEXLOR_HOST_I32_TICK_INDEX], run.last_check.trace, read_phase(entries));
  return true;
}

// Where a crashed game's last good state goes: the XDG state folder, or the
// working directory.
std::string crash_state_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder = state != nullptr && state[0] == '/' ? std::filesystem::path(state) / "quillfen"
                                 : home != nullptr && home[0] == '/'
                                     ? std::filesystem::path(home) / ".local" / "state" / "quillfen"
                                     : std::filesystem::current_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  char name[64];
  std::snprintf(name, sizeof name, "crash-%lld-%ld.state", static_cast<long long>(std::time(nullptr)),
                static_cast<long>(getpid()));
  return (folder / name).string();
}

// Writes the last good state where the player can resume from it; its
// clock stands before the crashed frame, as its image does.
void keep_crashed_game(Run& run) {
  run.host.runtime.host_set_next_tick_index(run.frame_input.i32[VEXLOR_HOST_I32_TICK_INDEX]);
  const std::string path = crash_state_path();
  if (auto saved = save_state_with_image(run.host.runtime, run.last_good_image, path); !saved) {
    say("its last good state could not be kept: " + saved.error());
    return;
  }
  say("its state before frame " + std::to_string(run.frame) + " is in " + path + "; resume with: quillfen --state-load " +
      path);
}

// After a crash of the module's code in this frame: rolls back to the build
// that ran before the last reload and plays the frame again there, or keeps
// the game's last good state and ends the run. True when the run goes on.
bool recover_from_crash(Run& run) {
  say(describe_crash(last_crash()) + ", in frame " + std::to_string(run.frame));
  // The crashed instance's profile and debugger cannot be used safely any more.
  run.profiler = {};
  std::unique_lock<std::mutex> debugger;
  if (run.debug) {
    debugger = std::unique_lock<std::mutex>(run.debug->session.mutex);
    drop_debug_target(run.debug->session);
  }
  if (run.options.reload) {
    auto rolled_back = roll_back(run.host, run.last_good_image);
    if (rolled_back) install_atlas_metadata(run);
    if (rolled_back && run.debug) retarget_debugger(run.debug->session, run.host);
    if (debugger) debugger.unlock();
    if (rolled_back) {
      say("rolled back to the build that ran before the last reload; " + *rolled_back +
          "; the crashing build is not loaded again until its file changes");
      if (!run.options.profile_path.empty()) {
        start_profiling(run.profiler, run.host.entries);
        name_routines(run.profiler, run.host);
      }
      run.applied_request_seq = *run.host.entries.request_seq;
      restore_frame_input(run.host.entries, run.frame_input);
      bool quit = false;
      if (guarded_call([&] { quit = !run_module_stages(run); })) return !quit;
      say(describe_crash(last_crash()) + ", again, in frame " + std::to_string(run.frame));
    } else {
      say("cannot roll back: " + rolled_back.error());
    }
  }
  keep_crashed_game(run);
  run.game_started = false;  // nothing of the crashed game is saved at exit
  run.exit_status = 1;
  return false;
}

// A frame shown while the rewind key is held: the game goes back and is
// drawn as it was, without a tick; the sound stops until the key is let go.
bool show_rewind_frame(Run& run) {
  Rewind& rewind = *run.rewind;
  if (rewind.held_frames == 0) set_sound_paused(run.desktop, run.host, true);
  rewind.held_frames += 1;
  const auto stepped = rewind_game(rewind, run.host, rewind_speed(rewind), run.applied_record);
  if (!stepped) {
    report_once(run, "rewind", "rewind: " + stepped.error());
    return true;
  }
  const bool drawn = guarded_call([&] {
    run_module_render(run.host);
    if (const auto copied = take_command_frame(run.host, run.buffers); copied && *copied)
      (void)present_command_frame(run.host, run.buffers);
  });
  if (!drawn) return recover_from_crash(run);
  remember_good_state(run);
  return true;
}

// Before the module's part of a frame: the replay's input, or the loop and
// the rewind key. True when the frame was a rewinding one (done already).
bool travel_in_time(Run& run) {
  const ModuleHost& host = run.host;
  if (run.replay_in) {
    play_replay_input(*run.replay_in, host);
    return false;
  }
  std::string said;
  if (auto stepped = step_play_loop(run.loop, host, run.applied_record, key_held(host, VEXLOR_KEY_F9), said); !stepped)
    say("loop: " + stepped.error());
  if (!said.empty()) say(said);
  if (!run.rewind) return false;
  if (key_held(host, VEXLOR_KEY_BACKSPACE)) return show_rewind_frame(run);
  if (run.rewind->held_frames > 0) {
    run.rewind->held_frames = 0;
    set_sound_paused(run.desktop, host, false);
    say("rewound to frame " + std::to_string(rewind_cursor_info(run.rewind->ring).frame) + "; playing on from there");
  }
  return false;
}

// After the module's part of a frame: the rewind ring, the replay written
// or checked. False when a replay check ends the run.
bool keep_frame_history(Run& run) {
  const int32_t tick_index = run.frame_input.i32[VEXLOR_HOST_I32_TICK_INDEX];
  if (run.rewind)
    remember_for_rewind(*run.rewind, run.host, run.last_good_image, run.frame, tick_index, run.applied_record);
  if (run.replay_out)
    record_replay_frame(*run.replay_out, host_block_of(run.frame_input.i32.data(), run.frame_input.f32.data()),
                        run.last_check, run.last_good_image);
  return !run.replay_in || check_replay_frame(*run.replay_in, run.last_check, run.last_good_image);
}

// One frame; false when the run stops (the game quits, or crashed for good).
bool run_frame(Run& run) {
  const ModuleHost& host = run.host;
  const ModuleEntries& entries = host.entries;
  begin_profiled_frame(run.profiler, entries, run.frame);
  if (run.recorder) set_recording_frame(host, run.frame);
  profiled(run.profiler, entries, stage_host_frame, [&] { take_host_frame(host); });
  handle_desktop_keys(run.desktop, host);
  if (travel_in_time(run)) {
    end_profiled_frame(run.profiler, entries);
    return true;
  }
  record_loop_input(run.loop, host);
  if (run.input_recorder) record_host_input(*run.input_recorder, run.frame, entries.host_i32, entries.host_f32);
  keep_frame_input(entries, run.frame_input);
  bool quit = false;
  if (!guarded_call([&] { quit = !run_module_stages(run); })) return recover_from_crash(run);
  if (quit) return false;
  remember_good_state(run);
  return keep_frame_history(run);
}

// Pictures, recording and status after a frame.
void after_frame(Run& run) {
  const Options& o = run.options;
  const RuntimeEntries& runtime = run.host.runtime;
  if (o.screenshot_every > 0 && run.frame % o.screenshot_every == 0) {
    if (auto written = write_picture(runtime, numbered_picture_path(o.screenshot_every_dir, run.frame)); !written)
      report_once(run, "picture", written.error());
  }
  if (run.recorder) {
    if (auto recorded = record_frame(*run.recorder, run.host); !recorded)
      report_once(run, "recording", recorded.error());
  }
  if (!run.screens && !run.status && !run.resource_log) return;
  const GameView view = read_game_view(run.host.entries);
  if (run.resource_log) log_level_start(*run.resource_log, runtime, view, run.frame);
  if (run.screens) take_screen_pictures(*run.screens, view, runtime);
  if (run.status) {
    std::string note = sound_note(run.desktop);
    const std::string looping = loop_note(run.loop);
    if (!looping.empty()) note += (note.empty() ? "" : ", ") + looping;
    if (run.rewind && run.rewind->held_frames > 0) note += (note.empty() ? "" : ", ") + std::string("rewinding");
    report_status(*run.status, run.frame, view, note);
  }
}

void run_frames(Run& run) {
  const int32_t fps = run.options.fps.value_or(run.headless ? 0 : window_fps);
  const auto frame_time = fps > 0 ? std::chrono::nanoseconds(1000000000 / fps) : std::chrono::nanoseconds(0);
  auto deadline = Clock::now();
  while ((!run.options.frames || run.frame < *run.options.frames) && stop_requested == 0) {
    if (run.debug && debug_frame_boundary(*run.debug, run.frame)) return;
    if (run.watch && file_changed(*run.watch, Clock::now()) && !reload_module(run)) {
      run.exit_status = 1;
      return;
    }
    if (!run.headless && wait_while_minimized(run.host)) continue;
    const auto started = Clock::now();
    if (!feed_input(run) || !run_frame(run)) return;
    if (run.resource_log)
      note_frame_time(*run.resource_log, run.frame,
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    after_frame(run);
    run.frame += 1;
    if (fps == 0) continue;
    deadline += frame_time;
    const auto now = Clock::now();
    if (deadline > now)
      std::this_thread::sleep_until(deadline);
    else if (now - deadline > frame_time)
      deadline = now;  // fell behind: no burst of frames to catch up
  }
}

// What the running module holds, asked the planning questions, and what the
// drawing did.
void print_atlas_report(const Run& run) {
  const HotRenderMetadata installed = installed_hot_render_metadata(run.host.entries);
  VexlorAtlasDrawingStatsV1 now{};
  run.host.runtime.atlas_drawing_stats(&now);
  std::string report = "hot-render metadata: " + (run.atlas_metadata ? run.atlas_metadata_source : "none") +
                       "; the module holds " + study_summary(installed) + "\n";
  if (!installed.images.empty())
    report += hot_render_plan_report(run.host.entries, installed, now.page_size);
  report += drawing_report(*run.atlas_drawing, now);
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
}

vexlor::Status finish_run(Run& run) {
  const Options& o = run.options;
  vexlor::Status outcome;
  const auto keep_first_failure = [&outcome](vexlor::Status status) {
    if (!status) {
      say(status.error());
      if (outcome) outcome = std::move(status);
    }
  };
  remember_desktop(run.desktop, run.host);
  if (!o.screenshot_path.empty()) keep_first_failure(write_picture(run.host.runtime, o.screenshot_path));
  if (!o.state_save_path.empty()) {
    if (run.game_started)
      keep_first_failure(save_state(run.host, o.state_save_path));
    else
      say("nothing written to " + o.state_save_path + ": the game did not run");
  }
  if (!o.profile_path.empty()) keep_first_failure(finish_profiling(run.profiler, run.host.entries, o.profile_path));
  if (run.atlas_study) {
    const HotRenderMetadata studied = studied_metadata(*run.atlas_study);
    vexlor::Status written = write_hot_render_file(o.atlas_study_path, studied);
    if (written)
      say("atlas study of " + std::to_string(studied.frames_studied) + " frames (" + study_summary(studied) +
          ") written to " + o.atlas_study_path);
    keep_first_failure(std::move(written));
  }
  if (run.atlas_drawing) print_atlas_report(run);
  if (run.replay_out) {
    vexlor::Status written = finish_replay_recording(*run.replay_out);
    if (written)
      say("replay of " + std::to_string(run.replay_out->replay.frames.size()) + " frames written to " +
          o.record_replay_path);
    keep_first_failure(std::move(written));
  }
  if (run.replay_in) {
    ReplayCheck& check = *run.replay_in;
    if (check.outcome.empty())
      check.outcome = "stopped after " + std::to_string(check.next) + " of the " +
                      std::to_string(check.replay.frames.size()) + " frames, all as recorded";
    say("replay " + o.replay_path + ": " + check.outcome);
    if (check.parted) outcome = vexlor::error(check.outcome);
  }
  if (run.rewind && (o.rewind || run.script)) say(rewind_summary(*run.rewind));
  if (run.recorder) {
    vexlor::Status recorded = finish_recording(*run.recorder);
    if (recorded && !run.recorder->video_path.empty())
      say("video written to " + std::filesystem::absolute(run.recorder->video_path).string());
    if (recorded && !run.recorder->temporary_directory)
      say("frames and sound recorded in " + std::filesystem::absolute(run.recorder->directory).string());
    keep_first_failure(std::move(recorded));
  }
  if (run.trace) run.trace->out.flush();
  if (run.resource_log) log_run_end(*run.resource_log, run.host.runtime, run.frame);
  if (run.input_recorder) run.input_recorder->out.flush();
  if (run.screens) {
    std::string names;
    for (const std::string& name : taken_screen_pictures(*run.screens)) names += " " + name;
    say("pictures of the screens in " + o.screens_dir + ":" + (names.empty() ? " none shown" : names));
  }
  if (run.bot && !run.bot->finished && run.bot->failure.empty())
    say("autoplay: stopped after " + std::to_string(run.bot->levels_completed) + " of " +
        std::to_string(run.bot->levels_wanted) + " levels");
  return outcome;
}

}  // namespace

FrameBuffers make_frame_buffers() {
  return FrameBuffers{std::vector<int32_t>(frame_i32_words), std::vector<float>(frame_f32_words),
                      std::vector<uint8_t>(frame_u8_bytes)};
}

vexlor::Status load_game(ModuleHost& host) {
  if (auto loaded = load_module(host); !loaded) return loaded;
  return load_graphics(host);
}

vexlor::Status open_surface(const ModuleHost& host, WindowSize size, std::optional<float> scale,
                            std::optional<SafeRect> safe_area) {
  const VexlorHostApi& api = *host.entries.api;
  int32_t opened = 0;
  const std::string title = window_title;
  if (const char* failure =
          api.graphics_init_window(host.graphics, size.width, size.height, title.data(), title.size(), &opened))
    return vexlor::error(failure);
  if (opened == 0) return vexlor::error("the graphics runtime could open neither a window nor an offscreen surface");
  if (scale && host.runtime.headless_set_size(size.width, size.height, *scale) == 0)
    return vexlor::error("the graphics runtime refused the pixel density " + std::to_string(*scale));
  if (safe_area &&
      host.runtime.headless_set_safe_area(safe_area->x, safe_area->y, safe_area->width, safe_area->height) == 0)
    return vexlor::error("the graphics runtime refused the safe area");
  return {};
}

void run_module_main(const ModuleHost& host) {
  host.entries.bind_runtime_globals();
  host.entries.main();
}

void take_host_frame(const ModuleHost& host) {
  host.entries.api->graphics_host_get_frame(host.graphics, host.entries.host_i32, VEXLOR_HOST_I32_WORDS,
                                            host.entries.host_f32, VEXLOR_HOST_F32_WORDS);
}

bool run_module_tick(const ModuleHost& host) { return host.entries.tick() == 1; }

void run_module_render(const ModuleHost& host) { host.entries.render(); }

vexlor::Result<bool> take_command_frame(const ModuleHost& host, FrameBuffers& buffers) {
  int32_t has_frame = 0;
  VexlorRenderFrameCounts counts{};
  if (const char* failure = host.entries.api->copy_render_active(
          buffers.i32.data(), buffers.i32.size(), buffers.f32.data(), buffers.f32.size(), buffers.u8.data(),
          buffers.u8.size(), &has_frame, &counts))
    return vexlor::error(failure);
  return has_frame != 0;
}

vexlor::Status present_command_frame(const ModuleHost& host, const FrameBuffers& buffers) {
  if (const char* failure = host.entries.api->graphics_submit_u8(host.graphics, buffers.i32.data(), buffers.i32.size(),
                                                                 buffers.f32.data(), buffers.f32.size(),
                                                                 buffers.u8.data(), buffers.u8.size()))
    return vexlor::error(failure);
  return {};
}

void apply_window_request(const ModuleHost& host, int32_t& applied_seq, std::optional<WindowSize> fixed_size) {
  const ModuleEntries& e = host.entries;
  const int32_t seq = *e.request_seq;
  if (seq == applied_seq) return;
  applied_seq = seq;
  const WindowSize size = fixed_size.value_or(WindowSize{*e.request_width, *e.request_height});
  e.api->graphics_host_bulk_apply_requests(host.graphics, seq, *e.request_flags, size.width, size.height);
}

uint32_t frame_trace(const ModuleHost& host, const FrameBuffers& buffers) {
  return host.entries.api->current_render_trace(buffers.i32.data(), buffers.i32.size(), buffers.f32.data(),
                                                buffers.f32.size(), buffers.u8.data(), buffers.u8.size());
}

int run_quillfen(const Options& options) {
  Run run;
  run.options = options;
  if (auto started = start_run(run); !started) {
    say(started.error());
    if (!options.state_save_path.empty())
      say("nothing written to " + options.state_save_path + ": the game did not run");
    if (run.debug) finish_debug_adapter(*run.debug, 1);
    unload(run.host);
    return 1;
  }
  catch_stop_signals();
  install_crash_guard();
  const auto started_at = Clock::now();
  run_frames(run);
  const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();
  if (auto finished = finish_run(run); !finished) run.exit_status = 1;
  if (!options.quiet) {
    char summary[96];
    std::snprintf(summary, sizeof summary, "%lld frames in %.2f s (%.1f fps)", static_cast<long long>(run.frame),
                  seconds, seconds > 0 ? static_cast<double>(run.frame) / seconds : 0.0);
    say(summary);
  }
  if (run.debug) finish_debug_adapter(*run.debug, run.exit_status);
  unload(run.host);
  return run.exit_status;
}

}  // namespace quillfen_host
