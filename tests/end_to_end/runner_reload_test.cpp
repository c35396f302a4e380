// Reloading the game's code while it runs, as a developer does: the built
// runner with the real module, a module whose tick crashes, and modules the
// runner must refuse; and the state carried field by field by dotted path
// into a module built from another state tree.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host_runner_process.hpp"
#include "state_file.hpp"
#include "state_migration.hpp"

namespace {

using namespace host_runner_test;

// Keys and a tap through the first level, and R (a restart, which loads the
// level's resources again) at frame 330.
const char* const play_script = R"(10 key Right down
40 key Right up
200 key Down down
260 key Down up
270 key Right down
300 key Right up
330 key R down
335 key R up
)";

quillfen_host::StateLayout real_layout() {
  auto layout = quillfen_host::parse_state_layout(layout_of(QUILLFEN_MODULE_PATH));
  if (!layout) throw std::runtime_error(layout.error());
  return *layout;
}

// The replay image of a state file the real module wrote; empty when another
// module (another state tree) wrote it.
std::vector<uint8_t> replay_image_of(const fs::path& state_file) {
  const std::string text = read_text(state_file);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  auto state = quillfen_host::parse_state_file(state_file.string(), bytes, real_layout().image_size);
  if (!state && state.error().find("made by another build of the game") != std::string::npos) return {};
  if (!state) throw std::runtime_error(state.error());
  return state->replay_image;
}

void wait_for_lines(const fs::path& path, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_of(read_text(path)).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct ReloadingRun {
  Finished finished;
  std::string trace;
  std::vector<uint8_t> image;
};

// The scripted game for 600 frames with --reload, its module file replaced
// by `bytes` once 150 frames have run.
ReloadingRun run_replacing_module_with(const TempDir& dir, const std::string& bytes) {
  const fs::path module = dir / "libquillfen_maze.so";
  fs::copy_file(QUILLFEN_MODULE_PATH, module, fs::copy_options::overwrite_existing);
  fs::copy_file(QUILLFEN_COMPANION_PATH, dir / "libquillfen_maze_tools.so", fs::copy_options::overwrite_existing);
  fs::remove(dir / "reloaded.txt");
  fs::remove(dir / "reloaded.bin");
  // Written before the run starts, and put in place the way a build does,
  // renamed over the module: at once, however long writing it took.
  write_text(dir / "rebuilt.so", bytes);
  Child child(QUILLFEN_RUNNER_PATH,
              {"--headless", "--module", module.string(), "--input", "play.txt", "--frames", "600", "--reload", "--fps",
               "120", "--trace", "reloaded.txt", "--state-save", "reloaded.bin", "--quiet"},
              dir.path(), quiet_audio);
  wait_for_lines(dir / "reloaded.txt", 150);
  fs::rename(dir / "rebuilt.so", module);
  ReloadingRun run{child.wait(std::chrono::seconds(120)), read_text(dir / "reloaded.txt"), {}};
  if (run.finished.status == 0) run.image = replay_image_of(dir / "reloaded.bin");
  return run;
}

// The same scripted game without a reload.
ReloadingRun run_plainly(const TempDir& dir) {
  write_text(dir / "play.txt", play_script);
  const Finished finished = run_program(QUILLFEN_RUNNER_PATH,
                                        {"--headless", "--input", "play.txt", "--frames", "600", "--trace", "plain.txt",
                                         "--state-save", "plain.bin", "--quiet"},
                                        dir.path(), quiet_audio);
  return {finished, read_text(dir / "plain.txt"), finished.status == 0 ? replay_image_of(dir / "plain.bin") : std::vector<uint8_t>{}};
}

// --- crashes -----------------------------------------------------------------

TEST(RunnerCrash, ACrashAfterAReloadRollsBackAndTheGamePlaysOnAsIfNothingHappened) {
  TempDir dir;
  const ReloadingRun plain = run_plainly(dir);
  ASSERT_EQ(plain.finished.status, 0) << plain.finished.err;
  const ReloadingRun crashed = run_replacing_module_with(dir, read_text(QUILLFEN_CRASHING_MODULE_PATH));
  ASSERT_EQ(crashed.finished.status, 0) << crashed.finished.err;
  const std::string& said = crashed.finished.err;
  EXPECT_NE(said.find("the game crashed: SIGSEGV (address 0x0) in crashing_module::crash_in_tick(char const*)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("rolled back to the build that ran before the last reload; the game state carried across"),
            std::string::npos)
      << said;
  // The crashed frame is played again by the build that ran before: nothing
  // of the game is lost or changed.
  EXPECT_EQ(crashed.trace, plain.trace);
  EXPECT_TRUE(crashed.image == plain.image);
}

// The number of the crashing module's source line that holds `statement`.
int crashing_module_line(const std::string& statement) {
  const std::vector<std::string> lines = lines_of(read_text(QUILLFEN_CRASHING_MODULE_SOURCE));
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(statement) != std::string::npos) return static_cast<int>(i) + 1;
  throw std::runtime_error("no line of the crashing module holds " + statement);
}

// A frame of the crashing module as a crash line names it: its routine and
// the source line that holds its statement.
struct SourceFrame {
  std::string routine;
  std::string statement;
};

// "in R at tests/fixtures/crashing_module.cpp:L, called from ...". The
// suite is built in a folder of the source tree (build/, build-asan/), so
// files are named from the source tree's root.
std::string crash_frames(const std::vector<SourceFrame>& frames) {
  std::string text;
  for (const SourceFrame& frame : frames)
    text += (text.empty() ? "in " : ", called from ") + frame.routine + " at tests/fixtures/crashing_module.cpp:" +
            std::to_string(crashing_module_line(frame.statement));
  return text;
}

// The crash file the runner said it kept.
fs::path crash_file_in(const std::string& said) {
  const std::string resume = "resume with: quillfen --state-load ";
  const size_t at = said.find(resume);
  if (at == std::string::npos) return {};
  return said.substr(at + resume.size(), said.find('\n', at) - at - resume.size());
}

TEST(RunnerCrash, WithNothingToRollBackToTheLastGoodStateIsKeptAndTheGameResumesFromIt) {
  struct Case {
    const char* kind;
    const char* signal;  // as the crash line names it
    std::vector<SourceFrame> frames;
  };
  const SourceFrame in_tick = {"tick", "crash_in_tick(std::getenv"};
  const std::string crash_in_tick = "crashing_module::crash_in_tick(char const*)";
  const Case cases[] = {
      {"segv", "SIGSEGV (address 0x0)", {{crash_in_tick, "*nowhere = 1;"}, in_tick}},
      {"fpe", "SIGFPE", {{crash_in_tick, "return one / zero;"}, in_tick}},
      {"abort", "SIGABRT", {{crash_in_tick, "std::abort();"}, in_tick}},
      {"ill", "SIGILL", {{crash_in_tick, "__builtin_trap();"}, in_tick}},
      {"inlined",
       "SIGSEGV (address 0x0)",
       {{"crashing_module::store_one(int volatile*)", "*at = 1;"}, {crash_in_tick, "store_one(nowhere);"}, in_tick}},
  };
  TempDir dir;
  const ReloadingRun plain = run_plainly(dir);
  ASSERT_EQ(plain.finished.status, 0) << plain.finished.err;
  const std::vector<std::string> plain_lines = lines_of(plain.trace);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(dir / "state");
    auto environment = quiet_audio;
    environment["QUILLFEN_TEST_CRASH"] = c.kind;
    environment["XDG_STATE_HOME"] = (dir / "state").string();
    const Finished crashed = run_program(QUILLFEN_RUNNER_PATH,
                                         {"--headless", "--module", QUILLFEN_CRASHING_MODULE_PATH, "--input",
                                          "play.txt", "--frames", "600", "--state-save", "never.bin", "--quiet"},
                                         dir.path(), environment);
    EXPECT_EQ(crashed.status, 1);
    const std::string crash_line =
        std::string("the game crashed: ") + c.signal + " " + crash_frames(c.frames) + ", in frame 100";
    EXPECT_NE(crashed.err.find("quillfen: " + crash_line + "\n"), std::string::npos) << crashed.err;
    EXPECT_NE(crashed.err.find("nothing written to never.bin"), std::string::npos) << crashed.err;
    EXPECT_FALSE(fs::exists(dir / "never.bin"));
    const fs::path crash_file = crash_file_in(crashed.err);
    ASSERT_FALSE(crash_file.empty()) << crashed.err;
    EXPECT_EQ(crash_file.parent_path(), dir / "state" / "quillfen");
    // The crash line is kept beside the crash file.
    const fs::path described = fs::path(crash_file).replace_extension(".txt");
    EXPECT_NE(crashed.err.find("what happened is in " + described.string()), std::string::npos) << crashed.err;
    EXPECT_EQ(read_text(described), crash_line + "\n");
    // The real game resumes where the crashed one stood: its next frames are
    // those of a game that never crashed.
    const Finished resumed = run_program(QUILLFEN_RUNNER_PATH,
                                         {"--headless", "--state-load", crash_file.string(), "--frames", "50",
                                          "--trace", "resumed.txt", "--quiet"},
                                         dir.path(), quiet_audio);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::vector<std::string> expected(plain_lines.begin() + 100, plain_lines.begin() + 150);
    EXPECT_EQ(lines_of(read_text(dir / "resumed.txt")), expected);
  }
}

// Without DWARF (a stripped module) each frame is named by its routine and
// its place in the module, as a module without line tables always was.
TEST(RunnerCrash, AModuleWithoutDebugInformationHasItsFramesNamedByRoutineAndPlace) {
  TempDir dir;
  const fs::path module = dir / "libquillfen_maze.so";
  const Finished stripped =
      run_program(QUILLFEN_OBJCOPY, {"--strip-debug", QUILLFEN_CRASHING_MODULE_PATH, module.string()}, dir.path());
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  auto environment = quiet_audio;
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  const Finished crashed =
      run_program(QUILLFEN_RUNNER_PATH, {"--headless", "--module", module.string(), "--frames", "200", "--quiet"},
                  dir.path(), environment);
  EXPECT_EQ(crashed.status, 1);
  const std::regex crash_line(
      R"(quillfen: the game crashed: SIGSEGV \(address 0x0\) in crashing_module::crash_in_tick\(char const\*\) )"
      R"(\(libquillfen_maze\.so\+0x[0-9a-f]+\), called from tick \(libquillfen_maze\.so\+0x[0-9a-f]+\), in frame 100\n)");
  EXPECT_TRUE(std::regex_search(crashed.err, crash_line)) << crashed.err;
}

// A crash in the graphics runtime (here in its frame submission) is not the
// game's: even with a build to roll back to, nothing is rolled back; the
// runner names the library at fault, keeps the last good state and ends with
// exit status 1, and the game resumes from that state as if nothing had
// happened.
TEST(RunnerCrash, ACrashInTheGraphicsRuntimeIsNamedItsStateKeptAndTheRunEnds) {
  TempDir dir;
  const ReloadingRun plain = run_plainly(dir);
  ASSERT_EQ(plain.finished.status, 0) << plain.finished.err;
  // A runner finds the graphics runtime beside itself first.
  fs::create_directories(dir / "runner");
  fs::copy_file(QUILLFEN_RUNNER_PATH, dir / "runner" / "quillfen");
  fs::copy_file(QUILLFEN_CRASHING_RUNTIME_PATH, dir / "runner" / "libvexlor_graphics.so");
  fs::copy_file(QUILLFEN_MODULE_PATH, dir / "runner" / "libquillfen_maze.so");
  fs::copy_file(QUILLFEN_COMPANION_PATH, dir / "runner" / "libquillfen_maze_tools.so");
  auto environment = quiet_audio;
  environment["QUILLFEN_TEST_CRASH_SUBMIT"] = "120";
  environment["XDG_STATE_HOME"] = (dir / "state").string();
  const Finished crashed =
      run_program((dir / "runner" / "quillfen").string(),
                  {"--headless", "--input", "play.txt", "--frames", "600", "--reload", "--state-save", "never.bin"},
                  dir.path(), environment);
  EXPECT_EQ(crashed.status, 1);
  const std::string said = "quillfen: libvexlor_graphics.so crashed: SIGSEGV (address 0x0) at libvexlor_graphics.so+0x";
  EXPECT_NE(crashed.err.find(said), std::string::npos) << crashed.err;
  EXPECT_NE(crashed.err.find("(vexlor_gfx_submit_u8+0x"), std::string::npos) << crashed.err;
  EXPECT_NE(crashed.err.find("not in the game's code, so nothing is rolled back"), std::string::npos) << crashed.err;
  EXPECT_EQ(crashed.err.find("the game crashed"), std::string::npos) << crashed.err;
  EXPECT_EQ(crashed.err.find("rolled back to"), std::string::npos) << crashed.err;
  EXPECT_FALSE(fs::exists(dir / "never.bin"));
  const std::string before = "its state before frame ";
  const size_t at = crashed.err.find(before);
  ASSERT_NE(at, std::string::npos) << crashed.err;
  const size_t frame = std::stoul(crashed.err.substr(at + before.size()));
  EXPECT_EQ(crashed.err.find("in frame " + std::to_string(frame) + ":"), crashed.err.find("in frame ")) << crashed.err;
  const std::string resume = "resume with: quillfen --state-load ";
  const size_t resume_at = crashed.err.find(resume, at);
  ASSERT_NE(resume_at, std::string::npos) << crashed.err;
  const std::string crash_file =
      crashed.err.substr(resume_at + resume.size(), crashed.err.find('\n', resume_at) - resume_at - resume.size());
  EXPECT_EQ(fs::path(crash_file).parent_path(), dir / "state" / "quillfen");
  const Finished resumed = run_program(
      QUILLFEN_RUNNER_PATH, {"--headless", "--state-load", crash_file, "--frames", "50", "--trace", "resumed.txt", "--quiet"},
      dir.path(), quiet_audio);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::vector<std::string> plain_lines = lines_of(plain.trace);
  ASSERT_GT(plain_lines.size(), frame + 50);
  const std::vector<std::string> expected(plain_lines.begin() + static_cast<std::ptrdiff_t>(frame),
                                          plain_lines.begin() + static_cast<std::ptrdiff_t>(frame + 50));
  EXPECT_EQ(lines_of(read_text(dir / "resumed.txt")), expected);
}

// --- modules the runner refuses ---------------------------------------------------

// The module's bytes with one digit of its build fingerprint changed: what a
// module from another build tree looks like to this graphics runtime.
std::string module_of_another_build() {
  std::string module = read_text(QUILLFEN_MODULE_PATH);
  const std::string identity = read_text(QUILLFEN_BUILD_IDENTITY_HEADER);
  const std::string marker = "VEXLOR_BUILD_FINGERPRINT \"";
  const std::string fingerprint = identity.substr(identity.find(marker) + marker.size(), 64);
  const size_t at = module.find(fingerprint);
  if (at == std::string::npos) throw std::runtime_error("no fingerprint in the module");
  module[at] = module[at] == '0' ? '1' : '0';
  return module;
}

TEST(RunnerReload, AModuleThatCannotBeTakenLeavesTheRunningGameUntouched) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* said;
  };
  const std::string module = read_text(QUILLFEN_MODULE_PATH);
  const Case cases[] = {
      {"cut short", module.substr(0, module.size() / 2), "reload failed: cannot load the game module"},
      // Its code whole, its section headers (the file's last bytes) gone.
      {"cut by its last bytes", module.substr(0, module.size() - 64), "the file is cut short"},
      {"of another build tree", module_of_another_build(), "build fingerprint"},
      {"not a game module", read_text(QUILLFEN_GRAPHICS_RUNTIME_PATH),
       "does not export vexlor_aot_bind_runtime_globals"},
  };
  TempDir dir;
  const ReloadingRun plain = run_plainly(dir);
  ASSERT_EQ(plain.finished.status, 0) << plain.finished.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReloadingRun refused = run_replacing_module_with(dir, c.bytes);
    ASSERT_EQ(refused.finished.status, 0) << refused.finished.err;
    EXPECT_NE(refused.finished.err.find(c.said), std::string::npos) << refused.finished.err;
    EXPECT_NE(refused.finished.err.find("still running the module loaded before"), std::string::npos)
        << refused.finished.err;
    EXPECT_EQ(refused.trace, plain.trace);
    EXPECT_TRUE(refused.image == plain.image);
  }
}

TEST(RunnerReload, AGameThatNeverStartedSavesNoState) {
  TempDir dir;
  const std::string module = read_text(QUILLFEN_MODULE_PATH);
  write_text(dir / "cut.so", module.substr(0, module.size() / 2));
  const Finished run = run_program(
      QUILLFEN_RUNNER_PATH, {"--headless", "--module", (dir / "cut.so").string(), "--state-save", "s.bin", "--quiet"},
      dir.path(), quiet_audio);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nothing written to s.bin: the game did not run"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "s.bin"));
}

// --- a rebuilt module with another state tree ---------------------------------

// The values of a field in a saved state file written in `layout`.
std::vector<uint8_t> saved_field(const fs::path& state_file, const quillfen_host::StateLayout& layout,
                                 const std::string& path);

TEST(RunnerReload, AModuleWithAFieldAddedTakesTheGameOverWithTheLevelKept) {
  TempDir dir;
  const ReloadingRun plain = run_plainly(dir);
  ASSERT_EQ(plain.finished.status, 0) << plain.finished.err;
  const ReloadingRun rebuilt = run_replacing_module_with(dir, read_text(QUILLFEN_VARIANT_MODULE_PATH));
  // Saved in the variant's layout, which the real module's reader refuses.
  ASSERT_EQ(rebuilt.finished.status, 0) << rebuilt.finished.err;
  const std::string& said = rebuilt.finished.err;
  EXPECT_NE(said.find("the game state migrated to the new state tree: carried "), std::string::npos) << said;
  EXPECT_NE(said.find(std::string("; new ") + QUILLFEN_VARIANT_ADDED_FIELD + " (0)"), std::string::npos) << said;
  EXPECT_EQ(said.find("dropped"), std::string::npos) << said;
  EXPECT_NE(said.find("kept from before: the sprites until the next level"), std::string::npos) << said;
  const auto variant = quillfen_host::parse_state_layout(layout_of(QUILLFEN_VARIANT_MODULE_PATH));
  ASSERT_TRUE(variant) << variant.error();
  const quillfen_host::StateLayout real = real_layout();
  // The level, the maze and the mouse went on as in the game that never
  // changed code: a carry by size would have put every field after the new
  // one four bytes off.
  for (const char* path : {"app.level.seed", "app.level.index", "app.player.cell", "app.player.moves", "app.flow.phase",
                           "app.maze.walls"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(saved_field(dir / "reloaded.bin", *variant, path), saved_field(dir / "plain.bin", real, path));
  }
  EXPECT_NE(rebuilt.trace, plain.trace) << "the new help line is drawn";
}

// --- the state carried by name -------------------------------------------------

const quillfen_host::LayoutField& field(const quillfen_host::StateLayout& layout, const std::string& path) {
  const auto found = std::find_if(layout.fields.begin(), layout.fields.end(),
                                  [&](const quillfen_host::LayoutField& f) { return f.path == path; });
  if (found == layout.fields.end()) throw std::runtime_error("no field " + path);
  return *found;
}

std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& image, const quillfen_host::LayoutField& f) {
  return {image.begin() + static_cast<std::ptrdiff_t>(f.offset),
          image.begin() + static_cast<std::ptrdiff_t>(f.offset + f.bytes)};
}

std::vector<uint8_t> saved_field(const fs::path& state_file, const quillfen_host::StateLayout& layout,
                                 const std::string& path) {
  const std::string text = read_text(state_file);
  auto state = quillfen_host::parse_state_file(state_file.string(), std::vector<uint8_t>(text.begin(), text.end()),
                                               layout.image_size);
  if (!state) throw std::runtime_error(state.error());
  return bytes_of(state->replay_image, field(layout, path));
}

std::string layout_text(const quillfen_host::StateLayout& layout) {
  static const char* const types[] = {"bool", "i32", "f32", "u8"};
  std::string text;
  for (const quillfen_host::LayoutField& f : layout.fields)
    text += f.path + "\t" + (f.array ? "array" : "scalar") + "\t" + types[static_cast<int>(f.type)] + "\t" +
            std::to_string(f.count) + "\t" + std::to_string(f.initial) + (f.was.empty() ? "" : "\t" + f.was) + "\n";
  return text;
}

quillfen_host::StateLayout edited(quillfen_host::StateLayout layout,
                                  const std::function<void(std::vector<quillfen_host::LayoutField>&)>& edit) {
  edit(layout.fields);
  auto parsed = quillfen_host::parse_state_layout(layout_text(layout));
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

// A field of a layout, placed by the layout it goes into.
quillfen_host::LayoutField layout_field(std::string path, bool array, quillfen_host::FieldType type, int32_t count,
                                        int32_t initial, std::string was = "") {
  quillfen_host::LayoutField field;
  field.path = std::move(path);
  field.array = array;
  field.type = type;
  field.count = count;
  field.initial = initial;
  field.was = std::move(was);
  return field;
}

// A real game's state (the scripted level at frame 300), migrated into
// layouts of state trees that differ from the module's; every field kept
// reads back its old value by name.
TEST(StateMigration, AFieldAddedRemovedRenamedResizedOrRetypedMovesByName) {
  TempDir dir;
  write_text(dir / "play.txt", play_script);
  ASSERT_EQ(run_program(QUILLFEN_RUNNER_PATH,
                        {"--headless", "--input", "play.txt", "--frames", "300", "--state-save", "s.bin", "--quiet"},
                        dir.path(), quiet_audio)
                .status,
            0);
  const std::vector<uint8_t> image = replay_image_of(dir / "s.bin");
  const quillfen_host::StateLayout layout = real_layout();
  ASSERT_EQ(image.size(), layout.image_size);
  const int32_t cell = [&] {
    int32_t value = 0;
    std::memcpy(&value, image.data() + field(layout, "app.player.cell").offset, 4);
    return value;
  }();
  ASSERT_GT(cell, 0) << "the mouse has moved";
  using Fields = std::vector<quillfen_host::LayoutField>;
  struct Case {
    const char* what;
    std::function<void(Fields&)> edit;
    int32_t added, dropped, reset, resized, renamed;
  };
  const Case cases[] = {
      {"a field added first",
       [](Fields& f) { f.insert(f.begin(), layout_field("app.aaa.new_count", false, quillfen_host::FieldType::i32, 1, 7)); }, 1, 0,
       0, 0, 0},
      {"a field removed", [](Fields& f) { std::erase_if(f, [](auto& x) { return x.path == "app.level.seed"; }); }, 0, 1,
       0, 0, 0},
      {"a field renamed without saying so",
       [](Fields& f) {
         for (auto& x : f)
           if (x.path == "app.player.cell") x.path = "app.player.cell_index";
       },
       1, 1, 0, 0, 0},
      {"a scalar and an array renamed, with their old paths",
       [](Fields& f) {
         for (auto& x : f) {
           if (x.path == "app.player.cell") x = layout_field("app.player.cell_index", false, x.type, 1, 0, x.path);
           if (x.path == "app.maze.walls") x = layout_field("app.maze.wall_bits", true, x.type, x.count, 0, x.path);
         }
       },
       0, 0, 0, 0, 2},
      {"an array grown",
       [](Fields& f) {
         for (auto& x : f)
           if (x.path == "app.maze.walls") x.count = 5000;
       },
       0, 0, 0, 1, 0},
      {"an array shrunk",
       [](Fields& f) {
         for (auto& x : f)
           if (x.path == "app.maze.walls") x.count = 100;
       },
       0, 0, 0, 1, 0},
      {"a field's type changed",
       [](Fields& f) {
         for (auto& x : f)
           if (x.path == "app.level.seed") x.type = quillfen_host::FieldType::f32;
       },
       0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const quillfen_host::StateLayout changed = edited(layout, c.edit);
    const quillfen_host::Migration moved = quillfen_host::migrate_state(image, layout, changed);
    EXPECT_EQ(moved.added, c.added);
    EXPECT_EQ(moved.dropped, c.dropped);
    EXPECT_EQ(moved.reset, c.reset);
    EXPECT_EQ(moved.resized, c.resized);
    EXPECT_EQ(moved.renamed, c.renamed);
    ASSERT_EQ(moved.image.size(), changed.image_size);
    for (const quillfen_host::LayoutField& kept : changed.fields) {
      const auto before = std::find_if(layout.fields.begin(), layout.fields.end(), [&](const auto& f) {
        return (f.path == kept.path || f.path == kept.was) && f.array == kept.array;
      });
      std::vector<uint8_t> expected(kept.bytes, 0);
      if (before == layout.fields.end() || before->type != kept.type) {
        if (!kept.array && kept.initial != 0) std::memcpy(expected.data(), &kept.initial, std::min<size_t>(4, kept.bytes));
      } else {
        const std::vector<uint8_t> old = bytes_of(image, *before);
        std::copy_n(old.begin(), std::min(old.size(), expected.size()), expected.begin());
      }
      if (kept.path == "app.maze.walls.length" || kept.path == "app.maze.walls.max_length") continue;
      EXPECT_EQ(bytes_of(moved.image, kept), expected) << kept.path;
    }
    const auto walls = std::find_if(changed.fields.begin(), changed.fields.end(),
                                    [](const quillfen_host::LayoutField& f) { return f.path == "app.maze.walls"; });
    if (walls == changed.fields.end()) continue;  // renamed
    int32_t capacity = 0;
    std::memcpy(&capacity, moved.image.data() + field(changed, "app.maze.walls.max_length").offset, 4);
    EXPECT_EQ(capacity, walls->count) << "max_length is the new capacity";
    int32_t length = 0;
    std::memcpy(&length, moved.image.data() + field(changed, "app.maze.walls.length").offset, 4);
    EXPECT_LE(length, walls->count);
  }
  EXPECT_EQ(quillfen_host::migration_summary(quillfen_host::migrate_state(image, layout, layout)),
            "carried " + std::to_string(layout.fields.size()) + " fields");
}

// The migration's line names each field: renamed, new with its value at
// load, dropped with the value it had.
TEST(StateMigration, TheSummaryNamesWhatWasRenamedAddedAndDropped) {
  using quillfen_host::FieldType;
  using quillfen_host::LayoutField;
  const auto layout_of_fields = [](std::vector<LayoutField> fields) {
    quillfen_host::StateLayout layout;
    for (LayoutField& f : fields) {
      f.bytes = f.type == FieldType::boolean || f.type == FieldType::u8 ? 1 : 4;
      f.bytes *= static_cast<size_t>(f.count);
      f.offset = layout.image_size;
      layout.image_size += f.bytes;
      layout.fields.push_back(f);
    }
    return layout;
  };
  const quillfen_host::StateLayout before =
      layout_of_fields({layout_field("app.player.cell", false, FieldType::i32, 1, 0),
                        layout_field("app.player.old", false, FieldType::i32, 1, 0),
                        layout_field("app.player.seen", false, FieldType::boolean, 1, 0)});
  const quillfen_host::StateLayout after =
      layout_of_fields({layout_field("app.player.bonus", false, FieldType::i32, 1, 3),
                        layout_field("app.player.cell_index", false, FieldType::i32, 1, 0, "app.player.cell"),
                        layout_field("app.player.seen", false, FieldType::boolean, 1, 0)});
  std::vector<uint8_t> image(before.image_size, 0);
  const int32_t cell = 41, old = 84;
  std::memcpy(image.data(), &cell, 4);
  std::memcpy(image.data() + 4, &old, 4);
  image[8] = 1;
  const quillfen_host::Migration moved = quillfen_host::migrate_state(image, before, after);
  EXPECT_EQ(quillfen_host::migration_summary(moved),
            "carried 2 fields; renamed app.player.cell → app.player.cell_index; new app.player.bonus (3); "
            "dropped app.player.old = 84");
  int32_t carried = 0;
  std::memcpy(&carried, moved.image.data() + 4, 4);
  EXPECT_EQ(carried, cell);
  EXPECT_EQ(moved.image[8], 1);
}

TEST(StateMigration, ALayoutThatCannotBeReadIsRefused) {
  for (const char* text : {"app.x\tscalar\ti32\t1\t0", "app.x\tscalar\ti64\t1\t0\n", "app.x\tvector\ti32\t1\t0\n",
                           "app.x\tscalar\ti32\t2\t0\n", "app.x\tarray\ti32\t0\t0\n", "\tscalar\ti32\t1\t0\n",
                           "app.x\tscalar\ti32\t1\t0\napp.x\tscalar\ti32\t1\t0\n", "app.x\tscalar\ti32\t1\n"})
    EXPECT_FALSE(quillfen_host::parse_state_layout(text)) << text;
  EXPECT_TRUE(quillfen_host::parse_state_layout(""));
}

}  // namespace
