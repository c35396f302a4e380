/*
 * Measures, copies and restores the state the runtime keeps itself: the fallback scalar and array
 * tables, and the cells and buffers each lane owns and registers. Measuring walks every table
 * under its own lock and sums bytes with overflow checks; a snapshot is copied only once that sum
 * is within the limit. Restoring runs under the rebind guard, overwrites the fallback tables
 * whole, then makes each lane's owned storage match the snapshot. Displaced storage is parked in a
 * retired list that is destroyed only after refresh_direct_storage_slots has run. Every function
 * that takes both lane locks takes owned before registered.
 */
#include "live_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "collections.hpp"
#include "poison_mutex.hpp"
#include "registry.hpp"

namespace vexlor {

namespace {

constexpr const char* size_overflow_message = "live runtime snapshot size overflow";

// Storage taken out of the tables by a restore. It is freed only after every
// slot has been refreshed, so that no slot ever leads to freed memory.
using RetiredStorage = std::vector<std::shared_ptr<void>>;

// The high 32 bits of the key as a signed id, and pair_second the low 32; for the key
// 0x00000002FFFFFFFF they give 2 and -1.
int32_t pair_first(PairKey pair) { return static_cast<int32_t>(static_cast<uint32_t>(pair >> 32)); }
int32_t pair_second(PairKey pair) { return static_cast<int32_t>(static_cast<uint32_t>(pair)); }

// Only these kinds take part in the one-lane rule for integer pairs applied during restore.
bool is_integer_array_kind(JitStorageKind kind) {
  return kind == JitStorageKind::I32 || kind == JitStorageKind::U8 || kind == JitStorageKind::U16;
}

template <class Map>
std::optional<size_t> add_table_entries(std::optional<size_t> total, Locked<Map>& table, size_t entry_bytes) {
  // Once total is empty it stays empty, because add_snapshot_bytes returns nothing for an empty
  // total.
  PoisonGuard hold(table.mutex);
  return add_snapshot_bytes(total, table.value.size(), entry_bytes);
}

// Counts every element of every pair: fallback elements and owned buffers alike.
template <class Map>
std::optional<size_t> add_table_elements(std::optional<size_t> total, Locked<Map>& table, size_t element_bytes) {
  PoisonGuard hold(table.mutex);
  // A pair with no elements adds nothing.
  for (const auto& [pair, elements] : table.value) total = add_snapshot_bytes(total, elements.size(), element_bytes);
  return total;
}

template <class Map>
void copy_table(Locked<Map>& table, Map& copy) {
  PoisonGuard hold(table.mutex);
  copy = table.value;
}

// Keyed stores write owned memory under the registered table, so both are
// held while it is read or replaced.
template <class T>
void copy_registered_owned_cells(ScalarLane<T>& lane, FallbackScalarMap<T>& values) {
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  // An owned cell whose key now registers some other address is left out, so the copy can hold
  // fewer cells than the measurement counted.
  for (const auto& [key, cell] : lane.owned.value) {
    auto registration = lane.registered.value.find(key);
    if (registration != lane.registered.value.end() && registration->second == cell.get()) values.emplace(key, *cell);
  }
}

template <class T>
void copy_owned_buffers(ArrayLane<T>& lane, OwnedArrayMap<T>& buffers) {
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  // Every owned buffer is copied, registered or not.
  buffers = lane.owned.value;
}

template <class Map>
void replace_table(Locked<Map>& table, const Map& contents) {
  PoisonGuard hold(table.mutex);
  table.value = contents;
}

// Owned cells become exactly the snapshot's, each registered under its key.
template <class T>
void restore_owned_scalars(ScalarLane<T>& lane, const FallbackScalarMap<T>& values, RetiredStorage& retired) {
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  auto& owned = lane.owned.value;
  auto& registered = lane.registered.value;
  // Cells whose key is absent from the snapshot are dropped; their registration goes only if it
  // still pointed at that cell.
  for (auto cell = owned.begin(); cell != owned.end();) {
    if (values.count(cell->first) != 0) {
      ++cell;
      continue;
    }
    auto registration = registered.find(cell->first);
    if (registration != registered.end() && registration->second == cell->second.get()) registered.erase(registration);
    // The cell's memory is kept alive in the retired list, so a slot still holding its address
    // stays valid until the restore ends.
    retired.push_back(std::shared_ptr<T>(std::move(cell->second)));
    cell = owned.erase(cell);
  }
  for (const auto& [key, value] : values) {
    // An existing cell is overwritten in place and keeps its address; a missing one is allocated.
    // The key is then registered to this cell, replacing any other registration.
    auto& cell = owned[key];
    if (cell)
      *cell = value;
    else
      cell = std::make_unique<T>(value);
    registered[key] = cell.get();
  }
}

// The length a restored buffer gets: the snapshot's, or the length promised
// to compiled code for the key when that is longer.
template <class T>
size_t restored_length(JitStorageKind kind, PairKey pair, const std::vector<T>& elements) {
  const auto promised = direct_array_required_length({kind, pair_first(pair), pair_second(pair)});
  // For example, a snapshot of 3 elements for a key promised 8 gives 8; with no promise,
  // value_or(0) leaves the snapshot's own length.
  return std::max(elements.size(), promised.value_or(0));
}

// Owned buffers become exactly the snapshot's, each registered under its pair.
template <class T>
void restore_owned_arrays(ArrayLane<T>& lane, const OwnedArrayMap<T>& buffers, RetiredStorage& retired) {
  // Lengths are worked out, and other integer lanes discarded, before this lane's locks are taken,
  // so those calls run without them held.
  std::unordered_map<PairKey, size_t, IdentityHash> lengths;
  for (const auto& [pair, elements] : buffers) {
    lengths[pair] = restored_length(lane.kind, pair, elements);
    // An integer pair is backed in one lane only.
    if (is_integer_array_kind(lane.kind)) discard_integer_array_lane(pair_first(pair), pair_second(pair), lane.kind);
  }
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  auto& owned = lane.owned.value;
  auto& registered = lane.registered.value;
  for (auto buffer = owned.begin(); buffer != owned.end();) {
    if (buffers.count(buffer->first) != 0) {
      ++buffer;
      continue;
    }
    auto registration = registered.find(buffer->first);
    if (registration != registered.end() && registration->second.address == buffer->second.data())
      registered.erase(registration);
    // Moving the vector keeps its heap block at the same address, so slots pointing into it stay
    // valid while retired holds it.
    retired.push_back(std::make_shared<std::vector<T>>(std::move(buffer->second)));
    buffer = owned.erase(buffer);
  }
  for (const auto& [pair, elements] : buffers) {
    auto& buffer = owned[pair];
    const size_t length = lengths[pair];
    // Same length: rewritten in place, at the address compiled code knows.
    if (buffer.size() != length) {
      retired.push_back(std::make_shared<std::vector<T>>(std::move(buffer)));
      buffer = std::vector<T>(length);
    }
    std::copy(elements.begin(), elements.end(), buffer.begin());
    // The length is never below the snapshot's size, so the copy fits and this zeroes only the
    // tail; with 3 elements in a buffer of 8, elements 3 to 7 become zero.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(elements.size()), buffer.end(), T{});
    // The registration records the address and length of the buffer now in place.
    registered[pair] = {buffer.data(), buffer.size()};
  }
}

}  // namespace

// For example, a total of 100 plus 3 entries of 8 bytes gives 124; an overflow in either the
// product or the sum gives nothing.
std::optional<size_t> add_snapshot_bytes(std::optional<size_t> total, size_t entries, size_t entry_bytes) {
  size_t bytes = 0;
  if (!total || __builtin_mul_overflow(entries, entry_bytes, &bytes) || __builtin_add_overflow(*total, bytes, &bytes))
    return std::nullopt;
  return bytes;
}

Result<size_t> runtime_snapshot_bytes() {
  std::optional<size_t> total = 0;
  // The fallback tables are counted with fixed figures per entry or per element; owned storage is
  // counted at its element size.
  total = add_table_entries(total, i32_scalars().fallback, 8);
  total = add_table_entries(total, f32_scalars().fallback, 8);
  total = add_table_entries(total, f64_scalars().fallback, 16);
  total = add_table_elements(total, i32_arrays().fallback, 16);
  total = add_table_elements(total, f32_arrays().fallback, 16);
  total = add_table_elements(total, f64_arrays().fallback, 24);
  // Owned cells count whether or not they are still registered.
  total = add_table_entries(total, i32_scalars().owned, sizeof(int32_t));
  total = add_table_entries(total, f32_scalars().owned, sizeof(float));
  total = add_table_entries(total, f64_scalars().owned, sizeof(double));
  total = add_table_elements(total, i32_arrays().owned, sizeof(int32_t));
  total = add_table_elements(total, f32_arrays().owned, sizeof(float));
  total = add_table_elements(total, f64_arrays().owned, sizeof(double));
  total = add_table_elements(total, u8_arrays().owned, sizeof(uint8_t));
  total = add_table_elements(total, u16_arrays().owned, sizeof(uint16_t));
  // An overflow in any table turns the whole measurement into this one error.
  if (!total) return error(size_overflow_message);
  return *total;
}

Result<JitRuntimeSnapshot> snapshot_jit_runtime_state_bounded(size_t limit) {
  auto bytes = runtime_snapshot_bytes();
  if (!bytes) return error(bytes.error());
  // With a limit of 1000 and a measured 1200, the error reads "requires 1200 bytes; limit is 1000
  // bytes" and nothing is copied.
  if (*bytes > limit) {
    return error("live runtime snapshot requires " + std::to_string(*bytes) + " bytes; limit is " +
                 std::to_string(limit) + " bytes");
  }
  JitRuntimeSnapshot snapshot;
  snapshot.bytes = *bytes;
  // Each table is copied under its own lock, one after another, not all under a single lock.
  copy_table(i32_scalars().fallback, snapshot.fallback_i32_scalars);
  copy_table(f32_scalars().fallback, snapshot.fallback_f32_scalars);
  copy_table(f64_scalars().fallback, snapshot.fallback_f64_scalars);
  copy_table(i32_arrays().fallback, snapshot.fallback_i32_array_elements);
  copy_table(f32_arrays().fallback, snapshot.fallback_f32_array_elements);
  copy_table(f64_arrays().fallback, snapshot.fallback_f64_array_elements);
  copy_registered_owned_cells(i32_scalars(), snapshot.owned_i32_scalars);
  copy_registered_owned_cells(f32_scalars(), snapshot.owned_f32_scalars);
  copy_registered_owned_cells(f64_scalars(), snapshot.owned_f64_scalars);
  copy_owned_buffers(i32_arrays(), snapshot.owned_i32_arrays);
  copy_owned_buffers(f32_arrays(), snapshot.owned_f32_arrays);
  copy_owned_buffers(f64_arrays(), snapshot.owned_f64_arrays);
  copy_owned_buffers(u8_arrays(), snapshot.owned_u8_arrays);
  copy_owned_buffers(u16_arrays(), snapshot.owned_u16_arrays);
  return snapshot;
}

JitRuntimeSnapshot snapshot_jit_runtime_state() {
  // No size can exceed this limit, so the only failure left is overflow in the measurement.
  auto snapshot = snapshot_jit_runtime_state_bounded(std::numeric_limits<size_t>::max());
  if (!snapshot) fatal_stop("unbounded JIT runtime snapshot cannot exceed usize");
  return std::move(*snapshot);
}

void restore_jit_runtime_state(const JitRuntimeSnapshot& snapshot) {
  auto guard = acquire_rebind_guard();
  // Without the guard, which is refused during a guest call, nothing is changed.
  if (!guard) return;
  // Declared after the guard, it is destroyed first: retired memory is freed after the slot
  // refresh and while the guard is still held.
  RetiredStorage retired;
  replace_table(i32_scalars().fallback, snapshot.fallback_i32_scalars);
  replace_table(f32_scalars().fallback, snapshot.fallback_f32_scalars);
  replace_table(f64_scalars().fallback, snapshot.fallback_f64_scalars);
  replace_table(i32_arrays().fallback, snapshot.fallback_i32_array_elements);
  replace_table(f32_arrays().fallback, snapshot.fallback_f32_array_elements);
  replace_table(f64_arrays().fallback, snapshot.fallback_f64_array_elements);
  restore_owned_scalars(i32_scalars(), snapshot.owned_i32_scalars, retired);
  restore_owned_scalars(f32_scalars(), snapshot.owned_f32_scalars, retired);
  restore_owned_scalars(f64_scalars(), snapshot.owned_f64_scalars, retired);
  restore_owned_arrays(i32_arrays(), snapshot.owned_i32_arrays, retired);
  restore_owned_arrays(f32_arrays(), snapshot.owned_f32_arrays, retired);
  restore_owned_arrays(f64_arrays(), snapshot.owned_f64_arrays, retired);
  restore_owned_arrays(u8_arrays(), snapshot.owned_u8_arrays, retired);
  restore_owned_arrays(u16_arrays(), snapshot.owned_u16_arrays, retired);
  // Runs after every lane is restored, so each slot is repointed before any retired storage is
  // freed.
  refresh_direct_storage_slots();
}

}  // namespace vexlor
