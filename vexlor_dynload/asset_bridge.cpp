/*
 * Implements the C entry points the game calls for sprites, fonts, text runs and asset tasks. Most
 * of them choose one of three paths: when the evidence environment variable names a file, the call
 * is appended to it as a tab-separated line and a fixed result comes back; else an installed
 * embedded graphics host answers; else the graphics runtime's assets table is called. The
 * load_from and replace_from entries then write the new handle and its size into a sprite or
 * text-run record of the game state through RecordSlot. A few entries are exported again under
 * second names at the end.
 */
#include "asset_bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "fnv.hpp"
#include "graphics_runtime.hpp"
#include "hot_render.hpp"
#include "per_thread.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

// Fixed results of recorded calls.
constexpr int32_t evidence_sprite = 101;
constexpr int32_t evidence_font = 202;
constexpr int32_t evidence_cached_text = 303;
constexpr int32_t evidence_replaced_text = 404;
constexpr int32_t evidence_font_status = VEXLOR_FONT_STATUS_READY;
constexpr int32_t evidence_dump_bmp = 11;
constexpr int32_t evidence_dump_png = 12;
constexpr float evidence_text_width = 18.75f;
constexpr float evidence_cached_width = 44.5f;
constexpr float evidence_cached_height = 12.25f;

// The environment is read on every call, so setting or clearing the variable takes effect at the
// next call.
bool evidence_mode() { return std::getenv(asset_extern_seam_evidence_variable) != nullptr; }

bool written(AssetEvidence evidence) { return evidence == AssetEvidence::written; }

std::string decimal(int32_t value) { return std::to_string(value); }

// A float field holds the decimal value of its IEEE-754 bit pattern.
std::string float_bits(float value) { return std::to_string(std::bit_cast<uint32_t>(value)); }

// The newline is appended first so the message goes out in a single write.
void print_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Keeps writing after partial writes; 10 bytes with a first write of 4 leave 6 for the next call.
// An interrupted write is retried, while an error or a zero-byte write fails.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

// The assets table takes C strings, which would end at the first NUL byte.
bool contains_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

const uint8_t* byte_data(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// Null when no embedded host is installed.
const EmbeddedGraphicsHost* embedded_host() {
  return embedded_graphics_host_is_set() ? &embedded_graphics_host() : nullptr;
}

// An installed embedded host answers every call it covers. An entry it left
// null gives the neutral answer and the graphics runtime is not asked: the
// handles in play are the host's, and the runtime may not even be loaded.
template <class Entry, class Answer, class... Args>
Answer ask_embedded_host(Entry entry, Answer neutral, Args... args) {
  // poll_reload with a null entry, for example, answers 0 without reaching the runtime.
  return entry != nullptr ? entry(args...) : neutral;
}

template <class Entry, class... Args>
void tell_embedded_host(Entry entry, Args... args) {
  if (entry != nullptr) entry(args...);
}

HotRenderAtlasPolicy sprite_atlas_policy(std::string_view path, int32_t width, int32_t height) {
  // A negative size gives the empty policy, with present false.
  if (width < 0 || height < 0) return {};
  return hot_render_atlas_policy(utf8_lossy(path), width, height);
}

// A sprite or text-run record of the game state: the scalar fields of the
// module `target` when `index` is negative, else element `index` of the
// module's record collection.
struct RecordSlot {
  int32_t target;
  int32_t index;
};

// A negative index addresses the scalar record and is never out of range; index 3 with length 3
// is.
bool index_out_of_range(int32_t index, int32_t length) { return index >= 0 && index >= length; }

int32_t scalar_field_key(int32_t target, std::string_view field) {
  // The key continues the target's key with "." and then the field name.
  return key_continue(key_continue(target, "."), field);
}

int32_t load_i32_field(RecordSlot record, std::string_view field) {
  if (record.index < 0) return vexlor_jit_global_i32_load(scalar_field_key(record.target, field));
  return vexlor_jit_global_i32_array_load(record.target, key_of(field), record.index);
}

void store_i32_field(RecordSlot record, std::string_view field, int32_t value) {
  if (record.index < 0) {
    vexlor_jit_global_i32_store(scalar_field_key(record.target, field), value);
  } else {
    vexlor_jit_global_i32_array_store(record.target, key_of(field), record.index, value);
  }
}

void store_f32_field(RecordSlot record, std::string_view field, float value) {
  if (record.index < 0) {
    vexlor_jit_global_f32_store(scalar_field_key(record.target, field), value);
  } else {
    vexlor_jit_global_f32_array_store(record.target, key_of(field), record.index, value);
  }
}

void store_text_run(RecordSlot record, int32_t font, int32_t id) {
  store_i32_field(record, "font", font);
  store_i32_field(record, "handle", id);
  store_f32_field(record, "width", vexlor_jit_gfx_measure_text_cached(id));
  store_f32_field(record, "height", vexlor_jit_gfx_measure_text_cached_height(id));
}

// Each failure writes a line to stderr and returns 0.
int32_t load_sprite_from_assets_table(int32_t path, int32_t width, int32_t height) {
  auto c_path = jit_text_arg_to_cstring(path);
  if (!c_path) {
    print_error_line("gfx_load_sprite failed: unknown string handle " + decimal(path));
    return 0;
  }
  auto api = vexlor_graphics_assets_api();
  if (!api) {
    print_error_line("gfx_load_sprite failed: " + api.error());
    return 0;
  }
  // The policy entry may be absent from the table; when present it is set just before the load it
  // applies to.
  if ((*api)->gfx_set_next_sprite_atlas_policy_v3 != nullptr) {
    const HotRenderAtlasPolicy policy = sprite_atlas_policy(*c_path, width, height);
    (*api)->gfx_set_next_sprite_atlas_policy_v3(policy.present ? 1 : 0, policy.group_id, policy.group_count,
                                                policy.group_value, policy.group_param_a, policy.group_param_b);
  }
  const int32_t sprite = (*api)->gfx_load_sprite(c_path->c_str(), width, height);
  if (sprite == 0) print_error_line("gfx_load_sprite failed for " + utf8_lossy(*c_path));
  return sprite;
}

// Reused by every measurement of a text buffer on its thread; never shrinks.
std::string& jit_text_scratch() {
  // Per thread, so measurements on different threads never share a buffer.
  static PerThread<std::string> JIT_TEXT_SCRATCH;
  return JIT_TEXT_SCRATCH.get();
}

// Carries host, font and result through the void context, since the callback lambda captures
// nothing.
struct LiteralMeasure {
  const EmbeddedGraphicsHost* host;
  int32_t font;
  float width;
};

// The width from the embedded host without allocating: a literal is
// measured in place, a text buffer through the scratch buffer. Nothing when
// the buffer holds an element that is not a byte.
std::optional<float> measure_with_embedded_host(const EmbeddedGraphicsHost& host, int32_t font, int32_t text) {
  if (jit_text_buffer_is_registered(text)) {
    std::string& scratch = jit_text_scratch();
    // A failed read returns nothing, and the caller then measures through the runtime.
    if (!read_jit_text_buffer(text, INT32_MAX, scratch)) return std::nullopt;
    return host.measure_text(font, byte_data(scratch), scratch.size());
  }
  LiteralMeasure measure{&host, font, 0.0f};
  with_jit_string_literal(
      text,
      [](std::string_view bytes, void* context) {
        auto& measure = *static_cast<LiteralMeasure*>(context);
        measure.width = measure.host->measure_text(measure.font, byte_data(bytes), bytes.size());
      },
      &measure);
  // Stays 0 if the callback was never called.
  return measure.width;
}

// Calls an assets-table entry that takes a path, as a fresh C string.
template <class Entry>
int32_t call_assets_path_entry(Entry VexlorGraphicsAssetsApi::*entry, int32_t path) {
  auto c_path = jit_text_arg_to_cstring(path);
  if (!c_path) return 0;
  return call_graphics_assets_entry(entry, 0, c_path->c_str());
}

}  // namespace

// Each byte becomes two lowercase hex digits, so "hi" is written as 6869.
std::string asset_extern_seam_text_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

// Returns not_recording when the variable is unset. Otherwise one line is appended, e.g.
// load_sprite of path "a" at 64 x 64 writes vexlor.asset_extern.v1, load_sprite, 61, 64, 64 and
// 101 separated by tabs.
AssetEvidence record_asset_extern_seam_call(std::string_view call, std::initializer_list<std::string_view> fields) {
  const char* path = std::getenv(asset_extern_seam_evidence_variable);
  if (path == nullptr) return AssetEvidence::not_recording;
  // The file is opened for each call and appended to, so lines of separate calls follow one
  // another.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int failure = errno;
    print_error_line("asset extern seam recorder failed to open " + utf8_lossy(path) + ": " + std::strerror(failure));
    return AssetEvidence::failed;
  }
  std::string line = "vexlor.asset_extern.v1\t";
  line.append(call);
  for (std::string_view field : fields) {
    line.push_back('\t');
    line.append(field);
  }
  line.push_back('\n');
  const bool line_written = write_all(fd, line);
  // A failed close counts as a failed record even when the write succeeded.
  const bool closed = close(fd) == 0;
  return line_written && closed ? AssetEvidence::written : AssetEvidence::failed;
}

}  // namespace vexlor

using namespace vexlor;

extern "C" {

int32_t vexlor_jit_gfx_load_sprite(int32_t path, int32_t width, int32_t height) noexcept {
  const auto bytes = jit_text_arg_bytes(path);
  if (evidence_mode()) {
    // An unresolved handle returns 0 without recording anything.
    if (!bytes) return 0;
    const auto evidence = record_asset_extern_seam_call(
        "load_sprite", {asset_extern_seam_text_hex(*bytes), decimal(width), decimal(height), decimal(evidence_sprite)});
    return written(evidence) ? evidence_sprite : 0;
  }
  // An unresolved handle goes to the assets table even with a host installed, and the table
  // reports the unknown handle.
  if (const auto* host = embedded_host(); host != nullptr && bytes) {
    return host->load_sprite(byte_data(*bytes), bytes->size(), width, height);
  }
  return load_sprite_from_assets_table(path, width, height);
}

void vexlor_jit_gfx_release_sprite(int32_t sprite) noexcept {
  if (const auto* host = embedded_host()) {
    tell_embedded_host(host->release_sprite, sprite);
  } else {
    call_graphics_assets_entry_void(&VexlorGraphicsAssetsApi::gfx_release_sprite, sprite);
  }
}

int32_t vexlor_jit_sprite_load_from(int32_t target, int32_t index, int32_t length, int32_t path, int32_t width,
                                    int32_t height) noexcept {
  // Non-positive sizes and out-of-range indices are rejected before anything is loaded.
  if (width <= 0 || height <= 0 || index_out_of_range(index, length)) return 0;
  const int32_t sprite = vexlor_jit_gfx_load_sprite(path, width, height);
  // On failure the record keeps its previous sprite and size.
  if (sprite == 0) return 0;
  const RecordSlot record{target, index};
  const int32_t previous = load_i32_field(record, "sprite_ref");
  store_i32_field(record, "sprite_ref", sprite);
  store_i32_field(record, "width", width);
  store_i32_field(record, "height", height);
  // Released only once the new sprite is stored.
  if (previous != 0) vexlor_jit_gfx_release_sprite(previous);
  return 1;
}

int32_t vexlor_jit_gfx_poll_reload(int32_t sprite) noexcept {
  if (evidence_mode()) {
    // Only the fixed evidence sprite reports a reload.
    const int32_t flag = sprite == evidence_sprite ? 1 : 0;
    return written(record_asset_extern_seam_call("poll_reload", {decimal(sprite), decimal(flag)})) ? flag : 0;
  }
  if (const auto* host = embedded_host()) return ask_embedded_host(host->poll_reload, 0, sprite);
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::gfx_poll_reload, 0, sprite);
}

int32_t vexlor_jit_gfx_dump_bmp(int32_t path) noexcept {
  if (evidence_mode()) {
    const auto bytes = jit_text_arg_bytes(path);
    if (!bytes) return 0;
    const auto evidence =
        record_asset_extern_seam_call("dump_bmp", {asset_extern_seam_text_hex(*bytes), decimal(evidence_dump_bmp)});
    return written(evidence) ? evidence_dump_bmp : 0;
  }
  // Dumps have no embedded host path.
  return call_assets_path_entry(&VexlorGraphicsAssetsApi::gfx_dump_bmp, path);
}

int32_t vexlor_jit_gfx_dump_png(int32_t path) noexcept {
  if (evidence_mode()) {
    const auto bytes = jit_text_arg_bytes(path);
    if (!bytes) return 0;
    const auto evidence =
        record_asset_extern_seam_call("dump_png", {asset_extern_seam_text_hex(*bytes), decimal(evidence_dump_png)});
    return written(evidence) ? evidence_dump_png : 0;
  }
  return call_assets_path_entry(&VexlorGraphicsAssetsApi::gfx_dump_png, path);
}

int32_t vexlor_jit_load_font(int32_t path, int32_t size) noexcept {
  const auto bytes = jit_text_arg_bytes(path);
  if (evidence_mode()) {
    if (!bytes) return 0;
    const auto evidence = record_asset_extern_seam_call(
        "load_font", {asset_extern_seam_text_hex(*bytes), decimal(size), decimal(evidence_font)});
    return written(evidence) ? evidence_font : 0;
  }
  if (const auto* host = embedded_host(); host != nullptr && bytes) {
    // Only a resolved handle goes to the host; otherwise the table path needs a C string.
    return ask_embedded_host(host->load_font, 0, byte_data(*bytes), bytes->size(), size);
  }
  auto c_path = jit_text_arg_to_cstring(path);
  if (!c_path) return 0;
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::load_font, 0, c_path->c_str(), size);
}

int32_t vexlor_jit_font_status(int32_t font) noexcept {
  if (evidence_mode()) {
    const int32_t status = font > 0 ? evidence_font_status : VEXLOR_FONT_STATUS_NONE;
    return written(record_asset_extern_seam_call("font_status", {decimal(font), decimal(status)})) ? status : 0;
  }
  // With no answer, a positive font is unknown and any other is none; evidence mode answers ready
  // for positive fonts.
  const int32_t unknown = font > 0 ? VEXLOR_FONT_STATUS_UNKNOWN : VEXLOR_FONT_STATUS_NONE;
  if (const auto* host = embedded_host()) return ask_embedded_host(host->font_status, unknown, font);
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::font_status, unknown, font);
}

void vexlor_jit_gfx_release_font(int32_t font) noexcept {
  if (const auto* host = embedded_host()) {
    tell_embedded_host(host->release_font, font);
  } else {
    call_graphics_assets_entry_void(&VexlorGraphicsAssetsApi::gfx_release_font, font);
  }
}

float vexlor_jit_measure_text(int32_t font, int32_t text) noexcept {
  if (evidence_mode()) {
    const auto bytes = jit_text_arg_bytes(text);
    if (!bytes) return 0.0f;
    const auto evidence = record_asset_extern_seam_call(
        "measure_text", {decimal(font), asset_extern_seam_text_hex(*bytes), float_bits(evidence_text_width)});
    return written(evidence) ? evidence_text_width : 0.0f;
  }
  if (const auto* host = embedded_host()) {
    // A host without a measure entry answers 0 and the runtime is not asked.
    if (host->measure_text == nullptr) return 0.0f;
    // When the host could not measure, the runtime measures instead.
    if (const auto width = measure_with_embedded_host(*host, font, text)) return *width;
  }
  auto c_text = jit_text_arg_to_cstring(text);
  if (!c_text) return 0.0f;
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::measure_text, 0.0f, font, c_text->c_str());
}

int32_t vexlor_jit_gfx_cache_text(int32_t font, int32_t text) noexcept {
  const auto bytes = jit_text_arg_bytes(text);
  // Invalid UTF-8 is rejected before any path, evidence mode included.
  if (!bytes || !is_valid_utf8(*bytes)) return 0;
  if (evidence_mode()) {
    const auto evidence = record_asset_extern_seam_call(
        "cache_text", {decimal(font), asset_extern_seam_text_hex(*bytes), decimal(evidence_cached_text)});
    return written(evidence) ? evidence_cached_text : 0;
  }
  if (const auto* host = embedded_host()) {
    return ask_embedded_host(host->cache_text, 0, font, byte_data(*bytes), bytes->size());
  }
  // Only the table path needs a NUL-free text; the host gets the length.
  if (contains_nul(*bytes)) return 0;
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::gfx_cache_text, 0, font, bytes->c_str());
}

float vexlor_jit_gfx_measure_text_cached(int32_t id) noexcept {
  if (evidence_mode()) {
    const auto evidence =
        record_asset_extern_seam_call("measure_text_cached", {decimal(id), float_bits(evidence_cached_width)});
    return written(evidence) ? evidence_cached_width : 0.0f;
  }
  if (const auto* host = embedded_host()) return ask_embedded_host(host->measure_text_cached, 0.0f, id);
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::gfx_measure_text_cached, 0.0f, id);
}

float vexlor_jit_gfx_measure_text_cached_height(int32_t id) noexcept {
  if (evidence_mode()) {
    const auto evidence =
        record_asset_extern_seam_call("measure_text_cached_height", {decimal(id), float_bits(evidence_cached_height)});
    return written(evidence) ? evidence_cached_height : 0.0f;
  }
  if (const auto* host = embedded_host()) return ask_embedded_host(host->measure_text_cached_height, 0.0f, id);
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::gfx_measure_text_cached_height, 0.0f, id);
}

int32_t vexlor_jit_text_run_load_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                      int32_t text) noexcept {
  if (font <= 0 || index_out_of_range(index, length)) return 0;
  const int32_t id = vexlor_jit_gfx_cache_text(font, text);
  // Ids of 0 or below are failures and leave the record unchanged.
  if (id <= 0) return 0;
  store_text_run({target, index}, font, id);
  return 1;
}

int32_t vexlor_jit_text_run_replace_from(int32_t target, int32_t index, int32_t length, int32_t font,
                                         int32_t text) noexcept {
  if (font <= 0 || index_out_of_range(index, length)) return 0;
  const RecordSlot record{target, index};
  // The record's current handle is passed on so the host or runtime can replace that text run.
  const int32_t previous = load_i32_field(record, "handle");
  const auto bytes = jit_text_arg_bytes(text);
  if (!bytes) return 0;
  int32_t id = 0;
  if (evidence_mode()) {
    // Evidence mode checks UTF-8 here; the host and table paths are given the bytes unchecked.
    const int32_t result = is_valid_utf8(*bytes) ? evidence_replaced_text : 0;
    const auto evidence = record_asset_extern_seam_call(
        "replace_text", {decimal(previous), decimal(font), asset_extern_seam_text_hex(*bytes), decimal(result)});
    id = written(evidence) ? result : 0;
  } else if (const auto* host = embedded_host()) {
    id = ask_embedded_host(host->replace_text, 0, previous, font, byte_data(*bytes), bytes->size());
  } else if (!contains_nul(*bytes)) {
    id = call_graphics_assets_entry(&VexlorGraphicsAssetsApi::gfx_replace_text, 0, previous, font, bytes->c_str());
  }
  if (id <= 0) return 0;
  store_text_run(record, font, id);
  return 1;
}

// Requests go only to the assets table, with the atlas policy when the table has the policy entry.
int32_t vexlor_jit_asset_request_sprite(int32_t path, int32_t width, int32_t height) noexcept {
  auto c_path = jit_text_arg_to_cstring(path);
  if (!c_path) return 0;
  const auto api = vexlor_graphics_assets_api();
  if (!api) return 0;
  if ((*api)->asset_request_sprite_with_policy_v3 != nullptr) {
    const HotRenderAtlasPolicy policy = sprite_atlas_policy(*c_path, width, height);
    return (*api)->asset_request_sprite_with_policy_v3(c_path->c_str(), width, height, policy.present ? 1 : 0,
                                                       policy.group_id, policy.group_count, policy.group_value,
                                                       policy.group_param_a, policy.group_param_b);
  }
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::asset_request_sprite, 0, c_path->c_str(), width, height);
}

int32_t vexlor_jit_asset_request_audio(int32_t path) noexcept {
  return call_assets_path_entry(&VexlorGraphicsAssetsApi::asset_request_audio, path);
}

int32_t vexlor_jit_asset_task_poll(int32_t task) noexcept {
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::asset_task_poll, 0, task);
}

int32_t vexlor_jit_asset_task_take_handle(int32_t task) noexcept {
  return call_graphics_assets_entry(&VexlorGraphicsAssetsApi::asset_task_take_handle, 0, task);
}

void vexlor_jit_asset_task_cancel(int32_t task) noexcept {
  call_graphics_assets_entry_void(&VexlorGraphicsAssetsApi::asset_task_cancel, task);
}

// The same functions again under the vexlor_gfx_ names; an alias must name a function defined in
// this file.
int32_t vexlor_gfx_poll_reload(int32_t sprite) noexcept __attribute__((alias("vexlor_jit_gfx_poll_reload")));
void vexlor_gfx_release_font(int32_t font) noexcept __attribute__((alias("vexlor_jit_gfx_release_font")));
int32_t vexlor_gfx_cache_text(int32_t font, int32_t text) noexcept __attribute__((alias("vexlor_jit_gfx_cache_text")));
float vexlor_gfx_measure_text_cached(int32_t id) noexcept __attribute__((alias("vexlor_jit_gfx_measure_text_cached")));
float vexlor_gfx_measure_text_cached_height(int32_t id) noexcept
    __attribute__((alias("vexlor_jit_gfx_measure_text_cached_height")));

}  // extern "C"
