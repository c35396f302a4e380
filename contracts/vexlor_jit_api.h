/* The functions game code calls: everything the module exports for the
 * game's own code (compiled into the module, or supplied by a development
 * host at run time), by area. Game code includes this header and nothing of
 * the runtime's; the runtime's definitions are checked against it.
 *
 * Crosses: game code -> the engine runtime inside the game module.
 * Implemented by: the runtime (vexlor_dynload/), exported by the module.
 * Called by: game code, on the game thread (the thread that calls main,
 * tick and render), and by nothing else.
 * Lifetimes: nothing is handed over. Texts and paths are text handles
 * (literal ids or text buffers); arrays are named by their storage keys. Bad input is ignored with a neutral answer: 0, or -1
 * invalid arguments, -4 a service this build lacks, -11 a named array is
 * missing or too small. */
#ifndef VEXLOR_JIT_API_H
#define VEXLOR_JIT_API_H

#include <stddef.h>
#include <stdint.h>

#include "vexlor_export.h"

#ifdef __cplusplus
#include <atomic>
#define VEXLOR_JIT_NOEXCEPT noexcept
extern "C" {
#else
#define VEXLOR_JIT_NOEXCEPT
#endif

/* ---- Globals by key: registration, loads and stores of scalars and array
 * elements, and the pointer to a registered array. */
VEXLOR_EXPORT void vexlor_jit_register_global_i32_ptr(int32_t key, int32_t* ptr) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_f32_ptr(int32_t key, float* ptr) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_f64_ptr(int32_t key, double* ptr) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_i32_array(int32_t first, int32_t second, int32_t* ptr,
                                                        int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_f32_array(int32_t first, int32_t second, float* ptr,
                                                        int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_f64_array(int32_t first, int32_t second, double* ptr,
                                                        int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_u8_array(int32_t first, int32_t second, uint8_t* ptr,
                                                       int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_register_global_u16_array(int32_t first, int32_t second, uint16_t* ptr,
                                                        int32_t count) VEXLOR_JIT_NOEXCEPT;

VEXLOR_EXPORT int32_t vexlor_jit_global_i32_load(int32_t key) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_global_f32_load(int32_t key) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT double vexlor_jit_global_f64_load(int32_t key) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_i32_store(int32_t key, int32_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_f32_store(int32_t key, float value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_f64_store(int32_t key, double value) VEXLOR_JIT_NOEXCEPT;

VEXLOR_EXPORT int32_t vexlor_jit_global_i32_array_load(int32_t first, int32_t second, int32_t index) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_global_f32_array_load(int32_t first, int32_t second, int32_t index) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT double vexlor_jit_global_f64_array_load(int32_t first, int32_t second, int32_t index) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_i32_array_store(int32_t first, int32_t second, int32_t index,
                                                     int32_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_f32_array_store(int32_t first, int32_t second, int32_t index,
                                                     float value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_global_f64_array_store(int32_t first, int32_t second, int32_t index,
                                                     double value) VEXLOR_JIT_NOEXCEPT;

VEXLOR_EXPORT int32_t* vexlor_jit_global_i32_array_ptr(int32_t first, int32_t second, int32_t min_count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float* vexlor_jit_global_f32_array_ptr(int32_t first, int32_t second, int32_t min_count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT double* vexlor_jit_global_f64_array_ptr(int32_t first, int32_t second, int32_t min_count) VEXLOR_JIT_NOEXCEPT;

/* ---- Collections and bulk copies between keyed arrays. A collection's
 * length words are read and written by selector. */
#define VEXLOR_COLLECTION_LENGTH 1
#define VEXLOR_COLLECTION_MAX_LENGTH 2
#define VEXLOR_COLLECTION_CHAR_LENGTH 3
VEXLOR_EXPORT int32_t vexlor_jit_collection_i32_load(int32_t key, int32_t selector) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_collection_i32_store(int32_t key, int32_t selector, int32_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memcpy_u8(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                            int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memcpy_i32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                             int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memcpy_f32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                             int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memmove_u8(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                             int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memmove_i32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                              int32_t count) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sys_memmove_f32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start,
                                              int32_t count) VEXLOR_JIT_NOEXCEPT;

/* ---- String literals and printing. */
VEXLOR_EXPORT void vexlor_jit_clear_string_literal_table() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_upsert_string_literal(int32_t id, const char* text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_print_string(int32_t handle) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_print_i32(int32_t value) VEXLOR_JIT_NOEXCEPT;

/* ---- Sprites, fonts, text measurement, prepared text runs and asset tasks. */
VEXLOR_EXPORT int32_t vexlor_jit_gfx_load_sprite(int32_t path, int32_t width, int32_t height) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_gfx_release_sprite(int32_t sprite) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_sprite_load_from(int32_t target, int32_t index, int32_t length, int32_t path,
                                                  int32_t width, int32_t height) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_poll_reload(int32_t sprite) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_dump_bmp(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_dump_png(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_load_font(int32_t path, int32_t size) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_font_status(int32_t font) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_gfx_release_font(int32_t font) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_measure_text(int32_t font, int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_gfx_cache_text(int32_t font, int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_gfx_measure_text_cached(int32_t id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_gfx_measure_text_cached_height(int32_t id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_text_run_load_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                                    int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_text_run_replace_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                                       int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_asset_request_sprite(int32_t path, int32_t width, int32_t height) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_asset_request_audio(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_asset_task_poll(int32_t task) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_asset_task_take_handle(int32_t task) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_asset_task_cancel(int32_t task) VEXLOR_JIT_NOEXCEPT;

// Second names of five of the above. The graphics runtime exports functions
// of the same names with other signatures; the module reaches those only
// through dlsym on the runtime's handle.
VEXLOR_EXPORT int32_t vexlor_gfx_poll_reload(int32_t sprite) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_gfx_release_font(int32_t font) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_gfx_cache_text(int32_t font, int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_gfx_measure_text_cached(int32_t id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_gfx_measure_text_cached_height(int32_t id) VEXLOR_JIT_NOEXCEPT;

/* ---- Audio: the stream, sounds, voices, music and effects. */
VEXLOR_EXPORT int32_t vexlor_jit_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_shutdown() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_is_available() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_sample_rate() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_channels() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_queued_frames() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_get_underruns() VEXLOR_JIT_NOEXCEPT;
// `samples` is the first key of a registered f32 array (second key 0) holding
// at least channels × frames interleaved samples.
VEXLOR_EXPORT int32_t vexlor_jit_audio_push_f32_interleaved(int32_t samples, int32_t frames) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_wav(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_release(int32_t sound) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play(int32_t sound, int32_t mode, float volume, float pan) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_stop(int32_t voice) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_voice_is_playing(int32_t voice) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_voice_set_paused(int32_t voice, int32_t paused) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_music(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_load_effect(int32_t path) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play_music(int32_t music, int32_t loop, float volume) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_stop_music(int32_t music) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_pause_music(int32_t music, int32_t paused) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_audio_set_music_volume(int32_t music, float volume) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_audio_play_effect(int32_t effect, float volume) VEXLOR_JIT_NOEXCEPT;

/* ---- Preferences storage and the clipboard. */
VEXLOR_EXPORT int32_t vexlor_jit_storage_save_i32(int32_t name_space, int32_t key, int32_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_storage_load_i32(int32_t name_space, int32_t key, int32_t fallback) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_storage_save_ascii(int32_t name_space, int32_t key, int32_t text,
                                                    int32_t length) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_storage_load_ascii(int32_t name_space, int32_t key, int32_t destination,
                                                    int32_t capacity) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_clipboard_save_ascii(int32_t text, int32_t length) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_clipboard_load_ascii(int32_t destination, int32_t capacity) VEXLOR_JIT_NOEXCEPT;

/* ---- External links and the platform service queue. */
// -1 invalid or missing link; 0 nothing opened; otherwise the opener's result.
VEXLOR_EXPORT int32_t vexlor_jit_open_external_url(int32_t text) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_platform_service_submit(int32_t service_id, int32_t operation, int32_t request_key,
                                                         int32_t text, int32_t length) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_platform_service_poll(int32_t header_key, int32_t header_capacity,
                                                       int32_t text_buffer_key, int32_t text_capacity) VEXLOR_JIT_NOEXCEPT;

/* ---- Network and realtime entry points. */
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start(int32_t port, int32_t capacity) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_bind(int32_t port, int32_t capacity, int32_t bind_address) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_text(int32_t port, int32_t options) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_start_bind_text(int32_t port, int32_t options,
                                                              int32_t bind_address) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_network_host_stop(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_send(int32_t peer, int32_t data, int32_t length) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_poll(int32_t events, int32_t event_capacity, int32_t payload,
                                                   int32_t payload_capacity) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_network_host_overflow_count(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_offline_web_network_checkpoint(int32_t phase, int32_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_offline_web_network_send(int32_t data, int32_t length) VEXLOR_JIT_NOEXCEPT;

VEXLOR_EXPORT int32_t vexlor_jit_realtime_start(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_stop(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_schedule(int32_t tick) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_record_hash(int32_t tick, int32_t hash) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_current_epoch(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_resync_required(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_build_payload(int32_t destination, int32_t reserved, int32_t kind,
                                                        int32_t epoch, int32_t tick, int32_t sequence, int32_t length,
                                                        int32_t axis_x, int32_t axis_y) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_submit_payload(int32_t payload, int32_t flags) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_read_control(int32_t tick, int32_t buttons, int32_t axis_x,
                                                       int32_t axis_y) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_realtime_apply_snapshot(int32_t epoch, int32_t tick, int32_t count, int32_t ids,
                                                         int32_t x, int32_t y, int32_t velocity_x, int32_t velocity_y,
                                                         int32_t state) VEXLOR_JIT_NOEXCEPT;

/* ---- Time and fast math. */
VEXLOR_EXPORT int32_t vexlor_get_time_ms(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_get_time_us(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_sleep_ms(int32_t milliseconds) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_sin_fast(float radians) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT float vexlor_jit_cos_fast(float radians) VEXLOR_JIT_NOEXCEPT;

/* ---- The trace of a command frame held in keyed arrays. */
VEXLOR_EXPORT uint32_t vexlor_jit_render_trace(int32_t i32_key, int32_t i32_len, int32_t f32_key, int32_t f32_len,
                                               int32_t u8_key, int32_t u8_len) VEXLOR_JIT_NOEXCEPT;

/* ---- Entry trampolines and the code-swap hook, for a host that supplies game
 * code at run time. */
VEXLOR_EXPORT int32_t vexlor_jit_host_main_trampoline() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_host_tick_trampoline() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT int32_t vexlor_jit_host_render_trampoline(int32_t arg) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_host_on_code_swap_trampoline() VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_reject_code_swap() VEXLOR_JIT_NOEXCEPT;

/* ---- The frame profiler's routine reports (instrumented game code). */
VEXLOR_EXPORT void vexlor_jit_profile_frame_enter(uint32_t function_id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_profile_frame_leave(uint32_t function_id) VEXLOR_JIT_NOEXCEPT;

/* ---- The statement debugger's reports (instrumented game code). */
VEXLOR_EXPORT void vexlor_jit_debug_frame_enter(uint32_t function_id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_debug_frame_leave(uint32_t function_id) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_debug_statement(uint32_t function_id, uint32_t line) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_debug_values_begin(void) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_debug_value_i64(uint32_t slot, uint32_t type_tag, int64_t value) VEXLOR_JIT_NOEXCEPT;
VEXLOR_EXPORT void vexlor_jit_debug_value_f64(uint32_t slot, uint32_t type_tag, double value) VEXLOR_JIT_NOEXCEPT;

#ifdef __cplusplus
}

/* The flags instrumented game code tests inline before it reports to the
 * debugger and the profiler, so that both cost one test while they are off. */
extern "C" VEXLOR_EXPORT std::atomic<bool> JIT_DEBUG_ENABLED;
namespace vexlor {
extern std::atomic<bool> JIT_PROFILE_ENABLED;
}
#endif

#endif
