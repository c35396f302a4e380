// The asset and audio bridges when no graphics runtime can be loaded: the
// assets table fails once and for good, and every call gives its neutral
// result; only a sprite load says why.
#include <gtest/gtest.h>

#include <functional>

#include "asset_bridge.hpp"
#include "audio_bridge.hpp"
#include "bridge_game_state.hpp"
#include "fake_runtime.hpp"
#include "graphics_runtime.hpp"

using namespace vexlor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// gtest takes ownership of this environment and runs its setup before the first test of the
// binary. The std::nullopt argument is the only input it gets, and every test below expects the
// outcome where no runtime is present.
testing::Environment* const assets_table = testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(std::nullopt));

// The exact error the failed assets table keeps. The sprite test also expects it, embedded in a
// single stderr line.
constexpr const char* no_runtime = "failed to load vexlor_graphics runtime library for asset calls";

// Each test gets a fresh GameState, registered in SetUp, and the evidence variable is held unset
// while the test runs.
class NoRuntime : public testing::Test {
 protected:
  void SetUp() override { state.register_all(); }

  // Declared before state, so the variable is unset before state is built and restored only after
  // state is destroyed.
  ScopedEnv no_evidence{asset_extern_seam_evidence_variable, std::nullopt};
  GameState state;
};

TEST_F(NoRuntime, KeepsTheFailureEvenWhenARuntimeAppearsLater) {
  // The variable now names a working fake runtime, so any later failure cannot come from the
  // environment.
  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", fake_runtime_path("full"));
  EXPECT_EQ(vexlor_graphics_assets_api().error(), no_runtime);
  // A fresh default load succeeds here. The error on the next line therefore shows the cached
  // first outcome, not a runtime that is still missing.
  EXPECT_EQ(VexlorGraphicsAssetsApi::load_default().ok(), true) << "a fresh load would succeed now";
  EXPECT_EQ(vexlor_graphics_assets_api().error(), no_runtime);
}

TEST_F(NoRuntime, SaysWhyASpriteDidNotLoadAndLeavesTheRecordAlone) {
  // A sentinel value: a failed load must leave the existing record untouched rather than clearing
  // it.
  state.sprite_ref = 7;
  CaptureStderr();
  EXPECT_EQ(vexlor_jit_sprite_load_from(GameState::sprite, -1, 0, literal("a.png"), 32, 16), 0);
  // The reason is written to stderr as the prefix, then the shared error text, then a newline,
  // while the call itself returns only 0.
  EXPECT_EQ(GetCapturedStderr(), std::string("gfx_load_sprite failed: ") + no_runtime + "\n");
  EXPECT_EQ(state.sprite_ref, 7);
  EXPECT_EQ(state.sprite_width, 0);
}

TEST_F(NoRuntime, GivesNeutralResultsForEveryOtherCall) {
  const int32_t path = literal("assets/ui.ttf");
  const int32_t text = literal("Hi");
  // Every call is wrapped to return double, so integer and floating results compare against 0.0 in
  // one loop. The name identifies which call failed.
  const std::pair<const char*, std::function<double()>> calls[] = {
      {"load_font", [&] { return vexlor_jit_load_font(path, 24); }},
      {"font_status 0", [] { return vexlor_jit_font_status(0); }},
      {"measure_text", [&] { return vexlor_jit_measure_text(1, text); }},
      {"cache_text", [&] { return vexlor_jit_gfx_cache_text(1, text); }},
      {"measure_text_cached", [] { return vexlor_jit_gfx_measure_text_cached(1); }},
      {"measure_text_cached_height", [] { return vexlor_jit_gfx_measure_text_cached_height(1); }},
      {"poll_reload", [] { return vexlor_jit_gfx_poll_reload(101); }},
      {"dump_bmp", [&] { return vexlor_jit_gfx_dump_bmp(path); }},
      {"dump_png", [&] { return vexlor_jit_gfx_dump_png(path); }},
      {"text_run_load_from", [&] { return vexlor_jit_text_run_load_from(GameState::run, -1, 0, 1, text); }},
      {"text_run_replace_from", [&] { return vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 1, text); }},
      {"asset_request_sprite", [&] { return vexlor_jit_asset_request_sprite(path, 8, 8); }},
      {"asset_request_audio", [&] { return vexlor_jit_asset_request_audio(path); }},
      {"asset_task_poll", [] { return vexlor_jit_asset_task_poll(1); }},
      {"asset_task_take_handle", [] { return vexlor_jit_asset_task_take_handle(1); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), 0.0) << name;
  // Status 7 yields 4 while status 0 yields 0, so a neutral result is not always zero.
  EXPECT_EQ(vexlor_jit_font_status(7), 4);
  // These calls return nothing; they must simply return without touching state.
  vexlor_jit_gfx_release_sprite(1);
  vexlor_jit_gfx_release_font(1);
  vexlor_jit_asset_task_cancel(1);
  // The text_run load and replace calls above must not have set a handle.
  EXPECT_EQ(state.run_handle, 0);
}

TEST_F(NoRuntime, GivesZeroForEveryAudioCallWithoutAHost) {
  // The fixture does not reset the audio host, so it is cleared here in case an earlier test
  // installed one.
  install_audio_host_api(std::nullopt);
  const int32_t path = literal("a.wav");
  // std::function lets plain function pointers and capturing lambdas share one array. path is
  // captured by value.
  const std::function<int32_t()> calls[] = {
      [] { return vexlor_jit_audio_init(48000, 1, 512); },
      vexlor_jit_audio_is_available,
      vexlor_jit_audio_get_sample_rate,
      vexlor_jit_audio_get_channels,
      vexlor_jit_audio_get_queued_frames,
      vexlor_jit_audio_get_underruns,
      [] { return vexlor_jit_audio_push_f32_interleaved(GameState::samples_key, 1); },
      [path] { return vexlor_jit_audio_load_wav(path); },
      [] { return vexlor_jit_audio_play(1, 0, 1.0f, 0.0f); },
      [] { return vexlor_jit_audio_voice_is_playing(1); },
      [path] { return vexlor_jit_audio_load_music(path); },
      [path] { return vexlor_jit_audio_load_effect(path); },
      [] { return vexlor_jit_audio_play_music(1, 0, 1.0f); },
      [] { return vexlor_jit_audio_play_effect(1, 1.0f); },
  };
  // The entries have no names, so the index identifies which call failed.
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), 0) << "call " << i;
  // These return nothing and must return without a host.
  vexlor_jit_audio_shutdown();
  vexlor_jit_audio_release(1);
  vexlor_jit_audio_stop(1);
  vexlor_jit_audio_voice_set_paused(1, 1);
  vexlor_jit_audio_voice_set_volume_pan(1, 1.0f, 0.0f);
  vexlor_jit_audio_stop_music(1);
  vexlor_jit_audio_pause_music(1, 1);
  vexlor_jit_audio_set_music_volume(1, 1.0f);
}

TEST_F(NoRuntime, StillServesAnInstalledAudioHost) {
  // Value-initialising leaves every entry null except the one set on the next line.
  VexlorAudioHostApi host{};
  host.get_sample_rate = [] { return 48000; };
  install_audio_host_api(host);
  EXPECT_EQ(vexlor_jit_audio_get_sample_rate(), 48000);
  // An entry the host leaves null still gives the neutral 0.
  EXPECT_EQ(vexlor_jit_audio_get_channels(), 0);
  // Uninstalled so that later tests in the process see no host.
  install_audio_host_api(std::nullopt);
}

}  // namespace
