// The host runner as a player installs it: the runner, the module, the
// graphics runtime and the assets copied to a folder of their own, with the
// graphics runtime or an asset missing or broken, and the game laid out by
// cmake --install and started from another directory.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_runner_process.hpp"
#include "vexlor_build_identity.h"

namespace {

using namespace host_runner_test;

// The runner, the module and its companion, the graphics runtime and the
// assets copied to a folder of their own, as an installation a player has:
// the module looks for the graphics runtime beside the executable first, and
// the runtime for the assets beside itself.
struct Installation {
  TempDir dir;

  Installation() {
    fs::copy_file(QUILLFEN_RUNNER_PATH, dir / "quillfen");
    fs::copy_file(QUILLFEN_MODULE_PATH, dir / "libquillfen_maze.so");
    fs::copy_file(QUILLFEN_COMPANION_PATH, dir / "libquillfen_maze_tools.so");
    const fs::path bin = fs::path(QUILLFEN_RUNNER_PATH).parent_path();
    fs::copy_file(bin / "libvexlor_graphics.so", dir / "libvexlor_graphics.so");
    fs::copy(bin / "assets", dir / "assets", fs::copy_options::recursive);
  }

  Finished run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "--headless");
    return run_program((dir / "quillfen").string(), arguments, dir.path(), quiet_audio);
  }
};

struct RuntimeCase {
  const char* name;
  std::function<void(const fs::path& runtime)> install;  // the graphics runtime beside the runner
  std::string message;
};

TEST(HostRunnerStartup, MissingOrBrokenGraphicsRuntimeGivesTheRuntimeLoadersMessage) {
  const RuntimeCase cases[] = {
      {"missing", [](const fs::path& runtime) { fs::remove(runtime); },
       "cannot load the graphics runtime: failed to load vexlor_graphics runtime library (set "
       "VEXLOR_RUNTIME_LIBRARY_PATH or build runtime)"},
      {"not a library", [](const fs::path& runtime) { write_text(runtime, "this is not an ELF file"); },
       "cannot load the graphics runtime: failed to load dynamic library "},
      {"another ABI",
       [](const fs::path& runtime) {
         fs::copy_file(fs::path(FAKE_GRAPHICS_RUNTIME_DIR) / "libfake_graphics_abi5.so", runtime,
                       fs::copy_options::overwrite_existing);
       },
       "cannot load the graphics runtime: incompatible vexlor graphics runtime ${runtime}: expected ABI 4, found 5"},
      {"another build",
       [](const fs::path& runtime) {
         fs::copy_file(fs::path(FAKE_GRAPHICS_RUNTIME_DIR) / "libfake_graphics_upper_fingerprint.so", runtime,
                       fs::copy_options::overwrite_existing);
       },
       "cannot load the graphics runtime: toolchain build fingerprint mismatch: vexlor is '${fingerprint}' but "
       "${runtime} is '${FINGERPRINT}'"},
  };
  const std::string fingerprint = VEXLOR_BUILD_FINGERPRINT;
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const RuntimeCase& c : cases) {
    Installation installed;
    const fs::path runtime = installed.dir / "libvexlor_graphics.so";
    c.install(runtime);
    const Finished run = installed.run({"--frames", "1"});
    EXPECT_EQ(run.status, 1) << c.name;
    std::string message = c.message;
    const std::pair<std::string, std::string> fills[] = {
        {"${runtime}", runtime.string()}, {"${fingerprint}", fingerprint}, {"${FINGERPRINT}", upper(fingerprint)}};
    for (const auto& [name, value] : fills)
      if (const size_t at = message.find(name); at != std::string::npos) message.replace(at, name.size(), value);
    EXPECT_NE(run.err.find(message), std::string::npos) << c.name << ": " << run.err;
  }
}

struct BrokenAsset {
  const char* name;
  std::function<void(const fs::path& assets)> damage;
  std::string message;  // after "vexlor graphics: ", ${assets} standing for the folder
};

// A player's assets folder with a file missing or broken: standard error
// names the file and why, the level shows the loading-failed screen, R tries
// again (and fails again while the file stays broken), and the game goes on
// until it is closed, with exit status 0.
TEST(HostRunnerInstall, ABrokenAssetFailsTheLevelWithTheFileNamedAndRTriesAgain) {
  const auto replace = [](const char* file, std::string bytes) {
    return [file, bytes](const fs::path& assets) { write_text(assets / file, bytes); };
  };
  const auto remove = [](const char* file) { return [file](const fs::path& assets) { fs::remove(assets / file); }; };
  const BrokenAsset cases[] = {
      {"sprite missing", remove("canonical/cheese-goal.svg"),
       "cannot read sprite ${assets}/canonical/cheese-goal.svg: No such file or directory"},
      {"sprite empty", replace("canonical/cheese-goal.svg", ""),
       "cannot decode sprite ${assets}/canonical/cheese-goal.svg: the file is empty"},
      {"sprite corrupt", replace("maze-surface.png", "\x89PNG\r\n\x1a\n but nothing after"),
       "cannot decode sprite ${assets}/maze-surface.png: "},
      {"sprite of a huge size", replace("canonical/picker-panel.svg", "<svg xmlns='http://www.w3.org/2000/svg' "
                                                                      "width='1' height='100000'/>"),
       "cannot decode sprite ${assets}/canonical/picker-panel.svg: the SVG's proportions"},
      {"sound cut off", replace("start.wav", "RIFF"),
       "cannot load sound ${assets}/start.wav: not a WAV file, or its sound data is cut off"},
      {"font missing", remove("ui.ttf"), "cannot load font ${assets}/ui.ttf: No such file or directory"},
      {"font not a font", replace("ui.ttf", std::string(4096, 'x')), "cannot load font ${assets}/ui.ttf: "},
      {"assets not a folder",
       [](const fs::path& assets) {
         fs::remove_all(assets);
         write_text(assets, "a file where the folder should be");
       },
       "cannot read sprite ${assets}/background-general.png: Not a directory"},
  };
  std::vector<BrokenAsset> all(std::begin(cases), std::end(cases));
  // Permissions hold nothing back from root, which the CI machine runs as.
  if (geteuid() != 0)
    all.push_back({"assets unreadable", [](const fs::path& assets) { fs::permissions(assets, fs::perms::none); },
                   "cannot read sprite ${assets}/background-general.png: Permission denied"});
  for (const BrokenAsset& c : all) {
    Installation installed;
    const fs::path assets = installed.dir / "assets";
    c.damage(assets);
    write_text(installed.dir / "retry.txt", "150 key R down\n152 key R up\n");
    const Finished run =
        installed.run({"--frames", "300", "--input", "retry.txt", "--trace", "trace.txt", "--quiet"});
    std::error_code ignored;  // so that the folder can be removed again
    fs::permissions(assets, fs::perms::owner_all, fs::perm_options::add, ignored);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    std::string message = "vexlor graphics: " + c.message;
    message.replace(message.find("${assets}"), 9, assets.string());
    EXPECT_NE(run.err.find(message), std::string::npos) << c.name << ": " << run.err;
    // The phase of every frame: loading (0), then the loading-failed screen
    // (1) before R, loading again after it, and failed again.
    std::vector<int> phases;
    std::istringstream trace(read_text(installed.dir / "trace.txt"));
    for (std::string tick, hash; trace >> tick >> hash;) phases.push_back(0), trace >> phases.back();
    ASSERT_EQ(phases.size(), 300u) << c.name;
    EXPECT_EQ(phases[0], 0) << c.name;
    EXPECT_EQ(phases[149], 1) << c.name << ": the level failed to load before R";
    EXPECT_EQ(phases[150], 0) << c.name << ": R loads the level again";
    EXPECT_EQ(phases[299], 1) << c.name << ": and it fails again";
  }
}

// cmake --install lays the game out as a desktop program. Started through
// games/quillfen from another directory, the runner runs from lib/games/quillfen, finds
// the module and the graphics runtime beside itself and the assets in
// share/quillfen, and plays a level to its end.
TEST(HostRunnerInstall, InstalledGameFindsItsModuleRuntimeAndAssetsFromAnyDirectory) {
  TempDir dir;
  const fs::path prefix = dir / "prefix";
  const Finished installed =
      run_program(QUILLFEN_CMAKE_COMMAND, {"--install", QUILLFEN_BUILD_DIR, "--prefix", prefix.string()}, dir.path());
  ASSERT_EQ(installed.status, 0) << installed.err;
  for (const char* file : {"lib/games/quillfen/quillfen", "lib/games/quillfen/libquillfen_maze.so",
                           "lib/games/quillfen/libvexlor_graphics.so", "share/quillfen/assets/ui.ttf",
                           "share/quillfen/assets/canonical/cheese-goal.svg", "share/applications/quillfen.desktop",
                           "share/icons/hicolor/scalable/apps/quillfen.svg",
                           "share/icons/hicolor/48x48/apps/quillfen.png", "share/doc/quillfen/copyright",
                           "share/quillfen/assets/hot-render-metadata.json", "share/man/man6/quillfen.6.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  ASSERT_TRUE(fs::is_symlink(prefix / "games/quillfen"));
  EXPECT_EQ(fs::read_symlink(prefix / "games/quillfen"), "../lib/games/quillfen/quillfen");

  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  const Finished run =
      run_program((prefix / "games" / "quillfen").string(),
                  {"--headless", "--autoplay", "--levels", "1", "--screenshot-screens", "screens", "--quiet",
                   "--atlas-report"},
                  elsewhere, quiet_audio);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "screens" / "complete.png")) << run.err;
  // The metadata shipped with the game is installed without any option.
  EXPECT_NE(run.out.find("hot-render metadata: " + (prefix / "share/quillfen/assets/hot-render-metadata.json").string() +
                         "; the module holds 6 images in 2 groups"),
            std::string::npos)
      << run.out;
}

}  // namespace
