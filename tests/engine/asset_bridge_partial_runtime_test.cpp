// The asset and audio bridges over a graphics runtime that exports only the
// required entries: every call that needs a missing entry gives its neutral
// result without reaching the runtime.
#include <gtest/gtest.h>

#include "asset_bridge.hpp"
#include "audio_bridge.hpp"
#include "bridge_game_state.hpp"
#include "fake_runtime.hpp"

using namespace vexlor;

namespace {

// Loads the assets table once for the whole test binary from the fake runtime built with only the
// required entries; gtest owns this environment and sets it up before any test runs.
testing::Environment* const assets_table =
    testing::AddGlobalTestEnvironment(new AssetsTableEnvironment(fake_runtime_path("required_only")));

class PartialRuntime : public testing::Test {
 protected:
  void SetUp() override {
    // Clears the fake's call log, so each test's empty-log checks see only the calls that test
    // made.
    runtime.reset();
    state.register_all();
  }

  FakeRuntime runtime{fake_runtime_path("required_only")};
  // Unsets the evidence variable for the test's lifetime; with it set, calls would be recorded to
  // a file and would never reach the table.
  ScopedEnv no_evidence{asset_extern_seam_evidence_variable, std::nullopt};
  GameState state;
};

TEST_F(PartialRuntime, AnswersFontStatusItselfWhenTheRuntimeCannot) {
  // With no status entry, the bridge answers 4 for a positive font handle and 0 for zero or a
  // negative handle, and calls nothing.
  EXPECT_EQ(vexlor_jit_font_status(7), 4);
  EXPECT_EQ(vexlor_jit_font_status(0), 0);
  EXPECT_EQ(vexlor_jit_font_status(-3), 0);
  EXPECT_EQ(runtime.log(), "");
}

TEST_F(PartialRuntime, GivesZeroForMissingDumpTextAndTaskEntries) {
  state.run_handle = 21;
  state.run_font = 2;
  EXPECT_EQ(vexlor_jit_text_run_replace_from(GameState::run, -1, 0, 5, literal("NEW")), 0);
  EXPECT_EQ(state.run_handle, 21);
  EXPECT_EQ(state.run_font, 2);
  EXPECT_EQ(vexlor_jit_gfx_dump_png(literal("out.png")), 0);
  EXPECT_EQ(vexlor_jit_asset_request_sprite(literal("a.png"), 8, 8), 0);
  EXPECT_EQ(vexlor_jit_asset_request_audio(literal("a.wav")), 0);
  EXPECT_EQ(vexlor_jit_asset_task_poll(1), 0);
  EXPECT_EQ(vexlor_jit_asset_task_take_handle(1), 0);
  vexlor_jit_asset_task_cancel(1);
  EXPECT_EQ(runtime.log(), "");

  // The BMP dump entry is present in this runtime, so it is the one call in this test that reaches
  // the log.
  runtime.set_i32("vexlor_gfx_dump_bmp", 1);
  EXPECT_EQ(vexlor_jit_gfx_dump_bmp(literal("out.bmp")), 1);
  EXPECT_EQ(runtime.log(), "vexlor_gfx_dump_bmp(\"out.bmp\")\n");
}

TEST_F(PartialRuntime, LoadsSpritesWithoutSettingAPolicy) {
  // The policy setter is missing here, so the log shows the load alone, with no policy call before
  // it.
  runtime.set_i32("vexlor_gfx_load_sprite", 41);
  EXPECT_EQ(vexlor_jit_gfx_load_sprite(literal("a.png"), 32, 16), 41);
  EXPECT_EQ(runtime.log(), "vexlor_gfx_load_sprite(\"a.png\",32,16)\n");
}

TEST_F(PartialRuntime, GivesZeroForAudioWithoutAHost) {
  install_audio_host_api(std::nullopt);
  EXPECT_EQ(vexlor_jit_audio_init(48000, 1, 512), 0);
  EXPECT_EQ(vexlor_jit_audio_play(1, 0, 1.0f, 0.0f), 0);
  EXPECT_EQ(vexlor_jit_audio_load_wav(literal("a.wav")), 0);
  EXPECT_EQ(vexlor_jit_audio_push_f32_interleaved(GameState::samples_key, 1), 0);
  vexlor_jit_audio_stop(1);
  EXPECT_EQ(runtime.log(), "");
}

}  // namespace
