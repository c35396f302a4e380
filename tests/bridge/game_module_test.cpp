// The built game module played through its entry points with no graphics
// runtime anywhere: nothing loads, yet the game starts, shows its loading
// screen, fails the load into the loading-failed phase and retries on R,
// every frame complete.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexlor_render_trace.h"
#include "module_loader.hpp"

namespace {

// The executable runs from a directory without a runtime library, and no
// variable points to one.
class NoGraphicsRuntime : public testing::Environment {
 public:
  void SetUp() override {
    unsetenv("VEXLOR_RUNTIME_LIBRARY_PATH");
    unsetenv("VEXLOR_RUNTIME_DLL_PATH");
  }
};

testing::Environment* const no_runtime = testing::AddGlobalTestEnvironment(new NoGraphicsRuntime);

class GameModule {
 public:
  GameModule() {
    module_.bind();
    EXPECT_EQ(module_.main(), 0);
    host_i32_ = &module_.global<int32_t>("host_i32");
    host_f32_ = &module_.global<float>("host_f32");
    host_f32_[50] = host_f32_[54] = 540.0f;
    host_f32_[51] = host_f32_[55] = 1200.0f;
  }

  int32_t scalar(const std::string& path) const { return module_.global<int32_t>("vexlor_state_scalar__" + path); }

  void hold(int32_t key, bool held) { host_i32_[32 + key] = held ? 1 : 0; }

  // tick and render as the host runs them; the frame must be complete and
  // valid for the runtime's reader.
  void frame() {
    host_i32_[10] = tick_index_++;
    ASSERT_EQ(module_.tick(), 0);
    ASSERT_EQ(module_.render(), 0);
    const int32_t* i32 = &module_.global<int32_t>("gfx_cmd_i32");
    ASSERT_EQ(i32[GXF_WORD_FLAGS] & GXF_FLAG_COMPLETE, GXF_FLAG_COMPLETE);
    ASSERT_NE(
        vexlor_render_trace_native(i32, &module_.global<float>("gfx_cmd_f32"), &module_.global<uint8_t>("gfx_cmd_u8")),
        0u);
  }

 private:
  LoadedModule module_;
  int32_t* host_i32_;
  float* host_f32_;
  int32_t tick_index_ = 0;
};

TEST(GameModuleWithoutRuntime, MainStartsTheFirstLevelLoading) {
  GameModule game;
  EXPECT_EQ(game.scalar("app__flow__phase"), 0);
  EXPECT_EQ(game.scalar("app__level__selected_difficulty"), 0);
  EXPECT_EQ(game.scalar("app__level__seed"), 17731);
  EXPECT_EQ(game.scalar("app__loading__attempt"), 2);
  EXPECT_EQ(game.scalar("app__audio_resources__stream__active"), 0);
}

TEST(GameModuleWithoutRuntime, SevenHundredFramesEndInTheLoadingFailedPhase) {
  GameModule game;
  for (int32_t i = 0; i < 700; ++i) {
    game.frame();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(game.scalar("app__flow__phase"), 1);
  EXPECT_EQ(game.scalar("app__loading__failed"), 1);
  EXPECT_EQ(game.scalar("app__loading__timed_out"), 0);
  EXPECT_EQ(game.scalar("app__render__asset_stage"), 5);
  EXPECT_EQ(game.scalar("app__render__progress__failed_count"), 18);
  EXPECT_EQ(game.scalar("app__fonts__text_progress__failed_count"), 17);
  EXPECT_EQ(game.scalar("app__audio__progress__failed_count"), 3);

  // R retries the same seed and fails the same way.
  game.hold(21, true);
  game.frame();
  EXPECT_EQ(game.scalar("app__flow__phase"), 0);
  EXPECT_EQ(game.scalar("app__loading__attempt"), 3);
  EXPECT_EQ(game.scalar("app__level__seed"), 17731);
  for (int32_t i = 0; i < 3; ++i) game.frame();
  EXPECT_EQ(game.scalar("app__flow__phase"), 1);
}

}  // namespace
