/*
 * Keeps the table of string literals by id, the per-thread staging of a new literal set, the
 * reading of game text buffers, and the capture of printed output. Staging runs begin, then
 * upserts on the same thread, then finish, and the caller then installs the returned map with
 * replace. While a thread is staging, its upserts go only to its stage and never to the shared
 * table. Text arguments are resolved by reading a registered text buffer element by element, and
 * otherwise the literal with the same id. Printed output is appended to a capture buffer or
 * written to stdout, under one mutex.
 */
#include "text.hpp"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "collections.hpp"
#include "fnv.hpp"
#include "per_thread.hpp"
#include "poison_mutex.hpp"
#include "registry.hpp"
#include "storage_tables.hpp"

namespace vexlor {

namespace {

using LiteralTable = std::unordered_map<int32_t, std::string>;

Locked<LiteralTable>& jit_string_literal_table() {
  static Locked<LiteralTable> table("jit string literal table mutex poisoned");
  return table;
}

// Only the first collision is kept, so the error names the earliest conflicting pair.
struct JitStringLiteralStage {
  std::optional<std::string> first_collision_message;
  JitStringLiteralMap staged_literals;
};

// The stage of each thread; a thread starts without one.
PerThread<std::optional<JitStringLiteralStage>>& literal_stages() {
  static PerThread<std::optional<JitStringLiteralStage>> stages;
  return stages;
}

// Null when this thread never staged or has finished; the pointer refers to this thread's own
// storage and stays valid until finish resets it.
JitStringLiteralStage* active_literal_stage() {
  std::optional<JitStringLiteralStage>* stage = literal_stages().find();
  return stage != nullptr && *stage ? &**stage : nullptr;
}

struct OutputCapture {
  bool enabled = false;
  std::string text;
};

Locked<OutputCapture>& jit_output_capture() {
  static Locked<OutputCapture> capture("jit output capture mutex poisoned");
  return capture;
}

std::string decimal(int32_t value) { return std::to_string(value); }

std::optional<std::string> text_buffer_bytes(int32_t handle, size_t maximum) {
  std::string bytes;
  if (!read_jit_text_buffer(handle, maximum, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

// In a stage, try_emplace keeps the first text: staging id 5 as "a" then "b" keeps "a" and records
// a collision, while repeating "a" is harmless. Without a stage, the last write wins.
void upsert_jit_string_literal(int32_t id, std::string text) {
  if (JitStringLiteralStage* active = active_literal_stage()) {
    auto& stage = *active;
    auto [entry, inserted] = stage.staged_literals.try_emplace(id, text);
    if (!inserted && entry->second != text && !stage.first_collision_message) {
      stage.first_collision_message = "JIT string literal hash collision for id " + decimal(id) + ": '" +
                                      entry->second + "' vs '" + text + "'";
    }
    return;
  }
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  table.value[id] = std::move(text);
}

void clear_jit_string_literal_table() {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  table.value.clear();
}

// Staging cannot nest; a second begin on the same thread fails and leaves the first stage intact.
Status begin_jit_string_literal_staging() {
  std::optional<JitStringLiteralStage>& stage = literal_stages().get();
  if (stage) return error("JIT string literal staging is already active on this thread");
  stage.emplace();
  return {};
}

Result<JitStringLiteralMap> finish_jit_string_literal_staging() {
  std::optional<JitStringLiteralStage>* active = literal_stages().find();
  if (active == nullptr || !*active) return error("JIT string literal staging is not active");
  // The stage is moved out and reset before the collision check, so staging ends even when finish
  // fails, and the staged literals are then discarded.
  JitStringLiteralStage stage = std::move(**active);
  active->reset();
  if (stage.first_collision_message) return error(std::move(*stage.first_collision_message));
  return std::move(stage.staged_literals);
}

// Clear and insert happen under one hold, so a reader sees either the old table or the new one,
// never a mix.
void replace_jit_string_literal_table(const JitStringLiteralMap& literals) {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  table.value.clear();
  table.value.insert(literals.begin(), literals.end());
}

std::optional<std::string> jit_string_literal_value(int32_t id) {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  auto it = table.value.find(id);
  if (it == table.value.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> jit_string_literal_byte(int32_t id, int32_t index) {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  auto it = table.value.find(id);
  if (it == table.value.end()) return std::nullopt;
  const std::string& text = it->second;
  // A missing id gives nullopt, but an index outside a present literal gives 0; for "hi", index 2
  // gives 0. Bytes come back as 0 to 255.
  if (index < 0 || static_cast<size_t>(index) >= text.size()) return 0;
  return static_cast<uint8_t>(text[index]);
}

std::optional<LiteralLengths> jit_string_literal_lengths(int32_t id) {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  auto it = table.value.find(id);
  if (it == table.value.end()) return std::nullopt;
  size_t scalar_values = 0;
  // Counts bytes that are not continuation bytes (10xxxxxx); for valid UTF-8 this is the code
  // point count, so "é" gives 2 bytes and 1 scalar value.
  for (char c : it->second) scalar_values += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return LiteralLengths{it->second.size(), scalar_values};
}

namespace {

// The elements a text buffer's storage holds, found where element reads look:
// a registered integer array, the fallback table, else the literal of the
// handle read as bytes.
size_t text_buffer_extent(int32_t handle) {
  // Lookups go in this order: registered i32, u8 and u16 arrays, then the i32 fallback capacity,
  // then the literal's byte length.
  const PairKey pair = pair_key(handle, 0);
  if (auto entry = find_registered_array(i32_arrays(), pair)) return entry->count;
  if (auto entry = find_registered_array(u8_arrays(), pair)) return entry->count;
  if (auto entry = find_registered_array(u16_arrays(), pair)) return entry->count;
  if (auto count = jit_i32_array_capacity(handle, 0)) return *count;
  if (auto lengths = jit_string_literal_lengths(handle)) return lengths->bytes;
  return 0;
}

}  // namespace

bool read_jit_text_buffer(int32_t handle, size_t maximum, std::string& out) {
  // Cleared first, so every failure leaves `out` empty.
  out.clear();
  const int32_t length = vexlor_jit_collection_i32_load(handle, collection_length_selector);
  if (length < 0 || static_cast<size_t>(length) > maximum) return false;
  // The length is game state and may be anything. Beyond the storage there
  // is no text, only zeros: such a length describes no text, and reading it
  // could walk billions of missing elements.
  if (static_cast<size_t>(length) > text_buffer_extent(handle)) return false;
  out.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    // Every storage kind is read through the i32 array load, and each element must be a byte; an
    // element of 256 or -1 rejects the whole buffer.
    const int32_t element = vexlor_jit_global_i32_array_load(handle, 0, i);
    if (element < 0 || element > 255) return false;
    out.push_back(static_cast<char>(element));
  }
  return true;
}

// `use` runs with the table mutex held, so the bytes cannot change during the call; a callback
// that calls the literal functions here would try to take that mutex again.
bool with_jit_string_literal(int32_t id, void (*use)(std::string_view bytes, void* context), void* context) {
  auto& table = jit_string_literal_table();
  PoisonGuard hold(table.mutex);
  auto it = table.value.find(id);
  if (it == table.value.end()) return false;
  use(it->second, context);
  return true;
}

bool jit_text_buffer_is_registered(int32_t handle) {
  // A registered ".max_length" scalar for the handle marks it as a buffer, even when no array is
  // registered for it.
  if (jit_i32_slot_is_registered(key_continue(handle, ".max_length"))) return true;
  const PairKey pair = pair_key(handle, 0);
  if (find_registered_array(u8_arrays(), pair)) return true;
  if (find_registered_array(i32_arrays(), pair)) return true;
  return fallback_has_pair(i32_arrays(), pair);
}

std::optional<std::string> jit_text_arg_bytes(int32_t handle) {
  if (jit_text_buffer_is_registered(handle)) {
    // The only bounds are the length checks in read_jit_text_buffer; a registered buffer that
    // fails to read falls back to the literal of the same id.
    if (auto bytes = text_buffer_bytes(handle, static_cast<size_t>(INT32_MAX))) return bytes;
  }
  return jit_string_literal_value(handle);
}

std::optional<std::string> bounded_jit_text_arg_bytes(int32_t handle, size_t maximum) {
  // Unlike jit_text_arg_bytes, a registered buffer that fails to read gives nullopt here, with no
  // fallback to a literal.
  if (jit_text_buffer_is_registered(handle)) return text_buffer_bytes(handle, maximum);
  auto literal = jit_string_literal_value(handle);
  if (literal && literal->size() > maximum) return std::nullopt;
  return literal;
}

Result<std::string> jit_string_value(int32_t handle) {
  // Caps the text at 1048576 bytes before the UTF-8 check.
  auto bytes = bounded_jit_text_arg_bytes(handle, 1048576);
  if (!bytes) return error("invalid or oversized JIT string handle " + decimal(handle));
  if (!is_valid_utf8(*bytes)) return error("JIT string handle " + decimal(handle) + " contains invalid UTF-8");
  return std::move(*bytes);
}

Result<std::string> jit_text_arg_to_cstring(int32_t handle) {
  auto bytes = jit_text_arg_bytes(handle);
  if (!bytes) return error("missing jit text handle for id=" + decimal(handle) + " (neither literal nor utf8 buffer)");
  // A C string would end at the first NUL, so text containing one is refused rather than cut
  // short.
  if (bytes->find('\0') != std::string::npos) {
    return error("string contains interior NUL byte; cannot pass to C runtime");
  }
  return std::move(*bytes);
}

void write_jit_output(std::string_view text) {
  auto& capture = jit_output_capture();
  PoisonGuard hold(capture.mutex);
  // Writes are serialized by the mutex, and stdout is flushed while it is held, so output from
  // different threads never interleaves within one write.
  if (capture.value.enabled) {
    capture.value.text.append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void set_jit_output_capture(bool enabled) {
  auto& capture = jit_output_capture();
  PoisonGuard hold(capture.mutex);
  // Either toggle drops any text not yet drained, so enabling always starts from empty.
  capture.value.text.clear();
  capture.value.enabled = enabled;
}

std::string drain_jit_output() {
  auto& capture = jit_output_capture();
  PoisonGuard hold(capture.mutex);
  // With capture off this returns empty; otherwise it takes the text and leaves an empty buffer
  // behind.
  if (!capture.value.enabled) return {};
  return std::exchange(capture.value.text, std::string());
}

}  // namespace vexlor

using namespace vexlor;

extern "C" {

void vexlor_jit_clear_string_literal_table() noexcept { clear_jit_string_literal_table(); }

void vexlor_jit_upsert_string_literal(int32_t id, const char* text) noexcept {
  // A null or non-UTF-8 text is ignored without a report; the text ends at its first NUL.
  if (text == nullptr) return;
  std::string_view bytes(text);
  if (!is_valid_utf8(bytes)) return;
  upsert_jit_string_literal(id, std::string(bytes));
}

void vexlor_jit_print_string(int32_t handle) noexcept {
  auto bytes = jit_text_arg_bytes(handle);
  // An empty or unreadable buffer falls through to the literal of the same id, so an empty
  // registered buffer still prints that literal.
  if (bytes && !bytes->empty()) {
    write_jit_output(utf8_lossy(*bytes));
  } else if (auto literal = jit_string_literal_value(handle)) {
    write_jit_output(*literal);
  }
}

void vexlor_jit_print_i32(int32_t value) noexcept { write_jit_output(std::to_string(value)); }

}  // extern "C"
