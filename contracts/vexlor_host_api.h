/* The module's table of native operations for a host that loads it with
 * dlopen: resolve vexlor_host_api, check version and size, then call through
 * the table. Later versions only append entries, so a host built against an
 * older table keeps working; the entries stand in the order they were added,
 * grouped by the comments below (the frame, host entry, literals, registry,
 * hot render, live snapshot, preferences, recording clock, profiler,
 * debugger, audio and graphics hosts, the graphics runtime, then what later
 * versions appended).
 *
 * Crosses: a host (the runner, the tests, a development host) -> the game
 * module.
 * Implemented by: the engine's bridge (engine_bundle_runtime_bridge/
 * host_api_*.cpp over the runtime's operations in vexlor_dynload/), the same
 * in every game module.
 * Called by: the host, on the thread that runs the game unless an entry says
 * otherwise (the debugger's and the live snapshot's may be called from the
 * host's own threads).
 * Lifetimes: operations that can fail return NULL on success or an error
 * text owned by the module, valid on the calling thread until its next call
 * through the table; so are the texts the table returns. Records passed in
 * are read during the call; visitors receive views valid during the call
 * only; handles (snapshots, profile roots and frames, a loaded graphics
 * runtime) are the host's until released or consumed. */
#ifndef VEXLOR_HOST_API_H
#define VEXLOR_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#include "vexlor_audio_host_api.h"
#include "vexlor_render_trace.h"
#include "vexlor_graphics_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXLOR_HOST_API_VERSION 1u

typedef struct VexlorOptionalAddress {
  int32_t present;
  uint64_t address;
} VexlorOptionalAddress;

typedef struct VexlorHostEntryTargets {
  VexlorOptionalAddress render_begin;
  VexlorOptionalAddress render_end;
  VexlorOptionalAddress code_swap;
  uint64_t revision;
  uint64_t main;
  uint64_t tick;
  uint64_t render;
} VexlorHostEntryTargets;

/* A text as UTF-8 bytes, not NUL-terminated; a text of length 0 may have a
 * NULL pointer. */
typedef struct VexlorText {
  const char* data;
  size_t len;
} VexlorText;

/* A string literal of the game: its id is the FNV-1a hash of its text. */
typedef struct VexlorLiteral {
  int32_t id;
  VexlorText text;
} VexlorLiteral;

/* Receives literals by id ascending; valid during the call only. */
typedef void (*VexlorLiteralVisitor)(const VexlorLiteral* literals, size_t count, void* context);

/* Opens a link the game asked for: the URL's bytes (not NUL-terminated) ->
 * the answer the game receives. */
typedef int32_t (*VexlorExternalUrlHost)(const uint8_t* bytes, size_t length);

/* Hot render metadata. Booleans are 0 or 1. Replacing installs version 4;
 * at most 4096 transitions, each weighing at most the weight scale. */
#define VEXLOR_HOT_RENDER_METADATA_VERSION 4
#define VEXLOR_HOT_RENDER_TRANSITION_LIMIT 4096u
#define VEXLOR_HOT_RENDER_WEIGHT_SCALE 1000000000ull
typedef VexlorText VexlorHotRenderText;

typedef struct VexlorHotRenderImage {
  int32_t enabled;
  uint64_t count;
  VexlorHotRenderText image_id;
  VexlorHotRenderText path;
  VexlorHotRenderText group;
  VexlorHotRenderText subgroup;
  uint64_t extra_value;
  uint64_t group_value;
  uint32_t width;
  uint32_t height;
  uint32_t group_count;
  uint32_t group_param_a;
  uint32_t group_param_b;
  int32_t atlas_enabled;
} VexlorHotRenderImage;

typedef struct VexlorHotRenderTransition {
  int32_t enabled;
  uint64_t weight;
  VexlorHotRenderText from_id;
  VexlorHotRenderText to_id;
  VexlorHotRenderText kind;
  const VexlorHotRenderText* notes;
  size_t note_count;
  int32_t has_label;
  VexlorHotRenderText label; /* ignored when has_label is 0 */
} VexlorHotRenderTransition;

typedef struct VexlorHotRenderTransitionAnalysis {
  VexlorHotRenderText status;
  const VexlorHotRenderText* messages;
  size_t message_count;
  uint32_t analysis_version;
  uint32_t accepted_count;
  int32_t completed;
  uint32_t rejected_count;
  uint64_t weight_scale;
  uint32_t transition_count;
  uint32_t transition_limit;
} VexlorHotRenderTransitionAnalysis;

typedef struct VexlorHotRenderAtlasPolicy {
  uint64_t group_id;
  uint64_t group_value;
  uint32_t group_count;
  uint32_t group_param_a;
  uint32_t group_param_b;
  int32_t present;
} VexlorHotRenderAtlasPolicy;

/* An image with the size at which the graphics runtime actually loads it. */
typedef struct VexlorHotRenderRealizedImage {
  VexlorHotRenderImage image;
  uint32_t realized_width;
  uint32_t realized_height;
} VexlorHotRenderRealizedImage;

/* One load of a plan: a normalized path (backslashes made slashes) and a
 * size. */
typedef struct VexlorHotRenderLoad {
  VexlorText path;
  uint32_t width;
  uint32_t height;
} VexlorHotRenderLoad;

/* Receives a load plan; every view is valid only during the call. A NULL
 * member is skipped. Loads come sorted by path bytes, width and height,
 * without repeats. */
typedef struct VexlorHotRenderLoadVisitor {
  void* context;
  /* Once per group, by key ("group:subgroup"). */
  void (*group)(void* context, VexlorText key, const VexlorHotRenderLoad* loads, size_t count);
  /* Once, after the groups, with the loads that go on no atlas page (the
   * plan of realized loads only). */
  void (*singles)(void* context, const VexlorHotRenderLoad* loads, size_t count);
} VexlorHotRenderLoadVisitor;

/* Receives the records of a snapshot; every view is valid only during the
 * call. A NULL member is skipped. */
typedef struct VexlorHotRenderVisitor {
  void* context;
  void (*image)(void* context, const VexlorHotRenderImage* image);
  void (*transition)(void* context, const VexlorHotRenderTransition* transition);
  void (*analysis)(void* context, const VexlorHotRenderTransitionAnalysis* analysis);
} VexlorHotRenderVisitor;

/* Atlas affinity planning: sprites rearranged among atlas pages so that
 * fewer weighted sprite pairs are split across pages. */

/* Which sprites may share a page: a field counts only when its bit is set
 * in `present`; two keys are equal when the same fields are present with the
 * same values. */
enum {
  VEXLOR_ATLAS_KEY_GROUP_ID = 1,
  VEXLOR_ATLAS_KEY_ATTRIBUTE_A = 2,
  VEXLOR_ATLAS_KEY_ATTRIBUTE_B = 4,
  VEXLOR_ATLAS_KEY_ATTRIBUTE_C = 8,
  VEXLOR_ATLAS_KEY_ATTRIBUTE_D = 16
};

typedef struct VexlorAtlasKey {
  uint32_t present;
  uint64_t group_id;
  uint32_t attribute_a;
  uint32_t attribute_b;
  uint32_t attribute_c;
  uint32_t attribute_d;
} VexlorAtlasKey;

typedef struct VexlorAtlasSprite {
  VexlorAtlasKey key;
  uint64_t handle;
  uint32_t width;
  uint32_t height;
  int32_t padding;
} VexlorAtlasSprite;

typedef struct VexlorAtlasPage {
  VexlorAtlasKey key;
  uint64_t allocation_bytes; /* width x height x 4 */
  uint32_t page_index;
  uint32_t width;
  uint32_t height;
  uint32_t usable_x;
  uint32_t usable_y;
} VexlorAtlasPage;

/* Where a sprite is now; (x, y) is the top-left of its content. */
typedef struct VexlorAtlasBaseline {
  uint64_t handle;
  uint32_t page_index;
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
  int32_t padding;
} VexlorAtlasBaseline;

/* An ordered pair: (a, b) and (b, a) are two pairs. */
typedef struct VexlorAtlasPair {
  uint64_t from;
  uint64_t to;
  uint64_t weight;
} VexlorAtlasPair;

typedef struct VexlorAtlasPlanInput {
  const VexlorAtlasSprite* sprites;
  size_t sprite_count;
  const VexlorAtlasPage* pages;
  size_t page_count;
  const VexlorAtlasBaseline* baseline;
  size_t baseline_count;
  const VexlorAtlasPair* pairs;
  size_t pair_count;
  uint64_t snapshot_token;
  uint64_t expected_token;
  uint64_t resident_bytes;
  uint64_t resident_byte_budget;
  uint64_t stage_peak_cap_bytes;
} VexlorAtlasPlanInput;

typedef struct VexlorAtlasPlacement {
  uint64_t handle;
  uint32_t page_index;
  uint32_t x; /* content: slot origin plus padding */
  uint32_t y;
  uint32_t width;
  uint32_t height;
  uint32_t slot_x;
  uint32_t slot_y;
  uint32_t slot_width;
  uint32_t slot_height;
} VexlorAtlasPlacement;

typedef struct VexlorAtlasPlannedPage {
  VexlorAtlasKey key;
  uint64_t allocation_bytes;
  uint64_t sprite_count;
  uint32_t page_index;
  uint32_t width;
  uint32_t height;
  uint32_t usable_x;
  uint32_t usable_y;
} VexlorAtlasPlannedPage;

typedef struct VexlorAtlasPlanMetrics {
  uint64_t pages_before;
  uint64_t pages_after;
  uint64_t moved_sprites;
  uint64_t split_weight_before;
  uint64_t split_weight_after;
  uint64_t split_weight_reduction;
  uint64_t page_bytes;
  uint64_t projected_resident_bytes;
  uint64_t peak_stage_bytes;
} VexlorAtlasPlanMetrics;

/* The planner's report: an accepted plan (rejection -1; placements by
 * handle, pages by page index, and the plan's metrics) or a rejection code
 * (0 to 25; no placements or pages), with the metrics computed on the way. */
typedef struct VexlorAtlasPlanReport {
  int32_t has_baseline;
  VexlorAtlasPlanMetrics baseline;
  int32_t has_candidate;
  VexlorAtlasPlanMetrics candidate;
  int32_t rejection;
  const VexlorAtlasPlacement* placements;
  size_t placement_count;
  const VexlorAtlasPlannedPage* pages;
  size_t page_count;
  VexlorAtlasPlanMetrics plan_metrics;
  uint64_t attempts; /* placement attempts spent, for diagnostics */
} VexlorAtlasPlanReport;

/* Receives the report; valid during the call only. */
typedef void (*VexlorAtlasPlanReportVisitor)(const VexlorAtlasPlanReport* report, void* context);

/* Development host services: the live snapshot, the profiler and the
 * debugger. Handles are owned by the host until released or consumed. */
typedef struct VexlorLiveSnapshot VexlorLiveSnapshot;
typedef struct VexlorProfileRoot VexlorProfileRoot;
typedef struct VexlorProfileFrame VexlorProfileFrame;

typedef struct VexlorProfileSample {
  uint64_t calls;
  uint64_t total_ns;
  uint64_t self_ns;
  uint64_t max_ns; /* the largest single total */
  uint32_t function_id;
  uint8_t root;
} VexlorProfileSample;

/* Receives samples sorted by (root, function id); valid during the call only. */
typedef void (*VexlorProfileSampleVisitor)(const VexlorProfileSample* samples, size_t count, void* context);

/* One call of a frame, its start and end in CLOCK_MONOTONIC nanoseconds;
 * depth counts the calls of its thread open around it. */
typedef struct VexlorProfileCall {
  uint64_t start_ns;
  uint64_t end_ns;
  uint32_t function_id;
  uint32_t depth;
  uint8_t root;
} VexlorProfileCall;

/* Receives calls in the order they began, each after the calls around it;
 * valid during the call only. */
typedef void (*VexlorProfileCallVisitor)(const VexlorProfileCall* calls, size_t count, void* context);

typedef struct VexlorDebugValue {
  uint32_t slot;
  uint32_t type_tag;
  int32_t is_f64; /* 1: f64 holds the value; 0: i64 does */
  int64_t i64;
  double f64;
} VexlorDebugValue;

typedef struct VexlorDebugFrame {
  uint32_t function_id;
  uint32_t line;
  const VexlorDebugValue* values; /* by slot, ascending */
  size_t value_count;
} VexlorDebugFrame;

typedef struct VexlorDebugStop {
  uint64_t sequence;
  uint32_t function_id;
  uint32_t line;
  const VexlorDebugFrame* frames; /* innermost last */
  size_t frame_count;
  uint64_t statement; /* the statement's number: statements counted since the host set the count */
} VexlorDebugStop;

/* Receives a stop; valid during the call only. */
typedef void (*VexlorDebugStopVisitor)(const VexlorDebugStop* stop, void* context);

/* A statement about to run, as the host's statement hook sees it; valid
 * during the call only. */
typedef struct VexlorDebugStatement {
  uint64_t number; /* statements counted since the host set the count, this one included */
  uint32_t function_id;
  uint32_t line;
  uint32_t depth;     /* calls on the mirrored call stack */
  int32_t breakpoint; /* 1 when (function_id, line) is a breakpoint */
  const VexlorDebugValue* values; /* the innermost call's values, by slot, ascending */
  size_t value_count;
} VexlorDebugStatement;

/* Called on the game thread with the debugger's lock held: it must not call
 * the debugger. Returns 1 to stop at the statement, 0 to run on. */
typedef int32_t (*VexlorDebugStatementHook)(const VexlorDebugStatement* statement, void* context);

/* A loaded graphics runtime, owned by the host. */
typedef struct VexlorGraphics VexlorGraphics;

typedef struct VexlorNativeRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} VexlorNativeRect;

/* Pixels per window unit, across and down. */
typedef struct VexlorNativeScale {
  float horizontal;
  float vertical;
} VexlorNativeScale;
VEXLOR_STATIC_ASSERT(sizeof(VexlorNativeScale) == 8, "scale is two floats");

typedef struct VexlorNativeWindowPlacement {
  VexlorNativeRect window_bounds;
  VexlorNativeRect monitor_bounds;
  VexlorNativeScale scale;
  int32_t maximized;  /* 0 or 1 */
  int32_t fullscreen; /* 0 or 1 */
} VexlorNativeWindowPlacement;
VEXLOR_STATIC_ASSERT(sizeof(VexlorNativeWindowPlacement) == 48, "placement is 48 bytes");
VEXLOR_STATIC_ASSERT(offsetof(VexlorNativeWindowPlacement, maximized) == 40, "flags follow the scale");

typedef struct VexlorNativeMonitorBounds {
  VexlorNativeRect usable_bounds;
  VexlorNativeScale scale;
} VexlorNativeMonitorBounds;

/* The runtime's native atlas entries, as vexlor_atlas_optimize_v1 takes them. */
typedef struct VexlorNativeAtlasExportsV1 {
  vexlor_gfx_sprite_atlas_query_v1_fn query;
  vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan;
  vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan;
} VexlorNativeAtlasExportsV1;

/* What a module keeps from before when it prepares again, from new game
 * code, what the game prepared once from its code
 * (reprepare_after_code_swap): X(name, bit, words), the words for a host's
 * message; the bit is VEXLOR_CODE_SWAP_KEPT_<name>. */
#define VEXLOR_CODE_SWAP_KEPT_ENTRIES(X)                                                  \
  X(TEXTS, 0x1u, "the texts and label styles (the new ones could not be prepared)")   \
  X(SPRITES, 0x2u, "the sprites until the next level")                                \
  X(SOUNDS, 0x4u, "the sounds until the next level")                                  \
  X(AUDIO_STREAM, 0x8u, "the audio stream's format until the next run")

#define VEXLOR_CODE_SWAP_KEPT_BIT(name, bit, words) VEXLOR_CODE_SWAP_KEPT_##name = bit,
enum { VEXLOR_CODE_SWAP_KEPT_ENTRIES(VEXLOR_CODE_SWAP_KEPT_BIT) };
#undef VEXLOR_CODE_SWAP_KEPT_BIT

typedef struct VexlorHostApi {
  uint32_t version; /* VEXLOR_HOST_API_VERSION of the module */
  uint32_t size;    /* sizeof the table the module provides */

  /* Frame copy-out: *has_frame is 0 while the game's frame is incomplete.
   * The frame is checked whole before anything is copied: a refused frame
   * (an error returned) leaves every byte of the destination as it was. */
  const char* (*copy_render_active)(int32_t* dst_i32, size_t i32_len, float* dst_f32, size_t f32_len,
                                    uint8_t* dst_u8, size_t u8_len, int32_t* has_frame,
                                    VexlorRenderFrameCounts* counts);
  uint32_t (*current_render_trace)(const int32_t* i32, size_t i32_len, const float* f32, size_t f32_len,
                                   const uint8_t* u8, size_t u8_len);

  /* Host entry. */
  const char* (*validate_host_entry_targets)(const VexlorHostEntryTargets* targets);
  const char* (*begin_host_entry_session)(const VexlorHostEntryTargets* targets);
  const char* (*publish_host_entry_targets)(const VexlorHostEntryTargets* targets);
  /* 1 and the installed record, or 0 when no session has begun. */
  int32_t (*host_entry_targets)(VexlorHostEntryTargets* out);
  const char* (*invoke_code_swap_hook)(uint64_t hook);
  const char* (*invoke_noarg_i32)(uint64_t address, int32_t* result);
  const char* (*invoke_noarg_u64)(uint64_t address, uint64_t* result);
  const char* (*invoke_noarg_void)(uint64_t address);
  const char* (*invoke_i32_to_i32)(uint64_t address, int32_t a, int32_t* result);
  const char* (*invoke_i32_to_void)(uint64_t address, int32_t a);
  const char* (*invoke_i32_i32_to_i32)(uint64_t address, int32_t a, int32_t b, int32_t* result);
  const char* (*invoke_i32_i32_to_void)(uint64_t address, int32_t a, int32_t b);
  const char* (*invoke_i32_i32_i32_to_i32)(uint64_t address, int32_t a, int32_t b, int32_t c, int32_t* result);
  const char* (*invoke_i32_i32_i32_to_void)(uint64_t address, int32_t a, int32_t b, int32_t c);
  const char* (*invoke_i32_i32_i32_i32_to_void)(uint64_t address, int32_t a, int32_t b, int32_t c, int32_t d);
  const char* (*invoke_i32_i32_i32_f32_to_void)(uint64_t address, int32_t a, int32_t b, int32_t c, float d);

  /* Literal staging: literals upserted on this thread between the two calls
   * are collected; finishing installs them as the whole table in one step,
   * or fails (first collision) and leaves the live table as it was. */
  const char* (*begin_literal_staging)(void);
  const char* (*finish_literal_staging_and_install)(void);

  /* Registry provisioning and clearing; kind is a storage kind byte
   * (0 i32, 1 f32, 2 f64, 3 u8, 4 u16). */
  const char* (*provision_scalar_storage)(uint8_t kind, int32_t key);
  const char* (*provision_array_storage)(uint8_t kind, int32_t first, int32_t second, size_t count);
  void* (*scalar_storage_slot)(uint8_t kind, int32_t key);
  void* (*array_storage_slot)(uint8_t kind, int32_t first, int32_t second);
  void (*clear_registered_global_memory)(void);

  /* Hot render metadata. Replacing installs a new state in one step (a
   * version other than 4 clears it); a NULL analysis is the empty analysis.
   * Malformed input (NULL with a non-zero count, invalid UTF-8) is refused
   * and leaves the installed state as it was. The policy lookup writes the
   * empty policy when no atlas group applies. The image snapshot visits the
   * installed images by path, width and height; the runtime snapshot visits
   * the same images, then the transitions by from_id and to_id, then the
   * analysis once. */
  const char* (*replace_hot_render_metadata_v4)(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                                const VexlorHotRenderTransition* transitions, size_t transition_count,
                                                const VexlorHotRenderTransitionAnalysis* analysis);
  const char* (*hot_render_atlas_policy)(const char* path, size_t path_len, int32_t width, int32_t height,
                                         VexlorHotRenderAtlasPolicy* out);
  const char* (*snapshot_hot_render_metadata)(const VexlorHotRenderVisitor* visitor);
  const char* (*snapshot_hot_render_runtime_metadata)(const VexlorHotRenderVisitor* visitor);

  /* Live snapshot of the runtime's own state (fallback values and
   * runtime-owned storage), taken before game code is swapped and restored
   * after. Taking fails, copying nothing, when it needs more than limit bytes
   * (SIZE_MAX for no limit). Restoring does nothing during a guest call and
   * leaves the snapshot as it was, so it may be restored again. */
  const char* (*take_live_snapshot)(size_t limit, VexlorLiveSnapshot** out);
  void (*restore_live_snapshot)(const VexlorLiveSnapshot* snapshot);
  void (*release_live_snapshot)(VexlorLiveSnapshot* snapshot);
  /* The bytes measured before the copy: the figure checked against the limit. */
  size_t (*live_snapshot_bytes)(const VexlorLiveSnapshot* snapshot);

  /* Preferences storage root; NULL returns to the environment rule. */
  void (*set_preference_storage_root)(const char* path);

  /* Recording clock: while frames_per_second is not 0 the game's clock
   * reads frame / frames_per_second seconds. */
  void (*set_recording_clock)(uint32_t frames_per_second, uint64_t frame);
  void (*set_recording_clock_frame)(uint64_t frame);
  void (*clear_recording_clock)(void);

  /* Profiler. Enabling resets every counter; disabling keeps them. */
  void (*enable_profiler)(void);
  void (*disable_profiler)(void);
  void (*reset_profile)(void);
  void (*profile_snapshot)(VexlorProfileSampleVisitor visit, void* context);
  /* Root and frame handles belong to the calling thread. Leaving a root
   * restores the previous one. Calls begun while a frame is current reach
   * the counters only when it is committed (which consumes the handle and
   * visits the frame's samples); abandoning it discards them. */
  VexlorProfileRoot* (*enter_profile_root)(uint8_t root);
  void (*leave_profile_root)(VexlorProfileRoot* root);
  VexlorProfileFrame* (*enter_profile_frame)(uint64_t frame_id);
  void (*commit_profile_frame)(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit, void* context);
  void (*abandon_profile_frame)(VexlorProfileFrame* frame);

  /* Statement debugger. run modes: 0 run, 1 step, 2 step over, 3 step out.
   * The stop queries return 1 after visiting a stop, 0 when there is none. */
  void (*enable_debugger)(void);
  void (*disable_debugger)(void);
  void (*set_debug_breakpoint)(uint32_t function_id, uint32_t line, int32_t enabled);
  void (*clear_debug_breakpoints)(void);
  const char* (*pause_debugger)(void);
  const char* (*resume_debugger)(uint8_t run_mode);
  int32_t (*debug_stop)(VexlorDebugStopVisitor visit, void* context);
  /* Waits for a stop whose sequence is above seen_sequence. */
  int32_t (*wait_for_debug_stop)(uint64_t seen_sequence, uint64_t timeout_ns, VexlorDebugStopVisitor visit,
                                 void* context);

  /* Audio host: from the next call on, a copy of *table serves the game's
   * audio calls (a null entry falls back to the graphics runtime); NULL
   * removes the installed table. */
  void (*install_audio_host_api)(const VexlorAudioHostApi* table);
  /* Embedded graphics host of the calling thread only: a copy of *host
   * replaces the thread's record; NULL, or a null load_sprite, removes it.
   * While it is installed the graphics runtime is not asked for what the
   * record covers: an entry left null answers 0, 0.0 or nothing (font
   * status: 4, unknown, for a font above 0). */
  void (*set_embedded_graphics_host)(const VexlorEmbeddedGraphicsHost* host);
  int32_t (*embedded_graphics_host_is_set)(void);
  /* The release identity and build fingerprint of the graphics runtime
   * library at path (its ABI version is checked; nothing is compared with
   * the module's own identity), copied NUL-terminated into the buffers. */
  const char* (*graphics_runtime_identity)(const char* path, char* release_id, size_t release_id_capacity,
                                           char* build_fingerprint, size_t build_fingerprint_capacity);
  /* Renames source to destination unless destination exists. */
  const char* (*atomic_rename_no_replace)(const char* source, const char* destination);

  /* Graphics runtime. The host loads the runtime's window and frame table
   * into a handle it owns until graphics_release. A null handle gives the
   * error "graphics runtime is not loaded" (0 from the entries that return
   * a number, nothing from those that return nothing). Texts are passed as
   * bytes (NULL for an empty text): invalid UTF-8 is replaced, a NUL inside
   * is refused. */
  const char* (*graphics_load_default)(VexlorGraphics** out);
  const char* (*graphics_load)(const char* path, size_t path_len, VexlorGraphics** out);
  void (*graphics_release)(VexlorGraphics* graphics);
  /* The path the runtime was loaded from, owned by the handle. */
  const char* (*graphics_path)(const VexlorGraphics* graphics);

  /* Window and frame loop. The host block buffers must hold 768 words and
   * 64 floats, the command frame buffers a full frame; shorter ones are
   * refused before the runtime is called. Submitting runs the native atlas
   * step first when the runtime has its atlas entries; it allocates
   * nothing on the frames where that step is not due. */
  const char* (*graphics_init_window)(VexlorGraphics* graphics, int32_t width, int32_t height, const char* title,
                                      size_t title_len, int32_t* opened);
  const char* (*graphics_set_asset_root)(VexlorGraphics* graphics, const char* root, size_t root_len);
  const char* (*graphics_host_get_frame)(VexlorGraphics* graphics, int32_t* host_i32, size_t i32_len, float* host_f32,
                                         size_t f32_len);
  void (*graphics_host_bulk_init)(VexlorGraphics* graphics, int32_t block_version);
  void (*graphics_host_bulk_apply_requests)(VexlorGraphics* graphics, int32_t seq, int32_t flags, int32_t width_px,
                                            int32_t height_px);
  const char* (*graphics_submit_u8)(VexlorGraphics* graphics, const int32_t* cmd_i32, size_t i32_len,
                                    const float* cmd_f32, size_t f32_len, const uint8_t* cmd_u8, size_t u8_len);
  void (*graphics_sleep_ms)(VexlorGraphics* graphics, uint32_t ms);
  const char* (*graphics_notify_file_changed)(VexlorGraphics* graphics, const char* path, size_t path_len);
  const char* (*graphics_load_font)(VexlorGraphics* graphics, const char* path, size_t path_len, int32_t size,
                                    int32_t* font);
  const char* (*graphics_set_sprite_atlas_page_size)(VexlorGraphics* graphics, uint32_t page_size);
  /* 1 and the three entries when the runtime has all of them, else 0. */
  int32_t (*graphics_native_atlas_exports_v1)(VexlorGraphics* graphics, VexlorNativeAtlasExportsV1* out);
  /* 1 and the five values when the runtime reports them, else 0. */
  int32_t (*graphics_test_render_submission_state)(VexlorGraphics* graphics, uint32_t values[5]);

  /* Native window. */
  const char* (*graphics_window_placement)(VexlorGraphics* graphics, VexlorNativeWindowPlacement* out);
  /* maximized 1 maximizes the window; 0 restores it and places it at bounds. */
  const char* (*graphics_apply_window_placement)(VexlorGraphics* graphics, VexlorNativeRect bounds, int32_t maximized);
  const char* (*graphics_focus_window)(VexlorGraphics* graphics);
  const char* (*graphics_monitor_usable_bounds_at)(VexlorGraphics* graphics, int32_t x, int32_t y,
                                                   VexlorNativeMonitorBounds* out);

  /* Performance metrics. */
  void (*graphics_host_set_performance_metrics)(VexlorGraphics* graphics, int32_t module_us, int32_t loop_us);
  int32_t (*graphics_host_performance_metrics_enabled)(VexlorGraphics* graphics);
  /* 1 when the runtime has the entry (and it was called), else 0. */
  int32_t (*graphics_host_set_performance_metrics_enabled)(VexlorGraphics* graphics, int32_t enabled);
  /* *present is 0 when the runtime lacks the entry; then *out is untouched. */
  const char* (*graphics_latest_performance_metrics_v1)(VexlorGraphics* graphics, VexlorPerformanceMetricsV1* out,
                                                        int32_t* present);
  /* The record's backend name up to its first NUL, invalid UTF-8 replaced;
   * valid on the calling thread until its next call of this entry. */
  const char* (*performance_metrics_backend_name)(const VexlorPerformanceMetricsV1* metrics);

  /* Headless recording. Audio buffers are interleaved stereo floats;
   * *frames receives the frame count. */
  const char* (*graphics_set_recording_config)(VexlorGraphics* graphics, int32_t fps, int32_t width_px,
                                               int32_t height_px);
  const char* (*graphics_set_recording_audio_config)(VexlorGraphics* graphics, int32_t enabled);
  const char* (*graphics_configure_recording_audio_device_v1)(VexlorGraphics* graphics, uint32_t buffer_frames,
                                                              uint32_t sample_rate);
  const char* (*graphics_set_recording_audio_device_state_v1)(VexlorGraphics* graphics, int32_t connected,
                                                              int32_t paused);
  const char* (*graphics_pull_recording_audio_f32_interleaved)(VexlorGraphics* graphics, float* out, size_t float_count,
                                                               uint32_t* frames);
  const char* (*graphics_advance_recording_audio_device_f32_interleaved)(VexlorGraphics* graphics, float* out,
                                                                         size_t float_count, uint32_t* frames);
  const char* (*graphics_recording_audio_health_v1)(VexlorGraphics* graphics, uint32_t values[13]);

  /* Through the process-wide assets table; no handle needed. */
  const char* (*focus_runtime_game_window)(int32_t* focused);
  const char* (*schedule_runtime_screenshot)(const char* path, size_t path_len);

  /* Live snapshot without a limit; a size beyond the machine word stops the
   * process. */
  VexlorLiveSnapshot* (*take_unbounded_live_snapshot)(void);

  /* Console output of the game. With capture on, what the game prints is
   * collected instead of written to standard output; switching capture
   * either way discards what was collected. Draining gives the collected
   * text (which may hold NUL bytes; empty with capture off) and leaves
   * capture on with nothing collected. */
  void (*set_output_capture)(int32_t enabled);
  VexlorText (*drain_output)(void);

  /* 1 and the literal's text, or 0 when no literal has the id. */
  int32_t (*string_literal_value)(int32_t id, VexlorText* text);
  /* The text of a handle: a literal or a text buffer of the game. */
  const char* (*string_value)(int32_t handle, VexlorText* text);

  /* Literal staging in two steps. Finishing visits the literals staged on
   * this thread, or fails on the first collision without visiting; the live
   * table is not touched. Replacing makes the live table hold exactly the
   * given literals in one step; an id given twice, a NULL text with a
   * non-zero length or a text that is not UTF-8 is refused and leaves the
   * table as it was. */
  const char* (*finish_literal_staging)(VexlorLiteralVisitor visit, void* context);
  const char* (*replace_literal_table)(const VexlorLiteral* literals, size_t count);

  /* Each empties one fallback table of the registry (values stored under
   * keys that have no memory) and zeroes the runtime-owned storage of its
   * type and shape, which stays registered. */
  void (*clear_i32_global_table)(void);
  void (*clear_f32_global_table)(void);
  void (*clear_f64_global_table)(void);
  void (*clear_i32_array_global_table)(void);
  void (*clear_f32_array_global_table)(void);
  void (*clear_f64_array_global_table)(void);

  /* External links, for the calling thread only. The link host opens the
   * links the game asks for (NULL removes it; the graphics runtime then
   * opens them). While links are suppressed, as during a code-swap hook,
   * the game's valid links open nothing and answer 0. Setting the
   * suppression gives its previous setting, for the host to restore. */
  void (*set_external_url_host)(VexlorExternalUrlHost host);
  int32_t (*set_external_links_suppressed)(int32_t suppressed);

  /* Planning questions on hot render images, read like the metadata's. The
   * eligibility asks the installed metadata whether the image under (path,
   * width, height) gets an atlas policy: 1 or 0 (0 also for a path that is
   * NULL with a non-zero length). The planners leave the installed metadata
   * alone: one gives the loads of each atlas group; the other the loads
   * that fit a page of the usable size (page size capped by the limit) with
   * 4 pixels to spare, by group, and every other load as a single one. */
  int32_t (*hot_render_atlas_eligible)(const char* path, size_t path_len, int32_t width, int32_t height);
  const char* (*plan_hot_render_groups)(const VexlorHotRenderImage* images, size_t image_count,
                                        const VexlorHotRenderLoadVisitor* visitor);
  const char* (*plan_realized_hot_render_loads)(const VexlorHotRenderRealizedImage* images, size_t image_count,
                                                uint32_t page_width, uint32_t page_height, uint32_t size_limit,
                                                const VexlorHotRenderLoadVisitor* visitor);

  /* The atlas affinity planner: pure and deterministic, the report visited
   * once. Fails, visiting nothing, only on a NULL input or a NULL array with
   * a non-zero count. */
  const char* (*plan_atlas_affinity)(const VexlorAtlasPlanInput* input, VexlorAtlasPlanReportVisitor visit,
                                     void* context);

  /* After a swap of game code, once the game state is restored into the new
   * instance; on the game thread, between two frames. Prepares again from
   * the new code what the game prepared once from its code and kept in its
   * state: the labels' texts, styles and boxes, the fonts and text runs
   * (all or nothing, through the game's text transition), the layout error
   * texts and the camera's fit. The game's progress (maze, mouse, level,
   * timers) is left alone. Returns the VEXLOR_CODE_SWAP_KEPT_* bits of what
   * stays from before; 0 when nothing does. */
  uint32_t (*reprepare_after_code_swap)(void);

  /* Checks hot render metadata against every rule that replacing applies,
   * installing nothing: NULL when replace_hot_render_metadata_v4 would keep
   * all of it, else the first rule it breaks, named with the records it
   * concerns ("images 0 and 3 have the same image_id ..."). Malformed input
   * is refused as replacing refuses it. */
  const char* (*check_hot_render_metadata_v4)(int32_t version, const VexlorHotRenderImage* images,
                                              size_t image_count, const VexlorHotRenderTransition* transitions,
                                              size_t transition_count,
                                              const VexlorHotRenderTransitionAnalysis* analysis);

  /* Statement debugger, for a host's breakpoint options and its going back
   * over statements. The debugger counts the statements run while it is
   * enabled; a stop records the number of its statement. The count is set
   * (say to 0 at the start of a frame) here. */
  void (*set_debug_statement_count)(uint64_t count);
  /* The host's say in stops: with a hook installed, a breakpoint stops only
   * when the hook answers 1 (a stop of the run mode stops anyway). The hook
   * is asked at every breakpoint statement, and at every statement while
   * every_statement is 1. NULL removes it. */
  void (*set_debug_statement_hook)(VexlorDebugStatementHook hook, void* context, int32_t every_statement);
  /* The mirrored call stack now, as a stop of sequence 0 at the innermost
   * call's line (for a host that caught a crash in the game's code): 1
   * after visiting it, 0 while the debugger is not enabled. */
  int32_t (*debug_stack_now)(VexlorDebugStopVisitor visit, void* context);

  /* Profiler, for a host's timeline. A frame keeps each of its calls that
   * lasts at least min_ns (at most 65536 a frame); shorter ones reach the
   * samples only. UINT64_MAX, the setting until this is called, keeps none.
   * Committing with calls is commit_profile_frame that also visits the
   * kept calls (visit_calls may be NULL). */
  void (*set_profile_call_threshold)(uint64_t min_ns);
  void (*commit_profile_frame_with_calls)(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit,
                                          VexlorProfileCallVisitor visit_calls, void* context);

  /* While a debugger's stop holds the game thread, the debugger calls
   * hook(context) on that thread about every interval_ms (at least 10),
   * without holding its own lock, until the stop ends: a host shows its
   * window meanwhile. NULL removes it. */
  void (*set_debug_held_hook)(void (*hook)(void* context), void* context, int32_t interval_ms);
} VexlorHostApi;

const VexlorHostApi* vexlor_host_api(void);

#ifdef __cplusplus
}
#endif

#endif
