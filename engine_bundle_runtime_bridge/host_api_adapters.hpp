// The adapters of the module's host table that are written out by hand, by
// area; each is defined in the area's host_api_*.cpp and named like its
// entry. The other entries are generic (host_api_generic.hpp) or name the
// runtime's own function (host_api_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexlor_host_api.h"

namespace vexlor_bridge::host_api {

// Entry and invocation (host_api_entry.cpp).
const char* copy_render_active(int32_t* dst_i32, size_t i32_len, float* dst_f32, size_t f32_len, uint8_t* dst_u8,
                               size_t u8_len, int32_t* has_frame, VexlorRenderFrameCounts* counts);
// Reads three typed arrays (int32, float and byte), each paired with its element count, through
// read-only pointers. These are the same three kinds of buffer that copy_render_active fills. The
// result is a 32-bit value.
uint32_t current_render_trace(const int32_t* i32, size_t i32_len, const float* f32, size_t f32_len, const uint8_t* u8,
                              size_t u8_len);
// Validate, begin and publish all take the same read-only targets record and answer with a C
// string. host_entry_targets writes that record type back through out and returns an int32_t.
const char* validate_host_entry_targets(const VexlorHostEntryTargets* targets);
const char* begin_host_entry_session(const VexlorHostEntryTargets* targets);
const char* publish_host_entry_targets(const VexlorHostEntryTargets* targets);
int32_t host_entry_targets(VexlorHostEntryTargets* out);

// Registry and storage (host_api_registry.cpp).
void* scalar_storage_slot(uint8_t kind, int32_t key);
// Keyed by a kind plus two integers, where scalar_storage_slot uses a kind plus one key. Both hand
// back an untyped pointer that the caller must interpret for the given kind.
void* array_storage_slot(uint8_t kind, int32_t first, int32_t second);

// Text (host_api_text.cpp).
const char* finish_literal_staging_and_install();
// Takes a visitor with its context, unlike finish_literal_staging_and_install, which takes no
// arguments.
const char* finish_literal_staging(VexlorLiteralVisitor visit, void* context);
// The table arrives as a pointer plus an element count.
const char* replace_literal_table(const VexlorLiteral* literals, size_t count);
// Returns its text by value rather than through a C string.
VexlorText drain_output();

// Snapshots (host_api_snapshots.cpp).
const char* take_live_snapshot(size_t limit, VexlorLiveSnapshot** out);
// Takes no limit and returns the snapshot directly, with no error string, unlike
// take_live_snapshot, which reports through out.
VexlorLiveSnapshot* take_unbounded_live_snapshot();
// Restore and live_snapshot_bytes only read the snapshot. release_live_snapshot takes a non-const
// pointer.
void restore_live_snapshot(const VexlorLiveSnapshot* snapshot);
void release_live_snapshot(VexlorLiveSnapshot* snapshot);
size_t live_snapshot_bytes(const VexlorLiveSnapshot* snapshot);

// Atlas and hot render (host_api_hot_render.cpp, host_api_atlas.cpp).
const char* replace_hot_render_metadata_v4(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                           const VexlorHotRenderTransition* transitions, size_t transition_count,
                                           const VexlorHotRenderTransitionAnalysis* analysis);
// Takes exactly the parameter list of replace_hot_render_metadata_v4.
const char* check_hot_render_metadata_v4(int32_t version, const VexlorHotRenderImage* images, size_t image_count,
                                         const VexlorHotRenderTransition* transitions, size_t transition_count,
                                         const VexlorHotRenderTransitionAnalysis* analysis);
// The path is passed with an explicit length, so it is not read as a terminated string. The policy
// is written through out.
const char* hot_render_atlas_policy(const char* path, size_t path_len, int32_t width, int32_t height,
                                    VexlorHotRenderAtlasPolicy* out);
// Both metadata snapshots report through a visitor table, passed by pointer, instead of returning
// records.
const char* snapshot_hot_render_metadata(const VexlorHotRenderVisitor* visitor);
const char* snapshot_hot_render_runtime_metadata(const VexlorHotRenderVisitor* visitor);
// Load plans are reported through the visitor rather than returned.
const char* plan_hot_render_groups(const VexlorHotRenderImage* images, size_t image_count,
                                   const VexlorHotRenderLoadVisitor* visitor);
// Takes realized images plus the page width, the page height and a size limit that the group
// planner above does not take.
const char* plan_realized_hot_render_loads(const VexlorHotRenderRealizedImage* images, size_t image_count,
                                           uint32_t page_width, uint32_t page_height, uint32_t size_limit,
                                           const VexlorHotRenderLoadVisitor* visitor);
// Returns null once the input is accepted. If the host's input is refused, it returns an error
// string and calls no visitor. A null visit still runs the planner.
const char* plan_atlas_affinity(const VexlorAtlasPlanInput* input, VexlorAtlasPlanReportVisitor visit, void* context);

// Instrumentation (host_api_instrumentation.cpp).
void profile_snapshot(VexlorProfileSampleVisitor visit, void* context);
// The root handle returned here is the one leave_profile_root takes.
VexlorProfileRoot* enter_profile_root(uint8_t root);
void leave_profile_root(VexlorProfileRoot* root);
// The frame handle returned here is what commit_profile_frame, commit_profile_frame_with_calls and
// abandon_profile_frame take.
VexlorProfileFrame* enter_profile_frame(uint64_t frame_id);
void commit_profile_frame(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit, void* context);
// Like commit_profile_frame, but with a second visitor for calls that shares the one context.
void commit_profile_frame_with_calls(VexlorProfileFrame* frame, VexlorProfileSampleVisitor visit,
                                     VexlorProfileCallVisitor visit_calls, void* context);
void abandon_profile_frame(VexlorProfileFrame* frame);
// debug_stop, wait_for_debug_stop and debug_stack_now all report through a stop visitor and return
// an int32_t.
int32_t debug_stop(VexlorDebugStopVisitor visit, void* context);
// Takes the last seen sequence number and a timeout given in nanoseconds.
int32_t wait_for_debug_stop(uint64_t seen_sequence, uint64_t timeout_ns, VexlorDebugStopVisitor visit, void* context);
// every_statement is passed as an int32_t, not a bool.
void set_debug_statement_hook(VexlorDebugStatementHook hook, void* context, int32_t every_statement);
int32_t debug_stack_now(VexlorDebugStopVisitor visit, void* context);

// Platform (host_api_platform.cpp).
void set_preference_storage_root(const char* path);
// The audio table is passed by read-only pointer.
void install_audio_host_api(const VexlorAudioHostApi* table);

// Graphics (host_api_graphics.cpp).
void set_embedded_graphics_host(const VexlorEmbeddedGraphicsHost* host);
// Writes into two caller-owned character buffers, each bounded by its own capacity.
const char* graphics_runtime_identity(const char* path, char* release_id, size_t release_id_capacity,
                                      char* build_fingerprint, size_t build_fingerprint_capacity);
// Both paths are plain C strings, with no lengths.
const char* atomic_rename_no_replace(const char* source, const char* destination);
// The default load and the path load both return the graphics handle through out. The path load
// also takes the path's length.
const char* graphics_load_default(VexlorGraphics** out);
const char* graphics_load(const char* path, size_t path_len, VexlorGraphics** out);
// graphics_release takes the same handle that graphics_load and graphics_load_default produce.
void graphics_release(VexlorGraphics* graphics);
const char* graphics_path(const VexlorGraphics* graphics);
const char* performance_metrics_backend_name(const VexlorPerformanceMetricsV1* metrics);

}  // namespace vexlor_bridge::host_api
