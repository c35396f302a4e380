/* A stand-in for the graphics runtime library, built only for the tests, in
 * several variants selected by compile definitions:
 *
 *   FAKE_ABI_VERSION=n       report ABI n instead of this build's
 *   FAKE_OMIT_ABI_VERSION    no vexlor_graphics_runtime_abi_version
 *   FAKE_OMIT_SLEEP_MS       no vexlor_sleep_ms (a required entry)
 *   FAKE_REQUIRED_ONLY       only the required entries of both tables
 *   FAKE_RELEASE_PADDED      release id with white space around it
 *   FAKE_RELEASE_BLANK       release id of white space only
 *   FAKE_RELEASE_NOT_UTF8    release id with a byte that is not UTF-8
 *   FAKE_FINGERPRINT_UPPER   this build's fingerprint in upper case
 *   FAKE_FINGERPRINT_NULL    a null build fingerprint
 *
 * Every entry appends one line "name(arguments)" to a log and returns the
 * value a test set for it (0 by default). Tests reach the controls through
 * dlsym on the same library the module loaded.
 *
 * The entries are declared from the contract's lists, so a definition here
 * that drifts from its list line does not compile, and the lists decide what
 * a variant exports: every entry, or with FAKE_REQUIRED_ONLY the required
 * ones (an optional entry then stays hidden). */
#include <ctype.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexlor_graphics_abi.h"
#include "vexlor_build_identity.h"

/* Gives a symbol default visibility so that dlsym can resolve it; the test controls below carry it
   directly, and the contract's entries get it through FAKE_VISIBILITY. */
#define FAKE_EXPORT __attribute__((visibility("default")))

#ifndef FAKE_ABI_VERSION
/* Without the definition, the fake reports the same ABI as the header it was compiled against. */
#define FAKE_ABI_VERSION VEXLOR_GRAPHICS_RUNTIME_ABI_VERSION
#endif

/* Visibility by need (VEXLOR_ENTRY_REQUIRED is 1, VEXLOR_ENTRY_OPTIONAL 0).
 * A declaration without the mark leaves the entry hidden; vexlor_load_font,
 * optional in one table and required in the other, is exported as soon as
 * one of its declarations carries the mark. */
#define FAKE_VISIBILITY_1 FAKE_EXPORT
#ifdef FAKE_REQUIRED_ONLY
#define FAKE_VISIBILITY_0
#else
/* In every build except FAKE_REQUIRED_ONLY, optional entries are marked like required ones, so the
   whole table is exported. */
#define FAKE_VISIBILITY_0 FAKE_EXPORT
#endif
/* FAKE_VISIBILITY_OF pastes its argument as given. That argument must already be the digit 0 or 1,
   so this macro is only reached through FAKE_VISIBILITY. */
#define FAKE_VISIBILITY_OF(need) FAKE_VISIBILITY_##need
/* The extra level lets the argument expand first. For example, VEXLOR_ENTRY_REQUIRED becomes 1,
   and the paste yields FAKE_VISIBILITY_1. A direct paste would produce
   FAKE_VISIBILITY_VEXLOR_ENTRY_REQUIRED, which names nothing. */
#define FAKE_VISIBILITY(need) FAKE_VISIBILITY_OF(need)
/* Each list line becomes a prototype such as "FAKE_EXPORT int32_t vexlor_init_window(...);". A
   later definition whose result or parameter types differ conflicts with it and fails to compile.
   The definition takes its visibility from this earlier declaration. */
#define FAKE_DECLARE_ENTRY(name, result, parameters, need) FAKE_VISIBILITY(need) result vexlor_##name parameters;
/* The identity entries go through the same rule, so the release id, fingerprint and ABI version
   are exported or hidden by their need like any other entry. */
VEXLOR_GRAPHICS_IDENTITY_ENTRIES(FAKE_DECLARE_ENTRY)
VEXLOR_GRAPHICS_API_ENTRIES(FAKE_DECLARE_ENTRY)
VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(FAKE_DECLARE_ENTRY)

/* ---- Controls ---------------------------------------------------------- */

enum { fake_max_results = 128, fake_max_name = 64 };

/* Holds one value slot per entry name. Both kinds of value share the record, so setting the f32 of
   an entry keeps its i32. */
typedef struct FakeResult {
  /* Holds a NUL-terminated name of at most fake_max_name - 1 characters. */
  char entry[fake_max_name];
  int32_t i32;
  float f32;
} FakeResult;

/* One mutex guards both the log and the results table, since entries may be called from several
   threads at once. */
static pthread_mutex_t fake_lock = PTHREAD_MUTEX_INITIALIZER;
/* The log buffer is grown by append_log and is always NUL-terminated once it exists. Its length
   excludes the terminator and its capacity includes it. */
static char* fake_log_text;
static size_t fake_log_length;
static size_t fake_log_capacity;
/* Slots past fake_result_count are stale. Reset only zeroes the count, and a reused slot is
   cleared in find_or_add_result. */
static FakeResult fake_results[fake_max_results];
static int fake_result_count;

/* Linear search by exact name. The caller must hold fake_lock. */
static FakeResult* find_result(const char* entry) {
  for (int i = 0; i < fake_result_count; ++i) {
    if (strcmp(fake_results[i].entry, entry) == 0) return &fake_results[i];
  }
  return NULL;
}

static FakeResult* find_or_add_result(const char* entry) {
  FakeResult* result = find_result(entry);
  /* Returns the existing slot, or NULL when the name is new and all fake_max_results slots are
     taken. The setters then drop the value, so the entry keeps returning 0. */
  if (result != NULL || fake_result_count == fake_max_results) return result;
  result = &fake_results[fake_result_count++];
  /* Zeroing means an entry given only an f32 value still answers 0 as i32, and the reverse. */
  memset(result, 0, sizeof *result);
  snprintf(result->entry, sizeof result->entry, "%s", entry);
  return result;
}

/* Called with fake_lock held. If realloc fails, the line is dropped and the old buffer and its
   contents stay valid. */
static void append_log(const char* text, size_t length) {
  /* The + 1 reserves room for the terminating NUL. */
  if (fake_log_length + length + 1 > fake_log_capacity) {
    /* Growth starts at 1024 and doubles. For example, a log of 1000 bytes plus a 100-byte line
       needs 1101, so the capacity becomes 2048. */
    size_t capacity = fake_log_capacity ? fake_log_capacity : 1024;
    while (capacity < fake_log_length + length + 1) capacity *= 2;
    char* grown = realloc(fake_log_text, capacity);
    if (grown == NULL) return;
    fake_log_text = grown;
    fake_log_capacity = capacity;
  }
  memcpy(fake_log_text + fake_log_length, text, length);
  fake_log_length += length;
  /* Keeping the terminator lets fake_runtime_log hand out the buffer directly as a C string. */
  fake_log_text[fake_log_length] = '\0';
}

/* Appends "entry(arguments)\n"; arguments are formatted like printf. */
static void record(const char* entry, const char* format, ...) {
  /* Formatted arguments longer than 2047 characters are cut off by vsnprintf. */
  char arguments[2048];
  va_list list;
  va_start(list, format);
  vsnprintf(arguments, sizeof arguments, format, list);
  va_end(list);
  /* Sized to hold a full 2047-character argument string plus a name, the parentheses and the
     newline. */
  char line[2200];
  /* Formatting happens before the lock is taken, so only the append is serialised. */
  const int length = snprintf(line, sizeof line, "%s(%s)\n", entry, arguments);
  pthread_mutex_lock(&fake_lock);
  /* snprintf returns the untruncated length. When that does not fit, only sizeof line - 1 bytes
     were written, and that line is logged without its newline. */
  append_log(line, length < (int)sizeof line ? (size_t)length : sizeof line - 1);
  pthread_mutex_unlock(&fake_lock);
}

/* An entry no test has set answers 0. The lookup is not logged. */
static int32_t result_i32(const char* entry) {
  pthread_mutex_lock(&fake_lock);
  const FakeResult* result = find_result(entry);
  const int32_t value = result ? result->i32 : 0;
  pthread_mutex_unlock(&fake_lock);
  return value;
}

/* Same lookup as result_i32, returning 0.0f for an entry never set. */
static float result_f32(const char* entry) {
  pthread_mutex_lock(&fake_lock);
  const FakeResult* result = find_result(entry);
  const float value = result ? result->f32 : 0.0f;
  pthread_mutex_unlock(&fake_lock);
  return value;
}

/* Printing a null pointer with %s is undefined behaviour, so the text "(null)" is substituted and
   a null argument is logged as that word. */
static const char* text_or_null(const char* text) { return text ? text : "(null)"; }

/* Forgets every call and every value set. */
FAKE_EXPORT void fake_runtime_reset(void) {
  /* Keeps the buffer's memory and only truncates it, so a pointer returned earlier by
     fake_runtime_log now reads as empty. */
  pthread_mutex_lock(&fake_lock);
  fake_log_length = 0;
  if (fake_log_text) fake_log_text[0] = '\0';
  fake_result_count = 0;
  pthread_mutex_unlock(&fake_lock);
}

/* The calls since the last reset, one line each; valid until the next call
 * into the library. */
FAKE_EXPORT const char* fake_runtime_log(void) { return fake_log_text ? fake_log_text : ""; }

/* Adds the entry on first use, or overwrites its value, under the lock. */
FAKE_EXPORT void fake_runtime_set_i32(const char* entry, int32_t value) {
  pthread_mutex_lock(&fake_lock);
  FakeResult* result = find_or_add_result(entry);
  if (result) result->i32 = value;
  pthread_mutex_unlock(&fake_lock);
}

/* Same as fake_runtime_set_i32, but for the float slot. */
FAKE_EXPORT void fake_runtime_set_f32(const char* entry, float value) {
  pthread_mutex_lock(&fake_lock);
  FakeResult* result = find_or_add_result(entry);
  if (result) result->f32 = value;
  pthread_mutex_unlock(&fake_lock);
}

/* A symbol that resolves to a null address without a loader error. */
typedef void (*fake_entry_fn)(void);
/* The GNU ifunc resolver runs while the loader binds fake_runtime_null_symbol, and its null return
   becomes the symbol's address. "used" keeps the otherwise unreferenced static function from being
   discarded. */
__attribute__((used)) static fake_entry_fn resolve_to_null(void) { return NULL; }
/* dlsym then finds the name and returns NULL, while dlerror stays clear. */
FAKE_EXPORT void fake_runtime_null_symbol(void) __attribute__((ifunc("resolve_to_null")));

/* ---- Identity ---------------------------------------------------------- */

#ifndef FAKE_OMIT_ABI_VERSION
int32_t vexlor_graphics_runtime_abi_version(void) { return FAKE_ABI_VERSION; }
#endif

/* The variants build on the real release id by string-literal concatenation, so only the padding
   or the extra byte differs from the default. */
const char* vexlor_graphics_release_id(void) {
#if defined(FAKE_RELEASE_PADDED)
  /* The whitespace is a space and tab before the id and a space and newline after it. */
  return " \t" VEXLOR_TOOLCHAIN_RELEASE_ID " \n";
#elif defined(FAKE_RELEASE_BLANK)
  return " \t\n";
#elif defined(FAKE_RELEASE_NOT_UTF8)
  /* The byte 0xff never occurs in valid UTF-8, so it follows the id as-is. */
  return VEXLOR_TOOLCHAIN_RELEASE_ID "\xff";
#else
  return VEXLOR_TOOLCHAIN_RELEASE_ID;
#endif
}

const char* vexlor_graphics_build_fingerprint(void) {
#if defined(FAKE_FINGERPRINT_NULL)
  return NULL;
#elif defined(FAKE_FINGERPRINT_UPPER)
  /* sizeof counts the terminating NUL. toupper leaves that byte at 0, so the copy stays
     terminated. The static buffer is refilled on every call. */
  static char upper[sizeof VEXLOR_BUILD_FINGERPRINT];
  for (size_t i = 0; i < sizeof upper; ++i) upper[i] = (char)toupper((unsigned char)VEXLOR_BUILD_FINGERPRINT[i]);
  return upper;
#else
  return VEXLOR_BUILD_FINGERPRINT;
#endif
}

/* ---- The host's table -------------------------------------------------- */

int32_t vexlor_init_window(int32_t width, int32_t height, const char* title) {
  /* __func__ serves as both the log name and the results key, so a test sets values under the
     exact function name. */
  record(__func__, "%d,%d,\"%s\"", width, height, text_or_null(title));
  return result_i32(__func__);
}

int32_t vexlor_set_asset_root(const char* root) {
  record(__func__, "\"%s\"", text_or_null(root));
  return result_i32(__func__);
}

/* Only whether each pointer is present is logged. The buffers are never written. */
void vexlor_host_get_frame(int32_t* host_i32, float* host_f32) {
  record(__func__, "%s,%s", host_i32 ? "i32" : "null", host_f32 ? "f32" : "null");
}

/* Void entries only record the call; any value set for them is never read. */
void vexlor_host_bulk_init(int32_t block_version) { record(__func__, "%d", block_version); }

/* The arguments are logged in parameter order, separated by commas. */
void vexlor_host_bulk_apply_requests(int32_t seq, int32_t flags, int32_t width_px, int32_t height_px) {
  record(__func__, "%d,%d,%d,%d", seq, flags, width_px, height_px);
}

void vexlor_host_set_performance_metrics(int32_t module_us, int32_t loop_us) {
  record(__func__, "%d,%d", module_us, loop_us);
}

/* Returns whatever the test set, 0 by default. */
int32_t vexlor_host_performance_metrics_enabled(void) {
  record(__func__, "");
  return result_i32(__func__);
}

/* Command buffers are reported as present or null only. */
void vexlor_gfx_submit_u8(const int32_t* cmd_i32, const float* cmd_f32, const uint8_t* cmd_u8) {
  record(__func__, "%s,%s,%s", cmd_i32 ? "i32" : "null", cmd_f32 ? "f32" : "null", cmd_u8 ? "u8" : "null");
}

#ifndef FAKE_OMIT_SLEEP_MS
/* %u matches uint32_t, which is unsigned int on the platforms this builds for. */
void vexlor_sleep_ms(uint32_t ms) { record(__func__, "%u", ms); }
#endif

void vexlor_host_set_performance_metrics_enabled(int32_t enabled) { record(__func__, "%d", enabled); }

/* Logs "record" for a non-null output pointer along with the size. Nothing is written through the
   pointer. */
int32_t vexlor_host_get_latest_performance_metrics_v1(void* out, uint32_t size) {
  record(__func__, "%s,%u", out ? "record" : "null", size);
  return result_i32(__func__);
}

int32_t vexlor_gfx_set_sprite_atlas_page_size(uint32_t page_size) {
  record(__func__, "%u", page_size);
  return result_i32(__func__);
}

/* Only the three capacities are logged. No output pointer is written, so a caller sees whatever it
   put there before the call. */
int32_t vexlor_gfx_sprite_atlas_query_v1(uint64_t* snapshot_token, uint32_t* renderer_generation,
                                         uint64_t* asset_generation, uint32_t* flags, uint64_t* stage_peak_cap_bytes,
                                         NativeAtlasResidentV1* residents, uint32_t resident_capacity,
                                         uint32_t* resident_count, NativeAtlasPageV1* pages, uint32_t page_capacity,
                                         uint32_t* page_count, NativeAtlasPairV1* pairs, uint32_t pair_capacity,
                                         uint32_t* pair_count) {
  (void)snapshot_token, (void)renderer_generation, (void)asset_generation, (void)flags, (void)stage_peak_cap_bytes;
  (void)residents, (void)resident_count, (void)pages, (void)page_count, (void)pairs, (void)pair_count;
  record(__func__, "%u,%u,%u", resident_capacity, page_capacity, pair_capacity);
  return result_i32(__func__);
}

int32_t vexlor_gfx_sprite_atlas_stage_plan_v1(uint64_t snapshot_token, const NativeAtlasPlanPageV1* pages,
                                              uint32_t page_count, const NativeAtlasPlacementV1* placements,
                                              uint32_t placement_count) {
  (void)pages, (void)placements;
  /* The cast to unsigned long long matches %llu wherever uint64_t has a different underlying type. */
  record(__func__, "%llu,%u,%u", (unsigned long long)snapshot_token, page_count, placement_count);
  return result_i32(__func__);
}

/* The commit token is logged the same way as in stage_plan, so a test can match the two. */
int32_t vexlor_gfx_sprite_atlas_commit_plan_v1(uint64_t snapshot_token) {
  record(__func__, "%llu", (unsigned long long)snapshot_token);
  return result_i32(__func__);
}

int32_t vexlor_set_recording_config(int32_t fps, int32_t width_px, int32_t height_px) {
  record(__func__, "%d,%d,%d", fps, width_px, height_px);
  return result_i32(__func__);
}

int32_t vexlor_set_recording_audio_config(int32_t enabled) {
  record(__func__, "%d", enabled);
  return result_i32(__func__);
}

int32_t vexlor_recording_audio_pull_f32_interleaved(float* out, int32_t frames) {
  record(__func__, "%s,%d", out ? "out" : "null", frames);
  return result_i32(__func__);
}

/* The config is read only when present. Its four fields are logged in declaration order. */
int32_t vexlor_recording_audio_configure_device_v1(const VexlorRecordingAudioDeviceConfigV1* config) {
  if (config == NULL) {
    record(__func__, "null");
  } else {
    record(__func__, "%u,%u,%u,%u", config->size, config->version, config->buffer_frames, config->sample_rate);
  }
  return result_i32(__func__);
}

int32_t vexlor_recording_audio_set_device_state_v1(int32_t connected, int32_t paused) {
  record(__func__, "%d,%d", connected, paused);
  return result_i32(__func__);
}

/* The i32 slot is reinterpreted as unsigned. For example, setting -1 makes this return 4294967295. */
uint32_t vexlor_recording_audio_advance_v1(float* out, uint32_t frames) {
  record(__func__, "%s,%u", out ? "out" : "null", frames);
  return (uint32_t)result_i32(__func__);
}

/* The health record is not filled in. */
int32_t vexlor_recording_audio_get_health_v1(VexlorRecordingAudioHealthV1* health) {
  record(__func__, "%s", health ? "record" : "null");
  return result_i32(__func__);
}

/* Reports whether the values buffer is present and its count, and leaves the buffer unchanged. */
int32_t vexlor_test_get_render_submission_state(uint32_t* values, uint32_t count) {
  record(__func__, "%s,%u", values ? "values" : "null", count);
  return result_i32(__func__);
}

int32_t vexlor_gfx_notify_file_changed(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

/* Slot buffers are reported as present or null, next to their counts. */
int32_t vexlor_host_get_window_placement(int32_t* int_slots, int32_t int_count, float* float_slots,
                                         int32_t float_count) {
  record(__func__, "%s,%d,%s,%d", int_slots ? "ints" : "null", int_count, float_slots ? "floats" : "null", float_count);
  return result_i32(__func__);
}

int32_t vexlor_host_apply_window_placement(int32_t x, int32_t y, int32_t width, int32_t height, int32_t maximized) {
  record(__func__, "%d,%d,%d,%d,%d", x, y, width, height, maximized);
  return result_i32(__func__);
}

int32_t vexlor_host_focus_window(void) {
  record(__func__, "");
  return result_i32(__func__);
}

/* The probe point x, y is logged first, then the two slot buffers as present or null. */
int32_t vexlor_host_get_monitor_usable_bounds(int32_t x, int32_t y, int32_t* int_slots, int32_t int_count,
                                              float* float_slots, int32_t float_count) {
  record(__func__, "%d,%d,%s,%d,%s,%d", x, y, int_slots ? "ints" : "null", int_count, float_slots ? "floats" : "null",
         float_count);
  return result_i32(__func__);
}

/* ---- The assets table -------------------------------------------------- */

int32_t vexlor_gfx_load_sprite(const char* path, int32_t width, int32_t height) {
  /* The path is quoted in the log, so an empty path shows as "". */
  record(__func__, "\"%s\",%d,%d", text_or_null(path), width, height);
  return result_i32(__func__);
}

void vexlor_gfx_release_sprite(int32_t sprite) { record(__func__, "%d", sprite); }

void vexlor_gfx_release_font(int32_t font) { record(__func__, "%d", font); }

int32_t vexlor_gfx_dump_bmp(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

int32_t vexlor_gfx_poll_reload(int32_t sprite) {
  record(__func__, "%d", sprite);
  return result_i32(__func__);
}

/* A single definition serves both tables. A call through either one logs the same line and reads
   the same result. */
int32_t vexlor_load_font(const char* path, int32_t size) {
  record(__func__, "\"%s\",%d", text_or_null(path), size);
  return result_i32(__func__);
}

/* The f32 slot of this entry is returned. The i32 slot is ignored here. */
float vexlor_measure_text(int32_t font, const char* text) {
  record(__func__, "%d,\"%s\"", font, text_or_null(text));
  return result_f32(__func__);
}

int32_t vexlor_gfx_cache_text(int32_t font, const char* text) {
  record(__func__, "%d,\"%s\"", font, text_or_null(text));
  return result_i32(__func__);
}

float vexlor_gfx_measure_text_cached(int32_t id) {
  record(__func__, "%d", id);
  return result_f32(__func__);
}

float vexlor_gfx_measure_text_cached_height(int32_t id) {
  record(__func__, "%d", id);
  return result_f32(__func__);
}

/* present is promoted to int before %u prints it, which is well-defined for its 0 to 255 range. */
void vexlor_gfx_set_next_sprite_atlas_policy_v3(uint8_t present, uint64_t group_id, uint32_t group_count,
                                                uint64_t group_value, uint32_t group_param_a, uint32_t group_param_b) {
  record(__func__, "%u,%llu,%u,%llu,%u,%u", present, (unsigned long long)group_id, group_count,
         (unsigned long long)group_value, group_param_a, group_param_b);
}

int32_t vexlor_asset_request_sprite_with_policy_v3(const char* path, int32_t width, int32_t height, uint8_t present,
                                                   uint64_t group_id, uint32_t group_count, uint64_t group_value,
                                                   uint32_t group_param_a, uint32_t group_param_b) {
  /* The nine arguments appear in parameter order. The 64-bit ones are cast for %llu. */
  record(__func__, "\"%s\",%d,%d,%u,%llu,%u,%llu,%u,%u", text_or_null(path), width, height, present,
         (unsigned long long)group_id, group_count, (unsigned long long)group_value, group_param_a, group_param_b);
  return result_i32(__func__);
}

int32_t vexlor_asset_request_sprite(const char* path, int32_t width, int32_t height) {
  record(__func__, "\"%s\",%d,%d", text_or_null(path), width, height);
  return result_i32(__func__);
}

int32_t vexlor_asset_request_audio(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

int32_t vexlor_asset_task_poll(int32_t task) {
  record(__func__, "%d", task);
  return result_i32(__func__);
}

int32_t vexlor_asset_task_take_handle(int32_t task) {
  record(__func__, "%d", task);
  return result_i32(__func__);
}

/* Cancelling only records the task id. */
void vexlor_asset_task_cancel(int32_t task) { record(__func__, "%d", task); }

int32_t vexlor_font_status(int32_t font) {
  record(__func__, "%d", font);
  return result_i32(__func__);
}

int32_t vexlor_gfx_dump_png(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

int32_t vexlor_host_schedule_screenshot(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

int32_t vexlor_host_focus_game_window(void) {
  record(__func__, "");
  return result_i32(__func__);
}

int32_t vexlor_gfx_replace_text(int32_t previous_id, int32_t font, const char* text) {
  record(__func__, "%d,%d,\"%s\"", previous_id, font, text_or_null(text));
  return result_i32(__func__);
}

/* The buffer is never filled. The returned value comes only from what the test set. */
int32_t vexlor_clipboard_load_ascii(uint8_t* buffer, int32_t capacity) {
  record(__func__, "%s,%d", buffer ? "buffer" : "null", capacity);
  return result_i32(__func__);
}

int32_t vexlor_clipboard_save_ascii(const uint8_t* bytes, int32_t length) {
  /* The precision limits printing to length bytes, so the buffer needs no terminator. For example,
     "abc" with length 2 logs "ab",2. A null pointer or a non-positive length prints nothing
     between the quotes, but the length is still logged as given. */
  record(__func__, "\"%.*s\",%d", bytes && length > 0 ? length : 0, bytes ? (const char*)bytes : "", length);
  return result_i32(__func__);
}

int32_t vexlor_open_external_url(const char* url) {
  record(__func__, "\"%s\"", text_or_null(url));
  return result_i32(__func__);
}

/* ---- Audio ------------------------------------------------------------- */

int32_t vexlor_audio_init(int32_t sample_rate, int32_t channels, int32_t frames_per_buffer) {
  record(__func__, "%d,%d,%d", sample_rate, channels, frames_per_buffer);
  return result_i32(__func__);
}

void vexlor_audio_shutdown(void) { record(__func__, ""); }

int32_t vexlor_audio_is_available(void) {
  record(__func__, "");
  return result_i32(__func__);
}

int32_t vexlor_audio_get_sample_rate(void) {
  record(__func__, "");
  return result_i32(__func__);
}

int32_t vexlor_audio_get_channels(void) {
  record(__func__, "");
  return result_i32(__func__);
}

int32_t vexlor_audio_get_queued_frames(void) {
  record(__func__, "");
  return result_i32(__func__);
}

int32_t vexlor_audio_get_underruns(void) {
  record(__func__, "");
  return result_i32(__func__);
}

/* Logs the frame count and every sample of channels × frames, the channel
 * count being the value set for vexlor_audio_get_channels. */
int32_t vexlor_audio_push_f32_interleaved(const float* samples, int32_t frames) {
  char text[1024] = "";
  /* The channel count is read from the value set for vexlor_audio_get_channels, without calling
     it, so no extra line is logged. */
  const int32_t channels = result_i32("vexlor_audio_get_channels");
  size_t used = 0;
  /* The product is taken in 64 bits so it cannot overflow. A channel count or frame count of zero
     or less logs no samples. */
  const int64_t count = channels > 0 && frames > 0 ? (int64_t)channels * frames : 0;
  /* The loop stops once fewer than 32 bytes remain, which leaves room for one more ",%g". For
     example, with 2 channels and 3 frames of 0.5, the log reads "(3,0.5,0.5,0.5,0.5,0.5,0.5)", and
     longer buffers are cut off. */
  for (int64_t i = 0; samples && i < count && used < sizeof text - 32; ++i) {
    used += (size_t)snprintf(text + used, sizeof text - used, ",%g", samples[i]);
  }
  record(__func__, "%d%s", frames, text);
  return result_i32(__func__);
}

int32_t vexlor_audio_load_wav(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

void vexlor_audio_release(int32_t sound) { record(__func__, "%d", sound); }

/* Float arguments are promoted to double, so %g prints them directly. */
int32_t vexlor_audio_play(int32_t sound, int32_t mode, float volume, float pan) {
  record(__func__, "%d,%d,%g,%g", sound, mode, volume, pan);
  return result_i32(__func__);
}

void vexlor_audio_stop(int32_t voice) { record(__func__, "%d", voice); }

int32_t vexlor_audio_voice_is_playing(int32_t voice) {
  record(__func__, "%d", voice);
  return result_i32(__func__);
}

void vexlor_audio_voice_set_paused(int32_t voice, int32_t paused) { record(__func__, "%d,%d", voice, paused); }

void vexlor_audio_voice_set_volume_pan(int32_t voice, float volume, float pan) {
  record(__func__, "%d,%g,%g", voice, volume, pan);
}

int32_t vexlor_audio_load_music(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

int32_t vexlor_audio_load_effect(const char* path) {
  record(__func__, "\"%s\"", text_or_null(path));
  return result_i32(__func__);
}

/* loop and volume are logged as received. */
int32_t vexlor_audio_play_music(int32_t music, int32_t loop, float volume) {
  record(__func__, "%d,%d,%g", music, loop, volume);
  return result_i32(__func__);
}

void vexlor_audio_stop_music(int32_t music) { record(__func__, "%d", music); }

void vexlor_audio_pause_music(int32_t music, int32_t paused) { record(__func__, "%d,%d", music, paused); }

void vexlor_audio_set_music_volume(int32_t music, float volume) { record(__func__, "%d,%g", music, volume); }

/* The effect id and volume are logged, and the value set for this entry is returned. */
int32_t vexlor_audio_play_effect(int32_t effect, float volume) {
  record(__func__, "%d,%g", effect, volume);
  return result_i32(__func__);
}
