// The runner's host of the game module (core/module_host): where it finds the
// assets of an installed game, and a module swapped in for a rebuilt one,
// loaded into this process with the real graphics runtime, headless.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "fnv.hpp"
#include "frame_stages.hpp"
#include "host_runner_process.hpp"
#include "module_host.hpp"

namespace {

using namespace host_runner_test;

struct AssetRootCase {
  const char* name;
  std::vector<const char*> folders;  // made under a scratch root
  const char* module;
  const char* runner_directory;
  std::optional<const char*> asset_root;  // nothing: the graphics runtime's own folder serves
};

TEST(HostRunnerInstall, AssetsBesideTheModuleComeFirstThenTheInstalledDataFolder) {
  const AssetRootCase cases[] = {
      {"build tree", {"build/bin/assets"}, "build/bin/libquillfen_maze.so", "build/bin", "build/bin"},
      {"installed",
       {"lib/games/quillfen", "share/quillfen/assets"},
       "lib/games/quillfen/libquillfen_maze.so",
       "lib/games/quillfen",
       "share/quillfen"},
      {"assets in both places",
       {"lib/games/quillfen/assets", "share/quillfen/assets"},
       "lib/games/quillfen/libquillfen_maze.so",
       "lib/games/quillfen",
       "lib/games/quillfen"},
      {"no assets anywhere",
       {"lib/games/quillfen", "share/quillfen"},
       "lib/games/quillfen/libquillfen_maze.so",
       "lib/games/quillfen",
       std::nullopt},
      {"a game of one's own, installed runner",
       {"game/build/assets", "lib/games/quillfen", "share/quillfen/assets"},
       "game/build/libgame.so",
       "lib/games/quillfen",
       "game/build"},
      {"a game without assets, build tree runner", {"game/build", "build/bin/assets"}, "game/build/libgame.so",
       "build/bin", std::nullopt},
  };
  for (const AssetRootCase& c : cases) {
    TempDir dir;
    for (const char* folder : c.folders) fs::create_directories(dir / folder);
    const std::optional<fs::path> root = quillfen_host::game_asset_root(dir / c.module, dir / c.runner_directory);
    if (c.asset_root) {
      EXPECT_EQ(root, dir / *c.asset_root) << c.name;
    } else {
      EXPECT_EQ(root, std::nullopt) << c.name;
    }
  }
}

// A module swapped in keeps the preferences folder the runner was given.
TEST(HostRunnerReload, EveryModuleInstanceSavesPreferencesInTheFolderGiven) {
  TempDir dir;
  setenv("VEXLOR_HEADLESS", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  quillfen_host::ModuleHost host;
  host.module_path = (dir / "libquillfen_maze.so").string();
  fs::copy_file(QUILLFEN_MODULE_PATH, host.module_path);
  host.private_copies = true;
  host.storage_root = (dir / "preferences").string();
  fs::create_directories(host.storage_root);
  ASSERT_TRUE(quillfen_host::load_game(host));
  ASSERT_TRUE(quillfen_host::open_surface(host, {405, 900}, "Quillfen Maze 3", 1.0f, std::nullopt));
  ASSERT_TRUE(quillfen_host::run_module_main(host));
  const auto swapped = quillfen_host::swap_module(host);
  ASSERT_TRUE(swapped) << swapped.error();
  using SaveI32 = int32_t (*)(int32_t, int32_t, int32_t);
  const auto save = reinterpret_cast<SaveI32>(dlsym(host.module, "vexlor_jit_storage_save_i32"));
  ASSERT_NE(save, nullptr);
  // Two of the game's own literals name the preference.
  EXPECT_EQ(save(vexlor::key_of("Window"), vexlor::key_of("Origin"), 42), 1);
  EXPECT_TRUE(fs::exists(dir / "preferences" / "Window")) << "saved in the folder given, after the swap";
  quillfen_host::unload(host);
}

}  // namespace
