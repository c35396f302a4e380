/* The C interface between the game module and the graphics runtime library
 * libvexlor_graphics.so: the signature of every function the runtime exports
 * and the records that cross the boundary. The module resolves these symbols
 * with dlsym; the runtime defines them. Both include this header, so a
 * signature that changes on one side no longer compiles on the other.
 *
 * Conventions: C calling convention; texts are NUL-terminated UTF-8; a
 * success code is an int32_t where 0 means failure; handles, ids and task
 * numbers are positive int32_t values, 0 meaning none or failure. */
#ifndef VEXLOR_GRAPHICS_ABI_H
#define VEXLOR_GRAPHICS_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXLOR_GRAPHICS_RUNTIME_FILE_NAME "libvexlor_graphics.so"
#define VEXLOR_GRAPHICS_RUNTIME_ALT_FILE_NAME "vexlor_graphics.so"

/* ---- Records ---------------------------------------------------------- */

/* Performance metrics, version 1: 96 bytes. The caller zeroes the version,
 * size and name and fills the values with 0xFF bytes before the call, so a
 * value the runtime does not write reads as all ones. */
typedef struct VexlorPerformanceMetricsV1 {
  uint32_t version; /* 1 */
  uint32_t size;    /* bytes written by the runtime, at least 96 */
  uint64_t frame_count;
  uint64_t submitted_frames;
  uint64_t refused_frames;
  uint64_t last_frame_us;      /* time spent drawing the last frame */
  uint64_t average_frame_us;   /* over the frames since metrics were enabled */
  uint64_t last_present_us;    /* time spent presenting the last frame */
  uint64_t sprites_drawn;      /* in the last frame */
  uint64_t texts_rasterised;   /* text images made since start (cache misses) */
  uint64_t atlas_pages;
  char backend_name[16]; /* UTF-8, padded with NUL bytes */
} VexlorPerformanceMetricsV1;

/* Recording audio health, version 1: 60 bytes. The caller sets size to 60
 * and version to 0; the runtime sets version 1 and keeps size at least 60. */
typedef struct VexlorRecordingAudioHealthV1 {
  uint32_t size;
  uint32_t version;
  uint32_t values[13];
} VexlorRecordingAudioHealthV1;

/* Recording audio device simulation, version 1: 16 bytes. */
typedef struct VexlorRecordingAudioDeviceConfigV1 {
  uint32_t size;    /* 16 */
  uint32_t version; /* 1 */
  uint32_t first;
  uint32_t second;
} VexlorRecordingAudioDeviceConfigV1;

/* Native atlas records (all little-endian, naturally aligned). */
typedef struct NativeAtlasResidentV1 {
  int32_t handle;
  uint32_t width;
  uint32_t height;
  uint32_t logical_width;
  uint32_t logical_height;
  uint32_t page_index;
  uint32_t x;
  uint32_t y;
  uint32_t allocation_width;
  uint32_t allocation_height;
  int32_t padding;
  uint32_t flags;
  uint64_t group_id;
  uint8_t reserved[24];
  uint64_t normalized_path_hash;
} NativeAtlasResidentV1;

typedef struct NativeAtlasPageV1 {
  uint32_t page_index;
  uint32_t width;
  uint32_t height;
  uint32_t usable_x;
  uint32_t usable_y;
  uint32_t padding;
  uint32_t reserved_header_height;
  uint32_t flags;
  uint32_t compatibility_flags;
  uint32_t alignment;
  uint64_t group_id;
  uint64_t allocation_bytes;
} NativeAtlasPageV1;

typedef NativeAtlasPageV1 NativeAtlasPlanPageV1;

typedef struct NativeAtlasPairV1 {
  int32_t from_handle;
  int32_t to_handle;
  uint64_t weight;
} NativeAtlasPairV1;

typedef struct NativeAtlasPlacementV1 {
  int32_t handle;
  uint32_t plan_page;
  uint32_t x;
  uint32_t y;
} NativeAtlasPlacementV1;

/* ---- Identity --------------------------------------------------------- */

typedef int32_t (*vexlor_graphics_runtime_abi_version_fn)(void);
typedef const char* (*vexlor_graphics_release_id_fn)(void);
typedef const char* (*vexlor_graphics_build_fingerprint_fn)(void);

/* ---- Window, frames and host frame (the host's table) ------------------ */

/* Opens the window, or the offscreen surface when headless. */
typedef int32_t (*vexlor_init_window_fn)(int32_t width, int32_t height, const char* title);
typedef int32_t (*vexlor_set_asset_root_fn)(const char* root);
/* Fills the host frame block: 768 int32 words and 64 floats. */
typedef void (*vexlor_host_get_frame_fn)(int32_t* host_i32, float* host_f32);
/* Starts the host frame exchange; the value is the host block version the
 * runtime writes into word 14. */
typedef void (*vexlor_host_bulk_init_fn)(int32_t block_version);
/* Applies the game's window request: sequence, flags, width, height. */
typedef void (*vexlor_host_bulk_apply_requests_fn)(int32_t seq, int32_t flags, int32_t width_px, int32_t height_px);
/* The host's own measurements of the last frame, in microseconds: the
 * module's share (tick and render) and the whole loop. */
typedef void (*vexlor_host_set_performance_metrics_fn)(int32_t module_us, int32_t loop_us);
typedef int32_t (*vexlor_host_performance_metrics_enabled_fn)(void);
typedef void (*vexlor_host_set_performance_metrics_enabled_fn)(int32_t enabled);
typedef int32_t (*vexlor_host_get_latest_performance_metrics_v1_fn)(void* record, uint32_t size);
/* Draws one complete command frame of full-size buffers (67888 int32 words,
 * 146564 floats, 65536 bytes). */
typedef void (*vexlor_gfx_submit_u8_fn)(const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8);
typedef int32_t (*vexlor_gfx_set_sprite_atlas_page_size_fn)(uint32_t page_size);
typedef int32_t (*vexlor_gfx_sprite_atlas_query_v1_fn)(
    uint64_t* snapshot_token, uint32_t* renderer_generation, uint64_t* asset_generation, uint32_t* flags,
    uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents, uint32_t resident_capacity,
    uint32_t* resident_count, NativeAtlasPageV1* pages, uint32_t page_capacity, uint32_t* page_count,
    NativeAtlasPairV1* pairs, uint32_t pair_capacity, uint32_t* pair_count);
typedef int32_t (*vexlor_gfx_sprite_atlas_stage_plan_v1_fn)(uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages,
                                                             uint32_t page_count,
                                                             const NativeAtlasPlacementV1* placements,
                                                             uint32_t placement_count);
typedef int32_t (*vexlor_gfx_sprite_atlas_commit_plan_v1_fn)(uint64_t snapshot_token);
/* Headless recording: frames per second and the surface size in pixels. */
typedef int32_t (*vexlor_set_recording_config_fn)(int32_t fps, int32_t width_px, int32_t height_px);
typedef int32_t (*vexlor_set_recording_audio_config_fn)(int32_t enabled);
typedef int32_t (*vexlor_recording_audio_pull_f32_interleaved_fn)(float* out, int32_t frames);
typedef int32_t (*vexlor_recording_audio_configure_device_v1_fn)(const VexlorRecordingAudioDeviceConfigV1* config);
typedef int32_t (*vexlor_recording_audio_set_device_state_v1_fn)(int32_t first, int32_t second);
typedef uint32_t (*vexlor_recording_audio_advance_v1_fn)(float* out, uint32_t frames);
typedef int32_t (*vexlor_recording_audio_get_health_v1_fn)(VexlorRecordingAudioHealthV1* record);
typedef int32_t (*vexlor_test_get_render_submission_state_fn)(uint32_t* values, uint32_t count);
typedef int32_t (*vexlor_gfx_notify_file_changed_fn)(const char* path);
typedef int32_t (*vexlor_load_font_fn)(const char* path, int32_t size);
typedef int32_t (*vexlor_host_get_window_placement_fn)(int32_t* int_slots, int32_t int_count, float* float_slots,
                                                        int32_t float_count);
typedef int32_t (*vexlor_host_apply_window_placement_fn)(int32_t x, int32_t y, int32_t width, int32_t height,
                                                          int32_t flag);
typedef int32_t (*vexlor_host_focus_window_fn)(void);
typedef int32_t (*vexlor_host_get_monitor_usable_bounds_fn)(int32_t x, int32_t y, int32_t* int_slots,
                                                             int32_t int_count, float* float_slots,
                                                             int32_t float_count);
typedef void (*vexlor_sleep_ms_fn)(uint32_t ms);

/* ---- Sprites, fonts, texts, tasks, clipboard, links (the assets table) -- */

typedef int32_t (*vexlor_gfx_load_sprite_fn)(const char* path, int32_t width, int32_t height);
typedef void (*vexlor_gfx_set_next_sprite_atlas_policy_v3_fn)(uint8_t present, uint64_t group_id,
                                                              uint32_t group_count, uint64_t group_value,
                                                              uint32_t group_param_a, uint32_t group_param_b);
typedef int32_t (*vexlor_asset_request_sprite_with_policy_v3_fn)(const char* path, int32_t width, int32_t height,
                                                                  uint8_t present, uint64_t group_id,
                                                                  uint32_t group_count, uint64_t group_value,
                                                                  uint32_t group_param_a, uint32_t group_param_b);
typedef int32_t (*vexlor_asset_request_sprite_fn)(const char* path, int32_t width, int32_t height);
typedef int32_t (*vexlor_asset_request_audio_fn)(const char* path);
/* Task states: 1 pending, 2 loading, 3 finished, 4 failed, 5 cancelled;
 * 0 for an unknown task. */
typedef int32_t (*vexlor_asset_task_poll_fn)(int32_t task);
typedef int32_t (*vexlor_asset_task_take_handle_fn)(int32_t task);
typedef void (*vexlor_asset_task_cancel_fn)(int32_t task);
typedef void (*vexlor_gfx_release_sprite_fn)(int32_t sprite);
typedef void (*vexlor_gfx_release_font_fn)(int32_t font);
typedef int32_t (*vexlor_font_status_fn)(int32_t font);
typedef int32_t (*vexlor_gfx_dump_bmp_fn)(const char* path);
typedef int32_t (*vexlor_gfx_dump_png_fn)(const char* path);
typedef int32_t (*vexlor_host_schedule_screenshot_fn)(const char* path);
/* 1: the window could not be focused (or there is none), 2: focused. */
typedef int32_t (*vexlor_host_focus_game_window_fn)(void);
typedef int32_t (*vexlor_gfx_poll_reload_fn)(int32_t sprite);
typedef float (*vexlor_measure_text_fn)(int32_t font, const char* text);
typedef int32_t (*vexlor_gfx_cache_text_fn)(int32_t font, const char* text);
typedef int32_t (*vexlor_gfx_replace_text_fn)(int32_t previous_id, int32_t font, const char* text);
typedef float (*vexlor_gfx_measure_text_cached_fn)(int32_t id);
typedef float (*vexlor_gfx_measure_text_cached_height_fn)(int32_t id);
/* Fills at most capacity bytes; returns the byte count. */
typedef int32_t (*vexlor_clipboard_load_ascii_fn)(uint8_t* buffer, int32_t capacity);
typedef int32_t (*vexlor_clipboard_save_ascii_fn)(const uint8_t* bytes, int32_t length);
/* 1 when the link was handed to the system's opener. */
typedef int32_t (*vexlor_open_external_url_fn)(const char* url);

/* ---- Audio ------------------------------------------------------------ */

typedef int32_t (*vexlor_audio_init_fn)(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer);
typedef void (*vexlor_audio_shutdown_fn)(void);
typedef int32_t (*vexlor_audio_is_available_fn)(void);
typedef int32_t (*vexlor_audio_get_sample_rate_fn)(void);
typedef int32_t (*vexlor_audio_get_channels_fn)(void);
typedef int32_t (*vexlor_audio_get_queued_frames_fn)(void);
typedef int32_t (*vexlor_audio_get_underruns_fn)(void);
typedef int32_t (*vexlor_audio_push_f32_interleaved_fn)(const float* samples, int32_t frames);
typedef int32_t (*vexlor_audio_load_wav_fn)(const char* path);
typedef void (*vexlor_audio_release_fn)(int32_t sound);
typedef int32_t (*vexlor_audio_play_fn)(int32_t sound, int32_t mode, float volume, float pan);
typedef void (*vexlor_audio_stop_fn)(int32_t voice);
typedef int32_t (*vexlor_audio_voice_is_playing_fn)(int32_t voice);
typedef void (*vexlor_audio_voice_set_paused_fn)(int32_t voice, int32_t paused);
typedef void (*vexlor_audio_voice_set_volume_pan_fn)(int32_t voice, float volume, float pan);
typedef int32_t (*vexlor_audio_load_music_fn)(const char* path);
typedef int32_t (*vexlor_audio_load_effect_fn)(const char* path);
typedef int32_t (*vexlor_audio_play_music_fn)(int32_t music, int32_t loop, float volume);
typedef void (*vexlor_audio_stop_music_fn)(int32_t music);
typedef void (*vexlor_audio_pause_music_fn)(int32_t music, int32_t paused);
typedef void (*vexlor_audio_set_music_volume_fn)(int32_t music, float volume);
typedef int32_t (*vexlor_audio_play_effect_fn)(int32_t effect, float volume);

/* ---- Embedded graphics host -------------------------------------------- */

/* An in-process replacement for the sprite, font and text entries of the
 * graphics runtime, with texts passed as (start, length). A host installs it
 * per thread in the module; it counts as installed when load_sprite is set. */
typedef struct VexlorEmbeddedGraphicsHost {
  int32_t (*load_sprite)(const uint8_t* path, size_t path_len, int32_t width, int32_t height);
  void (*release_sprite)(int32_t sprite);
  int32_t (*load_font)(const uint8_t* path, size_t path_len, int32_t size);
  int32_t (*font_status)(int32_t font);
  void (*release_font)(int32_t font);
  float (*measure_text)(int32_t font, const uint8_t* text, size_t text_len);
  int32_t (*cache_text)(int32_t font, const uint8_t* text, size_t text_len);
  int32_t (*replace_text)(int32_t previous_id, int32_t font, const uint8_t* text, size_t text_len);
  float (*measure_text_cached)(int32_t id);
  float (*measure_text_cached_height)(int32_t id);
  int32_t (*poll_reload)(int32_t sprite);
} VexlorEmbeddedGraphicsHost;

#ifdef __cplusplus
}
#endif

#endif
