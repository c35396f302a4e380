// Finding, loading and checking the graphics runtime library: the thin
// dynamic-loading layer, the candidate paths, the identity checks, the two
// function tables (the host's VexlorGraphicsApi and the process-wide
// VexlorGraphicsAssetsApi) and the per-thread embedded graphics host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlor_graphics_abi.h"
#include "result.hpp"

namespace vexlor {

namespace dynamic_library {

// Owns a handle from dlopen; closes it when destroyed.
class Library {
 public:
  Library() = default;
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  static Result<Library> load(std::string_view path);
  Result<void*> symbol_address(std::string_view name) const;
  void* handle() const { return handle_; }
  // Gives up ownership: the library then stays loaded until the process ends.
  void* release();

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

std::optional<std::string> dynamic_loading_error_if_present();
Status atomic_rename_no_replace(std::string_view source, std::string_view destination);

}  // namespace dynamic_library

inline constexpr int32_t graphics_runtime_abi_version = 4;

std::vector<std::string> runtime_library_candidate_paths();

// The host's table. Required entries are never null; optional ones are null
// when the runtime does not export them.
struct VexlorGraphicsApi {
  std::string path;
  dynamic_library::Library library;

  vexlor_init_window_fn init_window = nullptr;
  vexlor_set_asset_root_fn set_asset_root = nullptr;
  vexlor_host_get_frame_fn host_get_frame = nullptr;
  vexlor_host_bulk_init_fn host_bulk_init = nullptr;
  vexlor_host_bulk_apply_requests_fn host_bulk_apply_requests = nullptr;
  vexlor_host_set_performance_metrics_fn host_set_performance_metrics = nullptr;
  vexlor_host_performance_metrics_enabled_fn host_performance_metrics_enabled = nullptr;
  vexlor_host_set_performance_metrics_enabled_fn host_set_performance_metrics_enabled = nullptr;  // optional
  vexlor_host_get_latest_performance_metrics_v1_fn host_get_latest_performance_metrics_v1 = nullptr;  // optional
  vexlor_gfx_submit_u8_fn gfx_submit_u8 = nullptr;
  vexlor_gfx_set_sprite_atlas_page_size_fn gfx_set_sprite_atlas_page_size = nullptr;      // optional
  vexlor_gfx_sprite_atlas_query_v1_fn gfx_sprite_atlas_query_v1 = nullptr;                // optional
  vexlor_gfx_sprite_atlas_stage_plan_v1_fn gfx_sprite_atlas_stage_plan_v1 = nullptr;      // optional
  vexlor_gfx_sprite_atlas_commit_plan_v1_fn gfx_sprite_atlas_commit_plan_v1 = nullptr;    // optional
  vexlor_set_recording_config_fn set_recording_config = nullptr;                          // optional
  vexlor_set_recording_audio_config_fn set_recording_audio_config = nullptr;              // optional
  vexlor_recording_audio_pull_f32_interleaved_fn recording_audio_pull_f32_interleaved = nullptr;  // optional
  vexlor_recording_audio_configure_device_v1_fn recording_audio_configure_device_v1 = nullptr;    // optional
  vexlor_recording_audio_set_device_state_v1_fn recording_audio_set_device_state_v1 = nullptr;    // optional
  vexlor_recording_audio_advance_v1_fn recording_audio_advance_v1 = nullptr;                      // optional
  vexlor_recording_audio_get_health_v1_fn recording_audio_get_health_v1 = nullptr;                // optional
  vexlor_test_get_render_submission_state_fn test_get_render_submission_state = nullptr;          // optional
  vexlor_gfx_notify_file_changed_fn gfx_notify_file_changed = nullptr;                            // optional
  vexlor_load_font_fn load_font = nullptr;                                                        // optional
  vexlor_host_get_window_placement_fn host_get_window_placement = nullptr;                        // optional
  vexlor_host_apply_window_placement_fn host_apply_window_placement = nullptr;                    // optional
  vexlor_host_focus_window_fn host_focus_window = nullptr;                                        // optional
  vexlor_host_get_monitor_usable_bounds_fn host_get_monitor_usable_bounds = nullptr;              // optional
  vexlor_sleep_ms_fn sleep_ms = nullptr;

  static Result<VexlorGraphicsApi> load(std::string_view path);
  static Result<VexlorGraphicsApi> load_default();
};

// The game's table, one per process. Its library stays open until the
// process ends.
struct VexlorGraphicsAssetsApi {
  vexlor_gfx_load_sprite_fn gfx_load_sprite = nullptr;
  vexlor_gfx_set_next_sprite_atlas_policy_v3_fn gfx_set_next_sprite_atlas_policy_v3 = nullptr;    // optional
  vexlor_asset_request_sprite_with_policy_v3_fn asset_request_sprite_with_policy_v3 = nullptr;    // optional
  vexlor_asset_request_sprite_fn asset_request_sprite = nullptr;                                  // optional
  vexlor_asset_request_audio_fn asset_request_audio = nullptr;                                    // optional
  vexlor_asset_task_poll_fn asset_task_poll = nullptr;                                            // optional
  vexlor_asset_task_take_handle_fn asset_task_take_handle = nullptr;                              // optional
  vexlor_asset_task_cancel_fn asset_task_cancel = nullptr;                                        // optional
  vexlor_gfx_release_sprite_fn gfx_release_sprite = nullptr;
  vexlor_gfx_release_font_fn gfx_release_font = nullptr;
  vexlor_font_status_fn font_status = nullptr;  // optional
  vexlor_gfx_dump_bmp_fn gfx_dump_bmp = nullptr;
  vexlor_gfx_dump_png_fn gfx_dump_png = nullptr;                          // optional
  vexlor_host_schedule_screenshot_fn host_schedule_screenshot = nullptr;  // optional
  vexlor_host_focus_game_window_fn host_focus_game_window = nullptr;      // optional
  vexlor_gfx_poll_reload_fn gfx_poll_reload = nullptr;
  vexlor_load_font_fn load_font = nullptr;
  vexlor_measure_text_fn measure_text = nullptr;
  vexlor_gfx_cache_text_fn gfx_cache_text = nullptr;
  vexlor_gfx_replace_text_fn gfx_replace_text = nullptr;  // optional
  vexlor_gfx_measure_text_cached_fn gfx_measure_text_cached = nullptr;
  vexlor_gfx_measure_text_cached_height_fn gfx_measure_text_cached_height = nullptr;
  vexlor_clipboard_load_ascii_fn clipboard_load_ascii = nullptr;  // optional
  vexlor_clipboard_save_ascii_fn clipboard_save_ascii = nullptr;  // optional
  vexlor_open_external_url_fn open_external_url = nullptr;        // optional
  // Audio: all optional, in resolution order.
  vexlor_audio_init_fn audio_init = nullptr;
  vexlor_audio_shutdown_fn audio_shutdown = nullptr;
  vexlor_audio_is_available_fn audio_is_available = nullptr;
  vexlor_audio_get_sample_rate_fn audio_get_sample_rate = nullptr;
  vexlor_audio_get_channels_fn audio_get_channels = nullptr;
  vexlor_audio_get_queued_frames_fn audio_get_queued_frames = nullptr;
  vexlor_audio_get_underruns_fn audio_get_underruns = nullptr;
  vexlor_audio_push_f32_interleaved_fn audio_push_f32_interleaved = nullptr;
  vexlor_audio_load_wav_fn audio_load_wav = nullptr;
  vexlor_audio_release_fn audio_release = nullptr;
  vexlor_audio_play_fn audio_play = nullptr;
  vexlor_audio_stop_fn audio_stop = nullptr;
  vexlor_audio_voice_is_playing_fn audio_voice_is_playing = nullptr;
  vexlor_audio_voice_set_paused_fn audio_voice_set_paused = nullptr;
  vexlor_audio_voice_set_volume_pan_fn audio_voice_set_volume_pan = nullptr;
  vexlor_audio_load_music_fn audio_load_music = nullptr;
  vexlor_audio_load_effect_fn audio_load_effect = nullptr;
  vexlor_audio_play_music_fn audio_play_music = nullptr;
  vexlor_audio_stop_music_fn audio_stop_music = nullptr;
  vexlor_audio_pause_music_fn audio_pause_music = nullptr;
  vexlor_audio_set_music_volume_fn audio_set_music_volume = nullptr;
  vexlor_audio_play_effect_fn audio_play_effect = nullptr;

  static Result<VexlorGraphicsAssetsApi> load_default();
};

// The process-wide assets table, loaded on the first call; every later call
// returns the same outcome (a failure as a copy of the stored message).
Result<const VexlorGraphicsAssetsApi*> vexlor_graphics_assets_api();

// Calls an entry of the process-wide assets table; `fallback` when the table
// failed to load or the runtime lacks the entry.
template <class Entry, class Value, class... Args>
Value call_graphics_assets_entry(Entry VexlorGraphicsAssetsApi::*entry, Value fallback, Args... args) {
  const auto api = vexlor_graphics_assets_api();
  if (!api || (*api)->*entry == nullptr) return fallback;
  return ((*api)->*entry)(args...);
}

// The same for an entry without result: nothing happens without the table or
// the entry.
template <class Entry, class... Args>
void call_graphics_assets_entry_void(Entry VexlorGraphicsAssetsApi::*entry, Args... args) {
  const auto api = vexlor_graphics_assets_api();
  if (api && (*api)->*entry != nullptr) ((*api)->*entry)(args...);
}

Status verify_graphics_runtime_abi(const dynamic_library::Library& library, std::string_view path);
Result<std::string> read_graphics_runtime_string(const dynamic_library::Library& library, std::string_view path,
                                                 std::string_view symbol, std::string_view label);
Status verify_graphics_runtime_build_fingerprint_on_library(const dynamic_library::Library& library,
                                                            std::string_view path, std::string_view expected);
Status verify_graphics_runtime_build_fingerprint(std::string_view path, std::string_view expected);

struct GraphicsRuntimeIdentity {
  std::string release_id;
  std::string build_fingerprint;
};
Result<GraphicsRuntimeIdentity> graphics_runtime_identity(std::string_view path);
Result<std::string> graphics_runtime_release_id(std::string_view path);
Result<std::string> graphics_runtime_build_fingerprint(std::string_view path);

std::optional<std::string> compiled_build_fingerprint();
std::string_view compiled_release_id();
bool is_verified_build_fingerprint(std::string_view text);

// The per-thread embedded graphics host (its C record is in graphics_abi.h):
// in-process replacements for the sprite, font and text entries of the
// assets table, installed on a thread when load_sprite is non-null.
using EmbeddedGraphicsHost = VexlorEmbeddedGraphicsHost;

void set_embedded_graphics_host(const EmbeddedGraphicsHost& host);
bool embedded_graphics_host_is_set();
// The calling thread's record (all null when none was installed).
const EmbeddedGraphicsHost& embedded_graphics_host();

}  // namespace vexlor
