// The host runner quillfen end to end: the built executable, the real module
// and the real graphics runtime, headless, run as a child process; and the
// runner's own parts that decide what it plays (the input script, the bot's
// path finding).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "autoplay.hpp"
#include "host_runner_process.hpp"
#include "input_script.hpp"
#include "module_host.hpp"
#include "module_loader.hpp"
#include "recorder.hpp"

namespace {

using namespace host_runner_test;

// The environment for every child run: the dummy SDL audio driver, and both runtime path variables
// set empty for the child.
const std::map<std::string, std::string> quiet_audio = {
    {"SDL_AUDIODRIVER", "dummy"}, {"VEXLOR_RUNTIME_LIBRARY_PATH", ""}, {"VEXLOR_RUNTIME_DLL_PATH", ""}};

// Every run through here is headless, works in the test's directory and has a five-minute timeout
// by default.
Finished quillfen(const TempDir& dir, std::vector<std::string> arguments,
                  std::chrono::seconds timeout = std::chrono::seconds(300)) {
  arguments.insert(arguments.begin(), "--headless");
  return run_program(QUILLFEN_RUNNER_PATH, arguments, dir.path(), quiet_audio, timeout);
}

// Finds a global's offset in the saved image from the state manifest. An unknown path throws,
// which fails the calling test.
int32_t replay_offset_of(const std::string& path) {
  for (const ManifestEntry& entry : read_state_manifest())
    if (entry.path == path) return entry.replay_offset;
  throw std::runtime_error("no global " + path);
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

// Every bad command line must exit with status 2 and write both the specific complaint and a
// pointer to --help on standard error.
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
  // --help succeeds with status 0 and writes to standard output; the text must also include the
  // pointer line of the input format.
  const Finished run = run_program(QUILLFEN_RUNNER_PATH, {"--help"}, dir.path(), quiet_audio);
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--headless", "--window", "--record-video", "--autoplay", "--reload", "--storage-dir",
                             "<frame> pointer <id> down|move|up <x> <y>"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// --- start-up failures -------------------------------------------------------

TEST(HostRunnerStartup, MissingModuleIsNamedWithTheLoadersReason) {
  TempDir dir;
  // A module path that does not exist gives status 1, with the path and the loader's own reason in
  // the message.
  const Finished run = quillfen(dir, {"--module", (dir / "nowhere.so").string(), "--frames", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot load the game module " + (dir / "nowhere.so").string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
}

struct RuntimeCase {
  const char* name;
  const char* runtime_file;  // written beside the executable; nullptr for none
  std::string message;
};

// The runner and the module copied to a directory of their own: the module
// looks for the graphics runtime beside the executable first.
TEST(HostRunnerStartup, MissingOrBrokenGraphicsRuntimeGivesTheRuntimeLoadersMessage) {
  // The first case has no runtime file at all; the second puts plain text under the library's
  // name.
  const RuntimeCase cases[] = {
      {"missing", nullptr,
       "cannot load the graphics runtime: failed to load vexlor_graphics runtime library (set "
       "VEXLOR_RUNTIME_LIBRARY_PATH or build runtime)"},
      {"not a library", "this is not an ELF file", "cannot load the graphics runtime: failed to load dynamic library "},
  };
  for (const RuntimeCase& c : cases) {
    // A fresh directory for each case, so one case's runtime file cannot reach the other case.
    TempDir dir;
    fs::copy_file(QUILLFEN_RUNNER_PATH, dir / "quillfen");
    fs::copy_file(QUILLFEN_MODULE_PATH, dir / "libquillfen_maze.so");
    if (c.runtime_file != nullptr) write_text(dir / "libvexlor_graphics.so", c.runtime_file);
    const Finished run =
        run_program((dir / "quillfen").string(), {"--headless", "--frames", "1"}, dir.path(), quiet_audio);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST(HostRunnerStartup, BadInputFileNamesTheLineBeforeAnythingRuns) {
  TempDir dir;
  write_text(dir / "input.txt", "# fine\n5 key Enter down\n3 key Enter up\n");
  const Finished run = quillfen(dir, {"--input", "input.txt", "--frames", "10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("input.txt:3: frame 3 comes after frame 5"), std::string::npos) << run.err;
}

// --- state images ------------------------------------------------------------

TEST(HostRunnerState, LoadedImageReplacesTheStartingStateAndSavedImageCarriesIt) {
  TempDir dir;
  // Three frames are enough to get an image; the image must be 365551 bytes.
  ASSERT_EQ(quillfen(dir, {"--frames", "3", "--state-save", "start.bin", "--quiet"}).status, 0);
  std::string image = read_text(dir / "start.bin");
  ASSERT_EQ(image.size(), 365551u);
  // The picker, whatever the game was doing.
  const int32_t phase_offset = replay_offset_of("app.flow.phase");
  const int32_t picker = 3;
  // Overwrites the 32-bit phase global with 3, at the offset the manifest gives for it.
  std::memcpy(image.data() + phase_offset, &picker, sizeof picker);
  write_text(dir / "picker.bin", image);

  const Finished run = quillfen(dir, {"--state-load", "picker.bin", "--frames", "2", "--trace", "trace.txt",
                                      "--state-save", "end.bin", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The tests read the last character of a trace line as the phase, 2 in play and 3 in the picker,
  // so every traced frame must show 3.
  for (const std::string& line : lines_of(read_text(dir / "trace.txt"))) EXPECT_EQ(line.back(), '3') << line;
  int32_t saved_phase = 0;
  std::memcpy(&saved_phase, read_text(dir / "end.bin").data() + phase_offset, sizeof saved_phase);
  EXPECT_EQ(saved_phase, picker);
}

TEST(HostRunnerState, ImageOfAnotherSizeIsRefused) {
  TempDir dir;
  // 1000 zero bytes, a size the module's image does not have; the runner must name both sizes and
  // exit with status 1.
  write_text(dir / "short.bin", std::string(1000, '\0'));
  const Finished run = quillfen(dir, {"--state-load", "short.bin", "--frames", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the replay image has 1000 bytes; this game module's has 365551"), std::string::npos)
      << run.err;
}

// --- frames, traces and input ---------------------------------------------------

TEST(HostRunnerFrames, SameScriptedInputGivesTheSameTraceInEveryRun) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  // Both runs get the same script and frame count and differ only in the trace file.
  const std::vector<std::string> arguments = {"--input", "play.txt", "--frames", "600", "--quiet"};
  auto first = arguments;
  first.insert(first.end(), {"--trace", "first.txt"});
  auto second = arguments;
  second.insert(second.end(), {"--trace", "second.txt"});
  ASSERT_EQ(quillfen(dir, first).status, 0);
  ASSERT_EQ(quillfen(dir, second).status, 0);

  const std::vector<std::string> lines = lines_of(read_text(dir / "first.txt"));
  // One trace line per frame, numbered from 0 to 599.
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_EQ(lines.front().substr(0, 2), "0 ");
  EXPECT_EQ(lines.back().substr(0, 4), "599 ");
  std::set<std::string> traces;
  // Collects the eight characters after each frame number; more than ten distinct values show the
  // traced state is not stuck.
  for (const std::string& line : lines) traces.insert(line.substr(line.find(' ') + 1, 8));
  EXPECT_GT(traces.size(), 10u) << "the frames should change as the game loads and plays";
  // The two traces must match byte for byte.
  EXPECT_EQ(read_text(dir / "first.txt"), read_text(dir / "second.txt"));
}

TEST(HostRunnerFrames, RecordedInputPlaysBackToTheSameFrames) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  // The first run both follows the script and records what it played.
  ASSERT_EQ(quillfen(dir, {"--input", "play.txt", "--record-input", "recorded.txt", "--trace", "scripted.txt",
                           "--frames", "400", "--quiet"})
                .status,
            0);
  const std::string recorded = read_text(dir / "recorded.txt");
  // The recording uses the script's own line form, frame numbers and pointer positions included.
  EXPECT_NE(recorded.find("10 key Right down"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("340 pointer 7 down 120 700"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("344 pointer 7 move 140 720"), std::string::npos) << recorded;
  // Playing the recording must reproduce the scripted run's trace exactly over the same 400
  // frames.
  ASSERT_EQ(quillfen(dir, {"--input", "recorded.txt", "--trace", "replayed.txt", "--frames", "400", "--quiet"}).status,
            0);
  EXPECT_EQ(read_text(dir / "scripted.txt"), read_text(dir / "replayed.txt"));
}

// --- autoplay ----------------------------------------------------------------

TEST(HostRunnerAutoplay, CompletesTheFirstEasyLevelAndReachesThePicker) {
  TempDir dir;
  // No --frames is given: autoplay with --levels 1 decides when the run ends.
  const Finished run = quillfen(dir, {"--autoplay", "--levels", "1", "--trace", "trace.txt", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_text(dir / "trace.txt"));
  ASSERT_FALSE(lines.empty());
  size_t play_frames = 0;
  // Counts the frames traced in play, phase 2; a level played out takes more than a hundred.
  for (const std::string& line : lines) play_frames += line.back() == '2' ? 1 : 0;
  EXPECT_GT(play_frames, 100u);
  EXPECT_EQ(lines.back().back(), '3') << "the run ends in the picker after the completed level";
}

// --- reload ----------------------------------------------------------------

// A run that swaps in a rebuilt module part-way draws exactly the frames of
// a run that never swaps, and ends in the same state.
TEST(HostRunnerReload, GameInProgressCarriesAcrossARebuiltModule) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  // The module is copied into the test's directory so it can be replaced without touching the
  // build tree's copy.
  const fs::path module = dir / "libquillfen_maze.so";
  fs::copy_file(QUILLFEN_MODULE_PATH, module);
  // --module points both runs at that copy; only the second run adds --reload.
  const std::vector<std::string> common = {"--headless", "--module", module.string(), "--input",
                                           "play.txt",   "--frames", "600",           "--quiet"};
  auto plain = common;
  plain.insert(plain.end(), {"--trace", "plain.txt", "--state-save", "plain.bin"});
  ASSERT_EQ(run_program(QUILLFEN_RUNNER_PATH, plain, dir.path(), quiet_audio).status, 0);

  auto reloading = common;
  // --fps 60 paces the run, so it is still going when the file is replaced.
  reloading.insert(reloading.end(),
                   {"--reload", "--fps", "60", "--trace", "reloaded.txt", "--state-save", "reloaded.bin"});
  Child child(QUILLFEN_RUNNER_PATH, reloading, dir.path(), quiet_audio);
  // Wait for the game to be under way, then put a rebuilt module in place the
  // way a build does: a new file renamed over the old one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the growing trace every 20 ms until 250 frames are done, giving up after 60 seconds.
  while (lines_of(read_text(dir / "reloaded.txt")).size() < 250 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The rebuilt module is the same library with bytes appended, so the file's contents differ from
  // the old one.
  std::string rebuilt = read_text(QUILLFEN_MODULE_PATH);
  rebuilt += "rebuilt";
  write_text(dir / "rebuilt.so", rebuilt);
  // Writing beside the module and renaming over it replaces the file in one step, so the runner
  // never sees a half-written library.
  fs::rename(dir / "rebuilt.so", module);
  const Finished run = child.wait(std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t said = run.err.find("reloaded " + module.string() + " before frame ");
  ASSERT_NE(said, std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; the game state carried across (365551 bytes)", said), std::string::npos) << run.err;
  // Reads the frame number that follows the message's prefix.
  const int swapped_at = std::stoi(run.err.substr(said + ("reloaded " + module.string() + " before frame ").size()));
  // The new file was written only after 250 frames were traced, so the swap cannot come earlier.
  EXPECT_GE(swapped_at, 250);
  EXPECT_LT(swapped_at, 600) << "the swap should come soon after the new file";
  // The game was in play when the module was swapped.
  EXPECT_EQ(lines_of(read_text(dir / "plain.txt")).at(static_cast<size_t>(swapped_at)).back(), '2');
  // Same trace and same saved state whether or not the module was swapped.
  EXPECT_EQ(read_text(dir / "plain.txt"), read_text(dir / "reloaded.txt"));
  EXPECT_EQ(read_text(dir / "plain.bin"), read_text(dir / "reloaded.bin"));
}

// --- stopping ------------------------------------------------------------------

TEST(HostRunnerStopping, InterruptedRunStillWritesItsFiles) {
  TempDir dir;
  // No --frames is given, so the run goes on until it is signalled.
  Child child(QUILLFEN_RUNNER_PATH,
              {"--headless", "--fps", "60", "--trace", "trace.txt", "--state-save", "state.bin", "--quiet"}, dir.path(),
              quiet_audio);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_of(read_text(dir / "trace.txt")).size() < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // SIGINT once ten frames are traced; the run must still exit with status 0 and save the full
  // 365551-byte state.
  child.send_signal(SIGINT);
  const Finished run = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(dir / "state.bin"), 365551u);
}

// --- recording and profile ------------------------------------------------------

TEST(HostRunnerRecording, WritesEveryFrameAndTheSoundOfEveryFrame) {
  TempDir dir;
  const Finished run = quillfen(dir, {"--record", "rec", "--frames", "30", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Frames are numbered from 0 with six digits, so frames 0 and 29 exist and frame 30 must not.
  for (int frame : {0, 29}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", frame);
    EXPECT_TRUE(fs::exists(dir / "rec" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "rec" / "frame_000030.png"));
  const std::string wav = read_text(dir / "rec" / "audio.wav");
  ASSERT_GE(wav.size(), 44u) << run.err;
  // The standard WAV header takes 44 bytes, with RIFF at offset 0 and WAVEfmt at offset 8.
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // 30 frames at 60 a second: half a second of 48 kHz 16-bit stereo.
  EXPECT_EQ(wav.size(), 44u + 24000u * 2 * 2);
}

TEST(HostRunnerRecording, VideoIsMuxedWithFfmpegOrTheRunSaysFfmpegIsMissing) {
  TempDir dir;
  // Copies quiet_audio and points PATH at a folder that does not exist, so no ffmpeg can be found.
  auto without_ffmpeg = quiet_audio;
  without_ffmpeg["PATH"] = (dir / "no-programs-here").string();
  const Finished missing = run_program(
      QUILLFEN_RUNNER_PATH, {"--headless", "--record-video", "a.mp4", "--frames", "10"}, dir.path(), without_ffmpeg);
  // A missing ffmpeg is only a warning: status 0 and no video file.
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.err.find("ffmpeg is not installed, so a.mp4 will not be made"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));

  // The second half needs a real ffmpeg, so it is skipped on machines without one.
  if (quillfen_host::find_program("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed here";
  const Finished made = quillfen(dir, {"--record-video", "b.mp4", "--frames", "30", "--quiet"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(fs::exists(dir / "b.mp4"));
  // More than 1000 bytes shows ffmpeg wrote actual video and not an empty file.
  EXPECT_GT(fs::file_size(dir / "b.mp4"), 1000u);
}

TEST(HostRunnerProfile, CsvHasEveryStageOfTheFrameLoop) {
  TempDir dir;
  ASSERT_EQ(quillfen(dir, {"--frames", "20", "--profile", "profile.csv", "--quiet"}).status, 0);
  const std::vector<std::string> lines = lines_of(read_text(dir / "profile.csv"));
  ASSERT_FALSE(lines.empty());
  // The header row names the columns; each stage row then starts with root 0, a function number, a
  // name and a call count of 20, one call per frame.
  EXPECT_EQ(lines[0], "root,function,name,calls,total_ns,self_ns,max_ns,mean_ns");
  for (const char* stage : {"0,1,host frame,20,", "0,2,tick,20,", "0,3,render,20,", "0,4,frame copy,20,"}) {
    bool found = false;
    // starts_with is a prefix check, so the timings after the count can be anything.
    for (const std::string& line : lines) found = found || line.starts_with(stage);
    EXPECT_TRUE(found) << stage;
  }
}

// --- installation -------------------------------------------------------------

// cmake --install lays the game out as a desktop program. Started through
// bin/quillfen from another directory, the runner runs from lib/quillfen, finds
// the module and the graphics runtime beside itself and the assets in
// share/quillfen, and plays a level to its end.
TEST(HostRunnerInstall, InstalledGameFindsItsModuleRuntimeAndAssetsFromAnyDirectory) {
  TempDir dir;
  const fs::path prefix = dir / "prefix";
  const Finished installed =
      run_program(QUILLFEN_CMAKE_COMMAND, {"--install", QUILLFEN_BUILD_DIR, "--prefix", prefix.string()}, dir.path());
  ASSERT_EQ(installed.status, 0) << installed.err;
  // Every file the install must lay out, each checked as a regular file.
  for (const char* file : {"lib/quillfen/quillfen", "lib/quillfen/libquillfen_maze.so",
                           "lib/quillfen/libvexlor_graphics.so", "share/quillfen/assets/ui.ttf",
                           "share/quillfen/assets/canonical/cheese-goal.svg", "share/applications/quillfen.desktop",
                           "share/icons/hicolor/scalable/apps/quillfen.svg",
                           "share/icons/hicolor/48x48/apps/quillfen.png", "share/doc/quillfen/copyright"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  ASSERT_TRUE(fs::is_symlink(prefix / "bin/quillfen"));
  // The symlink is relative, so it still resolves if the whole prefix is moved.
  EXPECT_EQ(fs::read_symlink(prefix / "bin/quillfen"), "../lib/quillfen/quillfen");

  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  // Runs through the symlink from another working directory, so nothing is found relative to where
  // the program is started.
  const Finished run =
      run_program((prefix / "bin" / "quillfen").string(),
                  {"--headless", "--autoplay", "--levels", "1", "--screenshot-screens", "screens", "--quiet"}, elsewhere,
                  quiet_audio);
  EXPECT_EQ(run.status, 0) << run.err;
  // complete.png under screens shows the level was played through to its end.
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "screens" / "complete.png")) << run.err;
}

struct AssetRootCase {
  const char* name;
  std::vector<const char*> folders;  // made under a scratch root
  const char* runner_directory;
  std::optional<const char*> asset_root;  // nothing: the graphics runtime's own folder serves
};

TEST(HostRunnerInstall, AssetsBesideTheRunnerComeFirstThenTheInstalledDataFolder) {
  const AssetRootCase cases[] = {
      {"build tree", {"build/bin/assets"}, "build/bin", std::nullopt},
      {"installed", {"lib/quillfen", "share/quillfen/assets"}, "lib/quillfen", "share/quillfen"},
      {"assets in both places", {"lib/quillfen/assets", "share/quillfen/assets"}, "lib/quillfen", std::nullopt},
      {"no assets anywhere", {"lib/quillfen", "share/quillfen"}, "lib/quillfen", std::nullopt},
  };
  for (const AssetRootCase& c : cases) {
    TempDir dir;
    for (const char* folder : c.folders) fs::create_directories(dir / folder);
    // installed_asset_root is given the runner's folder. The cases show it returns share/quillfen
    // two levels up only when that folder has assets and the runner's own folder has none.
    const std::optional<fs::path> root = quillfen_host::installed_asset_root(dir / c.runner_directory);
    if (c.asset_root) {
      EXPECT_EQ(root, dir / *c.asset_root) << c.name;
    } else {
      EXPECT_EQ(root, std::nullopt) << c.name;
    }
  }
}

// --- the runner's parts --------------------------------------------------------

struct ScriptCase {
  const char* text;
  std::string message;  // empty: accepted
};

TEST(HostRunnerInputScript, AcceptsTheDocumentedFormAndNamesTheBadLine) {
  // Comments and blank lines are skipped, equal frame numbers may follow each other, 511 is the
  // highest key accepted and pointer ids may be negative.
  const ScriptCase cases[] = {
      {"# comment\n\n0 key Enter down\n0 key a up\n3 key 7 down\n3 key 07 down\n4 key 511 up\n"
       "5 pointer -2 down 1.5 2\n5 pointer -2 move 3 4\n6 pointer -2 up 3 4\n",
       ""},
      {"1 key Enter sideways\n", "s:1: a key goes 'down' or 'up', not 'sideways'"},
      {"1 key 512 down\n", "s:1: '512' is not a key"},
      {"1 key Enter move\n", "s:1: a key goes 'down' or 'up', not 'move'"},
      {"x key Enter down\n", "s:1: 'x' is not a frame number"},
      {"-1 key Enter down\n", "s:1: '-1' is not a frame number"},
      {"2 key Up down\n1 key Up up\n", "s:2: frame 1 comes after frame 2"},
      {"1 pointer 3 down 1\n", "s:1: expected '<frame> pointer <id> down|move|up <x> <y>'"},
      {"1 pointer 3 down 1 nan\n", "s:1: '1 nan' is not a position"},
      {"1 wheel 3\n", "s:1: 'wheel' is neither 'key' nor 'pointer'"},
  };
  for (const ScriptCase& c : cases) {
    // The second argument names the source in messages, hence the s: prefix on every error.
    const auto script = quillfen_host::parse_input_script(c.text, "s");
    if (c.message.empty()) {
      ASSERT_TRUE(script) << script.error();
      ASSERT_EQ(script->events.size(), 8u);
      EXPECT_EQ(script->events[1].code, 4);   // a
      // A single digit is read as a key name, while 07 with its leading zero is read as a number.
      EXPECT_EQ(script->events[2].code, 36);  // the digit 7
      EXPECT_EQ(script->events[3].code, 7);   // scancode 7
      EXPECT_EQ(script->events[5].code, -2);
      EXPECT_EQ(script->events[5].x, 1.5f);
      EXPECT_EQ(script->events[6].action, quillfen_host::InputAction::move);
    } else {
      ASSERT_FALSE(script) << c.text;
      // Errors must match exactly, including the source name and the line number.
      EXPECT_EQ(script.error(), c.message);
    }
  }
}

TEST(HostRunnerInputScript, KeyNamesReadBackAsTheSameScancodes) {
  // Every scancode from 0 to 511, the range the parser accepts, must be named by key_name and
  // parse back to the same number.
  for (int32_t scancode = 0; scancode < 512; ++scancode) {
    const std::string line = "0 key " + quillfen_host::key_name(scancode) + " down\n";
    const auto script = quillfen_host::parse_input_script(line, "s");
    ASSERT_TRUE(script) << line;
    EXPECT_EQ(script->events[0].code, scancode) << line;
  }
}

// A 3 x 3 maze (cells 0 1 2 / 3 4 5 / 6 7 8) with the passages 0-1, 1-2,
// 2-5, 5-8, 3-4, 4-5, 3-6 and 6-7: from 6 the way east is a dead end, so the
// shortest way to the goal 8 starts north.
TEST(HostRunnerAutoplay, FirstStepFollowsTheShortestPathThroughTheWalls) {
  // Wall bits 1 N, 2 E, 4 S, 8 W.
  const std::vector<int32_t> walls = {13, 5, 3, 9, 5, 2, 12, 7, 14};
  using quillfen_host::first_step_toward;
  // The expected values read 1 as north, 2 east, 3 south and 4 west, with 0 for no step. Cell 6
  // (12) is open north and east, and cell 7 (7) only west, so 6-3-4-5-8 is the way.
  EXPECT_EQ(first_step_toward(walls, 3, 3, 0, 8), 2);  // east along the top
  EXPECT_EQ(first_step_toward(walls, 3, 3, 2, 8), 3);  // then south
  EXPECT_EQ(first_step_toward(walls, 3, 3, 6, 8), 1);  // north, not into the dead end
  EXPECT_EQ(first_step_toward(walls, 3, 3, 7, 8), 4);  // out of the dead end
  EXPECT_EQ(first_step_toward(walls, 3, 3, 8, 8), 0);  // there already
  // Cell 9 lies outside the 3 x 3 grid, and the answer is 0, the same as when already there.
  EXPECT_EQ(first_step_toward(walls, 3, 3, 0, 9), 0);  // no such cell
  // 15 sets all four wall bits in every cell.
  const std::vector<int32_t> closed(9, 15);
  EXPECT_EQ(first_step_toward(closed, 3, 3, 0, 8), 0);  // no way at all
}

TEST(HostRunnerRecording, WavHeaderDescribesTheSamples) {
  TempDir dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 5};
  // Six samples at 48000 Hz in two channels.
  ASSERT_TRUE(quillfen_host::write_wav((dir / "a.wav").string(), samples, 48000, 2));
  const std::string wav = read_text(dir / "a.wav");
  // 44 header bytes plus six 16-bit samples, 12 bytes.
  ASSERT_EQ(wav.size(), 44u + 12u);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, wav.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, wav.data() + at, 2);
    return v;
  };
  // The RIFF size is the file size minus 8: 36 + 12 = 48.
  EXPECT_EQ(u32(4), 36u + 12u);
  EXPECT_EQ(u16(20), 1);       // PCM
  EXPECT_EQ(u16(22), 2);       // channels
  EXPECT_EQ(u32(24), 48000u);  // rate
  // The byte rate is 48000 x 2 channels x 2 bytes = 192000, with a block align of 4 and 16 bits
  // per sample.
  EXPECT_EQ(u32(28), 48000u * 4);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 12u);
  int16_t last = 0;
  // The sixth sample starts at 44 + 5 x 2 = 54 and must keep its value, 5.
  std::memcpy(&last, wav.data() + 54, 2);
  EXPECT_EQ(last, 5);
}

}  // namespace
