/*
 * Reads the runner's command line into an Options record and builds the help text. A static table
 * maps each option name to the number of values that follow it and to a reader that checks those
 * values and writes one field. A reader returns an empty string on success, else a message.
 * parse_command_line walks the arguments, gives each reader exactly its values, stops at the first
 * failure, and runs a combination check only after every option has been read. The help text is
 * built once from fixed text and the game's control tables, each entry wrapped to fixed columns.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

#include "quillfen_controls.inc"

namespace quillfen_host {

namespace {

// The bound is also written out in read_window's message ("each 1 to 16384"), so the two must
// change together.
constexpr int32_t max_window_side = 16384;
// These bounds are also spelled out in read_scale's message, as max_fps is in read_fps's.
constexpr float min_scale = 0.25f;
constexpr float max_scale = 8.0f;
constexpr int32_t max_fps = 1000;

// from_chars takes no leading '+' or whitespace, and the whole text must be consumed: "12x" stops
// at 'x' and fails, "" fails as invalid, and a value too large for int64_t fails as out of range.
// On failure *out is left untouched.
bool parse_int(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  int64_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Empty text is refused up front because strtof would stop at the start, and for an empty copy
// that start is also the end, so "" would pass as 0.
bool parse_float(std::string_view text, float* out) {
  if (text.empty()) return false;
  // strtof needs a terminating null, and a string_view from split points into a longer string, so
  // the text is copied first.
  const std::string copy(text);
  char* end = nullptr;
  const float value = std::strtof(copy.c_str(), &end);
  // Trailing text such as "1.5px" fails the end test. isfinite rejects "inf", "nan" and overflow,
  // which strtof returns as infinity.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Splits "a<separator>b<separator>..." into exactly count parts.
bool split(std::string_view text, char separator, size_t count, std::vector<std::string_view>* parts) {
  // Each part is a view into the caller's text and is valid only while that text lives. At least
  // one part is always produced: "" gives one empty part.
  parts->clear();
  while (true) {
    const size_t at = text.find(separator);
    // With no separator left, substr(0, npos) takes the rest. So "1280x720" gives "1280" and
    // "720", "1x2x3" gives three parts and fails a count of 2, and "1x" gives "1" and "", which
    // the number parse then rejects.
    parts->push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts->size() == count;
}

// Reads one option's values into the record; an empty result means success,
// otherwise the message.
using OptionReader = std::function<std::string(Options&, const std::vector<std::string>&)>;

// parse_command_line hands a reader exactly value_count values, which is why the readers index
// values[0] and values[1] without a size check.
struct OptionRule {
  size_t value_count;
  OptionReader read;
};

// For "1280x720" this stores 1280 by 720. "0x720" fails the minimum of 1, and "1280" alone splits
// into one part and fails. The casts cannot overflow because both sides are at most
// max_window_side.
std::string read_window(Options& options, const std::vector<std::string>& values) {
  std::vector<std::string_view> parts;
  int64_t width = 0;
  int64_t height = 0;
  if (!split(values[0], 'x', 2, &parts) || !parse_int(parts[0], 1, max_window_side, &width) ||
      !parse_int(parts[1], 1, max_window_side, &height))
    return "--window expects WIDTHxHEIGHT, each 1 to 16384, not '" + values[0] + "'";
  options.window = WindowSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return {};
}

// "0.5" is accepted and "0.2" is refused. Any text strtof reads is allowed, so "1e0" also gives 1.
std::string read_scale(Options& options, const std::vector<std::string>& values) {
  float scale = 0;
  if (!parse_float(values[0], &scale) || scale < min_scale || scale > max_scale)
    return "--scale expects a pixel density from 0.25 to 8, not '" + values[0] + "'";
  options.scale = scale;
  return {};
}

// The loop stops at the first part that does not parse. Any four finite numbers are stored,
// negative ones included, since no range is checked here.
std::string read_safe_area(Options& options, const std::vector<std::string>& values) {
  std::vector<std::string_view> parts;
  float numbers[4] = {};
  bool valid = split(values[0], ',', 4, &parts);
  for (size_t i = 0; valid && i < 4; ++i) valid = parse_float(parts[i], &numbers[i]);
  if (!valid) return "--safe-area expects X,Y,W,H (four numbers), not '" + values[0] + "'";
  options.safe_area = SafeRect{numbers[0], numbers[1], numbers[2], numbers[3]};
  return {};
}

// This writes the same field as --seconds, so of the two, the one later on the command line wins.
std::string read_frames(Options& options, const std::vector<std::string>& values) {
  int64_t frames = 0;
  if (!parse_int(values[0], 1, INT64_MAX, &frames))
    return "--frames expects a whole number of frames above 0, not '" + values[0] + "'";
  options.frames = frames;
  return {};
}

// The count is rounded up so that any positive time gives at least one frame. At 60 ticks a
// second, "1.01" gives ceil(60.6) = 61 frames and "1e-9" gives 1. The product is taken in double,
// and the cap of 1e9 seconds keeps it far inside int64_t.
std::string read_seconds(Options& options, const std::vector<std::string>& values) {
  float seconds = 0;
  constexpr float max_seconds = 1e9f;
  if (!parse_float(values[0], &seconds) || seconds <= 0 || seconds > max_seconds)
    return "--seconds expects a number of seconds above 0, not '" + values[0] + "'";
  options.frames = static_cast<int64_t>(std::ceil(static_cast<double>(seconds) * game_ticks_per_second));
  return {};
}

// 0 is a valid value here and means "as fast as possible", so 0 passes the range check.
std::string read_fps(Options& options, const std::vector<std::string>& values) {
  int64_t fps = 0;
  if (!parse_int(values[0], 0, max_fps, &fps))
    return "--fps expects frames per second from 0 (as fast as possible) to 1000, not '" + values[0] + "'";
  options.fps = static_cast<int32_t>(fps);
  return {};
}

// This is the one option that takes two values: the interval, then the directory. The directory is
// stored as given, without the empty check that path() makes.
std::string read_screenshot_every(Options& options, const std::vector<std::string>& values) {
  int64_t every = 0;
  if (!parse_int(values[0], 1, INT32_MAX, &every))
    return "--screenshot-every expects a number of frames above 0, not '" + values[0] + "'";
  options.screenshot_every = static_cast<int32_t>(every);
  options.screenshot_every_dir = values[1];
  return {};
}

std::string read_levels(Options& options, const std::vector<std::string>& values) {
  int64_t levels = 0;
  if (!parse_int(values[0], 1, 1000000, &levels))
    return "--levels expects a number of levels above 0, not '" + values[0] + "'";
  options.levels = static_cast<int32_t>(levels);
  return {};
}

// The bound keeps the value times 1000 within int64_t.
std::string read_profile_min_us(Options& options, const std::vector<std::string>& values) {
  int64_t microseconds = 0;
  if (!parse_int(values[0], 0, INT64_MAX / 1000, &microseconds))
    return "--profile-min-us expects a whole number of microseconds, not '" + values[0] + "'";
  options.profile_min_call_us = static_cast<uint64_t>(microseconds);
  return {};
}

// 0 is accepted and, by the message, means any free port.
std::string read_debug_port(Options& options, const std::vector<std::string>& values) {
  int64_t port = 0;
  if (!parse_int(values[0], 0, 65535, &port))
    return "--debug-port expects a port from 0 (any free one) to 65535, not '" + values[0] + "'";
  options.debug_port = static_cast<int32_t>(port);
  return {};
}

std::string read_atlas_page_size(Options& options, const std::vector<std::string>& values) {
  int64_t size = 0;
  if (!parse_int(values[0], 128, 16384, &size))
    return "--atlas-page-size expects a page side from 128 to 16384 pixels, not '" + values[0] + "'";
  options.atlas_page_size = static_cast<uint32_t>(size);
  return {};
}

// The values are ignored because a flag's rule takes none. Giving a flag twice just sets it again.
OptionReader flag(bool Options::*field) {
  return [field](Options& options, const std::vector<std::string>&) {
    options.*field = true;
    return std::string();
  };
}

// The message has no "--" prefix, so parse_command_line prepends the option's name, as in
// "--module: an empty path is not a path".
OptionReader path(std::string Options::*field) {
  return [field](Options& options, const std::vector<std::string>& values) {
    if (values[0].empty()) return std::string("an empty path is not a path");
    options.*field = values[0];
    return std::string();
  };
}

// Only emptiness is checked here. The text is not compared against any list of allowed names.
OptionReader name(std::string Options::*field) {
  return [field](Options& options, const std::vector<std::string>& values) {
    if (values[0].empty()) return std::string("an empty name is not a name");
    options.*field = values[0];
    return std::string();
  };
}

// The table is built on the first call and kept. Its keys are views of string literals, so they
// stay valid for the life of the program. The help text's option list is written by hand, so a new
// option needs an entry there as well as here.
const std::map<std::string_view, OptionRule>& option_rules() {
  static const std::map<std::string_view, OptionRule> rules = {
      {"--headless", {0, flag(&Options::headless)}},
      {"--window", {1, read_window}},
      {"--scale", {1, read_scale}},
      {"--safe-area", {1, read_safe_area}},
      {"--frames", {1, read_frames}},
      {"--seconds", {1, read_seconds}},
      {"--fps", {1, read_fps}},
      {"--module", {1, path(&Options::module_path)}},
      {"--companion", {1, path(&Options::companion_path)}},
      {"--screenshot", {1, path(&Options::screenshot_path)}},
      {"--screenshot-every", {2, read_screenshot_every}},
      {"--screenshot-screens", {1, path(&Options::screens_dir)}},
      {"--record", {1, path(&Options::record_dir)}},
      {"--record-video", {1, path(&Options::record_video)}},
      {"--input", {1, path(&Options::input_path)}},
      {"--record-input", {1, path(&Options::record_input_path)}},
      {"--autoplay", {0, flag(&Options::autoplay)}},
      {"--levels", {1, read_levels}},
      {"--tier", {1, name(&Options::tier)}},
      {"--trace", {1, path(&Options::trace_path)}},
      {"--state-save", {1, path(&Options::state_save_path)}},
      {"--state-load", {1, path(&Options::state_load_path)}},
      {"--new-game", {0, flag(&Options::new_game)}},
      {"--resume", {0, flag(&Options::resume)}},
      {"--reload", {0, flag(&Options::reload)}},
      {"--quiet", {0, flag(&Options::quiet)}},
      {"--profile", {1, path(&Options::profile_path)}},
      {"--profile-min-us", {1, read_profile_min_us}},
      {"--storage-dir", {1, path(&Options::storage_dir)}},
      {"--debug-adapter", {0, flag(&Options::debug_adapter)}},
      {"--debug-port", {1, read_debug_port}},
      {"--atlas-study", {1, path(&Options::atlas_study_path)}},
      {"--atlas-metadata", {1, path(&Options::atlas_metadata_path)}},
      {"--no-atlas-metadata", {0, flag(&Options::no_atlas_metadata)}},
      {"--atlas-report", {0, flag(&Options::atlas_report)}},
      {"--atlas-page-size", {1, read_atlas_page_size}},
      {"--rewind", {0, flag(&Options::rewind)}},
      {"--record-replay", {1, path(&Options::record_replay_path)}},
      {"--replay", {1, path(&Options::replay_path)}},
      {"--replay-diff", {1, path(&Options::replay_diff_path)}},
      {"--resource-log", {1, path(&Options::resource_log_path)}},
  };
  return rules;
}

// Combinations that cannot work, found once every option is read.
std::string check_combination(const Options& options, bool levels_given) {
  if (levels_given && !options.autoplay) return "--levels only means something with --autoplay";
  if (!options.tier.empty() && !options.autoplay) return "--tier only means something with --autoplay";
  // The non-empty test keeps two unset paths from counting as the same file. Paths are compared as
  // text, so "a.txt" and "./a.txt" are not caught.
  if (!options.input_path.empty() && options.input_path == options.record_input_path)
    return "--input and --record-input name the same file";
  if (options.debug_adapter && options.debug_port) return "--debug-adapter and --debug-port: choose one";
  if (options.no_atlas_metadata && !options.atlas_metadata_path.empty())
    return "--atlas-metadata and --no-atlas-metadata: choose one";
  if (options.new_game && options.resume) return "--new-game and --resume: choose one";
  if (options.new_game && !options.state_load_path.empty()) return "--new-game and --state-load: choose one";
  // Inside this branch replay_path is non-empty, so the two name comparisons below cannot fire for
  // a record or diff path left unset.
  if (!options.replay_path.empty()) {
    if (options.autoplay || !options.input_path.empty() || !options.state_load_path.empty() || options.resume)
      return "--replay plays the recorded input and start: it takes no --autoplay, --input, --state-load or "
             "--resume";
    if (options.replay_path == options.record_replay_path) return "--replay and --record-replay name the same file";
    if (options.replay_path == options.replay_diff_path) return "--replay and --replay-diff name the same file";
  } else if (!options.replay_diff_path.empty()) {
    return "--replay-diff only means something with --replay";
  }
  return {};
}

}  // namespace

// Parsing stops at the first error or at --help, and nothing after that point is read. A value is
// consumed even when it looks like an option: "--module --help" sets module_path to "--help" and
// does not show the help.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  bool levels_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Because --help is checked before any option's rules, it wins over errors only in the
    // arguments that come before it.
    if (name == "--help" || name == "-h") {
      parsed.help = true;
      return parsed;
    }
    // Only exact names match, so "--fps=30" is reported as an unknown option.
    const auto rule = option_rules().find(name);
    if (rule == option_rules().end()) {
      parsed.error = name.starts_with("-") ? "unknown option " + name : "unexpected argument '" + name + "'";
      return parsed;
    }
    // This subtraction cannot underflow because i < arguments.size(). For ["--window"] the count
    // left is 0, which is below 1, so the message is "--window needs a value".
    if (arguments.size() - i - 1 < rule->second.value_count) {
      parsed.error = name + " needs " + (rule->second.value_count == 1 ? "a value" : "two values");
      return parsed;
    }
    const std::vector<std::string> values(
        arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
        arguments.begin() + static_cast<std::ptrdiff_t>(i + 1 + rule->second.value_count));
    // This moves past the consumed values, so the loop's ++i lands on the next option name.
    i += rule->second.value_count;
    parsed.error = rule->second.read(parsed.options, values);
    if (!parsed.error.empty()) {
      // A reader's message that already names its option, such as "--fps expects ...", is kept as
      // it is. Any other message gets the option name in front.
      if (!parsed.error.starts_with("--")) parsed.error = name + ": " + parsed.error;
      return parsed;
    }
    levels_given = levels_given || name == "--levels";
  }
  // This overwrites the empty result of the last reader. The combination check runs only when
  // every option was read without error.
  parsed.error = check_combination(parsed.options, levels_given);
  return parsed;
}

// A variable that is set but empty counts as no display, the same as one that is unset.
bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

namespace {

// One entry of a list in the help: the name from the third column, its text
// from the 26th, wrapped before the 79th; a name too long for its column
// stands on a line of its own.
constexpr size_t help_text_column = 25;
constexpr size_t help_width = 78;

// The cursor is assumed to start at `column`, and text is split into words at single spaces. A
// line breaks before a word that would pass help_width. The first word of each line is always
// placed, so a word longer than the room gets a line of its own rather than being cut or looping
// forever. Two spaces in a row make an empty word, and so an extra space.
void append_wrapped(std::string& out, std::string_view text, size_t column) {
  size_t at = column;
  bool first = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!first && at + 1 + word.size() > help_width) {
      out += '\n';
      out.append(column, ' ');
      at = column;
      first = true;
    }
    // The space goes before every word except a line's first, so no line ends in a trailing space.
    if (!first) out += ' ', ++at;
    out += word;
    at += word.size();
    first = false;
  }
  // Every call ends its output with a newline, so an empty text still adds one.
  out += '\n';
}

// For "--fps N" (7 characters), 2 + 7 + 1 = 10 fits within 25, so 16 spaces of padding bring the
// text to offset 25. A 22-character name gets 1 space, and a 23-character one moves its text to
// the next line.
void append_entry(std::string& out, std::string_view name, std::string_view text) {
  out += "  ";
  out += name;
  if (2 + name.size() + 1 > help_text_column) {
    out += '\n';
    out.append(help_text_column, ' ');
  } else {
    out.append(help_text_column - 2 - name.size(), ' ');
  }
  append_wrapped(out, text, help_text_column);
}

// The controls of the game, as README.md's tables give them.
std::string playing_text() {
  std::string out = "Playing\n";
  for (const Control& control : quillfen_controls) append_entry(out, control.input, control.action);
  std::string buttons;
  for (const Control& button : quillfen_controller_buttons)
    buttons += std::string(buttons.empty() ? "" : "; ") + button.input + " as " + button.action;
  out += '\n';
  append_wrapped(out, "Game controllers: " + buttons + ".", 0);
  return out;
}

}  // namespace

// The text is built on the first call and kept for the life of the program, so the returned
// reference stays valid. It is the first raw literal, then the controls from playing_text, then
// the second raw literal.
const std::string& help_text() {
  static const std::string text = std::string(R"(Usage: quillfen [options]

Plays a game module (Quillfen Maze 3, libquillfen_maze.so beside this
executable, unless --module names another) with the graphics runtime beside
this executable, in a window, or headless when there is no display.

)") + playing_text() + R"(
Display
  --headless             draw offscreen (the default without a display)
  --window WxH           window size in window units (overrides the size the
                         game asks for)
  --scale S              pixels per window unit offscreen, 0.25 to 8
  --safe-area X,Y,W,H    report this rectangle as the usable area
  --fps N                frames per second to pace at; 0 runs as fast as
                         possible (default: 60 in a window, 0 headless)

Stopping
  --frames N             stop after N frames
  --seconds S            stop after S seconds of game time (60 frames each)

Pictures and recording
  --screenshot PATH      write the last frame as PNG at exit
  --screenshot-every N DIR
                         write every Nth frame to DIR/frame_NNNNNN.png
  --screenshot-screens DIR
                         write one picture of each screen as it first shows,
                         named by the game's companion (the maze's:
                         loading.png, play.png, complete.png, picker.png)
  --record DIR           record 60 frames a second, headless: PNG frames
                         DIR/frame_NNNNNN.png and the mixed sound DIR/audio.wav
  --record-video FILE    also mux the recording into FILE (an .mp4) with
                         ffmpeg, when ffmpeg is installed

Input
  --input FILE           play a scripted input file (format below)
  --record-input FILE    write the input of this run as such a file
  --autoplay             let a bot play through the game's own keys
  --levels N             with --autoplay: stop after N completed levels
  --tier NAME            with --autoplay: the choice the bot makes each time
                         the game offers one (the maze's tiers: easy,
                         moderate, challenging, insane; its first level is
                         EASY, as for a player)

State and diagnostics
  --trace FILE           one line per frame: tick index, frame trace (hex),
                         game phase (from the game's companion)
  --state-save FILE      write the game's state at exit: its replay image and
                         the graphics runtime's sprites, fonts, texts, sounds
                         and asset tasks (checked for writability at start)
  --state-load FILE      restore such a state at start (a bare replay image of
                         an older quillfen loads without its resources); it
                         wins over the kept game, which it leaves as it is
                         (with --resume, this run's game is kept at the end)
  --new-game             start afresh instead of resuming the kept game; this
                         run's game replaces it when the run ends
  --resume               resume the kept game and keep this run's game at the
                         end, also headless or with --input or --autoplay
  --reload               watch the module file and swap in a rebuilt module,
                         carrying the game state across
  --profile FILE         profile the frame loop and, with the instrumented
                         module (taken from beside the plain one when it is
                         there), the game's routines (named from its map):
                         samples as CSV at exit, or with a .json name a
                         trace-event file for Perfetto or chrome://tracing
                         (frames, stages and routine calls as nested spans);
                         the slowest frames are summed up on standard error
  --profile-min-us N     in a .json profile, fold the calls shorter than N
                         microseconds into their caller (default 5)
  --resource-log FILE    a line each time a level starts to play, and one at
                         exit: what the graphics runtime holds (sprites,
                         fonts, text runs, sounds, voices, asset tasks), the
                         process's resident memory and the slowest frame
  --storage-dir DIR      where preferences are saved
  --debug-adapter        debug the game's code from an editor: the Debug
                         Adapter Protocol on standard input and output (the
                         runner's messages go to standard error); the game
                         starts once the editor has set its breakpoints.
                         Needs the game's instrumented module and its map:
                         lib<game>_dev.so beside the module is taken, or
                         give it with --module
  --debug-port N         the same on 127.0.0.1:N, one editor at a time, while
                         the game runs (0: a free port, said on standard
                         error); the plain module runs until an editor
                         debugs, then the instrumented one beside it
  --module PATH          the game module to load (default: beside this
                         executable)
  --companion PATH       the game's companion library, which tells the runner
                         what it shows of the game and lets a bot play it
                         (default: lib<module>_tools.so beside the module)

Sprite atlas
  --atlas-study FILE     study which sprites the game draws together and
                         which follow one another; write it at exit as
                         hot-render metadata (JSON) that --atlas-metadata reads
  --atlas-metadata FILE  install this metadata at start instead of the one
                         shipped with the game (assets/hot-render-metadata.json):
                         sprites of one group share atlas pages, which the
                         runtime rearranges by what is drawn together
  --no-atlas-metadata    install none: every sprite in the default group
  --atlas-report         at exit, print the atlas groups of the metadata, which
                         loads fit a page, and per screen the atlas pages and
                         texture switches each frame's drawing needed
  --atlas-page-size N    side of the atlas pages in pixels, 128 to 16384
                         (default 2048)
  --quiet                no status line on standard error
  --help                 this text

Going back in time
  --rewind               keep the last 60 seconds of play (at most 64 MiB):
                         hold Backspace to go back a frame a frame (four
                         after a second), let go to play on from there; the
                         sound stops while rewinding (always on with
                         --reload; a script's rewind lines turn it on)
  F9                     (a key of the game's window or script) starts
                         recording a loop of play; F9 again plays it over
                         and over from its start (with --reload, rebuilt
                         code runs the same loop); F9 a third time leaves
  --record-replay FILE   write this run as a replay file: the start, every
                         frame's input, what every frame drew and the game
                         state after it
  --replay FILE          play a replay file and check every frame against it:
                         the game state after it and what it drew; at the
                         first frame that differs, say which, the state's
                         fields that differ (dotted path, recorded and new
                         value) or the drawing's sections (exit status 1),
                         else 0; a file from another build, or of another
                         state layout, plays with a warning
  --replay-diff FILE     with --replay: write what the check found as JSON,
                         every differing field listed

Input file format: one event per line, blank lines and lines starting with
'#' are ignored; frame numbers count from 0 and never go down.
  <frame> key <key> down|up
  <frame> pointer <id> down|move|up <x> <y>
  <frame> rewind <frames>   (go back that many frames, as Backspace does)
A key is a name (A-Z, 0-9, Enter, Escape, Space, Up, Down, Left, Right, F9,
F11, Backspace, Alt) or a keyboard scancode 0-511 (below 10 with two digits,
as 07); x and y are in window units. An event at frame N is seen by the game
in frame N.

Keys of the window, beside the game's own: F11 or Alt+Enter switches
fullscreen, M mutes and unmutes. A run in a window keeps the window's place
and size and the mute in $XDG_CONFIG_HOME/quillfen/settings.conf for the next.

The game is kept between runs: a run in a window that plays the player's own
game (no --replay, --input, --autoplay or --state-load) writes it at its end
to $XDG_STATE_HOME/quillfen/game.state (or ~/.local/state/quillfen/), and the
next such run goes on from it: the maze in progress, or the picker with the
last tier. Headless runs neither resume nor keep it without --resume. A kept
game that cannot be loaded is moved aside (game-unloadable-...state beside
it) and a new game starts; a run that crashes leaves the kept game as it was.

Ctrl+C ends the run after the current frame; the files asked for are still
written (a second Ctrl+C ends it at once).

Exit status: 0 when the run ended normally, 1 when something failed (the
module, the graphics runtime, a file, or the autoplay bot), 2 for a bad
command line.
)";
  // Later calls return this same string without rebuilding it.
  return text;
}

}  // namespace quillfen_host
