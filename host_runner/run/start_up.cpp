// Start-up: every file the run needs read or checked before anything is
// loaded, then the module, its companion, the graphics runtime, the surface,
// main, and the state given.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "crash_guard.hpp"
#include "file_io.hpp"
#include "frame_stages.hpp"
#include "kept_game.hpp"
#include "log.hpp"
#include "run.hpp"

namespace quillfen_host {

namespace {

constexpr WindowSize default_window = {640, 480};
constexpr const char* default_title = "quillfen";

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
  run.travel.replay_in = start_replay_check(std::move(*replay));
  return {};
}

// Reads and opens every file the run needs before anything is loaded, so
// that a wrong path fails at once.
vexlor::Status prepare_files(Run& run) {
  const Options& o = run.options;
  Capture& capture = run.capture;
  // Files written at exit are checked now: an hour of play must not end in
  // "cannot write".
  for (const std::string* output : {&o.screenshot_path, &o.record_video, &o.profile_path, &o.state_save_path,
                                    &o.atlas_study_path, &o.record_replay_path, &o.replay_diff_path})
    if (!output->empty())
      if (auto writable = check_writable(*output); !writable) return writable;
  if (!o.input_path.empty()) {
    auto script = read_input_script(o.input_path);
    if (!script) return vexlor::error(script.error());
    capture.script = std::move(*script);
  }
  if (!o.replay_path.empty())
    if (auto read = read_replay(run); !read) return read;
  if (o.rewind || o.reload || (capture.script && script_rewinds(*capture.script))) run.travel.rewind.emplace();
  if (!o.record_input_path.empty()) {
    capture.input_recorder.emplace();
    if (auto opened = open_input_recorder(*capture.input_recorder, o.record_input_path); !opened) return opened;
  }
  if (!o.trace_path.empty()) {
    capture.trace.emplace();
    if (auto opened = open_trace(*capture.trace, o.trace_path); !opened) return opened;
  }
  if (!o.resource_log_path.empty()) {
    capture.resource_log.emplace();
    if (auto opened = open_resource_log(*capture.resource_log, o.resource_log_path); !opened) return opened;
  }
  if (!o.screenshot_every_dir.empty())
    if (auto made = make_directory(o.screenshot_every_dir); !made) return made;
  if (!o.screens_dir.empty())
    if (auto made = make_directory(o.screens_dir); !made) return made;
  prepare_atlas(run.atlas, o, run.core.host.module_path);
  return {};
}

// What the game's companion makes possible, or the options this game
// offers nothing for. An option that cannot work at all is a command-line
// mistake (exit status 2).
vexlor::Status use_companion(Run& run) {
  const Options& o = run.options;
  Core& core = run.core;
  auto companion = load_companion(core.host.module_path, o.companion_path);
  if (!companion) return vexlor::error(companion.error());
  core.companion = std::move(*companion);
  const VexlorGameCompanionV1* table = core.companion.table;
  if (o.autoplay) {
    run.capture.bot.emplace();
    if (auto started = start_autoplay(*run.capture.bot, core.companion, o.levels, o.tier); !started) {
      core.exit_status = 2;
      return started;
    }
  }
  if (!o.screens_dir.empty()) {
    if (table == nullptr || table->picture_count == 0) {
      core.exit_status = 2;
      return vexlor::error("--screenshot-screens: this game names no screens to take pictures of (it has no "
                           "companion)");
    }
    run.capture.screens = screen_pictures(o.screens_dir, *table);
  }
  if (table != nullptr) return {};
  if (run.capture.trace) say("--trace: this game has no companion to tell its phase: the lines have two columns");
  if (run.capture.resource_log) say("--resource-log: this game has no companion to tell its levels: one line at the end");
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
  run.capture.recorder.emplace();
  Recorder& recorder = *run.capture.recorder;
  recorder.video_path = can_mux ? o.record_video : "";
  recorder.directory = o.record_dir;
  if (recorder.directory.empty()) {
    recorder.directory = (std::filesystem::temp_directory_path() /
                          ("quillfen-recording-" + std::to_string(static_cast<long long>(getpid()))))
                             .string();
    recorder.temporary_directory = true;
  }
  const WindowSize size = surface_size(run);
  const float scale = o.scale.value_or(1.0f);
  const auto pixels = [scale](int32_t units) {
    return static_cast<int32_t>(std::lround(static_cast<double>(units) * static_cast<double>(scale)));
  };
  return start_recording(recorder, run.core.host, pixels(size.width), pixels(size.height));
}

// The game's files are beside its module, or installed in the data folder,
// rather than beside the graphics runtime, where the runtime looks by default.
vexlor::Status use_game_assets(const ModuleHost& host) {
  const auto runner_directory = executable_directory();
  if (!runner_directory) return {};
  const auto root = game_asset_root(host.module_path, *runner_directory);
  if (!root) return {};
  const std::string path = root->string();
  if (const char* failure = host.entries.api->graphics_set_asset_root(host.graphics, path.data(), path.size()))
    return vexlor::error(failure);
  return {};
}

constexpr int32_t first_sprites_wait_ms = 250;

// The sprites the game loads first are decoded on the runtime's background
// thread while the game starts, so its first loading frames copy pixels. The
// largest go first: a load that finds its image not yet begun decodes it
// itself, beside the background thread, and small images are quick to.
void decode_first_sprites_ahead(const Run& run) {
  const auto sprites = first_sprites(run.core.companion);
  std::vector<VexlorCompanionSpriteV1> largest_first(sprites.begin(), sprites.end());
  std::stable_sort(largest_first.begin(), largest_first.end(), [](const auto& a, const auto& b) {
    return int64_t{a.width} * a.height > int64_t{b.width} * b.height;
  });
  for (const VexlorCompanionSpriteV1& sprite : largest_first)
    run.core.host.runtime.sprite_decode_ahead(sprite.path, sprite.width, sprite.height);
}

// What the runner says over the game in a window takes the game's look.
void use_overlay_look(const Run& run) {
  const char* font = overlay_font(run.core.companion);
  if (font == nullptr) return;
  const VexlorGameCompanionV1& look = *run.core.companion.table;
  if (run.core.host.runtime.window_overlay_style(font, look.overlay_font_size, look.overlay_ink, look.overlay_panel,
                                                 look.overlay_edge) == 0)
    say(std::string("the game's overlay font ") + font + " cannot be opened: notices go to standard error alone");
}

// The replay's start, when it began from a state rather than from main.
vexlor::Status start_replay(Run& run) {
  if (!run.travel.replay_in) return {};
  const Replay& replay = run.travel.replay_in->replay;
  if (replay.fingerprint != build_fingerprint(run.core.host.runtime))
    say("replay " + run.options.replay_path + " was recorded by another build (" + replay.fingerprint.substr(0, 16) +
        "...); it plays, but may part from the recording for that reason");
  const ModuleHost& host = run.core.host;
  if (!replay.layout.empty() && replay.layout != host.layout)
    say("replay " + run.options.replay_path + " was recorded by a module of another state layout: its states are "
        "compared field by field by dotted path");
  if (replay.start_image.empty()) return {};
  return load_state(host, run.options.replay_path,
                    StateFile{replay.start_image, replay.start_record, false, replay.layout});
}

// A kept game that cannot be loaded is moved aside and the game starts
// afresh; when it cannot be moved, this run's game is not kept over it.
void set_aside(Core& core, const std::string& why) {
  const auto aside = set_kept_game_aside(core.kept_game);
  if (aside) {
    say("cannot resume the kept game: " + why + "; a new game starts, and the kept one is now " + *aside);
  } else {
    say("cannot resume the kept game: " + why + "; a new game starts, and is not kept, since " + aside.error());
    core.kept_game.clear();
  }
  core.resuming = false;
}

// The kept game, read before the module's main as a state file given is.
void read_kept_game(Core& core) {
  std::error_code failure;
  if (!std::filesystem::exists(core.kept_game, failure) && !failure) return;
  auto state = read_state_file(core.kept_game, core.host.entries);
  if (!state) return set_aside(core, state.error());
  core.state_to_load = std::move(*state);
  core.resuming = true;
}

// Once main has run. The runtime's record changes nothing when refused, and
// the image was checked against this module when read, so a kept game that
// fails here leaves the game as main made it.
void resume_kept_game(Core& core) {
  if (auto loaded = load_state(core.host, core.kept_game, core.state_to_load); !loaded)
    return set_aside(core, loaded.error());
  say("the game goes on from " + core.kept_game + " (--new-game starts afresh)");
}

WindowSize first_window_size(const Run& run) {
  return remembered_window_size(run.desktop.desktop, run.options).value_or(surface_size(run));
}

std::string window_title(const Run& run) {
  const VexlorGameCompanionV1* table = run.core.companion.table;
  return table != nullptr && table->title != nullptr ? table->title : default_title;
}

vexlor::Status load_everything(Run& run) {
  const Options& o = run.options;
  Core& core = run.core;
  if (auto loaded = load_module(core.host); !loaded) return loaded;
  if (auto companion = use_companion(run); !companion) return companion;
  if (o.debug_adapter || o.debug_port) {
    run.dev.debug = std::make_unique<DebugAdapter>();
    if (auto serving = start_debug_adapter(*run.dev.debug, core.host, o.debug_adapter, o.debug_port.value_or(0));
        !serving)
      return serving;
  }
  if (!o.state_load_path.empty()) {
    auto state = read_state_file(o.state_load_path, core.host.entries);
    if (!state) return vexlor::error(state.error());
    core.state_to_load = std::move(*state);
  } else if (!core.kept_game.empty() && !o.new_game) {
    read_kept_game(core);
  }
  if (auto graphics = load_graphics(core.host); !graphics) return graphics;
  if (run.dev.debug) show_window_while_held(run.dev.debug->session, core.host);
  if (auto assets = use_game_assets(core.host); !assets) return assets;
  decode_first_sprites_ahead(run);
  use_overlay_look(run);
  if (o.atlas_page_size)
    if (const char* failure =
            core.host.entries.api->graphics_set_sprite_atlas_page_size(core.host.graphics, *o.atlas_page_size))
      return vexlor::error(std::string("--atlas-page-size: ") + failure);
  install_atlas_metadata(run.atlas, core.host);
  return prepare_recorder(run);
}

}  // namespace

WindowSize surface_size(const Run& run) {
  const VexlorGameCompanionV1* table = run.core.companion.table;
  const WindowSize game = table != nullptr && table->window_width > 0 && table->window_height > 0
                              ? WindowSize{table->window_width, table->window_height}
                              : default_window;
  return run.options.window.value_or(game);
}

vexlor::Status start_run(Run& run) {
  const Options& o = run.options;
  Core& core = run.core;
  core.host.module_path = o.module_path.empty() ? default_module_path() : o.module_path;
  // A debugger on standard input, or a profile, wants the instrumented build
  // from the start; one on a port gets it when a client comes.
  if (o.debug_adapter || !o.profile_path.empty())
    if (const auto instrumented = instrumented_module_beside(core.host.module_path))
      core.host.module_path = *instrumented;
  if (auto prepared = prepare_files(run); !prepared) return prepared;
  core.headless = o.headless || !o.record_dir.empty() || !o.record_video.empty() || !display_available();
  core.kept_game = kept_game_file(o, core.headless);
  // The graphics runtime reads this when it opens its surface.
  if (core.headless) setenv("VEXLOR_HEADLESS", "1", 1);
  // Without a sound card the system's audio library only prints errors
  // before the runtime falls back to its null output: go there directly.
  if (!std::filesystem::exists("/dev/snd")) setenv("SDL_AUDIODRIVER", "dummy", 0);
  core.host.private_copies = o.reload;
  core.host.storage_root = o.storage_dir;
  if (auto loaded = load_everything(run); !loaded) return loaded;
  run.desktop.desktop = open_desktop(!core.headless);
  if (auto opened = open_surface(core.host, first_window_size(run), window_title(run), o.scale, o.safe_area); !opened)
    return opened;
  // Headless runs repeat frame for frame: asset loads settle when polled.
  core.host.runtime.headless_set_reproducible_asset_tasks(core.headless ? 1 : 0);
  if (run.dev.debug && run.dev.debug->wait_for_client) wait_for_debug_client(*run.dev.debug);
  install_crash_guard();
  if (!run_module_main(core.host)) return vexlor::error(describe_crash(last_crash()) + ", in its main");
  // A remembered window stands for the size the game asks for at start.
  if (remembered_window_size(run.desktop.desktop, o)) core.applied_request_seq = *core.host.entries.request_seq;
  restore_desktop(run.desktop.desktop, core.host, o);
  if (!o.state_load_path.empty())
    if (auto loaded = load_state(core.host, o.state_load_path, core.state_to_load); !loaded) return loaded;
  if (core.resuming) resume_kept_game(core);
  if (auto replayed = start_replay(run); !replayed) return replayed;
  if (!o.record_replay_path.empty())
    run.travel.replay_out = start_replay_recording(core.host, o.record_replay_path, surface_size(run),
                                                   o.scale.value_or(1.0f), !o.state_load_path.empty() || core.resuming);
  if (o.reload) core.watch = watch_file(core.host.module_path);
  if (!o.quiet) run.desktop.status.emplace();
  if (!o.profile_path.empty()) restart_profiling(run);
  // The first frames load the first sprites: they begin once those are
  // decoded (mostly done while the window opened and main ran), or after a
  // bound, so the loading screen's first frames do not stall on them.
  core.host.runtime.sprite_decode_ahead_wait(first_sprites_wait_ms);
  core.game_started = true;
  remember_good_state(core.last_good, core.host, core.frame);
  return {};
}

}  // namespace quillfen_host
