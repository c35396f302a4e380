// The module's host table, filled by name: the compiler refuses an entry out
// of order and, since this file is built with missing initialisers as
// errors, GCC refuses an entry left out. Entries are only ever appended; the
// comments group them by concern in the order they were added. An entry names its adapter
// (host_api_*.cpp), a generic adapter over the runtime operation
// (host_api_generic.hpp), or the runtime's (or the game's) own function when
// its signature is already the C one.
#include "audio_bridge.hpp"
#include "debugger.hpp"
#include "external_links.hpp"
#include "graphics_runtime.hpp"
#include "host_api_adapters.hpp"
#include "host_api_generic.hpp"
#include "host_entry.hpp"
#include "hot_render.hpp"
#include "profiler.hpp"
#include "recording_clock.hpp"
#include "registry.hpp"
#include "text.hpp"
#include "vexlor_export.h"
#include "vexlor_game_seam.hpp"
#include "vexlor_host_api.h"

namespace vexlor_bridge::host_api {

namespace {

constexpr VexlorHostApi table = {
    .version = VEXLOR_HOST_API_VERSION,
    .size = sizeof(VexlorHostApi),

    // The frame: copy-out and trace.
    .copy_render_active = copy_render_active,
    .current_render_trace = current_render_trace,

    // Host entry: published targets and guarded invocation.
    .validate_host_entry_targets = validate_host_entry_targets,
    .begin_host_entry_session = begin_host_entry_session,
    .publish_host_entry_targets = publish_host_entry_targets,
    .host_entry_targets = host_entry_targets,
    .invoke_code_swap_hook = entry<vexlor::invoke_code_swap_hook>,
    .invoke_noarg_i32 = entry<vexlor::invoke_noarg_i32>,
    .invoke_noarg_u64 = entry<vexlor::invoke_noarg_u64>,
    .invoke_noarg_void = entry<vexlor::invoke_noarg_void>,
    .invoke_i32_to_i32 = entry<vexlor::invoke_i32_to_i32>,
    .invoke_i32_to_void = entry<vexlor::invoke_i32_to_void>,
    .invoke_i32_i32_to_i32 = entry<vexlor::invoke_i32_i32_to_i32>,
    .invoke_i32_i32_to_void = entry<vexlor::invoke_i32_i32_to_void>,
    .invoke_i32_i32_i32_to_i32 = entry<vexlor::invoke_i32_i32_i32_to_i32>,
    .invoke_i32_i32_i32_to_void = entry<vexlor::invoke_i32_i32_i32_to_void>,
    .invoke_i32_i32_i32_i32_to_void = entry<vexlor::invoke_i32_i32_i32_i32_to_void>,
    .invoke_i32_i32_i32_f32_to_void = entry<vexlor::invoke_i32_i32_i32_f32_to_void>,

    // Literal staging.
    .begin_literal_staging = entry<vexlor::begin_jit_string_literal_staging>,
    .finish_literal_staging_and_install = finish_literal_staging_and_install,

    // Registry: provisioning and clearing storage.
    .provision_scalar_storage = entry<vexlor::provision_direct_scalar_storage>,
    .provision_array_storage = entry<vexlor::provision_direct_array_storage>,
    .scalar_storage_slot = scalar_storage_slot,
    .array_storage_slot = array_storage_slot,
    .clear_registered_global_memory = vexlor::clear_registered_global_memory,

    // Hot render metadata.
    .replace_hot_render_metadata_v4 = replace_hot_render_metadata_v4,
    .hot_render_atlas_policy = hot_render_atlas_policy,
    .snapshot_hot_render_metadata = snapshot_hot_render_metadata,
    .snapshot_hot_render_runtime_metadata = snapshot_hot_render_runtime_metadata,

    // Live snapshot.
    .take_live_snapshot = take_live_snapshot,
    .restore_live_snapshot = restore_live_snapshot,
    .release_live_snapshot = release_live_snapshot,
    .live_snapshot_bytes = live_snapshot_bytes,

    // Preferences.
    .set_preference_storage_root = set_preference_storage_root,

    // Recording clock.
    .set_recording_clock = vexlor::set_recording_clock,
    .set_recording_clock_frame = vexlor::set_recording_clock_frame,
    .clear_recording_clock = vexlor::clear_recording_clock,

    // Profiler.
    .enable_profiler = vexlor::enable_jit_profiler,
    .disable_profiler = vexlor::disable_jit_profiler,
    .reset_profile = vexlor::reset_jit_profile,
    .profile_snapshot = profile_snapshot,
    .enter_profile_root = enter_profile_root,
    .leave_profile_root = leave_profile_root,
    .enter_profile_frame = enter_profile_frame,
    .commit_profile_frame = commit_profile_frame,
    .abandon_profile_frame = abandon_profile_frame,

    // Statement debugger.
    .enable_debugger = vexlor::enable_jit_debugger,
    .disable_debugger = vexlor::disable_jit_debugger,
    .set_debug_breakpoint = entry<vexlor::set_jit_debug_breakpoint>,
    .clear_debug_breakpoints = vexlor::clear_jit_debug_breakpoints,
    .pause_debugger = entry<vexlor::pause_jit_debugger>,
    .resume_debugger = entry<vexlor::resume_jit_debugger_in_mode>,
    .debug_stop = debug_stop,
    .wait_for_debug_stop = wait_for_debug_stop,

    // Audio host, embedded graphics host, runtime identity, safe renames.
    .install_audio_host_api = install_audio_host_api,
    .set_embedded_graphics_host = set_embedded_graphics_host,
    .embedded_graphics_host_is_set = entry<vexlor::embedded_graphics_host_is_set>,
    .graphics_runtime_identity = graphics_runtime_identity,
    .atomic_rename_no_replace = atomic_rename_no_replace,

    // Graphics runtime: loading.
    .graphics_load_default = graphics_load_default,
    .graphics_load = graphics_load,
    .graphics_release = graphics_release,
    .graphics_path = graphics_path,

    // Graphics runtime: window, host frame and submission.
    .graphics_init_window = graphics_entry<vexlor::init_window>,
    .graphics_set_asset_root = graphics_entry<vexlor::set_asset_root>,
    .graphics_host_get_frame = graphics_entry<vexlor::host_get_frame>,
    .graphics_host_bulk_init = graphics_entry<vexlor::host_bulk_init>,
    .graphics_host_bulk_apply_requests = graphics_entry<vexlor::host_bulk_apply_requests>,
    .graphics_submit_u8 = graphics_entry<vexlor::gfx_submit_u8>,
    .graphics_sleep_ms = graphics_entry<vexlor::sleep_ms>,
    .graphics_notify_file_changed = graphics_entry<vexlor::notify_file_changed>,
    .graphics_load_font = graphics_entry<vexlor::load_font>,
    .graphics_set_sprite_atlas_page_size = graphics_entry<vexlor::set_sprite_atlas_page_size>,
    .graphics_native_atlas_exports_v1 = graphics_entry<vexlor::atlas_exports_v1>,
    .graphics_test_render_submission_state = graphics_entry<vexlor::test_render_submission_state>,

    // Graphics runtime: the native window.
    .graphics_window_placement = graphics_entry<vexlor::window_placement>,
    .graphics_apply_window_placement = graphics_entry<vexlor::apply_window_placement>,
    .graphics_focus_window = graphics_entry<vexlor::focus_window>,
    .graphics_monitor_usable_bounds_at = graphics_entry<vexlor::monitor_usable_bounds_at>,

    // Graphics runtime: performance metrics.
    .graphics_host_set_performance_metrics = graphics_entry<vexlor::host_set_performance_metrics>,
    .graphics_host_performance_metrics_enabled = graphics_entry<vexlor::host_performance_metrics_enabled>,
    .graphics_host_set_performance_metrics_enabled = graphics_entry<vexlor::host_set_performance_metrics_enabled>,
    .graphics_latest_performance_metrics_v1 = graphics_entry<vexlor::host_get_latest_performance_metrics_v1>,
    .performance_metrics_backend_name = performance_metrics_backend_name,

    // Graphics runtime: headless recording.
    .graphics_set_recording_config = graphics_entry<vexlor::set_recording_config>,
    .graphics_set_recording_audio_config = graphics_entry<vexlor::set_recording_audio_config>,
    .graphics_configure_recording_audio_device_v1 = graphics_entry<vexlor::configure_recording_audio_device_v1>,
    .graphics_set_recording_audio_device_state_v1 = graphics_entry<vexlor::set_recording_audio_device_state_v1>,
    .graphics_pull_recording_audio_f32_interleaved = graphics_entry<vexlor::pull_recording_audio_f32_interleaved>,
    .graphics_advance_recording_audio_device_f32_interleaved =
        graphics_entry<vexlor::advance_recording_audio_device_f32_interleaved>,
    .graphics_recording_audio_health_v1 = graphics_entry<vexlor::recording_audio_health_v1>,

    // Graphics runtime through the assets table.
    .focus_runtime_game_window = entry<vexlor::focus_runtime_game_window>,
    .schedule_runtime_screenshot = entry<vexlor::schedule_runtime_screenshot, graphics_null_text>,

    // Appended since: the live snapshot without a limit.
    .take_unbounded_live_snapshot = take_unbounded_live_snapshot,

    // Appended since: console output, literal texts and literal staging in two steps.
    .set_output_capture = entry<vexlor::set_jit_output_capture>,
    .drain_output = drain_output,
    .string_literal_value = entry<vexlor::jit_string_literal_value>,
    .string_value = entry<vexlor::jit_string_value>,
    .finish_literal_staging = finish_literal_staging,
    .replace_literal_table = replace_literal_table,

    // Appended since: the registry's fallback tables.
    .clear_i32_global_table = vexlor::clear_jit_i32_global_table,
    .clear_f32_global_table = vexlor::clear_jit_f32_global_table,
    .clear_f64_global_table = vexlor::clear_jit_f64_global_table,
    .clear_i32_array_global_table = vexlor::clear_jit_i32_array_global_table,
    .clear_f32_array_global_table = vexlor::clear_jit_f32_array_global_table,
    .clear_f64_array_global_table = vexlor::clear_jit_f64_array_global_table,

    // Appended since: external links.
    .set_external_url_host = vexlor::set_external_url_host,
    .set_external_links_suppressed = entry<vexlor::set_jit_external_link_suppressed>,

    // Appended since: the atlas planners.
    .hot_render_atlas_eligible = entry<vexlor::hot_render_atlas_eligible>,
    .plan_hot_render_groups = plan_hot_render_groups,
    .plan_realized_hot_render_loads = plan_realized_hot_render_loads,
    .plan_atlas_affinity = plan_atlas_affinity,

    // Appended since: a swap of game code (the game's own, through the seam).
    .reprepare_after_code_swap = vexlor_game::reprepare_after_code_swap,

    // Appended since: hot render metadata checked without installing it.
    .check_hot_render_metadata_v4 = check_hot_render_metadata_v4,

    // Appended since: the debugger's statement count and hook, and its
    // stack without a stop.
    .set_debug_statement_count = vexlor::set_jit_debug_statement_count,
    .set_debug_statement_hook = set_debug_statement_hook,
    .debug_stack_now = debug_stack_now,

    // Appended since: the profiler's calls one by one, for a timeline.
    .set_profile_call_threshold = vexlor::set_jit_profile_call_threshold,
    .commit_profile_frame_with_calls = commit_profile_frame_with_calls,

    // Appended since: a stopped game thread's calls to its host.
    .set_debug_held_hook = vexlor::set_jit_debug_held_hook,
};

}  // namespace

}  // namespace vexlor_bridge::host_api

extern "C" VEXLOR_EXPORT const VexlorHostApi* vexlor_host_api(void) { return &vexlor_bridge::host_api::table; }
