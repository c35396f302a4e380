/* The C interface between the game module and the graphics runtime library
 * libvexlor_graphics.so: the ABI version, the list of every function the
 * runtime exports with its signature, and the records and codes that cross
 * the boundary.
 *
 * Crosses: game module -> graphics runtime (the two tables the module
 * resolves with dlsym), and host runner -> graphics runtime through the
 * module's host table.
 * Implemented by: libvexlor_graphics.so (graphics_runtime/), and the tests'
 * stand-in runtimes (tests/fixtures/fake_graphics_runtime/).
 * Called by: the module's loader (vexlor_dynload/graphics_runtime.cpp), which
 * fills VexlorGraphicsApi (the host's window and frame table) and
 * VexlorGraphicsAssetsApi (the game's table) from the lists below.
 * Lifetimes: texts passed in are copied during the call; texts returned by
 * the identity entries belong to the library and live as long as it is
 * loaded; records are owned by the caller.
 *
 * Conventions: C calling convention; texts are NUL-terminated UTF-8; a
 * success code is an int32_t where 0 means failure; handles, ids and task
 * numbers are positive int32_t values, 0 meaning none or failure.
 *
 * The lists. Each table is one list of entries in the order the loader
 * resolves them: X(name, result, (parameters), need). The symbol is
 * "vexlor_" name, its pointer type vexlor_<name>_fn, its field in the
 * module's table `name`; need is VEXLOR_ENTRY_REQUIRED (a runtime without it
 * is refused) or VEXLOR_ENTRY_OPTIONAL (the entry is null when absent). The
 * lists generate the pointer types here, the module's table fields and
 * resolver, the runtime's declarations (so a definition that drifts from
 * its list line does not compile) and the test fixtures. Adding a symbol is
 * one list line and its definition in the runtime (for an entry of the two
 * tables also its stand-in in the tests' fake runtime). */
#ifndef VEXLOR_GRAPHICS_ABI_H
#define VEXLOR_GRAPHICS_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version vexlor_graphics_runtime_abi_version answers; the module
 * refuses a runtime that answers another. */
#define VEXLOR_GRAPHICS_RUNTIME_ABI_VERSION 4

#define VEXLOR_GRAPHICS_RUNTIME_FILE_NAME "libvexlor_graphics.so"
#define VEXLOR_GRAPHICS_RUNTIME_ALT_FILE_NAME "vexlor_graphics.so"

#define VEXLOR_ENTRY_REQUIRED 1
#define VEXLOR_ENTRY_OPTIONAL 0

#ifdef __cplusplus
#define VEXLOR_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define VEXLOR_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* ---- Records ---------------------------------------------------------- */

/* Performance metrics, version 1: 96 bytes. The caller zeroes the version,
 * size and name and fills the values with 0xFF bytes before the call, so a
 * value the runtime does not write reads as all ones. */
#define VEXLOR_PERFORMANCE_METRICS_V1_VERSION 1u
typedef struct VexlorPerformanceMetricsV1 {
  uint32_t version; /* VEXLOR_PERFORMANCE_METRICS_V1_VERSION */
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
VEXLOR_STATIC_ASSERT(sizeof(VexlorPerformanceMetricsV1) == 96, "metrics record is 96 bytes");
VEXLOR_STATIC_ASSERT(offsetof(VexlorPerformanceMetricsV1, frame_count) == 8, "metric values start at byte 8");
VEXLOR_STATIC_ASSERT(offsetof(VexlorPerformanceMetricsV1, backend_name) == 80, "backend name starts at byte 80");

/* Recording audio health, version 1: 60 bytes, the size and version and
 * thirteen values. The caller sets size to 60, version and the values to 0;
 * the runtime sets version 1, keeps size at least 60 and fills the values.
 * Flags are 0 or 1; counters saturate at 2^32 - 1. The module's host table
 * hands the values on as thirteen words in this order. */
typedef struct VexlorRecordingAudioHealthValuesV1 {
  uint32_t recording_enabled;      /* flag: offline recording audio is on */
  uint32_t device_configured;      /* flag: a simulated device is configured */
  uint32_t device_connected;       /* flag */
  uint32_t device_paused;          /* flag */
  uint32_t device_buffer_frames;   /* the device's period, as configured */
  uint32_t device_sample_rate;     /* as configured */
  uint32_t device_frames_advanced; /* since the device was configured */
  uint32_t device_silent_frames;   /* of those, silence while paused or disconnected */
  uint32_t device_periods;         /* buffers the device took from the mix since configured */
  uint32_t frames_pulled;          /* by the pull entry since recording was enabled */
  uint32_t underruns;              /* of the queue the game pushes samples into */
  uint32_t queued_frames;          /* in that queue */
  uint32_t voices_playing;         /* voices and music playbacks */
} VexlorRecordingAudioHealthValuesV1;
VEXLOR_STATIC_ASSERT(sizeof(VexlorRecordingAudioHealthValuesV1) == 13 * sizeof(uint32_t), "thirteen health values");

#define VEXLOR_RECORDING_AUDIO_HEALTH_V1_VERSION 1u
typedef struct VexlorRecordingAudioHealthV1 {
  uint32_t size;
  uint32_t version; /* VEXLOR_RECORDING_AUDIO_HEALTH_V1_VERSION */
  VexlorRecordingAudioHealthValuesV1 values;
} VexlorRecordingAudioHealthV1;
VEXLOR_STATIC_ASSERT(sizeof(VexlorRecordingAudioHealthV1) == 60, "health record is 60 bytes");
VEXLOR_STATIC_ASSERT(offsetof(VexlorRecordingAudioHealthV1, values) == 8, "health values start at byte 8");

/* Recording audio device simulation, version 1: 16 bytes. The simulated
 * device takes buffer_frames stereo frames (1 to 65536) at sample_rate
 * (8000 to 384000) from the mix each period. */
#define VEXLOR_RECORDING_AUDIO_DEVICE_CONFIG_V1_VERSION 1u
typedef struct VexlorRecordingAudioDeviceConfigV1 {
  uint32_t size;    /* 16 */
  uint32_t version; /* VEXLOR_RECORDING_AUDIO_DEVICE_CONFIG_V1_VERSION */
  uint32_t buffer_frames;
  uint32_t sample_rate;
} VexlorRecordingAudioDeviceConfigV1;
VEXLOR_STATIC_ASSERT(sizeof(VexlorRecordingAudioDeviceConfigV1) == 16, "device config record is 16 bytes");
VEXLOR_STATIC_ASSERT(offsetof(VexlorRecordingAudioDeviceConfigV1, buffer_frames) == 8, "parameters at byte 8");

/* The slots vexlor_host_get_window_placement fills: ten integers and two
 * floats. vexlor_host_get_monitor_usable_bounds fills the first four integers
 * (the usable bounds) and the two floats. Bounds are x, y, width, height. */
enum VexlorWindowPlacementSlot {
  VEXLOR_PLACEMENT_WINDOW_BOUNDS = 0,
  VEXLOR_PLACEMENT_MONITOR_BOUNDS = 4,
  VEXLOR_PLACEMENT_MAXIMIZED = 8,  /* flag */
  VEXLOR_PLACEMENT_FULLSCREEN = 9, /* flag */
  VEXLOR_PLACEMENT_INT_SLOTS = 10,
  VEXLOR_MONITOR_BOUNDS_INT_SLOTS = 4
};
/* The float slots of both: pixels per window unit, across and down. */
enum VexlorPlacementScaleSlot {
  VEXLOR_PLACEMENT_HORIZONTAL_SCALE = 0,
  VEXLOR_PLACEMENT_VERTICAL_SCALE = 1,
  VEXLOR_PLACEMENT_FLOAT_SLOTS = 2
};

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

/* Answers of the atlas query entry. */
enum VexlorAtlasQueryResult {
  VEXLOR_ATLAS_QUERY_REFUSED = 0,
  VEXLOR_ATLAS_QUERY_COMPLETE = 1,   /* header, counts and every record */
  VEXLOR_ATLAS_QUERY_COUNTS_ONLY = 2 /* header and counts; an array was too small */
};
/* Answers of the stage and commit entries. */
enum VexlorAtlasPlanResult { VEXLOR_ATLAS_PLAN_REFUSED = 0, VEXLOR_ATLAS_PLAN_ACCEPTED = 1 };

/* Snapshot flags. */
#define VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS (1u << 0) /* sprites were drawn together: worth optimizing */
#define VEXLOR_ATLAS_SNAPSHOT_UNUSABLE ((1u << 1) | (1u << 2))
/* Resident flags. */
#define VEXLOR_ATLAS_RESIDENT_MOVABLE (1u << 0) /* on a page that may be rearranged */
/* Page flags: the low six bits say what kind of page it is. */
#define VEXLOR_ATLAS_PAGE_KIND_MASK 0x3Fu
#define VEXLOR_ATLAS_PAGE_REARRANGEABLE 0x10u /* a shared page of a policy group */
#define VEXLOR_ATLAS_PAGE_OWN_TEXTURE 0x01u   /* one sprite larger than a page; never moved */
/* Page compatibility flags. */
#define VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS 1u /* every resident an ordinary sprite with the page's padding */

/* Answers of vexlor_host_focus_game_window. */
enum VexlorGameWindowFocus {
  VEXLOR_GAME_WINDOW_NOT_FOCUSED = 1, /* it could not be focused, or there is no window */
  VEXLOR_GAME_WINDOW_FOCUSED = 2
};

/* Answers of vexlor_font_status. */
enum VexlorFontStatus {
  VEXLOR_FONT_STATUS_NONE = 0,   /* a handle of 0 or below */
  VEXLOR_FONT_STATUS_READY = 3,  /* a loaded font */
  VEXLOR_FONT_STATUS_UNKNOWN = 4 /* never loaded, or released */
};

/* States of an asset task, as vexlor_asset_task_poll answers. */
enum VexlorAssetTaskState {
  VEXLOR_ASSET_TASK_UNKNOWN = 0,  /* never issued, already taken, or forgotten */
  VEXLOR_ASSET_TASK_PENDING = 1,  /* queued; the runtime has not started it */
  VEXLOR_ASSET_TASK_LOADING = 2,  /* the file is being read and decoded */
  VEXLOR_ASSET_TASK_FINISHED = 3, /* the sprite or sound is ready: take its handle */
  VEXLOR_ASSET_TASK_FAILED = 4,   /* missing, unreadable or undecodable file */
  VEXLOR_ASSET_TASK_CANCELLED = 5 /* cancelled before its handle was taken */
};

/* ---- The lists -------------------------------------------------------- */

/* Identity: the loader calls these before it resolves either table. */
#define VEXLOR_GRAPHICS_IDENTITY_ENTRIES(X)                                 \
  X(graphics_runtime_abi_version, int32_t, (void), VEXLOR_ENTRY_REQUIRED)   \
  X(graphics_release_id, const char*, (void), VEXLOR_ENTRY_REQUIRED)        \
  X(graphics_build_fingerprint, const char*, (void), VEXLOR_ENTRY_REQUIRED)

/* VexlorGraphicsApi: window, frames, host frame, metrics, native atlas,
 * recording and native window, for the host runner. */
#define VEXLOR_GRAPHICS_API_ENTRIES(X)                                                                              \
  /* Opens the window, or the offscreen surface when headless. */                                                   \
  X(init_window, int32_t, (int32_t width, int32_t height, const char* title), VEXLOR_ENTRY_REQUIRED)                \
  X(set_asset_root, int32_t, (const char* root), VEXLOR_ENTRY_REQUIRED)                                             \
  /* Fills the host frame block: 768 int32 words and 64 floats. */                                                  \
  X(host_get_frame, void, (int32_t* host_i32, float* host_f32), VEXLOR_ENTRY_REQUIRED)                              \
  /* Starts the host frame exchange; the value is the host block version                                            \
   * the runtime writes into word 14. */                                                                            \
  X(host_bulk_init, void, (int32_t block_version), VEXLOR_ENTRY_REQUIRED)                                           \
  /* Applies the game's window request: sequence, flags, width, height. */                                          \
  X(host_bulk_apply_requests, void, (int32_t seq, int32_t flags, int32_t width_px, int32_t height_px),              \
    VEXLOR_ENTRY_REQUIRED)                                                                                          \
  /* The host's own measurements of the last frame, in microseconds: the                                            \
   * module's share (tick and render) and the whole loop. */                                                        \
  X(host_set_performance_metrics, void, (int32_t module_us, int32_t loop_us), VEXLOR_ENTRY_REQUIRED)                \
  X(host_performance_metrics_enabled, int32_t, (void), VEXLOR_ENTRY_REQUIRED)                                       \
  X(host_set_performance_metrics_enabled, void, (int32_t enabled), VEXLOR_ENTRY_OPTIONAL)                           \
  /* Fills a VexlorPerformanceMetricsV1 of at least size bytes. */                                                  \
  X(host_get_latest_performance_metrics_v1, int32_t, (void* record, uint32_t size), VEXLOR_ENTRY_OPTIONAL)          \
  /* Draws one complete command frame of full-size buffers (67888 int32                                             \
   * words, 146564 floats, 65536 bytes). */                                                                         \
  X(gfx_submit_u8, void, (const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8),                     \
    VEXLOR_ENTRY_REQUIRED)                                                                                          \
  X(gfx_set_sprite_atlas_page_size, int32_t, (uint32_t page_size), VEXLOR_ENTRY_OPTIONAL)                           \
  /* Answers a VexlorAtlasQueryResult. */                                                                           \
  X(gfx_sprite_atlas_query_v1, int32_t,                                                                             \
    (uint64_t* snapshot_token, uint32_t* renderer_generation, uint64_t* asset_generation, uint32_t* flags,          \
     uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents, uint32_t resident_capacity,                  \
     uint32_t* resident_count, NativeAtlasPageV1* pages, uint32_t page_capacity, uint32_t* page_count,              \
     NativeAtlasPairV1* pairs, uint32_t pair_capacity, uint32_t* pair_count),                                       \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  /* Both answer a VexlorAtlasPlanResult. */                                                                        \
  X(gfx_sprite_atlas_stage_plan_v1, int32_t,                                                                        \
    (uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages, uint32_t page_count,                              \
     const NativeAtlasPlacementV1* placements, uint32_t placement_count),                                           \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  X(gfx_sprite_atlas_commit_plan_v1, int32_t, (uint64_t snapshot_token), VEXLOR_ENTRY_OPTIONAL)                     \
  /* Headless recording: frames per second and the surface size in pixels. */                                       \
  X(set_recording_config, int32_t, (int32_t fps, int32_t width_px, int32_t height_px), VEXLOR_ENTRY_OPTIONAL)       \
  X(set_recording_audio_config, int32_t, (int32_t enabled), VEXLOR_ENTRY_OPTIONAL)                                  \
  /* Renders exactly frames stereo frames of the mix; the frame count. */                                           \
  X(recording_audio_pull_f32_interleaved, int32_t, (float* out, int32_t frames), VEXLOR_ENTRY_OPTIONAL)             \
  X(recording_audio_configure_device_v1, int32_t, (const VexlorRecordingAudioDeviceConfigV1* config),               \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  /* A paused or disconnected device plays silence; a disconnected one drops                                        \
   * what it had buffered. */                                                                                       \
  X(recording_audio_set_device_state_v1, int32_t, (int32_t connected, int32_t paused), VEXLOR_ENTRY_OPTIONAL)       \
  /* Advances the simulated device by frames stereo frames; the frame count. */                                     \
  X(recording_audio_advance_v1, uint32_t, (float* out, uint32_t frames), VEXLOR_ENTRY_OPTIONAL)                     \
  X(recording_audio_get_health_v1, int32_t, (VexlorRecordingAudioHealthV1* record), VEXLOR_ENTRY_OPTIONAL)          \
  /* Five values: frames drawn, frames refused, and the draw entries,                                               \
   * sprites and texts of the last frame drawn; a sixth, when count allows:                                         \
   * the frames shown in a window (a frame drawn as the one shown is not). */                                       \
  X(test_get_render_submission_state, int32_t, (uint32_t* values, uint32_t count), VEXLOR_ENTRY_OPTIONAL)           \
  X(gfx_notify_file_changed, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                    \
  X(load_font, int32_t, (const char* path, int32_t size), VEXLOR_ENTRY_OPTIONAL)                                    \
  /* Fills the VexlorWindowPlacementSlot slots. */                                                                  \
  X(host_get_window_placement, int32_t,                                                                             \
    (int32_t* int_slots, int32_t int_count, float* float_slots, int32_t float_count), VEXLOR_ENTRY_OPTIONAL)        \
  /* Maximizes the window, or restores it and places it at the bounds. */                                           \
  X(host_apply_window_placement, int32_t, (int32_t x, int32_t y, int32_t width, int32_t height, int32_t maximized), \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  X(host_focus_window, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                      \
  X(host_get_monitor_usable_bounds, int32_t,                                                                        \
    (int32_t x, int32_t y, int32_t* int_slots, int32_t int_count, float* float_slots, int32_t float_count),         \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  X(sleep_ms, void, (uint32_t ms), VEXLOR_ENTRY_REQUIRED)

/* VexlorGraphicsAssetsApi: sprites, fonts, texts, asset tasks, screenshots,
 * clipboard, links and audio, for the game. */
#define VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(X)                                                                       \
  X(gfx_load_sprite, int32_t, (const char* path, int32_t width, int32_t height), VEXLOR_ENTRY_REQUIRED)             \
  /* The atlas policy of the next sprite load (and of a request with a                                              \
   * policy): a present policy puts the sprite on the shared pages of group_id;                                     \
   * group_param_a x group_param_b is the size of that group's new pages when                                       \
   * both are from 128 up to the runtime's page size and the sprite fits (0:                                        \
   * the page size). group_count and group_value are not used. */                                                   \
  X(gfx_set_next_sprite_atlas_policy_v3, void,                                                                      \
    (uint8_t present, uint64_t group_id, uint32_t group_count, uint64_t group_value, uint32_t group_param_a,        \
     uint32_t group_param_b),                                                                                       \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  /* Requests answer a task number, 0 when refused. */                                                              \
  X(asset_request_sprite_with_policy_v3, int32_t,                                                                   \
    (const char* path, int32_t width, int32_t height, uint8_t present, uint64_t group_id, uint32_t group_count,     \
     uint64_t group_value, uint32_t group_param_a, uint32_t group_param_b),                                         \
    VEXLOR_ENTRY_OPTIONAL)                                                                                          \
  X(asset_request_sprite, int32_t, (const char* path, int32_t width, int32_t height), VEXLOR_ENTRY_OPTIONAL)        \
  X(asset_request_audio, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                        \
  /* Answers a VexlorAssetTaskState. */                                                                             \
  X(asset_task_poll, int32_t, (int32_t task), VEXLOR_ENTRY_OPTIONAL)                                                \
  X(asset_task_take_handle, int32_t, (int32_t task), VEXLOR_ENTRY_OPTIONAL)                                         \
  X(asset_task_cancel, void, (int32_t task), VEXLOR_ENTRY_OPTIONAL)                                                 \
  X(gfx_release_sprite, void, (int32_t sprite), VEXLOR_ENTRY_REQUIRED)                                              \
  X(gfx_release_font, void, (int32_t font), VEXLOR_ENTRY_REQUIRED)                                                  \
  /* Answers a VexlorFontStatus. */                                                                                 \
  X(font_status, int32_t, (int32_t font), VEXLOR_ENTRY_OPTIONAL)                                                    \
  X(gfx_dump_bmp, int32_t, (const char* path), VEXLOR_ENTRY_REQUIRED)                                               \
  X(gfx_dump_png, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                               \
  X(host_schedule_screenshot, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                   \
  /* Answers a VexlorGameWindowFocus. */                                                                            \
  X(host_focus_game_window, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                 \
  X(gfx_poll_reload, int32_t, (int32_t sprite), VEXLOR_ENTRY_REQUIRED)                                              \
  X(load_font, int32_t, (const char* path, int32_t size), VEXLOR_ENTRY_REQUIRED)                                    \
  X(measure_text, float, (int32_t font, const char* text), VEXLOR_ENTRY_REQUIRED)                                   \
  X(gfx_cache_text, int32_t, (int32_t font, const char* text), VEXLOR_ENTRY_REQUIRED)                               \
  X(gfx_replace_text, int32_t, (int32_t previous_id, int32_t font, const char* text), VEXLOR_ENTRY_OPTIONAL)        \
  X(gfx_measure_text_cached, float, (int32_t id), VEXLOR_ENTRY_REQUIRED)                                            \
  X(gfx_measure_text_cached_height, float, (int32_t id), VEXLOR_ENTRY_REQUIRED)                                     \
  /* Fills at most capacity bytes; answers the byte count. */                                                       \
  X(clipboard_load_ascii, int32_t, (uint8_t* buffer, int32_t capacity), VEXLOR_ENTRY_OPTIONAL)                      \
  X(clipboard_save_ascii, int32_t, (const uint8_t* bytes, int32_t length), VEXLOR_ENTRY_OPTIONAL)                   \
  /* 1 when the link was handed to the system's opener. */                                                          \
  X(open_external_url, int32_t, (const char* url), VEXLOR_ENTRY_OPTIONAL)                                           \
  /* Audio. */                                                                                                      \
  X(audio_init, int32_t, (int32_t sample_rate, int32_t channels, int32_t frames_per_buffer), VEXLOR_ENTRY_OPTIONAL) \
  X(audio_shutdown, void, (void), VEXLOR_ENTRY_OPTIONAL)                                                            \
  X(audio_is_available, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                     \
  X(audio_get_sample_rate, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                  \
  X(audio_get_channels, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                     \
  X(audio_get_queued_frames, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                \
  X(audio_get_underruns, int32_t, (void), VEXLOR_ENTRY_OPTIONAL)                                                    \
  X(audio_push_f32_interleaved, int32_t, (const float* samples, int32_t frames), VEXLOR_ENTRY_OPTIONAL)             \
  X(audio_load_wav, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                             \
  X(audio_release, void, (int32_t sound), VEXLOR_ENTRY_OPTIONAL)                                                    \
  /* mode 0 plays once, 1 loops; answers the voice (> 0), or 0. */                                                  \
  X(audio_play, int32_t, (int32_t sound, int32_t mode, float volume, float pan), VEXLOR_ENTRY_OPTIONAL)             \
  X(audio_stop, void, (int32_t voice), VEXLOR_ENTRY_OPTIONAL)                                                       \
  X(audio_voice_is_playing, int32_t, (int32_t voice), VEXLOR_ENTRY_OPTIONAL)                                        \
  X(audio_voice_set_paused, void, (int32_t voice, int32_t paused), VEXLOR_ENTRY_OPTIONAL)                           \
  X(audio_voice_set_volume_pan, void, (int32_t voice, float volume, float pan), VEXLOR_ENTRY_OPTIONAL)              \
  X(audio_load_music, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                           \
  X(audio_load_effect, int32_t, (const char* path), VEXLOR_ENTRY_OPTIONAL)                                          \
  /* loop non-zero repeats the music; answers 1 when it started. */                                                 \
  X(audio_play_music, int32_t, (int32_t music, int32_t loop, float volume), VEXLOR_ENTRY_OPTIONAL)                  \
  X(audio_stop_music, void, (int32_t music), VEXLOR_ENTRY_OPTIONAL)                                                 \
  X(audio_pause_music, void, (int32_t music, int32_t paused), VEXLOR_ENTRY_OPTIONAL)                                \
  X(audio_set_music_volume, void, (int32_t music, float volume), VEXLOR_ENTRY_OPTIONAL)                             \
  /* Answers the effect's voice (> 0), or 0. */                                                                     \
  X(audio_play_effect, int32_t, (int32_t effect, float volume), VEXLOR_ENTRY_OPTIONAL)

/* vexlor_<name>_fn for every entry. vexlor_load_font is in both tables; C and
 * C++ accept the repeated typedef only while both lines give one type. */
#define VEXLOR_GRAPHICS_ENTRY_POINTER_TYPE(name, result, parameters, need) \
  typedef result(*vexlor_##name##_fn) parameters;
VEXLOR_GRAPHICS_IDENTITY_ENTRIES(VEXLOR_GRAPHICS_ENTRY_POINTER_TYPE)
VEXLOR_GRAPHICS_API_ENTRIES(VEXLOR_GRAPHICS_ENTRY_POINTER_TYPE)
VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(VEXLOR_GRAPHICS_ENTRY_POINTER_TYPE)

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
