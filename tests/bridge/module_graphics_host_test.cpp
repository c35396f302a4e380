// The module's host-table entries for the audio host, the embedded graphics
// host, the identity of a graphics runtime and recording files, used as a
// host uses them: through the table of the loaded module, with the game's
// calls made through the module's exported functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fake_runtime.hpp"
#include "fnv.hpp"
#include "module_loader.hpp"
#include "vexlor_build_identity.h"

namespace {

using vexlor::key_of;

// The result 1000 + sound tells an answer from this host apart from the runtime's answer of 3.
int32_t host_play(int32_t sound, int32_t, float, float) { return 1000 + sound; }

TEST(ModuleAudioHost, ServesTheGamesCallsUntilRemoved) {
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", fake_runtime_path("full"));
  LoadedModule module;
  // A second set of controls on the same fake library whose calls the module makes, used here for
  // its log and return values.
  FakeRuntime runtime(fake_runtime_path("full"));
  runtime.reset();
  const auto play = module.function<int32_t(int32_t, int32_t, float, float)>("vexlor_jit_audio_play");
  VexlorAudioHostApi host{};
  host.play = host_play;
  module.host_api().install_audio_host_api(&host);
  // Clearing the caller's struct after installing does not stop play from reaching host_play, so
  // the module keeps its own copy of the table.
  host.play = nullptr;  // the module keeps its own copy
  // 1007 = 1000 + 7 with an empty log: the host answered and the runtime was never called.
  EXPECT_EQ(play(7, 0, 1.0f, 0.0f), 1007);
  EXPECT_EQ(runtime.log(), "");

  // Removing the host sends play back to the runtime, which returns the configured 3 and logs its
  // arguments.
  module.host_api().install_audio_host_api(nullptr);
  runtime.set_i32("vexlor_audio_play", 3);
  EXPECT_EQ(play(7, 0, 1.0f, 0.0f), 3);
  EXPECT_EQ(runtime.log(), "vexlor_audio_play(7,0,1,0)\n");
}

std::string loaded_path;

// Records the path bytes it receives and returns 55 as the sprite id.
int32_t host_load_sprite(const uint8_t* path, size_t length, int32_t, int32_t) {
  loaded_path.assign(reinterpret_cast<const char*>(path), length);
  return 55;
}

TEST(ModuleEmbeddedHost, ServesSpriteLoadsOnTheInstallingThread) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  // The sprite call takes a literal key, so the path text must be registered under key_of("a.png")
  // before the host can be given the text.
  module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal")(key_of("a.png"), "a.png");
  const auto load_sprite = module.function<int32_t(int32_t, int32_t, int32_t)>("vexlor_jit_gfx_load_sprite");
  VexlorEmbeddedGraphicsHost host{};
  host.load_sprite = host_load_sprite;
  api.set_embedded_graphics_host(&host);
  EXPECT_EQ(api.embedded_graphics_host_is_set(), 1);
  // The game passes only the key; the host receives the literal's text.
  EXPECT_EQ(load_sprite(key_of("a.png"), 32, 16), 55);
  EXPECT_EQ(loaded_path, "a.png");
  api.set_embedded_graphics_host(nullptr);
  EXPECT_EQ(api.embedded_graphics_host_is_set(), 0);
}

bool library_is_loaded(const std::string& path) {
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded. The dlclose
  // drops the reference this probe took.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// With a host that serves only sprite loads, the calls it leaves to nobody
// answer neutrally; the graphics runtime is not even loaded for them.
TEST(ModuleEmbeddedHost, LeavesTheRuntimeUnloadedForEntriesItLeftNull) {
  // The path is canonicalized so the NOLOAD probe matches the name the library was loaded under.
  const std::string runtime_path = canonical_path(fake_runtime_path("required_only"));
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", runtime_path);
  // This only holds if no earlier test in the process has already loaded required_only.
  ASSERT_FALSE(library_is_loaded(runtime_path));
  LoadedModule module;
  module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal")(key_of("Hi"), "Hi");
  VexlorEmbeddedGraphicsHost host{};
  host.load_sprite = host_load_sprite;
  module.host_api().set_embedded_graphics_host(&host);
  // Each of these entries is left null in the host. They answer neutrally (no-op, status 4, 0,
  // 0.0) without loading the runtime.
  module.function<void(int32_t)>("vexlor_jit_gfx_release_sprite")(55);
  module.function<void(int32_t)>("vexlor_jit_gfx_release_font")(55);
  EXPECT_EQ(module.function<int32_t(int32_t)>("vexlor_jit_font_status")(55), 4);
  EXPECT_EQ(module.function<int32_t(int32_t, int32_t)>("vexlor_jit_gfx_cache_text")(55, key_of("Hi")), 0);
  EXPECT_EQ(module.function<float(int32_t)>("vexlor_jit_gfx_measure_text_cached")(7), 0.0f);
  EXPECT_FALSE(library_is_loaded(runtime_path));

  // Once the host is removed, the same release call goes to the runtime and loads it.
  module.host_api().set_embedded_graphics_host(nullptr);
  module.function<void(int32_t)>("vexlor_jit_gfx_release_sprite")(55);
  EXPECT_TRUE(library_is_loaded(runtime_path)) << "without the host the call goes to the runtime";
}

TEST(ModuleRuntimeIdentity, CopiesTheTextsIntoTheCallersBuffers) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  char release[32], fingerprint[65];
  ASSERT_EQ(api.graphics_runtime_identity(fake_runtime_path("padded_release").c_str(), release, sizeof release,
                                          fingerprint, sizeof fingerprint),
            nullptr);
  // The release text is copied NUL-terminated into the caller's 32-byte buffer.
  EXPECT_STREQ(release, "nightly-20261002-379");
  EXPECT_STREQ(fingerprint, VEXLOR_BUILD_FINGERPRINT);
  // A fingerprint buffer of 64, one less than the size that fit in the first call, makes the whole
  // call fail rather than truncate.
  EXPECT_STREQ(
      api.graphics_runtime_identity(fake_runtime_path("full").c_str(), release, sizeof release, fingerprint, 64),
      "graphics runtime identity does not fit the given buffers");
  const std::string abi3 = fake_runtime_path("abi3");
  // Unlike graphics_load, this message names the path as given, not its canonical form.
  EXPECT_EQ(api.graphics_runtime_identity(abi3.c_str(), release, sizeof release, fingerprint, sizeof fingerprint),
            "incompatible vexlor graphics runtime " + abi3 + ": expected ABI 4, found 3");
}

TEST(ModuleRecordingFiles, RenameWithoutReplacing) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  TempDir directory;
  const std::string source = directory.file("take.tmp"), destination = directory.file("take.mp4");
  write_file(source, "frames");
  write_file(destination, "earlier");
  // An existing destination is refused with the EEXIST text and left untouched.
  EXPECT_EQ(api.atomic_rename_no_replace(source.c_str(), destination.c_str()),
            "atomic no-replace rename " + source + " -> " + destination + " failed: " + std::strerror(EEXIST));
  std::filesystem::remove(destination);
  // Once the destination is gone, the rename succeeds and the destination holds the source's
  // bytes.
  EXPECT_EQ(api.atomic_rename_no_replace(source.c_str(), destination.c_str()), nullptr);
  EXPECT_EQ(read_file(destination), "frames");
}

}  // namespace
