/*
 * Wraps entries of a loaded graphics runtime's function table, turning zero return codes, null
 * optional entries and malformed output into error texts. Each text argument goes through
 * runtime_text, so the runtime only ever receives valid UTF-8 with no NUL byte. Optional entries
 * are null-checked before each call, while the frame-loop and metrics entries are called as they
 * are. Records the runtime fills are prefilled, then checked for version and size before their
 * values are used. The focus and screenshot operations look up the process-wide assets table
 * instead of taking a table argument.
 */
#include "graphics_api.hpp"

#include <cmath>
#include <cstring>

#include "vexlor_render_trace.h"
#include "text.hpp"

namespace vexlor {

namespace {

// Without a runtime entry for the page size, set_sprite_atlas_page_size accepts only this value
// and refuses any other.
constexpr uint32_t default_sprite_atlas_page_size = 2048;

// The metrics record: values the runtime does not write read as all ones.
constexpr size_t metrics_values_offset = offsetof(VexlorPerformanceMetricsV1, frame_count);
// The range runs from frame_count up to, but not including, backend_name, so version, size and the
// name stay zero; the static_assert makes any change to the record's layout fail at compile time.
constexpr size_t metrics_values_size = offsetof(VexlorPerformanceMetricsV1, backend_name) - metrics_values_offset;
static_assert(metrics_values_size == 72);

// Passed to the runtime as the buffer size and also required as the smallest size it may report
// back.
constexpr uint32_t recording_audio_health_v1_size = sizeof(VexlorRecordingAudioHealthV1);


// Largest sample counts the runtime's frame-count arguments can carry.
constexpr size_t recording_audio_pull_max_floats = 2147483646;
// Both bounds are even, so a buffer at the limit passes the stereo check: pull then passes
// 2147483646 / 2 = 1073741823 frames as int32, and advance passes 4294967294 / 2 = 2147483647
// frames as uint32.
constexpr size_t recording_audio_advance_max_floats = 4294967294;

// The runtime's form of a text argument: UTF-8 with invalid sequences
// replaced, without a NUL inside.
Result<std::string> runtime_text(std::string_view bytes, const char* nul_message) {
  // Decoding comes first so that the NUL test applies to the exact text the runtime would get; a
  // NUL byte is valid UTF-8 and survives the decoding.
  std::string text = utf8_lossy(bytes);
  if (text.find('\0') != std::string::npos) return error(nul_message);
  return text;
}

// The runtime reports failure as 0; any other code counts as success.
Status succeeded_unless_zero(int32_t code, const char* message) {
  if (code == 0) return error(message);
  return {};
}

int32_t flag_value(bool flag) { return flag ? 1 : 0; }

// Only the extent is checked; x and y may take any value, negative ones included.
bool rect_is_valid(const NativeRect& rect) { return rect.width > 0 && rect.height > 0; }

// isfinite rejects infinities and NaN, and the > 0 test then rejects zero and negative values.
bool scale_value_is_valid(float value) { return std::isfinite(value) && value > 0.0f; }

bool scale_is_valid(const NativeScale& scale) {
  return scale_value_is_valid(scale.horizontal) && scale_value_is_valid(scale.vertical);
}

// Reads four consecutive slots as x, y, width, height; callers pass a pointer already offset to
// the rect's first slot.
NativeRect rect_from_slots(const int32_t* slots) { return NativeRect{slots[0], slots[1], slots[2], slots[3]}; }

NativeScale scale_from_slots(const float* slots) {
  return NativeScale{slots[VEXLOR_PLACEMENT_HORIZONTAL_SCALE], slots[VEXLOR_PLACEMENT_VERTICAL_SCALE]};
}

}  // namespace

std::string backend_name(const VexlorPerformanceMetricsV1& metrics) {
  // The name field is a fixed array that need not hold a NUL, so the view covers the whole array
  // and is cut at the first NUL; when there is none, find gives npos and the whole array is kept.
  // For example, bytes "gl\0\0" give "gl".
  const std::string_view name(metrics.backend_name, sizeof metrics.backend_name);
  return utf8_lossy(name.substr(0, name.find('\0')));
}

Result<bool> init_window(const VexlorGraphicsApi& api, int32_t width, int32_t height, std::string_view title) {
  const Result<std::string> text = runtime_text(title, "window title contains interior NUL byte");
  if (!text) return error(text.error());
  // A title containing NUL becomes an error, but a runtime return of 0 becomes false rather than
  // an error.
  return api.init_window(width, height, text->c_str()) != 0;
}

Status set_asset_root(const VexlorGraphicsApi& api, std::string_view root) {
  const Result<std::string> text = runtime_text(root, "asset root contains an interior NUL byte");
  if (!text) return error(text.error());
  if (api.set_asset_root(text->c_str()) == 0) return error("graphics runtime rejected asset root " + *text);
  return {};
}

Status host_get_frame(const VexlorGraphicsApi& api, std::span<int32_t> host_i32, std::span<float> host_f32) {
  // Longer spans are accepted; the runtime fills only the block's prefix.
  if (host_i32.size() < VEXLOR_HOST_I32_WORDS || host_f32.size() < VEXLOR_HOST_F32_WORDS)
    return error("host frame buffers are smaller than the host frame block (768 words, 64 floats)");
  api.host_get_frame(host_i32.data(), host_f32.data());
  return {};
}

void host_bulk_init(const VexlorGraphicsApi& api, int32_t block_version) { api.host_bulk_init(block_version); }

void host_bulk_apply_requests(const VexlorGraphicsApi& api, int32_t seq, int32_t flags, int32_t width_px,
                              int32_t height_px) {
  api.host_bulk_apply_requests(seq, flags, width_px, height_px);
}

Status gfx_submit_u8(const VexlorGraphicsApi& api, std::span<const int32_t> cmd_i32, std::span<const float> cmd_f32,
                     std::span<const uint8_t> cmd_u8) {
  if (cmd_i32.size() < GXF_I32_COUNT || cmd_f32.size() < GXF_F32_COUNT || cmd_u8.size() < GXF_U8_COUNT)
    return error(
        "command frame buffers are smaller than a full command frame (67888 words, 146564 floats, 65536 bytes)");
  // The atlas step decides by itself whether it is due; its outcome never
  // holds back the frame.
  if (const std::optional<NativeAtlasExportsV1> exports = atlas_exports_v1(api)) optimize_native_atlas_v1(*exports);
  api.gfx_submit_u8(cmd_i32.data(), cmd_f32.data(), cmd_u8.data());
  return {};
}

void sleep_ms(const VexlorGraphicsApi& api, uint32_t ms) { api.sleep_ms(ms); }

Status notify_file_changed(const VexlorGraphicsApi& api, std::string_view path) {
  // With a null entry the call succeeds and does nothing, and the path is not checked at all.
  if (api.gfx_notify_file_changed == nullptr) return {};
  const Result<std::string> text = runtime_text(path, "changed asset path contains interior NUL byte");
  if (!text) return error(text.error());
  api.gfx_notify_file_changed(text->c_str());
  return {};
}

Result<int32_t> load_font(const VexlorGraphicsApi& api, std::string_view path, int32_t size) {
  if (api.load_font == nullptr) return error("graphics runtime lacks font loading support");
  const Result<std::string> text = runtime_text(path, "font path contains an interior NUL byte");
  if (!text) return error(text.error());
  const int32_t font = api.load_font(text->c_str(), size);
  // Font ids must be positive; zero and negative results both count as rejection.
  if (font <= 0) return error("graphics runtime rejected font " + *text);
  return font;
}

Status set_sprite_atlas_page_size(const VexlorGraphicsApi& api, uint32_t page_size) {
  if (api.gfx_set_sprite_atlas_page_size == nullptr) {
    if (page_size == default_sprite_atlas_page_size) return {};
    return error("graphics runtime does not support graphics.sprite_atlas_page_size");
  }
  return succeeded_unless_zero(api.gfx_set_sprite_atlas_page_size(page_size),
                               "graphics runtime rejected graphics.sprite_atlas_page_size");
}

std::optional<NativeAtlasExportsV1> atlas_exports_v1(const VexlorGraphicsApi& api) {
  // Gives nothing unless the helper accepts all three atlas entries from the table.
  return native_atlas_exports_v1(api.gfx_sprite_atlas_query_v1, api.gfx_sprite_atlas_stage_plan_v1,
                                 api.gfx_sprite_atlas_commit_plan_v1);
}

std::optional<RenderSubmissionState> test_render_submission_state(const VexlorGraphicsApi& api) {
  if (api.test_get_render_submission_state == nullptr) return std::nullopt;
  RenderSubmissionState state{};
  // A zero result discards the array, so a partly filled state is never returned.
  if (api.test_get_render_submission_state(state.data(), uint32_t(state.size())) == 0) return std::nullopt;
  return state;
}

Result<NativeWindowPlacement> window_placement(const VexlorGraphicsApi& api) {
  if (api.host_get_window_placement == nullptr) return error("graphics runtime lacks native window placement support");
  // The slots start zeroed, so any slot the runtime leaves unwritten reads as zero, and a zero
  // width or height then fails the rect checks below.
  int32_t ints[VEXLOR_PLACEMENT_INT_SLOTS] = {};
  float floats[VEXLOR_PLACEMENT_FLOAT_SLOTS] = {};
  if (api.host_get_window_placement(ints, VEXLOR_PLACEMENT_INT_SLOTS, floats, VEXLOR_PLACEMENT_FLOAT_SLOTS) == 0)
    return error("graphics runtime could not read native window placement");
  // Window and monitor rects come from their own slot offsets, and the scale from the float slots;
  // maximized and fullscreen are true for any nonzero slot.
  const NativeWindowPlacement placement{
      rect_from_slots(ints + VEXLOR_PLACEMENT_WINDOW_BOUNDS), rect_from_slots(ints + VEXLOR_PLACEMENT_MONITOR_BOUNDS),
      scale_from_slots(floats), ints[VEXLOR_PLACEMENT_MAXIMIZED] != 0, ints[VEXLOR_PLACEMENT_FULLSCREEN] != 0};
  // The checks run in order and report only the first failure.
  if (!rect_is_valid(placement.window_bounds)) return error("graphics runtime returned invalid native window bounds");
  if (!rect_is_valid(placement.monitor_bounds)) return error("graphics runtime returned invalid native monitor bounds");
  if (!scale_is_valid(placement.scale)) return error("graphics runtime returned invalid native window scale");
  return placement;
}

Status apply_window_placement(const VexlorGraphicsApi& api, const NativeRect& bounds, bool maximized) {
  // Bounds are checked before the entry, so invalid bounds give this error even on a runtime
  // without placement support.
  if (!rect_is_valid(bounds)) return error("native window placement requires a positive extent");
  if (api.host_apply_window_placement == nullptr)
    return error("graphics runtime lacks native window placement support");
  return succeeded_unless_zero(
      api.host_apply_window_placement(bounds.x, bounds.y, bounds.width, bounds.height, flag_value(maximized)),
      "graphics runtime rejected native window placement");
}

Status focus_window(const VexlorGraphicsApi& api) {
  if (api.host_focus_window == nullptr) return error("graphics runtime lacks native window focus support");
  return succeeded_unless_zero(api.host_focus_window(), "graphics runtime rejected native window focus request");
}

Result<NativeMonitorBounds> monitor_usable_bounds_at(const VexlorGraphicsApi& api, int32_t x, int32_t y) {
  if (api.host_get_monitor_usable_bounds == nullptr)
    return error("graphics runtime lacks native monitor bounds support");
  int32_t ints[VEXLOR_MONITOR_BOUNDS_INT_SLOTS] = {};
  float floats[VEXLOR_PLACEMENT_FLOAT_SLOTS] = {};
  if (api.host_get_monitor_usable_bounds(x, y, ints, VEXLOR_MONITOR_BOUNDS_INT_SLOTS, floats,
                                         VEXLOR_PLACEMENT_FLOAT_SLOTS) == 0)
    return error("graphics runtime could not resolve native monitor bounds");
  // The usable rect is read from the first four int slots.
  const NativeMonitorBounds bounds{rect_from_slots(ints), scale_from_slots(floats)};
  if (!rect_is_valid(bounds.usable_bounds)) return error("graphics runtime returned invalid native monitor bounds");
  if (!scale_is_valid(bounds.scale)) return error("graphics runtime returned invalid native window scale");
  return bounds;
}

void host_set_performance_metrics(const VexlorGraphicsApi& api, int32_t module_us, int32_t loop_us) {
  api.host_set_performance_metrics(module_us, loop_us);
}

bool host_performance_metrics_enabled(const VexlorGraphicsApi& api) {
  // Any nonzero value counts as enabled.
  return api.host_performance_metrics_enabled() != 0;
}

bool host_set_performance_metrics_enabled(const VexlorGraphicsApi& api, bool enabled) {
  // The result tells only whether the entry exists; the runtime's response to the call is not
  // checked.
  if (api.host_set_performance_metrics_enabled == nullptr) return false;
  api.host_set_performance_metrics_enabled(flag_value(enabled));
  return true;
}

Result<std::optional<VexlorPerformanceMetricsV1>> host_get_latest_performance_metrics_v1(const VexlorGraphicsApi& api) {
  // A null entry gives an empty optional rather than an error, so callers can tell an unsupported
  // runtime from a failed request.
  if (api.host_get_latest_performance_metrics_v1 == nullptr) return std::optional<VexlorPerformanceMetricsV1>{};
  VexlorPerformanceMetricsV1 metrics;
  // The whole record is zeroed first, and then only the value range is set to all ones.
  std::memset(&metrics, 0, sizeof metrics);
  std::memset(reinterpret_cast<unsigned char*>(&metrics) + metrics_values_offset, 0xFF, metrics_values_size);
  // The record's own size is passed so the runtime knows how much it may write.
  if (api.host_get_latest_performance_metrics_v1(&metrics, performance_metrics_v1_size) == 0)
    return error("runtime rejected the v1 performance metrics snapshot request");
  if (metrics.version != VEXLOR_PERFORMANCE_METRICS_V1_VERSION)
    return error("runtime returned performance metrics version " + std::to_string(metrics.version) + " (expected " +
                 std::to_string(VEXLOR_PERFORMANCE_METRICS_V1_VERSION) + ")");
  // A larger reported size is accepted; only the v1 fields are read. A smaller one, or any other
  // version, is refused.
  if (metrics.size < performance_metrics_v1_size)
    return error("runtime returned performance metrics size " + std::to_string(metrics.size) + " (expected at least " +
                 std::to_string(performance_metrics_v1_size) + ")");
  return std::optional<VexlorPerformanceMetricsV1>{metrics};
}

Status set_recording_config(const VexlorGraphicsApi& api, int32_t fps, int32_t width_px, int32_t height_px) {
  if (api.set_recording_config == nullptr)
    return error("graphics runtime lacks typed headless recording configuration support");
  return succeeded_unless_zero(api.set_recording_config(fps, width_px, height_px),
                               "graphics runtime rejected typed recording configuration");
}

Status set_recording_audio_config(const VexlorGraphicsApi& api, bool enabled) {
  if (api.set_recording_audio_config == nullptr)
    return error("graphics runtime lacks offline recording audio configuration support");
  return succeeded_unless_zero(api.set_recording_audio_config(flag_value(enabled)),
                               "graphics runtime rejected offline recording audio configuration");
}

Status configure_recording_audio_device_v1(const VexlorGraphicsApi& api, uint32_t buffer_frames, uint32_t sample_rate) {
  if (api.recording_audio_configure_device_v1 == nullptr)
    return error("graphics runtime lacks recording audio device simulation v1 support");
  // The config carries its own size and version ahead of its values.
  const VexlorRecordingAudioDeviceConfigV1 config{sizeof(VexlorRecordingAudioDeviceConfigV1),
                                                  VEXLOR_RECORDING_AUDIO_DEVICE_CONFIG_V1_VERSION, buffer_frames,
                                                  sample_rate};
  return succeeded_unless_zero(api.recording_audio_configure_device_v1(&config),
                               "graphics runtime rejected recording audio device simulation v1 config");
}

Status set_recording_audio_device_state_v1(const VexlorGraphicsApi& api, bool connected, bool paused) {
  if (api.recording_audio_set_device_state_v1 == nullptr)
    return error("graphics runtime lacks recording audio device state v1 support");
  return succeeded_unless_zero(api.recording_audio_set_device_state_v1(flag_value(connected), flag_value(paused)),
                               "graphics runtime rejected recording audio device state v1");
}

Result<uint32_t> pull_recording_audio_f32_interleaved(const VexlorGraphicsApi& api, std::span<float> out) {
  // An odd count is refused because each frame is a left and right pair, for example 6 floats give
  // 3 frames. An empty span passes these checks and asks for zero frames, while advance refuses
  // it.
  if (out.size() % 2 != 0) return error("recording audio output must contain stereo samples");
  if (api.recording_audio_pull_f32_interleaved == nullptr)
    return error("graphics runtime lacks offline recording audio pull support");
  if (out.size() > recording_audio_pull_max_floats)
    return error("recording audio pull exceeds runtime frame-count bound");
  const int32_t frames = int32_t(out.size() / 2);
  const int32_t returned = api.recording_audio_pull_f32_interleaved(out.data(), frames);
  // A short result is an error rather than a partial count, so success always reports exactly the
  // frames requested.
  if (returned != frames)
    return error("graphics runtime returned " + std::to_string(returned) + " recording audio frames, expected " +
                 std::to_string(frames));
  return uint32_t(frames);
}

Result<uint32_t> advance_recording_audio_device_f32_interleaved(const VexlorGraphicsApi& api, std::span<float> out) {
  // Both size checks run before the entry is checked, so a bad span gives its own error on any
  // runtime.
  if (out.empty() || out.size() % 2 != 0) return error("recording audio device output must contain stereo frames");
  if (out.size() > recording_audio_advance_max_floats)
    return error("recording audio device advance exceeds runtime frame-count bound");
  if (api.recording_audio_advance_v1 == nullptr)
    return error("graphics runtime lacks recording audio device advance v1 support");
  const uint32_t frames = uint32_t(out.size() / 2);
  const uint32_t returned = api.recording_audio_advance_v1(out.data(), frames);
  if (returned != frames)
    return error("graphics runtime advanced " + std::to_string(returned) +
                 " virtual recording audio frames, expected " + std::to_string(frames));
  return frames;
}

Result<RecordingAudioHealthV1> recording_audio_health_v1(const VexlorGraphicsApi& api) {
  if (api.recording_audio_get_health_v1 == nullptr)
    return error("graphics runtime lacks recording audio health v1 support");
  VexlorRecordingAudioHealthV1 health{};
  // The size is set before the call to tell the runtime the buffer size; afterwards the version
  // must match and the size be at least the v1 size, and a zero result or any mismatch all give
  // the same error.
  health.size = recording_audio_health_v1_size;
  if (api.recording_audio_get_health_v1(&health) == 0 || health.version != VEXLOR_RECORDING_AUDIO_HEALTH_V1_VERSION ||
      health.size < recording_audio_health_v1_size)
    return error("graphics runtime could not return recording audio health v1");
  // Only the values part of the record is returned; its size and version are dropped.
  return health.values;
}

Result<bool> focus_runtime_game_window() {
  const Result<const VexlorGraphicsAssetsApi*> assets = vexlor_graphics_assets_api();
  // The assets table is looked up on each call, and its own error text is passed on.
  if (!assets) return error(assets.error());
  const vexlor_host_focus_game_window_fn focus = (*assets)->host_focus_game_window;
  if (focus == nullptr) return error("the loaded graphics runtime does not support game-window focus requests");
  const int32_t code = focus();
  // The two known codes map to false and true; any other code is an error.
  if (code == VEXLOR_GAME_WINDOW_NOT_FOCUSED) return false;
  if (code == VEXLOR_GAME_WINDOW_FOCUSED) return true;
  return error("graphics runtime rejected the game-window focus request");
}

Status schedule_runtime_screenshot(std::string_view path) {
  const Result<const VexlorGraphicsAssetsApi*> assets = vexlor_graphics_assets_api();
  if (!assets) return error(assets.error());
  const vexlor_host_schedule_screenshot_fn schedule = (*assets)->host_schedule_screenshot;
  if (schedule == nullptr) return error("the loaded graphics runtime does not support dynamic screenshots");
  const Result<std::string> text = runtime_text(path, "screenshot path contains an interior NUL byte");
  if (!text) return error(text.error());
  // Any nonzero result from the runtime means the path was accepted.
  return succeeded_unless_zero(schedule(text->c_str()), "graphics runtime rejected the screenshot path");
}

}  // namespace vexlor
