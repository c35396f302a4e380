/*
 * Keeps the runtime's per-kind array lanes. Each lane pairs an owned table of runtime vectors, a
 * registered table of address/count entries, and a fallback map of sparse elements per pair of
 * keys. Ensuring capacity grows or creates the owned buffer and refuses to grow memory registered
 * from elsewhere. For i32, f32 and f64 it moves fallback elements that now fit into the buffer,
 * then points the direct storage slot at the registered address. The i32, u8 and u16 lanes exclude
 * each other per pair. The exported C entries read and write collection length fields through
 * suffixed keys, and copy elements between keyed arrays through the global load and store
 * accessors.
 */
#include "collections.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "fnv.hpp"
#include "storage_tables.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

// Passed to PoisonGuard along with the mutex of the matching lane table.
constexpr const char* owned_array_generic = "owned array table mutex poisoned";
constexpr const char* registered_array_generic = "registered array table mutex poisoned";
constexpr const char* fallback_array_generic = "fallback array table mutex poisoned";

// For example, a registration of 8 elements asked to hold 16 gives "cannot grow host-owned
// collection storage from 8 to 16".
Error host_owned_error(size_t registered_count, size_t minimum) {
  return error("cannot grow host-owned collection storage from " + std::to_string(registered_count) + " to " +
               std::to_string(minimum));
}

// Only these lanes have their fallback elements moved into a grown buffer; u8 and u16 skip the
// migration.
bool lane_has_fallback(JitStorageKind kind) {
  return kind == JitStorageKind::I32 || kind == JitStorageKind::F32 || kind == JitStorageKind::F64;
}

// For u8 and u16, a pair still unregistered after ensuring is an error; a null result for the
// other kinds means success.
const char* unprovisioned_message(JitStorageKind kind) {
  if (kind == JitStorageKind::U8) return "u8 storage was not provisioned";
  if (kind == JitStorageKind::U16) return "u16 storage was not provisioned";
  return nullptr;
}

// Moves fallback elements of the pair below the buffer's size into the buffer.
template <class T>
void migrate_fallback_elements(ArrayLane<T>& lane, PairKey pair, std::vector<T>& buffer) {
  PoisonGuard hold(lane.fallback.mutex, fallback_array_generic);
  auto it = lane.fallback.value.find(pair);
  if (it == lane.fallback.value.end()) return;
  auto& elements = it->second;
  // Keys below the buffer's size move. For example, a buffer of 4 with fallback keys {1, 3, 7}
  // takes 1 and 3, and 7 stays behind. The size is capped to INT32_MAX to fit the int32_t keys.
  const auto end = elements.lower_bound(static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX)));
  for (auto element = elements.begin(); element != end; ++element) buffer[element->first] = element->second;
  elements.erase(elements.begin(), end);
  // Drops the emptied map so the table keeps no pair without elements.
  if (elements.empty()) lane.fallback.value.erase(it);
}

// Grows or creates the owned buffer of the pair; refuses to grow memory the
// runtime does not own. Returns the owned buffer when one exists. The caller
// holds the lane's owned and registered tables.
template <class T>
Result<std::vector<T>*> grow_owned_buffer(ArrayLane<T>& lane, PairKey pair, size_t minimum) {
  auto& owned = lane.owned.value;
  auto& registered = lane.registered.value;
  auto buffer = owned.find(pair);
  auto entry = registered.find(pair);
  if (buffer != owned.end()) {
    // The registration points away from the owned buffer, so the registered memory is not the
    // runtime's. Only its count is checked against minimum; nothing is resized.
    if (entry != registered.end() && entry->second.address != buffer->second.data()) {
      if (entry->second.count < minimum) return host_owned_error(entry->second.count, minimum);
      return &buffer->second;
    }
    // Resizing may move the data, so the registration is rewritten with the current address and
    // size each time.
    if (buffer->second.size() < minimum) buffer->second.resize(minimum);
    registered[pair] = {buffer->second.data(), buffer->second.size()};
    return &buffer->second;
  }
  // Registered memory with no owned buffer: the null result tells the caller there is no buffer to
  // migrate into.
  if (entry != registered.end()) {
    if (entry->second.count < minimum) return host_owned_error(entry->second.count, minimum);
    return static_cast<std::vector<T>*>(nullptr);
  }
  // A new buffer holds minimum value-initialized elements and is registered at once.
  auto& created = owned.emplace(pair, std::vector<T>(minimum)).first->second;
  registered[pair] = {created.data(), created.size()};
  return &created;
}

template <class T>
Status ensure_capacity_unlocked(ArrayLane<T>& lane, int32_t first, int32_t second, size_t minimum) {
  const JitStorageKind kind = lane.kind;
  // A pair lives in only one integer lane, so growing it in one discards it from the other two
  // first.
  if (kind == JitStorageKind::I32 || kind == JitStorageKind::U8 || kind == JitStorageKind::U16) {
    discard_integer_array_lane(first, second, kind);
  }
  const PairKey pair = pair_key(first, second);
  {
    // Keyed accessors write elements under the registered table, so the
    // buffer's contents change only while it is held too.
    PoisonGuard owned_hold(lane.owned.mutex, owned_array_generic);
    PoisonGuard registered_hold(lane.registered.mutex, registered_array_generic);
    auto buffer = grow_owned_buffer(lane, pair, minimum);
    // On a growth error the slot is left as it was.
    if (!buffer) return error(buffer.error());
    if (*buffer != nullptr && lane_has_fallback(kind)) migrate_fallback_elements(lane, pair, **buffer);
  }
  // The registration is looked up again under a fresh hold, after both tables were released. The
  // pair may have been discarded in between, which is the missing-entry case below.
  PoisonGuard hold(lane.registered.mutex, registered_array_generic);
  auto entry = lane.registered.value.find(pair);
  if (entry == lane.registered.value.end()) {
    if (const char* message = unprovisioned_message(kind)) return error(message);
    return {};
  }
  // Points the slot for (kind, first, second) at the registered memory and its element count.
  update_direct_storage_slot({kind, first, second}, entry->second.address, entry->second.count);
  return {};
}

template <class T>
Status ensure_capacity(ArrayLane<T>& lane, int32_t first, int32_t second, size_t minimum) {
  // The rebind guard is taken before any table; the unlocked variants are for callers that already
  // hold it.
  auto guard = direct_array_rebind_guard(lane.kind, first, second);
  if (!guard) return error(guard.error());
  return ensure_capacity_unlocked(lane, first, second, minimum);
}

template <class T>
Status preflight_capacity(ArrayLane<T>& lane, int32_t first, int32_t second, size_t minimum) {
  // Repeats only the size check of grow_owned_buffer. An unregistered pair passes because ensuring
  // would create it, and runtime-owned memory passes because it can be resized. Memory registered
  // from elsewhere must already hold minimum elements.
  const PairKey pair = pair_key(first, second);
  PoisonGuard owned_hold(lane.owned.mutex, owned_array_generic);
  PoisonGuard registered_hold(lane.registered.mutex, registered_array_generic);
  auto entry = lane.registered.value.find(pair);
  if (entry == lane.registered.value.end()) return {};
  auto buffer = lane.owned.value.find(pair);
  const bool runtime_owned = buffer != lane.owned.value.end() && buffer->second.data() == entry->second.address;
  if (!runtime_owned && entry->second.count < minimum) return host_owned_error(entry->second.count, minimum);
  return {};
}

// Takes the pair out of the lane. The registration and the owned buffer go
// in one hold of both tables: growing the pair in this lane on another
// thread registers an owned buffer again when its registration is missing,
// which must not happen to a buffer about to be freed.
template <class T>
void discard_pair(ArrayLane<T>& lane, int32_t first, int32_t second) {
  const PairKey pair = pair_key(first, second);
  const StorageKey slot_key{lane.kind, first, second};
  bool was_registered = false;
  {
    // Both tables are held in the same order as in ensure_capacity_unlocked: owned, then
    // registered.
    PoisonGuard owned_hold(lane.owned.mutex);
    PoisonGuard registered_hold(lane.registered.mutex);
    was_registered = lane.registered.value.erase(pair) != 0;
    // A slot of this lane must not lead to the buffer once it is freed.
    if (was_registered) update_direct_storage_slot(slot_key, nullptr, 0);
    // The owned vector is freed only after the slot stopped pointing at it.
    lane.owned.value.erase(pair);
  }
  // An i32 slot of a pair with second key 0 may be backed by the scalar.
  if (was_registered) refresh_direct_storage_slot(slot_key);
}

// For example, INT32_MAX + 1 stays INT32_MAX, so every index past the top collapses onto
// INT32_MAX.
int32_t saturating_add(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Reads every source element before writing any, so overlapping ranges of
// one array copy correctly in either direction.
template <class T>
void keyed_copy(int32_t dst, int32_t dst_start, int32_t count, T (*load)(int32_t, int32_t, int32_t),
                void (*store)(int32_t, int32_t, int32_t, T), int32_t src, int32_t src_start) {
  // A zero or negative count copies nothing.
  if (count <= 0) return;
  std::vector<T> elements(static_cast<size_t>(count));
  // Elements are addressed with second key 0 and the element index as the third argument, on both
  // the source and the destination key.
  for (int32_t i = 0; i < count; ++i) elements[i] = load(src, 0, saturating_add(src_start, i));
  for (int32_t i = 0; i < count; ++i) store(dst, 0, saturating_add(dst_start, i), elements[i]);
}

// Maps a selector to the key suffix of its length field; an unknown selector gives null, which the
// callers treat as a no-op.
const char* collection_suffix(int32_t selector) {
  switch (selector) {
    case collection_length_selector: return ".length";
    case collection_max_length_selector: return ".max_length";
    case collection_char_length_selector: return ".char_length";
    default: return nullptr;
  }
}

// Sizes above INT32_MAX are reported as INT32_MAX.
int32_t capped(size_t value) { return static_cast<int32_t>(std::min<size_t>(value, INT32_MAX)); }

}  // namespace

// Each wrapper binds ensure_capacity to its kind's lane.
Status ensure_jit_i32_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity(i32_arrays(), first, second, minimum);
}
Status ensure_jit_f32_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity(f32_arrays(), first, second, minimum);
}
Status ensure_jit_f64_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity(f64_arrays(), first, second, minimum);
}
Status ensure_jit_u8_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity(u8_arrays(), first, second, minimum);
}
Status ensure_jit_u16_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity(u16_arrays(), first, second, minimum);
}

// Each wrapper binds ensure_capacity_unlocked to its kind's lane, skipping the rebind guard.
Status ensure_jit_i32_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity_unlocked(i32_arrays(), first, second, minimum);
}
Status ensure_jit_f32_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity_unlocked(f32_arrays(), first, second, minimum);
}
Status ensure_jit_f64_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity_unlocked(f64_arrays(), first, second, minimum);
}
Status ensure_jit_u8_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity_unlocked(u8_arrays(), first, second, minimum);
}
Status ensure_jit_u16_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum) {
  return ensure_capacity_unlocked(u16_arrays(), first, second, minimum);
}

// I32, and any value outside the listed kinds, falls through to the i32 lane.
Status ensure_array_capacity_unlocked(JitStorageKind kind, int32_t first, int32_t second, size_t minimum) {
  switch (kind) {
    case JitStorageKind::F32: return ensure_jit_f32_array_capacity_unlocked(first, second, minimum);
    case JitStorageKind::F64: return ensure_jit_f64_array_capacity_unlocked(first, second, minimum);
    case JitStorageKind::U8: return ensure_jit_u8_array_capacity_unlocked(first, second, minimum);
    case JitStorageKind::U16: return ensure_jit_u16_array_capacity_unlocked(first, second, minimum);
    case JitStorageKind::I32: break;
  }
  return ensure_jit_i32_array_capacity_unlocked(first, second, minimum);
}

// Each wrapper checks its kind's lane without changing it.
Status preflight_jit_i32_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return preflight_capacity(i32_arrays(), first, second, minimum);
}
Status preflight_jit_f32_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return preflight_capacity(f32_arrays(), first, second, minimum);
}
Status preflight_jit_f64_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return preflight_capacity(f64_arrays(), first, second, minimum);
}
Status preflight_jit_u8_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return preflight_capacity(u8_arrays(), first, second, minimum);
}
Status preflight_jit_u16_array_capacity(int32_t first, int32_t second, size_t minimum) {
  return preflight_capacity(u16_arrays(), first, second, minimum);
}

// Sources are tried in order: registered count, then owned buffer size, then the highest fallback
// key plus one. For example, fallback keys {2, 9} give 10; an absent or empty map gives nothing.
std::optional<size_t> jit_i32_array_capacity(int32_t first, int32_t second) {
  auto& lane = i32_arrays();
  const PairKey pair = pair_key(first, second);
  if (auto entry = find_registered_array(lane, pair)) return entry->count;
  {
    PoisonGuard hold(lane.owned.mutex);
    auto buffer = lane.owned.value.find(pair);
    if (buffer != lane.owned.value.end()) return buffer->second.size();
  }
  PoisonGuard hold(lane.fallback.mutex, "jit i32 array table mutex poisoned");
  auto elements = lane.fallback.value.find(pair);
  if (elements == lane.fallback.value.end() || elements->second.empty()) return std::nullopt;
  return static_cast<size_t>(elements->second.rbegin()->first) + 1;
}

// Every integer lane except keep loses the pair; a kind outside the three, such as F32, discards
// the pair from all of them.
void discard_integer_array_lane(int32_t first, int32_t second, JitStorageKind keep) {
  if (keep != JitStorageKind::I32) discard_pair(i32_arrays(), first, second);
  if (keep != JitStorageKind::U8) discard_pair(u8_arrays(), first, second);
  if (keep != JitStorageKind::U16) discard_pair(u16_arrays(), first, second);
}

Status fill_registered_global_i32_array(int32_t first, int32_t second, size_t start, size_t count, int32_t value) {
  // Checked before adding so the sum cannot wrap; for example, start SIZE_MAX - 1 with count 5 is
  // refused.
  if (count > std::numeric_limits<size_t>::max() - start) return error("registered i32 array range overflowed");
  const size_t end = start + count;
  auto& registered = i32_arrays().registered;
  // A poisoned mutex is reported as an error here, and the guard then adopts the lock already
  // taken.
  if (!registered.mutex.lock_unless_poisoned()) return error("registered i32 array table mutex poisoned");
  PoisonGuard hold(registered.mutex, std::adopt_lock);
  auto entry = registered.value.find(pair_key(first, second));
  if (entry == registered.value.end()) return error("registered i32 array was not found");
  // The whole range must lie within the registered count. For example, start 4 and count 8 give
  // end 12, which a count of 10 refuses.
  if (entry->second.count < end) {
    return error("registered i32 array range " + std::to_string(start) + ".." + std::to_string(end) +
                 " exceeds length " + std::to_string(entry->second.count));
  }
  // Writes through the registered address, whichever side owns that memory.
  std::fill(entry->second.address + start, entry->second.address + end, value);
  return {};
}

}  // namespace vexlor

using namespace vexlor;

extern "C" {

// A registered scalar under the suffixed key wins. Otherwise a string literal answers: char_length
// with its scalar-value count, the other selectors with its byte count. Any other key reads 0.
int32_t vexlor_jit_collection_i32_load(int32_t key, int32_t selector) noexcept {
  const char* suffix = collection_suffix(selector);
  if (suffix == nullptr) return 0;
  const int32_t scalar = key_continue(key, suffix);
  if (jit_i32_slot_is_registered(scalar)) return vexlor_jit_global_i32_load(scalar);
  if (auto lengths = jit_string_literal_lengths(key)) {
    return capped(selector == collection_char_length_selector ? lengths->scalar_values : lengths->bytes);
  }
  return 0;
}

// Stores only to the suffixed scalar; string literal lengths are never written.
void vexlor_jit_collection_i32_store(int32_t key, int32_t selector, int32_t value) noexcept {
  const char* suffix = collection_suffix(selector);
  if (suffix == nullptr) return;
  vexlor_jit_global_i32_store(key_continue(key, suffix), value);
}

void vexlor_jit_sys_memcpy_i32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  keyed_copy<int32_t>(dst, dst_start, count, vexlor_jit_global_i32_array_load, vexlor_jit_global_i32_array_store, src,
                      src_start);
}

void vexlor_jit_sys_memcpy_f32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  keyed_copy<float>(dst, dst_start, count, vexlor_jit_global_f32_array_load, vexlor_jit_global_f32_array_store, src,
                    src_start);
}

// A registered text buffer, or a key with no literal, is copied as an i32 array. A literal is
// copied byte by byte, with 0 past its end: copying 3 bytes from index 1 of a 2-byte literal
// stores byte 1, then 0, 0.
void vexlor_jit_sys_memcpy_u8(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  if (count <= 0) return;
  std::optional<std::string> literal;
  if (!jit_text_buffer_is_registered(src)) literal = jit_string_literal_value(src);
  if (!literal) {
    vexlor_jit_sys_memcpy_i32(dst, dst_start, src, src_start, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = saturating_add(src_start, i);
    const bool inside = index >= 0 && static_cast<size_t>(index) < literal->size();
    const int32_t byte = inside ? static_cast<uint8_t>((*literal)[index]) : 0;
    vexlor_jit_global_i32_array_store(dst, 0, saturating_add(dst_start, i), byte);
  }
}

// The memmove entries share the memcpy paths: keyed_copy reads every element before writing, and
// the literal path reads a separate string.
void vexlor_jit_sys_memmove_u8(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  vexlor_jit_sys_memcpy_u8(dst, dst_start, src, src_start, count);
}
void vexlor_jit_sys_memmove_i32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  vexlor_jit_sys_memcpy_i32(dst, dst_start, src, src_start, count);
}
void vexlor_jit_sys_memmove_f32(int32_t dst, int32_t dst_start, int32_t src, int32_t src_start, int32_t count) noexcept {
  vexlor_jit_sys_memcpy_f32(dst, dst_start, src, src_start, count);
}

}  // extern "C"
