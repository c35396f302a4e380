// The module's own loader on the real graphics runtime library: the identity
// checks pass and every entry the runtime provides resolves, in both tables.
// The test sits beside the library in bin/, where the loader looks first.
#include <gtest/gtest.h>

#include "graphics_runtime.hpp"

namespace {

TEST(ModuleLoader, AcceptsTheRuntimeBuiltInTheSameTree) {
  // Loaded through the module's own API by explicit path. The ASSERT stops the test before value()
  // is touched when loading failed, and prints the loader's error.
  auto api = vexlor::VexlorGraphicsApi::load(QUILLFEN_GRAPHICS_RUNTIME_PATH);
  ASSERT_TRUE(api.ok()) << api.error();
  const vexlor::VexlorGraphicsApi& table = api.value();
  // Converting function pointers to const void* is conditionally supported in C++, and POSIX
  // allows it. On failure, the index in the message is the position of the entry in this list.
  const void* provided[] = {
      reinterpret_cast<const void*>(table.host_set_performance_metrics_enabled),
      reinterpret_cast<const void*>(table.host_get_latest_performance_metrics_v1),
      reinterpret_cast<const void*>(table.gfx_set_sprite_atlas_page_size),
      reinterpret_cast<const void*>(table.set_recording_config),
      reinterpret_cast<const void*>(table.set_recording_audio_config),
      reinterpret_cast<const void*>(table.recording_audio_pull_f32_interleaved),
      reinterpret_cast<const void*>(table.test_get_render_submission_state),
      reinterpret_cast<const void*>(table.gfx_notify_file_changed),
      reinterpret_cast<const void*>(table.load_font),
      reinterpret_cast<const void*>(table.host_get_window_placement),
      reinterpret_cast<const void*>(table.host_apply_window_placement),
      reinterpret_cast<const void*>(table.host_focus_window),
      reinterpret_cast<const void*>(table.host_get_monitor_usable_bounds),
      reinterpret_cast<const void*>(table.gfx_sprite_atlas_query_v1),
      reinterpret_cast<const void*>(table.gfx_sprite_atlas_stage_plan_v1),
      reinterpret_cast<const void*>(table.gfx_sprite_atlas_commit_plan_v1),
  };
  // std::size on a built-in array gives its length at compile time, so adding an entry to the list
  // extends the loop.
  for (size_t i = 0; i < std::size(provided); ++i) EXPECT_NE(provided[i], nullptr) << "optional entry " << i;
}

TEST(ModuleLoader, TheAssetsTableComesFromBesideTheExecutable) {
  // Takes no path, unlike load above. The result holds a pointer to the table.
  auto assets = vexlor::vexlor_graphics_assets_api();
  ASSERT_TRUE(assets.ok()) << assets.error();
  // Dereferenced only after the ASSERT has confirmed the result is ok.
  const vexlor::VexlorGraphicsAssetsApi& table = *assets.value();
  const void* provided[] = {
      reinterpret_cast<const void*>(table.gfx_set_next_sprite_atlas_policy_v3),
      reinterpret_cast<const void*>(table.font_status),
      reinterpret_cast<const void*>(table.gfx_dump_png),
      reinterpret_cast<const void*>(table.host_schedule_screenshot),
      reinterpret_cast<const void*>(table.host_focus_game_window),
      reinterpret_cast<const void*>(table.gfx_replace_text),
      reinterpret_cast<const void*>(table.clipboard_load_ascii),
      reinterpret_cast<const void*>(table.clipboard_save_ascii),
      reinterpret_cast<const void*>(table.open_external_url),
      reinterpret_cast<const void*>(table.audio_init),
      reinterpret_cast<const void*>(table.audio_play_effect),
      reinterpret_cast<const void*>(table.asset_request_sprite_with_policy_v3),
      reinterpret_cast<const void*>(table.asset_request_sprite),
      reinterpret_cast<const void*>(table.asset_request_audio),
      reinterpret_cast<const void*>(table.asset_task_poll),
      reinterpret_cast<const void*>(table.asset_task_take_handle),
      reinterpret_cast<const void*>(table.asset_task_cancel),
  };
  for (size_t i = 0; i < std::size(provided); ++i) EXPECT_NE(provided[i], nullptr) << "optional entry " << i;
}

}  // namespace
