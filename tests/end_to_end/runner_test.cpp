// The host runner quillfen end to end: the built executable, the real module
// and the real graphics runtime, headless, run as a child process: its
// command line, start-up failures, state files, traces and input, autoplay,
// games it knows nothing of, reloads, stopping, the files it writes,
// recordings and sound, profiles, the sprite atlas and going back in time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_runner_process.hpp"
#include "module_loader.hpp"
#include "recorder.hpp"
#include "replay_file.hpp"
#include "frame_stages.hpp"
#include "state_file.hpp"
#include "state_migration.hpp"
#include "state_keys.hpp"

namespace {

using namespace host_runner_test;

Finished quillfen(const TempDir& dir, std::vector<std::string> arguments,
                  std::chrono::seconds timeout = std::chrono::seconds(300)) {
  arguments.insert(arguments.begin(), "--headless");
  return run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), quiet_audio, timeout);
}

// A scripted game: the arrow keys and a few taps, while the level loads and
// once it plays.
const char* const play_script = R"(# keys and taps through loading and play
10 key Right down
40 key Right up
50 pointer 7 down 300 500
52 pointer 7 up 300 500
200 key Down down
260 key Down up
270 key Right down
330 key Right up
340 pointer 7 down 120 700
344 pointer 7 move 140 720
350 pointer 7 up 140 720
)";

// --- the command line -------------------------------------------------------

struct BadCommandLine {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(HostRunnerCommandLine, BadOptionsSayWhatIsWrongAndExitWithStatus2) {
  const BadCommandLine cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--frames"}, "--frames needs a value"},
      {{"--frames", "0"}, "--frames expects a whole number of frames above 0, not '0'"},
      {{"--seconds", "-1"}, "--seconds expects a number of seconds above 0"},
      {{"--window", "640"}, "--window expects WIDTHxHEIGHT"},
      {{"--window", "0x100"}, "--window expects WIDTHxHEIGHT"},
      {{"--scale", "9"}, "--scale expects a pixel density from 0.25 to 8"},
      {{"--safe-area", "1,2,3"}, "--safe-area expects X,Y,W,H"},
      {{"--screenshot-every", "5"}, "--screenshot-every needs two values"},
      {{"--levels", "2"}, "--levels only means something with --autoplay"},
      {{"--fps", "fast"}, "--fps expects frames per second"},
      {{"--input", "a.txt", "--record-input", "a.txt"}, "name the same file"},
      {{"--profile-min-us", "-1"}, "--profile-min-us expects a whole number of microseconds, not '-1'"},
      {{"--atlas-page-size", "100"}, "--atlas-page-size expects a page side from 128 to 16384 pixels, not '100'"},
      {{"--atlas-metadata", "a.json", "--no-atlas-metadata"}, "--atlas-metadata and --no-atlas-metadata: choose one"},
      {{"--new-game", "--resume"}, "--new-game and --resume: choose one"},
      {{"--state-load", "s.bin", "--new-game"}, "--new-game and --state-load: choose one"},
      {{"--replay", "r.bin", "--resume"}, "it takes no --autoplay, --input, --state-load or --resume"},
  };
  TempDir dir;
  for (const BadCommandLine& bad : cases) {
    const Finished run = run_program(QUILLFEN_RUNNER_PATH, bad.arguments, dir.path(), quiet_audio);
    EXPECT_EQ(run.status, 2) << bad.arguments[0];
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST(HostRunnerCommandLine, HelpDescribesTheOptionsAndTheInputFormat) {
  TempDir dir;
  const Finished run = run_program(QUILLFEN_RUNNER_PATH, {"--help"}, dir.path(), quiet_audio);
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--headless", "--window", "--record-video", "--autoplay", "--reload", "--storage-dir",
                             "--new-game", "--resume", "<frame> pointer <id> down|move|up <x> <y>"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// --- start-up failures -------------------------------------------------------

TEST(HostRunnerStartup, MissingModuleIsNamedWithTheLoadersReason) {
  TempDir dir;
  const Finished run = quillfen(dir, {"--module", (dir / "nowhere.so").string(), "--frames", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot load the game module " + (dir / "nowhere.so").string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
}

TEST(HostRunnerStartup, BadInputFileNamesTheLineBeforeAnythingRuns) {
  TempDir dir;
  write_text(dir / "input.txt", "# fine\n5 key Enter down\n3 key Enter up\n");
  const Finished run = quillfen(dir, {"--input", "input.txt", "--frames", "10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("input.txt:3: frame 3 comes after frame 5"), std::string::npos) << run.err;
}

// --- state files ---------------------------------------------------------------

constexpr size_t replay_image_size = 365551;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

quillfen_host::StateFile read_state(const fs::path& path) {
  auto state = quillfen_host::parse_state_file(path.string(), bytes_of(read_text(path)), replay_image_size);
  if (!state) throw std::runtime_error(state.error());
  return *state;
}

// Where the game's phase lies in the replay image.
int32_t phase_offset() { return manifest_scalar(state_keys::app::flow::phase).replay_offset; }

// A scalar of the game state in a replay image: a bool is a byte there.
int32_t scalar_in(const std::vector<uint8_t>& replay_image, int32_t key) {
  const ManifestEntry entry = manifest_scalar(key);
  if (entry.type == "bool") return replay_image.at(static_cast<size_t>(entry.replay_offset));
  int32_t value = 0;
  std::memcpy(&value, replay_image.data() + entry.replay_offset, sizeof value);
  return value;
}

int32_t phase_in(const std::vector<uint8_t>& replay_image) {
  return scalar_in(replay_image, state_keys::app::flow::phase);
}

// A state file of an older runner holds the replay image alone: it still
// loads, with a note that the resources cannot come back.
TEST(HostRunnerState, BareReplayImageStillLoadsWithANote) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "3", "--state-save", "start.bin", "--quiet"}).status, 0);
  std::vector<uint8_t> image = read_state(dir / "start.bin").replay_image;
  ASSERT_EQ(image.size(), replay_image_size);
  // The picker, whatever the game was doing.
  const int32_t picker = 3;
  std::memcpy(image.data() + phase_offset(), &picker, sizeof picker);
  write_text(dir / "picker.bin", text_of(image));

  const Finished run = quillfen(dir, {"--state-load", "picker.bin", "--frames", "2", "--trace", "trace.txt",
                                      "--state-save", "end.bin", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("picker.bin holds the game's replay image alone"), std::string::npos) << run.err;
  for (const std::string& line : lines_of(read_text(dir / "trace.txt"))) EXPECT_EQ(line.back(), '3') << line;
  const quillfen_host::StateFile end = read_state(dir / "end.bin");
  EXPECT_FALSE(end.bare_replay_image);
  EXPECT_FALSE(end.runtime_record.empty());
  EXPECT_EQ(phase_in(end.replay_image), picker);
}

// The events of a script from frame `from` on, for a run that starts there.
std::string events_from(const std::string& script, int from) {
  std::string shifted;
  for (const std::string& line : lines_of(script)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const int frame = std::stoi(line.substr(0, space));
    if (frame >= from) shifted += std::to_string(frame - from) + line.substr(space) + "\n";
  }
  return shifted;
}

// The phases of trace lines, each run of one phase as one letter.
std::string phases_of(const std::vector<std::string>& lines) {
  std::string phases;
  for (const std::string& line : lines)
    if (phases.empty() || phases.back() != line.back()) phases += line.back();
  return phases;
}

// Moves and a tap in play, then a restart and more moves; no key or pointer
// is held at frame 5 or at frame 250.
const char* const play_and_restart_script = R"(10 key Right down
40 key Right up
200 key Down down
220 key Down up
230 key Right down
245 key Right up
260 key Down down
290 key Down up
300 pointer 7 down 300 600
302 pointer 7 up 300 600
310 key Right down
330 key Right up
340 key R down
345 key R up
380 key Right down
399 key Right up
)";

// The gear, then back to the picker; after frame 150 an option is tapped,
// which leads back to the level, as no level has been completed yet.
const char* const picker_script = R"(100 pointer 7 down 360 58
102 pointer 7 up 360 58
120 pointer 7 down 202 462
122 pointer 7 up 202 462
180 pointer 7 down 202 300
182 pointer 7 up 202 300
220 pointer 7 down 202 405
222 pointer 7 up 202 405
)";

struct SavedRun {
  const char* name;
  const char* script;
  int frames;
  int saved_at;
  std::string phases_after;  // what the game goes through after the load
};

// A state saved part-way (run B) and loaded in a new process (run C) plays
// on exactly as the first process would have (run A, never stopped): the
// same frames, phases and tick indices, through moves, a restart (which
// loads the level's sprites, texts and sounds again) and the picker.
const SavedRun saved_runs[] = {
    {"in play", play_and_restart_script, 400, 250, "202"},
    {"on the loading screen", play_and_restart_script, 400, 5, "0202"},
    {"in the picker", picker_script, 240, 150, "32"},
};

TEST(HostRunnerState, LoadedStatePlaysOnExactlyAsTheSavingProcessWould) {
  for (const SavedRun& c : saved_runs) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "script.txt", c.script);
    write_text(dir / "rest.txt", events_from(c.script, c.saved_at));
    const std::string frames = std::to_string(c.frames);
    const std::string saved_at = std::to_string(c.saved_at);
    const std::string after = std::to_string(c.frames - c.saved_at);
    ASSERT_EQ(quillfen(dir, {"--input", "script.txt", "--frames", frames, "--trace", "a.txt", "--screenshot", "a.png",
                             "--quiet"})
                  .status,
              0);
    ASSERT_EQ(quillfen(dir, {"--input", "script.txt", "--frames", saved_at, "--state-save", "s.bin", "--quiet"}).status,
              0);
    const Finished loaded = quillfen(dir, {"--state-load", "s.bin", "--input", "rest.txt", "--frames", after, "--trace",
                                           "c.txt", "--screenshot", "c.png", "--quiet"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "");

    const std::vector<std::string> original = lines_of(read_text(dir / "a.txt"));
    ASSERT_EQ(original.size(), size_t(c.frames));
    const std::vector<std::string> continued(original.begin() + c.saved_at, original.end());
    EXPECT_EQ(lines_of(read_text(dir / "c.txt")), continued);
    EXPECT_EQ(continued.front().substr(0, saved_at.size() + 1), saved_at + " ") << "the tick index goes on";
    EXPECT_EQ(phases_of(continued), c.phases_after);
    EXPECT_GT(std::set<std::string>(continued.begin(), continued.end()).size(), 1u) << "the frames change";
    // The trace covers what the game asks to draw; the picture shows that the
    // runtime draws it with the same sprites and texts.
    EXPECT_TRUE(read_text(dir / "a.png") == read_text(dir / "c.png")) << "the last frames differ";
  }
}

struct BadStateFile {
  const char* name;
  std::function<std::string(const std::string& good)> make;  // from a good state file
  std::string message;
};

std::string state_with(std::vector<uint8_t> replay_image, std::vector<uint8_t> record, std::string layout = "") {
  return text_of(quillfen_host::state_file_bytes(
      quillfen_host::StateFile{std::move(replay_image), std::move(record), false, std::move(layout)}));
}

TEST(HostRunnerState, BadStateFilesAreRefusedWithWhatIsWrong) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "3", "--state-save", "good.bin", "--quiet"}).status, 0);
  const std::string good = read_text(dir / "good.bin");
  const quillfen_host::StateFile parts = read_state(dir / "good.bin");
  const BadStateFile cases[] = {
      {"text", [](const std::string&) { return std::string(1000, 'x'); }, "bad.bin: not a quillfen state file"},
      {"empty", [](const std::string&) { return std::string(); }, "bad.bin: not a quillfen state file"},
      {"cut in the header", [](const std::string& g) { return g.substr(0, 14); },
       "bad.bin: truncated (it ends in its header)"},
      {"cut in the image", [](const std::string& g) { return g.substr(0, 1000); },
       "bad.bin: truncated (it ends in the replay image)"},
      {"cut in the record", [&](const std::string& g) { return g.substr(0, g.size() - parts.layout.size() - 9); },
       "bad.bin: truncated (it ends in the graphics runtime's record)"},
      {"cut in the layout", [](const std::string& g) { return g.substr(0, g.size() - 1); },
       "bad.bin: truncated (it ends in its state layout)"},
      {"a byte too many", [](const std::string& g) { return g + "!"; }, "bad.bin: damaged (1 bytes after its end)"},
      {"another version", [](const std::string& g) { return g.substr(0, 8) + '\x03' + g.substr(9); },
       "bad.bin: a state file of version 3; this quillfen reads versions 1 and 2"},
      {"a layout that cannot be read",
       [&](const std::string&) { return state_with(parts.replay_image, parts.runtime_record, "nonsense\n"); },
       "bad.bin: its state layout line 1: expected 5 or 6 tab-separated fields"},
      {"a layout of another image",
       [&](const std::string&) {
         return state_with(parts.replay_image, parts.runtime_record, "app.x\tscalar\ti32\t1\t0\n");
       },
       "bad.bin: damaged (its state layout describes an image of 4 bytes, its image has 365551)"},
      {"another build",
       [&](const std::string&) { return state_with(std::vector<uint8_t>(1000), parts.runtime_record); },
       "bad.bin: made by another build of the game (replay image of 1000 bytes, this game's has 365551)"},
      {"a damaged record", [&](const std::string&) { return state_with(parts.replay_image, bytes_of("not a record")); },
       "cannot restore bad.bin: not a resource record of the graphics runtime"},
  };
  for (const BadStateFile& c : cases) {
    write_text(dir / "bad.bin", c.make(good));
    const Finished run = quillfen(dir, {"--state-load", "bad.bin", "--frames", "1", "--trace", "trace.txt"});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(read_text(dir / "trace.txt"), "") << c.name << ": no frame runs";
  }
  // Every truncation of a good file is refused and says so.
  const std::vector<uint8_t> whole = bytes_of(good);
  for (size_t length = 0; length < whole.size(); ++length) {
    const auto cut = quillfen_host::parse_state_file("bad.bin", std::span(whole.data(), length), replay_image_size);
    ASSERT_FALSE(cut.ok()) << length;
    const char* expected = length < 8 ? "bad.bin: not a quillfen state file" : "bad.bin: truncated (";
    ASSERT_TRUE(cut.error().starts_with(expected)) << length << ": " << cut.error();
  }
  const Finished missing = quillfen(dir, {"--state-load", "missing.bin", "--frames", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read missing.bin: No such file or directory"), std::string::npos) << missing.err;
}

TEST(HostRunnerState, UnwritableSavePathFailsBeforeTheFirstFrame) {
  TempDir dir;
  fs::create_directories(dir / "a-directory");
  const std::pair<std::string, std::string> cases[] = {
      {"no-such-directory/s.bin", "cannot write no-such-directory/s.bin: No such file or directory"},
      {"a-directory", "cannot write a-directory: Is a directory"},
  };
  for (const auto& [path, message] : cases) {
    const Finished run = quillfen(dir, {"--state-save", path, "--frames", "1000000", "--trace", "trace.txt"});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "trace.txt")) << "nothing ran";
  }
}

// --- the kept game ----------------------------------------------------------------

// A headless run that uses the kept game (--resume), kept in the test's own
// state folder.
Finished quillfen_resuming(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--headless", "--resume"});
  auto environment = quiet_audio;
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  return run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), environment);
}

fs::path kept_game(const TempDir& dir) { return dir / "state" / "quillfen" / "game.state"; }

// The tick index a trace line starts with.
int64_t tick_of(const std::string& trace_line) { return std::stoll(trace_line.substr(0, trace_line.find(' '))); }

// A game ended part-way (run B) and resumed by the next run (run C) plays on
// exactly as a run never stopped (run A), as a state file given does.
TEST(HostRunnerKeptGame, TheResumedGamePlaysOnExactlyAsTheUninterruptedOne) {
  for (const SavedRun& c : saved_runs) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "script.txt", c.script);
    write_text(dir / "rest.txt", events_from(c.script, c.saved_at));
    ASSERT_EQ(quillfen(dir, {"--input", "script.txt", "--frames", std::to_string(c.frames), "--trace", "a.txt",
                             "--screenshot", "a.png", "--quiet"})
                  .status,
              0);
    const Finished first = quillfen_resuming(dir, {"--input", "script.txt", "--frames", std::to_string(c.saved_at),
                                                   "--quiet"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "") << "nothing kept yet: a new game, silently";
    ASSERT_TRUE(fs::exists(kept_game(dir)));
    const Finished resumed = quillfen_resuming(dir, {"--input", "rest.txt", "--frames",
                                                     std::to_string(c.frames - c.saved_at), "--trace", "c.txt",
                                                     "--screenshot", "c.png", "--quiet"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("the game goes on from " + kept_game(dir).string()), std::string::npos)
        << resumed.err;

    const std::vector<std::string> original = lines_of(read_text(dir / "a.txt"));
    ASSERT_EQ(original.size(), size_t(c.frames));
    const std::vector<std::string> continued(original.begin() + c.saved_at, original.end());
    EXPECT_EQ(lines_of(read_text(dir / "c.txt")), continued);
    EXPECT_EQ(phases_of(continued), c.phases_after);
    EXPECT_TRUE(read_text(dir / "a.png") == read_text(dir / "c.png")) << "the last frames differ";
  }
}

// Two levels played (EASY, then MODERATE picked): the next run opens the
// picker as it was left, unlocked with MODERATE, and a tier chosen there
// starts the third level.
TEST(HostRunnerKeptGame, ThePickerComesBackUnlockedWithTheLastTier) {
  TempDir dir;
  const Finished played = quillfen_resuming(dir, {"--autoplay", "--levels", "2", "--tier", "moderate", "--quiet"});
  ASSERT_EQ(played.status, 0) << played.err;

  const Finished shown =
      quillfen_resuming(dir, {"--frames", "3", "--trace", "shown.txt", "--state-save", "shown.bin", "--quiet"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(phases_of(lines_of(read_text(dir / "shown.txt"))), "3");
  const std::vector<uint8_t> image = read_state(dir / "shown.bin").replay_image;
  EXPECT_EQ(scalar_in(image, state_keys::app::level::difficulty_unlocked), 1);
  EXPECT_EQ(scalar_in(image, state_keys::app::level::picker_selection), 1) << "MODERATE is the one shown chosen";

  write_text(dir / "challenging.txt", "2 key 3 down\n6 key 3 up\n");
  const Finished chosen = quillfen_resuming(dir, {"--input", "challenging.txt", "--frames", "300", "--trace",
                                                  "chosen.txt", "--resource-log", "levels.log", "--quiet"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(phases_of(lines_of(read_text(dir / "chosen.txt"))), "302") << "a new level loads and plays";
  const std::string levels = read_text(dir / "levels.log");
  EXPECT_NE(levels.find("level=3 tier=CHALLENGING"), std::string::npos) << levels;
}

struct UnloadableKeptGame {
  const char* name;
  std::function<std::string(const std::string& good)> make;  // from a good state file
  std::string reason;
};

// A kept game that cannot be loaded never stops the game: it says why, moves
// the file aside as it was, starts a new game and keeps that one.
TEST(HostRunnerKeptGame, AnUnloadableKeptGameIsMovedAsideAndANewGameStarts) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "30", "--trace", "fresh.txt", "--state-save", "good.bin", "--quiet"}).status,
            0);
  const std::string good = read_text(dir / "good.bin");
  const UnloadableKeptGame cases[] = {
      {"not a state file", [](const std::string&) { return std::string(1000, 'x'); }, "not a quillfen state file"},
      {"cut short", [](const std::string& g) { return g.substr(0, 1000); }, "truncated (it ends in the replay image)"},
      {"damaged record", [](const std::string& g) {
         quillfen_host::StateFile parts = *quillfen_host::parse_state_file("good", bytes_of(g), replay_image_size);
         return state_with(parts.replay_image, std::vector<uint8_t>(64, 0xAB), parts.layout);
       },
       "cannot restore"},
      {"of another build, without a layout", [](const std::string&) { return state_with(std::vector<uint8_t>(100), {}); },
       "made by another build of the game"},
  };
  for (const UnloadableKeptGame& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "state");
    fs::create_directories(kept_game(dir).parent_path());
    const std::string bad = c.make(good);
    write_text(kept_game(dir), bad);

    const Finished run = quillfen_resuming(dir, {"--frames", "30", "--trace", "run.txt", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("cannot resume the kept game: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; a new game starts, and the kept one is now "), std::string::npos) << run.err;
    EXPECT_EQ(read_text(dir / "run.txt"), read_text(dir / "fresh.txt")) << "a new game from its start";

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(kept_game(dir).parent_path()))
      if (entry.path().filename().string().starts_with("game-unloadable-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(run.err.find(aside[0].string()), std::string::npos) << run.err;
    EXPECT_TRUE(read_text(aside[0]) == bad) << "the file is moved as it was";
    EXPECT_TRUE(read_state(kept_game(dir)).replay_image == read_state(dir / "good.bin").replay_image)
        << "the new game is kept";
  }
}

struct KeptGameRule {
  const char* name;
  std::vector<std::string> arguments;
  int64_t first_tick;  // where the run's game starts
  bool replaced;       // whether the kept game is this run's at its end
};

// With a game kept at tick 250 and a state file of tick 100: which runs
// start from the kept game and which replace it. A run without a window
// touches it only when --resume asks.
TEST(HostRunnerKeptGame, OnlyRunsThatKeepTheGameResumeOrReplaceIt) {
  TempDir dir;
  write_text(dir / "script.txt", play_and_restart_script);
  ASSERT_EQ(quillfen(dir, {"--input", "script.txt", "--frames", "100", "--state-save", "other.bin", "--quiet"}).status,
            0);
  const KeptGameRule cases[] = {
      {"headless", {}, 0, false},
      {"headless with --new-game", {"--new-game"}, 0, false},
      {"headless with --state-load", {"--state-load", "other.bin"}, 100, false},
      {"--resume", {"--resume"}, 250, true},
      {"--state-load with --resume", {"--state-load", "other.bin", "--resume"}, 100, true},
  };
  for (const KeptGameRule& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "state");
    ASSERT_EQ(quillfen_resuming(dir, {"--input", "script.txt", "--frames", "250", "--quiet"}).status, 0);
    const std::string kept = read_text(kept_game(dir));

    std::vector<std::string> arguments = {"--headless", "--frames", "5", "--trace", "run.txt", "--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto environment = quiet_audio;
    environment["XDG_STATE_HOME"] = (dir / "state").string();
    const Finished run = run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), environment);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tick_of(lines_of(read_text(dir / "run.txt")).at(0)), c.first_tick);
    EXPECT_EQ(read_text(kept_game(dir)) != kept, c.replaced);
  }
}

// --- frames, traces and input ---------------------------------------------------

TEST(HostRunnerFrames, SameScriptedInputGivesTheSameTraceInEveryRun) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  const std::vector<std::string> arguments = {"--input", "play.txt", "--frames", "600", "--quiet"};
  auto first = arguments;
  first.insert(first.end(), {"--trace", "first.txt"});
  auto second = arguments;
  second.insert(second.end(), {"--trace", "second.txt"});
  ASSERT_EQ(quillfen(dir, first).status, 0);
  ASSERT_EQ(quillfen(dir, second).status, 0);

  const std::vector<std::string> lines = lines_of(read_text(dir / "first.txt"));
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines.front().substr(0, 2), "0 ");
  EXPECT_EQ(lines.back().substr(0, 4), "599 ");
  std::set<std::string> traces;
  for (const std::string& line : lines) traces.insert(line.substr(line.find(' ') + 1, 8));
  EXPECT_GT(traces.size(), 10u) << "the frames should change as the game loads and plays";
  EXPECT_EQ(read_text(dir / "first.txt"), read_text(dir / "second.txt"));
}

TEST(HostRunnerFrames, RecordedInputPlaysBackToTheSameFrames) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  ASSERT_EQ(quillfen(dir, {"--input", "play.txt", "--record-input", "recorded.txt", "--trace", "scripted.txt",
                           "--frames", "400", "--quiet"})
                .status,
            0);
  const std::string recorded = read_text(dir / "recorded.txt");
  EXPECT_NE(recorded.find("10 key Right down"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("340 pointer 7 down 120 700"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("344 pointer 7 move 140 720"), std::string::npos) << recorded;
  ASSERT_EQ(quillfen(dir, {"--input", "recorded.txt", "--trace", "replayed.txt", "--frames", "400", "--quiet"}).status,
            0);
  EXPECT_EQ(read_text(dir / "scripted.txt"), read_text(dir / "replayed.txt"));
}

// --- autoplay ----------------------------------------------------------------

TEST(HostRunnerAutoplay, CompletesTheFirstEasyLevelAndReachesThePicker) {
  TempDir dir;
  const Finished run = quillfen(dir, {"--autoplay", "--levels", "1", "--trace", "trace.txt", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_text(dir / "trace.txt"));
  ASSERT_FALSE(lines.empty());
  size_t play_frames = 0;
  for (const std::string& line : lines) play_frames += line.back() == '2' ? 1 : 0;
  EXPECT_GT(play_frames, 100u);
  EXPECT_EQ(lines.back().back(), '3') << "the run ends in the picker after the completed level";
}

// The resource log of a run of every tier: a line at each level's start
// with the same counts, and one at the end.
TEST(HostRunnerAutoplay, TheResourceLogShowsTheSameResourcesAtEveryLevelsStart) {
  TempDir dir;
  const Finished run = quillfen(dir, {"--autoplay", "--levels", "5", "--quiet", "--resource-log", "resources.log"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream log(read_text(dir / "resources.log"));
  std::vector<std::map<std::string, std::string>> lines;
  for (std::string line; std::getline(log, line);) {
    std::map<std::string, std::string>& fields = lines.emplace_back();
    std::istringstream words(line);
    for (std::string word; words >> word;) fields[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
  }
  ASSERT_EQ(lines.size(), 6u) << "five level starts and the end";
  const char* const tiers[] = {"EASY", "MODERATE", "CHALLENGING", "INSANE", "EASY"};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(lines[k]["level"], std::to_string(k + 1));
    EXPECT_EQ(lines[k]["tier"], tiers[k]);
    for (const char* flat : {"sprites", "fonts", "text_runs", "sounds", "asset_tasks", "atlas_pages"})
      EXPECT_EQ(lines[k][flat], lines[0][flat]) << flat << " at level " << k + 1;
  }
  EXPECT_EQ(lines[0]["sprites"], "18");
  EXPECT_EQ(lines[0]["sounds"], "3");
  EXPECT_EQ(lines[5]["level"], "end");
  EXPECT_GT(std::stol(lines[5]["rss_kib"]), 0);
  EXPECT_GT(std::stol(lines[5]["slowest_frame_us"]), 0);
}

// --- games the runner knows nothing of ------------------------------------------

// The maze with one field renamed (app.player.cell to cell_index, in
// state.tree and in every source of the game and its companion that names
// it), built in the same tree as the runner, which names no field of any
// game: the runner plays it with its own companion's bot, phase column and
// all.
TEST(HostRunnerGames, AGameWithARenamedFieldPlaysInTheRunnerBuiltBesideIt) {
  TempDir dir;
  const std::string layout = layout_of(QUILLFEN_RENAMED_MODULE_PATH);
  EXPECT_NE(layout.find("app.player.cell_index\t"), std::string::npos);
  EXPECT_EQ(layout.find("app.player.cell\t"), std::string::npos);
  const Finished run = quillfen(dir, {"--module", QUILLFEN_RENAMED_MODULE_PATH, "--autoplay", "--levels", "1",
                                      "--trace", "trace.txt", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_text(dir / "trace.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().back(), '0') << "the companion of the renamed game tells its phase";
  EXPECT_EQ(lines.back().back(), '3') << "its bot completed the level and reached the picker";
}

// A state saved before fields were renamed (a scalar, an array and a column
// of a collection, each declared with the name it had) loads after: every
// value is found under its new name, and the runner says which were renamed.
TEST(HostRunnerGames, AStateSavedBeforeARenameKeepsItsValuesUnderTheNewNames) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--autoplay", "--frames", "900", "--state-save", "before.bin", "--quiet"}).status, 0);
  const Finished run = quillfen(dir, {"--module", QUILLFEN_RENAMED_MODULE_PATH, "--state-load", "before.bin",
                                      "--frames", "1", "--state-save", "after.bin", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("before.bin: the game state migrated to the new state tree: carried "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; renamed app.input.intents.player_cell → app.input.intents.cell_at_intent, "
                         "app.maze.alternate_walls → app.maze.alternate_wall_bits, "
                         "app.player.cell → app.player.cell_index\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("; new "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("; dropped "), std::string::npos) << run.err;

  const quillfen_host::StateFile before = read_state(dir / "before.bin");
  const auto after = quillfen_host::parse_state_file("after.bin", bytes_of(read_text(dir / "after.bin")),
                                                     replay_image_size);
  ASSERT_TRUE(after) << after.error();
  const auto old_layout = quillfen_host::parse_state_layout(before.layout);
  const auto new_layout = quillfen_host::parse_state_layout(after->layout);
  ASSERT_TRUE(old_layout && new_layout);
  const auto value = [](const quillfen_host::StateFile& state, const quillfen_host::StateLayout& layout,
                        const std::string& path) {
    for (const quillfen_host::LayoutField& f : layout.fields)
      if (f.path == path)
        return std::vector<uint8_t>(state.replay_image.begin() + static_cast<std::ptrdiff_t>(f.offset),
                                    state.replay_image.begin() + static_cast<std::ptrdiff_t>(f.offset + f.bytes));
    return std::vector<uint8_t>();
  };
  const std::pair<const char*, const char*> renamed[] = {
      {"app.player.cell", "app.player.cell_index"},
      {"app.maze.alternate_walls", "app.maze.alternate_wall_bits"},
      {"app.input.intents.player_cell", "app.input.intents.cell_at_intent"},
  };
  for (const auto& [from, to] : renamed) {
    SCOPED_TRACE(to);
    const std::vector<uint8_t> kept = value(before, *old_layout, from);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(value(*after, *new_layout, to), kept);
    EXPECT_NE(kept, std::vector<uint8_t>(kept.size(), 0)) << "a value worth keeping";
  }
}

// A module without a companion plays, and what the runner cannot offer for
// it is said: the options that cannot work are refused as a bad command
// line, the others work without the game's words.
TEST(HostRunnerGames, WithoutACompanionTheGamePlaysAndTheOptionsThatNeedOneSaySo) {
  TempDir dir;
  const fs::path module = dir / "libquillfen_maze.so";
  fs::copy_file(QUILLFEN_MODULE_PATH, module);
  const Finished plain = quillfen(dir, {"--module", module.string(), "--frames", "60", "--trace", "trace.txt",
                                        "--resource-log", "resources.log", "--quiet"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("--trace: this game has no companion to tell its phase"), std::string::npos) << plain.err;
  const std::vector<std::string> lines = lines_of(read_text(dir / "trace.txt"));
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ' '), 1) << lines[0];
  EXPECT_EQ(lines_of(read_text(dir / "resources.log")).size(), 1u) << "the end alone: no level to tell of";

  struct Case {
    std::vector<std::string> options;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"--autoplay"}, 2, "--autoplay: this game offers no bot"},
      {{"--screenshot-screens", "shots"}, 2, "--screenshot-screens: this game names no screens"},
      {{"--companion", (dir / "missing_tools.so").string()}, 1, "cannot load the game's companion"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--module", module.string(), "--frames", "10", "--quiet"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Finished run = quillfen(dir, arguments);
    EXPECT_EQ(run.status, c.status) << c.said << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  // Named, a companion serves a module anywhere.
  const Finished named = quillfen(dir, {"--module", module.string(), "--companion", QUILLFEN_COMPANION_PATH,
                                        "--autoplay", "--tier", "Moderate", "--levels", "1", "--quiet"});
  EXPECT_EQ(named.status, 0) << named.err;
  const Finished wrong_tier = quillfen(dir, {"--autoplay", "--tier", "hard", "--frames", "10"});
  EXPECT_EQ(wrong_tier.status, 2);
  EXPECT_NE(wrong_tier.err.find("--tier expects easy, moderate, challenging or insane, not 'hard'"), std::string::npos)
      << wrong_tier.err;
}

// --- reload ----------------------------------------------------------------

// A rebuilt module, written beside the running one before the run starts;
// renaming it over the module puts it in place the way a build does, at
// once, however long writing it took.
fs::path write_rebuilt_module(const TempDir& dir) {
  std::string rebuilt = read_text(QUILLFEN_MODULE_PATH);
  rebuilt += "rebuilt";
  write_text(dir / "rebuilt.so", rebuilt);
  return dir / "rebuilt.so";
}

void wait_for_lines(const fs::path& path, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_of(read_text(path)).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The module and its companion, copied to dir to be rebuilt there.
fs::path copy_module_to(const TempDir& dir) {
  fs::copy_file(QUILLFEN_COMPANION_PATH, dir / "libquillfen_maze_tools.so");
  const fs::path module = dir / "libquillfen_maze.so";
  fs::copy_file(QUILLFEN_MODULE_PATH, module);
  return module;
}

// A run that swaps in a rebuilt module part-way draws exactly the frames of
// a run that never swaps, and ends in the same state.
TEST(HostRunnerReload, GameInProgressCarriesAcrossARebuiltModule) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  const fs::path module = copy_module_to(dir);
  const std::vector<std::string> common = {"--headless", "--module", module.string(), "--input",
                                           "play.txt",   "--frames", "600",           "--quiet"};
  auto plain = common;
  plain.insert(plain.end(), {"--trace", "plain.txt", "--state-save", "plain.bin"});
  ASSERT_EQ(run_program(QUILLFEN_RUNNER_PATH, plain, dir.path(), quiet_audio).status, 0);

  auto reloading = common;
  reloading.insert(reloading.end(),
                   {"--reload", "--fps", "120", "--trace", "reloaded.txt", "--state-save", "reloaded.bin"});
  const fs::path rebuilt = write_rebuilt_module(dir);
  Child child(QUILLFEN_RUNNER_PATH, reloading, dir.path(), quiet_audio);
  wait_for_lines(dir / "reloaded.txt", 250);
  fs::rename(rebuilt, module);
  const Finished run = child.wait(std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t said = run.err.find("reloaded " + module.string() + " before frame ");
  ASSERT_NE(said, std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; the game state carried across (365551 bytes)", said), std::string::npos) << run.err;
  const int swapped_at = std::stoi(run.err.substr(said + ("reloaded " + module.string() + " before frame ").size()));
  EXPECT_GE(swapped_at, 250);
  EXPECT_LT(swapped_at, 600) << "the swap should come soon after the new file";
  // The game was in play when the module was swapped.
  EXPECT_EQ(lines_of(read_text(dir / "plain.txt")).at(static_cast<size_t>(swapped_at)).back(), '2');
  EXPECT_EQ(read_text(dir / "plain.txt"), read_text(dir / "reloaded.txt"));
  // The game's state; the runtime's records differ in the time the runs took.
  EXPECT_TRUE(read_state(dir / "plain.bin").replay_image == read_state(dir / "reloaded.bin").replay_image);
}

// A run of this many frames, paced at 120 a second, with --reload and these
// options, whose module (a copy in dir) is rebuilt after its 100th frame.
Finished run_with_a_rebuild(const TempDir& dir, const char* frames, const std::vector<std::string>& options) {
  const fs::path module = copy_module_to(dir);
  std::vector<std::string> arguments = {"--headless", "--module", module.string(), "--frames", frames, "--reload",
                                        "--fps",      "120",      "--trace",       "trace.txt", "--quiet"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const fs::path rebuilt = write_rebuilt_module(dir);
  Child child(QUILLFEN_RUNNER_PATH, arguments, dir.path(), quiet_audio);
  wait_for_lines(dir / "trace.txt", 100);
  fs::rename(rebuilt, module);
  return child.wait(std::chrono::seconds(120));
}

// Each stage of the frame loop is counted once a frame, whichever module
// instance ran it.
TEST(HostRunnerReload, TheProfileCountsEveryFrameOfTheRunAcrossAReload) {
  TempDir dir;
  const Finished run = run_with_a_rebuild(dir, "600", {"--profile", "profile.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.err.find("reloaded "), std::string::npos) << run.err;
  const std::string profile = read_text(dir / "profile.csv");
  for (const char* stage :
       {"\n0,1,host frame,600,", "\n0,2,tick,600,", "\n0,3,render,600,", "\n0,4,frame copy,600,", "\n0,5,submit,600,"})
    EXPECT_NE(profile.find(stage), std::string::npos) << stage << " in\n" << profile;
}

// The rebuilt module starts with an empty metadata store: the runner
// installs the metadata again.
TEST(HostRunnerReload, TheNewModuleHoldsTheHotRenderMetadataToo) {
  TempDir dir;
  const Finished run = run_with_a_rebuild(dir, "300", {"--atlas-report"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.err.find("reloaded "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("; the module holds 6 images in 2 groups"), std::string::npos) << run.out;
}

// --- stopping ------------------------------------------------------------------

TEST(HostRunnerStopping, InterruptedRunStillWritesItsFiles) {
  TempDir dir;
  Child child(QUILLFEN_RUNNER_PATH,
              {"--headless", "--fps", "60", "--trace", "trace.txt", "--state-save", "state.bin", "--quiet"}, dir.path(),
              quiet_audio);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_of(read_text(dir / "trace.txt")).size() < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  child.send_signal(SIGINT);
  const Finished run = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_state(dir / "state.bin").replay_image.size(), replay_image_size);
}

TEST(HostRunnerFiles, AnOutputThatCannotBeWrittenStopsTheRunBeforeItsFirstFrame) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--screenshot", "missing/shot.png"}, "cannot write missing/shot.png: No such file or directory"},
      {{"--record-video", "folder"}, "cannot write folder: Is a directory"},
      {{"--profile", "missing/profile.csv"}, "cannot write missing/profile.csv: No such file or directory"},
      {{"--state-save", "missing/state.bin"}, "cannot write missing/state.bin: No such file or directory"},
      {{"--input", "missing.txt"}, "cannot read missing.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto arguments = c.arguments;
    arguments.insert(arguments.end(), {"--trace", "trace.txt", "--frames", "100000", "--quiet"});
    const Finished run = quillfen(dir, arguments, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("quillfen: " + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "trace.txt")) << "no frame was played";
  }
}

TEST(HostRunnerFiles, TheRunSaysWhyTheFootersLinkDoesNotOpen) {
  TempDir dir;
  write_text(dir / "space.txt", "100 key Space down\n101 key Space up\n");
  const Finished run = quillfen(dir, {"--input", "space.txt", "--frames", "120", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("vexlor graphics: cannot open https://"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("links open only from a window"), std::string::npos) << run.err;
}

// --- recording and profile ------------------------------------------------------

TEST(HostRunnerRecording, WritesEveryFrameAndTheSoundOfEveryFrame) {
  TempDir dir;
  const Finished run = quillfen(dir, {"--record", "rec", "--frames", "30", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int frame : {0, 29}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", frame);
    EXPECT_TRUE(fs::exists(dir / "rec" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "rec" / "frame_000030.png"));
  const std::string wav = read_text(dir / "rec" / "audio.wav");
  ASSERT_GE(wav.size(), 44u) << run.err;
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // 30 frames at 60 a second: half a second of 48 kHz 16-bit stereo.
  EXPECT_EQ(wav.size(), 44u + 24000u * 2 * 2);
}

// The frames of a 48 kHz stereo 16-bit recording that hold any sound, as
// runs of game frames (800 sound frames each) [first, last].
std::vector<std::pair<int, int>> audible_frames(const std::string& wav) {
  std::vector<std::pair<int, int>> runs;
  constexpr size_t header = 44;
  constexpr int per_game_frame = 800;
  for (size_t at = header; at + 4 <= wav.size(); at += 4) {
    int16_t left = 0;
    std::memcpy(&left, wav.data() + at, 2);
    if (left == 0) continue;
    const int frame = static_cast<int>((at - header) / 4) / per_game_frame;
    if (!runs.empty() && frame <= runs.back().second + 1)
      runs.back().second = frame;
    else
      runs.emplace_back(frame, frame);
  }
  return runs;
}

TEST(HostRunnerSound, MMutesEverythingFromTheFrameItIsPressedUntilItIsPressedAgain) {
  TempDir dir;
  // The start sound plays from frame 24 to 107, the cheese sound from 172.
  write_text(dir / "mute.txt", "60 key M down\n61 key M up\n150 key M down\n151 key M up\n");
  const Finished run =
      quillfen(dir, {"--record", "rec", "--autoplay", "--levels", "1", "--frames", "240", "--input", "mute.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto runs = audible_frames(read_text(dir / "rec" / "audio.wav"));
  const std::vector<std::pair<int, int>> expected = {{24, 59}, {172, 208}};
  EXPECT_EQ(runs, expected) << "the start sound is cut at the mute and the cheese sound plays after the unmute";
  EXPECT_NE(run.err.find("sound muted (M unmutes)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("sound on"), std::string::npos) << run.err;
}

TEST(HostRunnerRecording, VideoIsMuxedWithFfmpegOrTheRunSaysFfmpegIsMissing) {
  TempDir dir;
  auto without_ffmpeg = quiet_audio;
  without_ffmpeg["PATH"] = (dir / "no-programs-here").string();
  const Finished missing = run_program(
      QUILLFEN_RUNNER_PATH, {"--headless", "--record-video", "a.mp4", "--frames", "10"}, dir.path(), without_ffmpeg);
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.err.find("ffmpeg is not installed, so a.mp4 will not be made"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));

  if (quillfen_host::find_program("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed here";
  const Finished made = quillfen(dir, {"--record-video", "b.mp4", "--frames", "30", "--quiet"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(fs::exists(dir / "b.mp4"));
  EXPECT_GT(fs::file_size(dir / "b.mp4"), 1000u);
  EXPECT_NE(made.err.find("quillfen: video written to " + (dir / "b.mp4").string()), std::string::npos) << made.err;
}

TEST(HostRunnerProfile, CsvHasEveryStageOfTheFrameLoop) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "20", "--profile", "profile.csv", "--quiet"}).status, 0);
  const std::vector<std::string> lines = lines_of(read_text(dir / "profile.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "root,function,name,calls,total_ns,self_ns,max_ns,mean_ns");
  for (const char* stage : {"0,1,host frame,20,", "0,2,tick,20,", "0,3,render,20,", "0,4,frame copy,20,"}) {
    bool found = false;
    for (const std::string& line : lines) found = found || line.starts_with(stage);
    EXPECT_TRUE(found) << stage;
  }
}

// --- the sprite atlas ------------------------------------------------------------

// A study of a played level is metadata that the next run installs: its
// sprites go on their group pages and the report says so.
TEST(HostRunnerAtlas, AStudiedRunWritesMetadataThatTheNextRunInstallsAndReports) {
  TempDir dir;
  const Finished studied = quillfen(
      dir, {"--autoplay", "--levels", "1", "--no-atlas-metadata", "--atlas-study", "study.json", "--quiet"});
  ASSERT_EQ(studied.status, 0) << studied.err;
  EXPECT_NE(studied.err.find(" written to study.json"), std::string::npos) << studied.err;
  const std::string study = read_text(dir / "study.json");
  for (const char* image : {"assets/canonical/cheese-goal.svg@64x64", "assets/canonical/mouse-scurry-frame-0.svg@64x64",
                            "assets/canonical/picker-button-selected.svg@412x120"})
    EXPECT_NE(study.find(image), std::string::npos) << image << " in\n" << study;

  const Finished run =
      quillfen(dir, {"--autoplay", "--levels", "1", "--atlas-metadata", "study.json", "--atlas-report", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line : {"hot-render metadata: study.json; the module holds 6 images in 2 groups",
                           "  drawn-together-1:argb8888: 4 images\n    assets/canonical/cheese-goal.svg 64x64\n",
                           "on 2048x2048 atlas pages", "  on no shared page: 0 images", "  play EASY ",
                           "2 of them group pages"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;

  const Finished without = quillfen(dir, {"--frames", "5", "--no-atlas-metadata", "--atlas-report", "--quiet"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.out.find("hot-render metadata: none; the module holds 0 images"), std::string::npos) << without.out;
}

// Metadata that cannot be used is said with what is wrong, nothing is
// installed, and the game plays on with every sprite in the default group.
TEST(HostRunnerAtlas, MetadataThatCannotBeUsedIsSaidAndTheGamePlaysOnWithoutGroups) {
  TempDir dir;
  std::string shipped = read_text(fs::path(QUILLFEN_RUNNER_PATH).parent_path() / "assets/hot-render-metadata.json");
  const size_t status = shipped.find("\"complete\"");
  ASSERT_NE(status, std::string::npos);
  write_text(dir / "partial.json", shipped.replace(status, 10, "\"partial\""));
  write_text(dir / "text.json", "groups: all");
  const std::pair<const char*, std::string> cases[] = {
      {"partial.json",
       "hot-render metadata partial.json: the analysis's status is \"partial\", not \"complete\""},
      {"text.json", "hot-render metadata text.json: not JSON (or not UTF-8)"},
      {"missing.json", "cannot read missing.json: No such file or directory"},
  };
  for (const auto& [file, message] : cases) {
    const Finished run = quillfen(dir, {"--frames", "120", "--atlas-metadata", file, "--atlas-report", "--quiet"});
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing installed: every sprite goes in the default atlas group"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("the module holds 0 images"), std::string::npos) << run.out;
  }
}

// --- going back in time -------------------------------------------------------------

// The trace lines of a run, by frame.
std::vector<std::string> trace_lines(const TempDir& dir, const char* name) { return lines_of(read_text(dir / name)); }

// Rewound by 120 frames at frame 300 and given the same input again, the run
// draws from frame 300 on what it drew from frame 180 on.
TEST(HostRunnerTimeTravel, RewindingThenPlayingTheSameInputGivesTheSameFrames) {
  TempDir dir;
  write_text(dir / "once.txt", "200 key Down down\n400 key Down up\n");
  write_text(dir / "again.txt",
             "200 key Down down\n300 key Down up\n300 rewind 120\n320 key Down down\n520 key Down up\n");
  ASSERT_EQ(quillfen(dir, {"--frames", "600", "--input", "once.txt", "--trace", "once.trace", "--quiet"}).status, 0);
  const Finished again =
      quillfen(dir, {"--frames", "720", "--input", "again.txt", "--trace", "again.trace", "--quiet"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("rewind ring: 600 frames"), std::string::npos) << again.err;
  const auto once = trace_lines(dir, "once.trace");
  const auto rewound = trace_lines(dir, "again.trace");
  ASSERT_EQ(rewound.size(), 720u);
  std::set<std::string> distinct;
  for (size_t k = 0; k < 420; ++k) {
    ASSERT_EQ(rewound[300 + k], once[180 + k]) << "frame " << 300 + k;
    distinct.insert(rewound[300 + k]);
  }
  EXPECT_GT(distinct.size(), 50u) << "the mouse moved in the frames compared";

  // Backspace held for 30 frames from frame 300 goes back one frame a frame
  // without a tick (no trace line); let go, the run plays on from frame 269.
  write_text(dir / "held.txt",
             "200 key Down down\n300 key Down up\n300 key Backspace down\n330 key Backspace up\n330 key Down down\n"
             "460 key Down up\n");
  const Finished held =
      quillfen(dir, {"--frames", "700", "--input", "held.txt", "--trace", "held.trace", "--rewind", "--quiet"});
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_NE(held.err.find("rewound to frame 269; playing on from there"), std::string::npos) << held.err;
  const auto after_held = trace_lines(dir, "held.trace");
  ASSERT_EQ(after_held.size(), 670u);
  for (size_t k = 0; k < 330; ++k) ASSERT_EQ(after_held[300 + k], once[270 + k]) << "line " << 300 + k;
}

struct ScriptLine {
  int64_t frame;
  std::string rest;  // "key Down down"
};

std::vector<ScriptLine> script_lines(const std::string& text) {
  std::vector<ScriptLine> lines;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    lines.push_back(ScriptLine{std::stoll(line.substr(0, space)), line.substr(space + 1)});
  }
  return lines;
}

// The keys held after the events before a frame.
std::set<std::string> keys_held_before(const std::vector<ScriptLine>& lines, int64_t frame) {
  std::set<std::string> held;
  for (const ScriptLine& line : lines) {
    if (line.frame >= frame || !line.rest.starts_with("key ")) continue;
    const std::string key = line.rest.substr(4, line.rest.rfind(' ') - 4);
    if (line.rest.ends_with(" down"))
      held.insert(key);
    else
      held.erase(key);
  }
  return held;
}

// The bot's own input, recorded, played again with a rewind from the second
// level's loading back into the first level's play: the sprites, fonts and
// sounds of those frames come back, and the frames draw as they did.
TEST(HostRunnerTimeTravel, RewindingAcrossALevelChangeBringsBackWhatThoseFramesDrew) {
  TempDir dir;
  const Finished bot = quillfen(
      dir, {"--autoplay", "--levels", "2", "--record-input", "bot.txt", "--trace", "bot.trace", "--quiet"});
  ASSERT_EQ(bot.status, 0) << bot.err;
  const auto bot_trace = trace_lines(dir, "bot.trace");
  // The frame where the second level starts loading, and one in the first level's play.
  size_t second_loading = 0;
  for (size_t f = 1; f < bot_trace.size() && second_loading == 0; ++f)
    if (bot_trace[f].back() == '0' && bot_trace[f - 1].back() == '3') second_loading = f;
  ASSERT_GT(second_loading, 250u);
  const int64_t at = static_cast<int64_t>(second_loading) + 10;
  const int64_t back = 200;
  ASSERT_EQ(bot_trace[static_cast<size_t>(at - back)].back(), '2') << "the target is in play";

  const std::vector<ScriptLine> recorded = script_lines(read_text(dir / "bot.txt"));
  std::string script;
  for (const ScriptLine& line : recorded)
    if (line.frame < at) script += std::to_string(line.frame) + " " + line.rest + "\n";
  const std::set<std::string> held_then = keys_held_before(recorded, at - back);
  const std::set<std::string> held_now = keys_held_before(recorded, at);
  for (const std::string& key : held_now)
    if (!held_then.contains(key)) script += std::to_string(at) + " key " + key + " up\n";
  for (const std::string& key : held_then)
    if (!held_now.contains(key)) script += std::to_string(at) + " key " + key + " down\n";
  script += std::to_string(at) + " rewind " + std::to_string(back) + "\n";
  for (const ScriptLine& line : recorded)
    if (line.frame >= at - back) script += std::to_string(line.frame + back) + " " + line.rest + "\n";
  write_text(dir / "rewound.txt", script);

  const int64_t compared = 150;
  const std::string original_frames = std::to_string(at - back + compared);
  const std::string rewound_frames = std::to_string(at + compared);
  ASSERT_EQ(quillfen(dir, {"--frames", original_frames, "--input", "bot.txt", "--trace", "original.trace",
                           "--screenshot", "original.png", "--quiet"})
                .status,
            0);
  const Finished rewound = quillfen(dir, {"--frames", rewound_frames, "--input", "rewound.txt", "--trace",
                                          "rewound.trace", "--screenshot", "rewound.png", "--quiet"});
  ASSERT_EQ(rewound.status, 0) << rewound.err;
  const auto original = trace_lines(dir, "original.trace");
  const auto replayed = trace_lines(dir, "rewound.trace");
  for (int64_t k = 0; k < compared; ++k)
    ASSERT_EQ(replayed[static_cast<size_t>(at + k)], original[static_cast<size_t>(at - back + k)]) << "frame " << at + k;
  EXPECT_EQ(read_text(dir / "rewound.png"), read_text(dir / "original.png")) << "the same pixels";
}

// F9 at frame 100 records, F9 at 160 loops those 60 frames; a module rebuilt
// while it loops goes on with the same loop.
TEST(HostRunnerTimeTravel, ALoopPlaysTheSameFramesEveryRoundAndGoesOnInARebuiltModule) {
  TempDir dir;
  write_text(dir / "loop.txt",
             "100 key F9 down\n101 key F9 up\n110 key Down down\n150 key Down up\n160 key F9 down\n161 key F9 up\n");
  const Finished run = run_with_a_rebuild(dir, "520", {"--input", "loop.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.err.find("reloaded "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("loop: playing 60 frames again and again"), std::string::npos) << run.err;
  const auto lines = trace_lines(dir, "trace.txt");
  ASSERT_EQ(lines.size(), 520u);
  std::set<std::string> distinct;
  for (size_t f = 160; f < lines.size(); ++f) {
    ASSERT_EQ(lines[f], lines[100 + (f - 160) % 60]) << "frame " << f;
    distinct.insert(lines[f]);
  }
  EXPECT_GT(distinct.size(), 20u) << "the loop moves the mouse";
}

// The replay in a file, with `change` applied to every frame's input and
// recorded checks (the recorded states kept).
template <typename Change>
void write_changed_replay(const fs::path& from, const fs::path& to, Change change) {
  const std::string bytes = read_text(from);
  auto replay = quillfen_host::parse_replay(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(replay) << replay.error();
  quillfen_host::Replay changed = *replay;
  changed.frames.clear();
  quillfen_host::HostBlockBytes block{};
  quillfen_host::HostBlockBytes previous{};
  for (size_t f = 0; f < replay->frames.size(); ++f) {
    const quillfen_host::ReplayFrame& frame = replay->frames[f];
    quillfen_host::next_host_block(frame, block);
    quillfen_host::HostBlockBytes input = block;
    quillfen_host::FrameCheck check = frame.check;
    change(f, input, check);
    quillfen_host::add_replay_frame(changed, previous, input, check, frame.state_hash);
    changed.frames.back().state_changes = frame.state_changes;
    changed.frames.back().field_hashes = frame.field_hashes;
  }
  const std::vector<uint8_t> changed_bytes = quillfen_host::replay_bytes(changed);
  write_text(to, std::string(changed_bytes.begin(), changed_bytes.end()));
}

// A recorded run plays back frame for frame, its state as recorded after
// every one; a file whose input was changed in one frame is found to part
// exactly there, in the game state; one whose recorded drawing was changed
// in one frame, there, in its drawing alone.
TEST(HostRunnerTimeTravel, AReplayPlaysBackEveryFrameAndFindsTheFrameWhereItsInputChanged) {
  TempDir dir;
  write_text(dir / "play.txt", "200 key Down down\n400 key Down up\n");
  const Finished recorded =
      quillfen(dir, {"--frames", "500", "--input", "play.txt", "--record-replay", "run.qfr", "--quiet"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Finished replayed = quillfen(dir, {"--replay", "run.qfr", "--quiet"});
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_NE(replayed.err.find("every one of the 500 frames drew as recorded, the game state after each as recorded"),
            std::string::npos)
      << replayed.err;

  // Down held ten frames early.
  write_changed_replay(dir / "run.qfr", dir / "changed.qfr",
                       [](size_t f, quillfen_host::HostBlockBytes& input, quillfen_host::FrameCheck&) {
                         if (f == 190) input[4 * static_cast<size_t>(vexlor_host_key_word(VEXLOR_KEY_DOWN))] = 1;
                       });
  const Finished parted = quillfen(dir, {"--replay", "changed.qfr", "--quiet"});
  EXPECT_EQ(parted.status, 1);
  EXPECT_NE(parted.err.find("the replay parts at frame 190: the game state differs in "), std::string::npos)
      << parted.err;
  EXPECT_NE(parted.err.find("app.player.cell "), std::string::npos) << parted.err;
  EXPECT_NE(parted.err.find("it drew otherwise too: trace "), std::string::npos) << parted.err;
  EXPECT_NE(parted.err.find("sprite batches"), std::string::npos) << parted.err;

  // What frame 33 drew recorded otherwise: the state is as recorded, the drawing is not.
  write_changed_replay(dir / "run.qfr", dir / "drawn.qfr",
                       [](size_t f, quillfen_host::HostBlockBytes&, quillfen_host::FrameCheck& check) {
                         if (f == 33) check.sections[quillfen_host::section_sprites] ^= 1;
                       });
  const Finished drawn = quillfen(dir, {"--replay", "drawn.qfr", "--quiet"});
  EXPECT_EQ(drawn.status, 1);
  EXPECT_NE(drawn.err.find("the replay parts at frame 33: the game state is as recorded after every frame up to "
                           "it, but the frame drew otherwise (a drawing desync): trace "),
            std::string::npos)
      << drawn.err;
  EXPECT_NE(drawn.err.find("sections that differ: sprite batches\n"), std::string::npos) << drawn.err;
}

// A module whose logic slips in one tick (one move more counted in the tick
// with index 25): the replay of the real game's run names that frame and
// the one field, with its recorded and its new value, and the diff file
// lists it for tools.
TEST(HostRunnerTimeTravel, AReplayNamesTheFrameAndTheFieldWhereTheGameLogicParts) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "120", "--record-replay", "run.qfr", "--quiet"}).status, 0);
  const Finished parted = quillfen(
      dir, {"--module", QUILLFEN_DESYNC_MODULE_PATH, "--replay", "run.qfr", "--replay-diff", "diff.json", "--quiet"});
  EXPECT_EQ(parted.status, 1) << parted.err;
  EXPECT_NE(parted.err.find("replay run.qfr: the replay parts at frame 25: the game state differs in 1 value: "
                            "app.player.moves 0 recorded, 1 now;"),
            std::string::npos)
      << parted.err;
  const nlohmann::json diff = nlohmann::json::parse(read_text(dir / "diff.json"));
  EXPECT_EQ(diff["parted"], true);
  EXPECT_EQ(diff["frame"], 25);
  EXPECT_EQ(diff["played"], 26);
  EXPECT_EQ(diff["fields"], nlohmann::json::parse(R"([{"path": "app.player.moves", "recorded": 0, "now": 1}])"));
}

TEST(HostRunnerTimeTravel, ABrokenReplayIsRefusedAndOneFromAnotherBuildPlaysWithAWarning) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "120", "--record-replay", "run.qfr", "--quiet"}).status, 0);
  const std::string good = read_text(dir / "run.qfr");
  write_text(dir / "cut.qfr", good.substr(0, good.size() / 2));
  write_text(dir / "picture.qfr", read_text(fs::path(QUILLFEN_RUNNER_PATH).parent_path() / "assets/maze-surface.png"));
  const std::pair<const char*, std::string> refused[] = {
      {"cut.qfr", "replay cut.qfr: its frames cannot be read"},
      {"picture.qfr", "replay picture.qfr: not a replay file"},
      {"missing.qfr", "cannot read missing.qfr"},
  };
  for (const auto& [file, message] : refused) {
    const Finished run = quillfen(dir, {"--replay", file, "--quiet"});
    EXPECT_EQ(run.status, 1) << file;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  auto replay = quillfen_host::parse_replay(std::vector<uint8_t>(good.begin(), good.end()));
  ASSERT_TRUE(replay);
  replay->fingerprint = std::string(64, '0');
  const std::vector<uint8_t> foreign = quillfen_host::replay_bytes(*replay);
  write_text(dir / "foreign.qfr", std::string(foreign.begin(), foreign.end()));
  const Finished run = quillfen(dir, {"--replay", "foreign.qfr", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("was recorded by another build"), std::string::npos) << run.err;
}

}  // namespace
