// The host's operations on a loaded graphics runtime: window and frame loop,
// native window, performance metrics, headless recording, the two
// operations that go through the assets table, and the frame submission
// with its native atlas step. Each checks its inputs, calls one runtime
// function, checks what comes back and gives a value or an error text.
//
// Text arguments are bytes: decoded as UTF-8 with invalid sequences replaced,
// refused when they hold a NUL byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "atlas_native_bridge.hpp"
#include "vexlor_graphics_abi.h"
#include "vexlor_host_frame.h"
#include "graphics_runtime.hpp"
#include "result.hpp"

namespace vexlor {

// Sizes of the buffers the runtime reads or fills in full.

// Valid when it comes from the runtime only with width > 0 and height > 0.
struct NativeRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const NativeRect&) const = default;
};

// Pixels per window unit, across and down. Valid when it comes from the
// runtime only with both values finite and > 0.
struct NativeScale {
  float horizontal = 0.0f;
  float vertical = 0.0f;

  bool operator==(const NativeScale&) const = default;
};

struct NativeWindowPlacement {
  NativeRect window_bounds;
  NativeRect monitor_bounds;
  NativeScale scale;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const NativeWindowPlacement&) const = default;
};

struct NativeMonitorBounds {
  NativeRect usable_bounds;
  NativeScale scale;

  bool operator==(const NativeMonitorBounds&) const = default;
};

inline constexpr uint32_t performance_metrics_v1_size = sizeof(VexlorPerformanceMetricsV1);

// The backend name bytes up to the first NUL, UTF-8 with replacement.
std::string backend_name(const VexlorPerformanceMetricsV1& metrics);

using RecordingAudioHealthV1 = VexlorRecordingAudioHealthValuesV1;
using RenderSubmissionState = std::array<uint32_t, 5>;

// Window and frame loop.
Result<bool> init_window(const VexlorGraphicsApi& api, int32_t width, int32_t height, std::string_view title);
Status set_asset_root(const VexlorGraphicsApi& api, std::string_view root);
// The buffers must hold the whole host block; the runtime fills it in full.
Status host_get_frame(const VexlorGraphicsApi& api, std::span<int32_t> host_i32, std::span<float> host_f32);
void host_bulk_init(const VexlorGraphicsApi& api, int32_t block_version);
void host_bulk_apply_requests(const VexlorGraphicsApi& api, int32_t seq, int32_t flags, int32_t width_px,
                              int32_t height_px);
// Runs the native atlas step when the runtime has its three atlas entries,
// then hands over the frame. The buffers must be full command-frame buffers.
Status gfx_submit_u8(const VexlorGraphicsApi& api, std::span<const int32_t> cmd_i32, std::span<const float> cmd_f32,
                     std::span<const uint8_t> cmd_u8);
void sleep_ms(const VexlorGraphicsApi& api, uint32_t ms);
Status notify_file_changed(const VexlorGraphicsApi& api, std::string_view path);
Result<int32_t> load_font(const VexlorGraphicsApi& api, std::string_view path, int32_t size);
Status set_sprite_atlas_page_size(const VexlorGraphicsApi& api, uint32_t page_size);
std::optional<NativeAtlasExportsV1> atlas_exports_v1(const VexlorGraphicsApi& api);
std::optional<RenderSubmissionState> test_render_submission_state(const VexlorGraphicsApi& api);

// Native window.
Result<NativeWindowPlacement> window_placement(const VexlorGraphicsApi& api);
// A maximized window, or the window restored and placed at bounds.
Status apply_window_placement(const VexlorGraphicsApi& api, const NativeRect& bounds, bool maximized);
Status focus_window(const VexlorGraphicsApi& api);
Result<NativeMonitorBounds> monitor_usable_bounds_at(const VexlorGraphicsApi& api, int32_t x, int32_t y);

// Performance metrics.
void host_set_performance_metrics(const VexlorGraphicsApi& api, int32_t module_us, int32_t loop_us);
bool host_performance_metrics_enabled(const VexlorGraphicsApi& api);
// True when the runtime has the entry (and it was called).
bool host_set_performance_metrics_enabled(const VexlorGraphicsApi& api, bool enabled);
// Nothing when the runtime lacks the entry.
Result<std::optional<VexlorPerformanceMetricsV1>> host_get_latest_performance_metrics_v1(const VexlorGraphicsApi& api);

// Headless recording.
Status set_recording_config(const VexlorGraphicsApi& api, int32_t fps, int32_t width_px, int32_t height_px);
Status set_recording_audio_config(const VexlorGraphicsApi& api, bool enabled);
Status configure_recording_audio_device_v1(const VexlorGraphicsApi& api, uint32_t buffer_frames, uint32_t sample_rate);
Status set_recording_audio_device_state_v1(const VexlorGraphicsApi& api, bool connected, bool paused);
// Both take interleaved stereo samples and give the number of frames.
Result<uint32_t> pull_recording_audio_f32_interleaved(const VexlorGraphicsApi& api, std::span<float> out);
Result<uint32_t> advance_recording_audio_device_f32_interleaved(const VexlorGraphicsApi& api, std::span<float> out);
Result<RecordingAudioHealthV1> recording_audio_health_v1(const VexlorGraphicsApi& api);

// Through the process-wide assets table.
Result<bool> focus_runtime_game_window();
Status schedule_runtime_screenshot(std::string_view path);

}  // namespace vexlor
