/*
 * Keeps the module's global storage by kind: scalar lanes for i32, f32 and f64, and array lanes
 * for i32, f32, f64, u8 and u16. Each lane has a registered table of pointers in use, an owned
 * table of buffers the module allocated, and a fallback table for values written where nothing is
 * registered. Loads and stores try the registered table first and then the fallback. Registering,
 * provisioning and clearing take the rebind guard, which holds the dispatch lock and is refused
 * while any guest execution is counted. Direct storage slots keep a pointer and length per key,
 * and each rebinding updates them; tables are locked owned before registered, scalar before array,
 * and the slot table last.
 */
#include "registry.hpp"

#include "collections.hpp"
#include "dispatch.hpp"
#include "storage_tables.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

constexpr const char* registered_scalar_generic = "registered scalar table mutex poisoned";
constexpr const char* registered_array_generic = "registered array table mutex poisoned";
constexpr const char* owned_scalar_generic = "owned scalar table mutex poisoned";
constexpr const char* fallback_scalar_generic = "fallback scalar table mutex poisoned";

using SlotMap = std::unordered_map<StorageKey, std::unique_ptr<JitStorageSlot>, StorageKeyHash>;
using RequiredLengthMap = std::unordered_map<StorageKey, size_t, StorageKeyHash>;

// Slots are held by unique_ptr, so each slot keeps its address while the map rehashes; addresses
// handed out stay fixed until clear_registered_global_memory empties the table.
Locked<SlotMap>& direct_storage_slots() {
  static Locked<SlotMap> table("direct storage slot table mutex poisoned");
  return table;
}

// Lengths recorded by provision_direct_array_storage; accepts_direct_array_rebind checks them so
// that a later registration cannot shrink a provisioned key.
Locked<RequiredLengthMap>& direct_array_required_lengths() {
  static Locked<RequiredLengthMap> table("direct array required-length table mutex poisoned");
  return table;
}

bool is_integer_array_kind(JitStorageKind kind) {
  return kind == JitStorageKind::I32 || kind == JitStorageKind::U8 || kind == JitStorageKind::U16;
}

// Calls `visit` with the array lane of `kind`.
template <class Visit>
decltype(auto) with_array_lane(JitStorageKind kind, Visit&& visit) {
  // I32 breaks out of the switch, and so does any value outside the listed kinds; both reach the
  // i32 lane.
  switch (kind) {
    case JitStorageKind::F32: return visit(f32_arrays());
    case JitStorageKind::F64: return visit(f64_arrays());
    case JitStorageKind::U8: return visit(u8_arrays());
    case JitStorageKind::U16: return visit(u16_arrays());
    case JitStorageKind::I32: break;
  }
  return visit(i32_arrays());
}

// Calls `visit` with the scalar lane of I32, F32 or F64.
template <class Visit>
decltype(auto) with_scalar_lane(JitStorageKind kind, Visit&& visit) {
  // U8 and U16 would land on the i32 lane here, so callers check has_scalar_lane before calling
  // this.
  if (kind == JitStorageKind::F32) return visit(f32_scalars());
  if (kind == JitStorageKind::F64) return visit(f64_scalars());
  return visit(i32_scalars());
}

bool has_scalar_lane(JitStorageKind kind) {
  return kind == JitStorageKind::I32 || kind == JitStorageKind::F32 || kind == JitStorageKind::F64;
}

// Calls `use` with the key's registered backing, or nothing, while holding
// every registered table searched for it: no rebinding can fall between the
// lookup and `use`. The scalar table is taken before the array table.
template <class Use>
decltype(auto) with_registered_backing(JitStorageKind kind, int32_t first, int32_t second, Use&& use) {
  // The array lock is taken even when the scalar table already found the key, so `use` runs with
  // every table on this path held; a scalar hit wins over an array registered for the same pair.
  auto search_arrays = [&](std::optional<Backing> scalar) {
    return with_array_lane(kind, [&](auto& lane) {
      PoisonGuard hold(lane.registered.mutex, registered_array_generic);
      if (scalar) return use(scalar);
      auto it = lane.registered.value.find(pair_key(first, second));
      if (it == lane.registered.value.end()) return use(std::optional<Backing>());
      return use(std::optional<Backing>(Backing{it->second.address, it->second.count}));
    });
  };
  // For example, (F32, 5, 0) tries the f32 scalar table and then the f32 pair (5, 0), while (U8,
  // 5, 0) or (F32, 5, 1) goes straight to the array table.
  if (second != 0 || !has_scalar_lane(kind)) return search_arrays(std::nullopt);
  return with_scalar_lane(kind, [&](auto& lane) {
    PoisonGuard hold(lane.registered.mutex, registered_scalar_generic);
    auto it = lane.registered.value.find(first);
    if (it == lane.registered.value.end()) return search_arrays(std::nullopt);
    return search_arrays(Backing{it->second, 1});
  });
}

template <class T>
void register_scalar(ScalarLane<T>& lane, int32_t key, T* address) {
  // A null address is ignored, and so is a call while guest code runs, because acquiring the guard
  // fails.
  if (address == nullptr) return;
  auto guard = acquire_rebind_guard();
  if (!guard) return;
  // The replaced cell is freed only once no table entry can lead to it.
  PoisonGuard owned_hold(lane.owned.mutex);
  {
    // The slot is updated while the registered table is still held. A slot created at the same
    // time by direct_array_storage_slot_address is therefore either created first and updated
    // here, or created afterwards from the new address.
    PoisonGuard registered_hold(lane.registered.mutex);
    lane.registered.value[key] = address;
    update_direct_storage_slot({lane.kind, key, 0}, address, 1);
  }
  auto it = lane.owned.value.find(key);
  // An owned cell is dropped only when it is not the address being registered, so registering an
  // owned cell's own address keeps that cell.
  if (it != lane.owned.value.end() && it->second.get() != address) lane.owned.value.erase(it);
}

template <class T>
void register_array(ArrayLane<T>& lane, int32_t first, int32_t second, T* address, size_t count) {
  // A null buffer or a zero count registers nothing; the C entry points turn negative counts into
  // 0.
  if (address == nullptr || count == 0) return;
  auto guard = acquire_rebind_guard();
  if (!guard) return;
  // A key provisioned with a required length ignores a shorter buffer. For example, with a
  // required length of 64, registering 32 elements does nothing.
  if (!accepts_direct_array_rebind({lane.kind, first, second}, count)) return;
  // The integer array entry points search i32, u8 and u16 for the same pair, so integer kinds pass
  // the pair to discard_integer_array_lane before it is registered here.
  if (is_integer_array_kind(lane.kind)) discard_integer_array_lane(first, second, lane.kind);
  const PairKey pair = pair_key(first, second);
  PoisonGuard owned_hold(lane.owned.mutex);
  {
    PoisonGuard registered_hold(lane.registered.mutex);
    lane.registered.value[pair] = {address, count};
    update_direct_storage_slot({lane.kind, first, second}, address, count);
  }
  auto it = lane.owned.value.find(pair);
  // Same rule as for scalars, comparing the owned buffer's data() with the new address.
  if (it != lane.owned.value.end() && it->second.data() != address) lane.owned.value.erase(it);
}

template <class T>
T scalar_load(ScalarLane<T>& lane, int32_t key) {
  // The cell is read through the registered pointer while the table is locked, so the cell cannot
  // be released in the middle of the read.
  std::optional<T> value = with_lock(lane.registered.mutex, [&]() -> std::optional<T> {
    auto it = lane.registered.value.find(key);
    if (it == lane.registered.value.end()) return std::nullopt;
    return *it->second;
  });
  if (value) return *value;
  // A key that was never registered or stored reads as T{}, which is zero.
  return with_lock(lane.fallback.mutex, [&] {
    auto it = lane.fallback.value.find(key);
    return it == lane.fallback.value.end() ? T{} : it->second;
  });
}

template <class T>
void scalar_store(ScalarLane<T>& lane, int32_t key, T value) {
  const bool registered = with_lock(lane.registered.mutex, [&] {
    auto it = lane.registered.value.find(key);
    if (it == lane.registered.value.end()) return false;
    *it->second = value;
    return true;
  });
  // Stores to an unregistered key are kept in the fallback table, and provision_scalar_cell later
  // moves them into an owned cell.
  if (!registered) with_lock(lane.fallback.mutex, [&] { lane.fallback.value[key] = value; });
}

// The element of a registered array (0 out of range), or nothing when the
// pair is not registered in the lane. Read under the table's lock so the
// buffer cannot be freed meanwhile.
template <class T>
std::optional<T> registered_element(ArrayLane<T>& lane, PairKey pair, int32_t index) {
  return with_lock(lane.registered.mutex, [&]() -> std::optional<T> {
    auto it = lane.registered.value.find(pair);
    if (it == lane.registered.value.end()) return std::nullopt;
    const auto& entry = it->second;
    // Callers reject negative indexes first, so the cast keeps the value; with count 4, index 4
    // reads 0.
    return static_cast<size_t>(index) < entry.count ? entry.address[index] : T{};
  });
}

// Writes an element of a registered array when in range; false when the
// pair is not registered in the lane.
template <class T>
bool store_registered_element(ArrayLane<T>& lane, PairKey pair, int32_t index, T value) {
  return with_lock(lane.registered.mutex, [&] {
    auto it = lane.registered.value.find(pair);
    if (it == lane.registered.value.end()) return false;
    // An out-of-range write is dropped but still returns true, so it never falls through to the
    // fallback table.
    if (static_cast<size_t>(index) < it->second.count) it->second.address[index] = value;
    return true;
  });
}

template <class T>
std::optional<T> fallback_element(ArrayLane<T>& lane, PairKey pair, int32_t index, bool& pair_present) {
  PoisonGuard hold(lane.fallback.mutex);
  auto it = lane.fallback.value.find(pair);
  // pair_present tells the i32 loader whether the pair has any fallback entries at all, even when
  // this index has none.
  pair_present = it != lane.fallback.value.end();
  if (!pair_present) return std::nullopt;
  auto element = it->second.find(index);
  if (element == it->second.end()) return std::nullopt;
  return element->second;
}

template <class T>
void store_fallback_element(ArrayLane<T>& lane, PairKey pair, int32_t index, T value) {
  PoisonGuard hold(lane.fallback.mutex);
  // Fallback arrays are sparse maps: each written index gets its own entry, with no upper bound on
  // the index.
  lane.fallback.value[pair][index] = value;
}

// f32 and f64 arrays: registered storage, then the fallback table.
template <class T>
T float_array_load(ArrayLane<T>& lane, int32_t first, int32_t second, int32_t index) {
  // A negative index reads 0 without touching any table.
  if (index < 0) return T{};
  const PairKey pair = pair_key(first, second);
  if (auto value = registered_element(lane, pair, index)) return *value;
  bool pair_present = false;
  return fallback_element(lane, pair, index, pair_present).value_or(T{});
}

template <class T>
void float_array_store(ArrayLane<T>& lane, int32_t first, int32_t second, int32_t index, T value) {
  if (index < 0) return;
  const PairKey pair = pair_key(first, second);
  if (store_registered_element(lane, pair, index, value)) return;
  store_fallback_element(lane, pair, index, value);
}

template <class T>
T* array_ptr(ArrayLane<T>& lane, int32_t first, int32_t second, int32_t minimum,
             Status (*ensure)(int32_t, int32_t, size_t)) {
  // A minimum below 1 returns null without growing anything.
  if (minimum < 1) return nullptr;
  const PairKey pair = pair_key(first, second);
  const size_t wanted = static_cast<size_t>(minimum);
  // An array that is already long enough is returned as it is. Otherwise `ensure` grows it, and
  // the lookup runs again because the registered address can change.
  if (auto entry = find_registered_array(lane, pair); entry && entry->count >= wanted) return entry->address;
  if (!ensure(first, second, wanted)) return nullptr;
  auto entry = find_registered_array(lane, pair);
  return entry ? entry->address : nullptr;
}

template <class T>
void zero_owned_scalars(ScalarLane<T>& lane) {
  {
    // The fallback values are discarded, while owned buffers are zeroed in place rather than
    // freed, so pointers registered to them stay valid. Registered memory that the lane does not
    // own is left untouched.
    PoisonGuard hold(lane.fallback.mutex);
    lane.fallback.value.clear();
  }
  // Owned is locked before registered, the same order register_scalar and release_lane use.
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  for (auto& [key, cell] : lane.owned.value) *cell = T{};
}

template <class T>
void zero_owned_arrays(ArrayLane<T>& lane) {
  {
    PoisonGuard hold(lane.fallback.mutex);
    lane.fallback.value.clear();
  }
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  for (auto& [pair, buffer] : lane.owned.value) std::fill(buffer.begin(), buffer.end(), T{});
}

// Empties the lane's registered and owned tables in one hold of both. Growing
// an array without the rebind guard registers an owned buffer again when its
// registration is missing, so a buffer freed after its registration was
// cleared, in a separate step, could be registered again in between and be
// freed while registered.
template <class Lane>
void release_lane(Lane& lane) {
  PoisonGuard owned_hold(lane.owned.mutex);
  PoisonGuard registered_hold(lane.registered.mutex);
  lane.registered.value.clear();
  lane.owned.value.clear();
}

template <class T>
Status provision_scalar_cell(ScalarLane<T>& lane, int32_t key) {
  {
    PoisonGuard hold(lane.registered.mutex, registered_scalar_generic);
    // A key that is already registered, whether to host memory or to an owned cell, needs nothing
    // more.
    if (lane.registered.value.count(key) != 0) return {};
  }
  // Returns the rebind refusal while any guest execution is counted.
  if (guest_execution_count().load(std::memory_order_acquire) != 0) return error(rebind_refused_message);
  // A value stored earlier through the fallback carries into the new cell. For example, storing 7
  // to key 3 and then provisioning key 3 gives an owned cell holding 7.
  T value{};
  {
    PoisonGuard hold(lane.fallback.mutex, fallback_scalar_generic);
    auto it = lane.fallback.value.find(key);
    if (it != lane.fallback.value.end()) {
      value = it->second;
      lane.fallback.value.erase(it);
    }
  }
  PoisonGuard owned_hold(lane.owned.mutex, owned_scalar_generic);
  auto& cell = lane.owned.value[key];
  // An owned cell that exists but is no longer registered is reused with its own value, and the
  // fallback value taken above is dropped.
  if (!cell) cell = std::make_unique<T>(value);
  PoisonGuard registered_hold(lane.registered.mutex, registered_scalar_generic);
  lane.registered.value[key] = cell.get();
  return {};
}

}  // namespace

ScalarLane<int32_t>& i32_scalars() {
  // Each lane is a function-local static, built on first use with one message for each of its
  // three tables.
  static ScalarLane<int32_t> lane{JitStorageKind::I32, Locked<ScalarMap<int32_t>>("registered i32 ptr table mutex poisoned"),
                                  Locked<OwnedScalarMap<int32_t>>("owned i32 scalar table mutex poisoned"),
                                  Locked<FallbackScalarMap<int32_t>>("jit i32 global table mutex poisoned")};
  return lane;
}
ScalarLane<float>& f32_scalars() {
  static ScalarLane<float> lane{JitStorageKind::F32, Locked<ScalarMap<float>>("registered f32 ptr table mutex poisoned"),
                                Locked<OwnedScalarMap<float>>("owned f32 scalar table mutex poisoned"),
                                Locked<FallbackScalarMap<float>>("jit f32 global table mutex poisoned")};
  return lane;
}
ScalarLane<double>& f64_scalars() {
  static ScalarLane<double> lane{JitStorageKind::F64, Locked<ScalarMap<double>>("registered f64 ptr table mutex poisoned"),
                                 Locked<OwnedScalarMap<double>>("owned f64 scalar table mutex poisoned"),
                                 Locked<FallbackScalarMap<double>>("jit f64 global table mutex poisoned")};
  return lane;
}
ArrayLane<int32_t>& i32_arrays() {
  static ArrayLane<int32_t> lane{JitStorageKind::I32, Locked<ArrayMap<int32_t>>("registered i32 array table mutex poisoned"),
                                 Locked<OwnedArrayMap<int32_t>>("owned i32 array table mutex poisoned"),
                                 Locked<FallbackArrayMap<int32_t>>("jit i32 array global table mutex poisoned")};
  return lane;
}
ArrayLane<float>& f32_arrays() {
  static ArrayLane<float> lane{JitStorageKind::F32, Locked<ArrayMap<float>>("registered f32 array table mutex poisoned"),
                               Locked<OwnedArrayMap<float>>("owned f32 array table mutex poisoned"),
                               Locked<FallbackArrayMap<float>>("jit f32 array global table mutex poisoned")};
  return lane;
}
ArrayLane<double>& f64_arrays() {
  static ArrayLane<double> lane{JitStorageKind::F64, Locked<ArrayMap<double>>("registered f64 array table mutex poisoned"),
                                Locked<OwnedArrayMap<double>>("owned f64 array table mutex poisoned"),
                                Locked<FallbackArrayMap<double>>("jit f64 array global table mutex poisoned")};
  return lane;
}
ArrayLane<uint8_t>& u8_arrays() {
  static ArrayLane<uint8_t> lane{JitStorageKind::U8, Locked<ArrayMap<uint8_t>>("registered u8 array table mutex poisoned"),
                                 Locked<OwnedArrayMap<uint8_t>>("owned u8 array table mutex poisoned"),
                                 Locked<FallbackArrayMap<uint8_t>>("fallback array table mutex poisoned")};
  return lane;
}
ArrayLane<uint16_t>& u16_arrays() {
  static ArrayLane<uint16_t> lane{JitStorageKind::U16, Locked<ArrayMap<uint16_t>>("registered u16 array table mutex poisoned"),
                                  Locked<OwnedArrayMap<uint16_t>>("owned u16 array table mutex poisoned"),
                                  Locked<FallbackArrayMap<uint16_t>>("fallback array table mutex poisoned")};
  return lane;
}

JitStorageKind storage_kind_from_byte(uint8_t kind) {
  // Any byte above U16's value is read as I32.
  return kind <= static_cast<uint8_t>(JitStorageKind::U16) ? static_cast<JitStorageKind>(kind) : JitStorageKind::I32;
}

void RebindGuard::release() {
  // Unlocks only when this guard took the lock, and clears held_ so that a second release does
  // nothing.
  if (held_) jit_dispatch_lock().unlock();
  held_ = false;
}

Result<RebindGuard> acquire_rebind_guard() {
  // Checked both before and after locking. The first check refuses without waiting for the lock,
  // and the second catches any execution counted while the lock was being taken.
  if (guest_execution_count().load(std::memory_order_acquire) != 0) return error(rebind_refused_message);
  jit_dispatch_lock().lock();
  if (guest_execution_count().load(std::memory_order_acquire) != 0) {
    jit_dispatch_lock().unlock();
    return error(rebind_refused_message);
  }
  // The returned guard keeps the dispatch lock held until release.
  return RebindGuard(true);
}

Result<RebindGuard> direct_array_rebind_guard(JitStorageKind kind, int32_t first, int32_t second) {
  // Growing an integer array also takes the pair out of the other two
  // integer lanes, so a slot of any of them needs the guard.
  bool has_slot = false;
  {
    auto& slots = direct_storage_slots();
    PoisonGuard hold(slots.mutex);
    for (JitStorageKind lane : {JitStorageKind::I32, JitStorageKind::F32, JitStorageKind::F64, JitStorageKind::U8,
                                JitStorageKind::U16}) {
      // For U8, the i32, u8 and u16 slots of the pair all count; for F32, only the f32 slot
      // counts.
      const bool rebound = lane == kind || (is_integer_array_kind(kind) && is_integer_array_kind(lane));
      has_slot |= rebound && slots.value.count({lane, first, second}) != 0;
    }
  }
  // When no slot has to be kept in step, an empty guard that holds no lock is returned and the
  // growth goes ahead.
  if (!has_slot) return RebindGuard();
  return acquire_rebind_guard();
}

void register_global_i32_ptr(int32_t key, int32_t* address) { register_scalar(i32_scalars(), key, address); }
void register_global_f32_ptr(int32_t key, float* address) { register_scalar(f32_scalars(), key, address); }
void register_global_f64_ptr(int32_t key, double* address) { register_scalar(f64_scalars(), key, address); }
void register_global_i32_array(int32_t first, int32_t second, int32_t* address, size_t count) {
  register_array(i32_arrays(), first, second, address, count);
}
void register_global_f32_array(int32_t first, int32_t second, float* address, size_t count) {
  register_array(f32_arrays(), first, second, address, count);
}
void register_global_f64_array(int32_t first, int32_t second, double* address, size_t count) {
  register_array(f64_arrays(), first, second, address, count);
}
void register_global_u8_array(int32_t first, int32_t second, uint8_t* address, size_t count) {
  register_array(u8_arrays(), first, second, address, count);
}
void register_global_u16_array(int32_t first, int32_t second, uint16_t* address, size_t count) {
  register_array(u16_arrays(), first, second, address, count);
}

Result<Backing> registered_storage(JitStorageKind kind, int32_t first, int32_t second) {
  std::optional<Backing> backing =
      with_registered_backing(kind, first, second, [](std::optional<Backing> found) { return found; });
  if (backing) return *backing;
  return error(backing_missing_message);
}

JitStorageSlot* direct_array_storage_slot_address(uint8_t kind_byte, int32_t first, int32_t second) {
  const JitStorageKind kind = storage_kind_from_byte(kind_byte);
  // Created from the backing found with its tables still held, so that a
  // rebinding on another thread either comes first or finds the slot and
  // updates it; a slot never starts out leading to replaced memory.
  return with_registered_backing(kind, first, second, [&](std::optional<Backing> backing) {
    // A key with no storage still gets a slot, which holds null and 0 until a rebinding fills it.
    const Backing initial = backing.value_or(Backing{nullptr, 0});
    auto& slots = direct_storage_slots();
    PoisonGuard hold(slots.mutex);
    auto& slot = slots.value[{kind, first, second}];
    // An existing slot is returned unchanged, so every caller for a key gets the same address.
    if (!slot) slot = std::make_unique<JitStorageSlot>(JitStorageSlot{initial.address, initial.count});
    return slot.get();
  });
}

JitStorageSlot* direct_scalar_storage_slot_address(uint8_t kind, int32_t key) {
  // A scalar uses the pair (key, 0).
  return direct_array_storage_slot_address(kind, key, 0);
}

Status provision_direct_scalar_storage(uint8_t kind_byte, int32_t key) {
  const JitStorageKind kind = storage_kind_from_byte(kind_byte);
  auto guard = acquire_rebind_guard();
  if (!guard) return error(guard.error());
  // Kinds without a scalar lane (u8 and u16) back the scalar with an array of at least one
  // element.
  if (has_scalar_lane(kind)) {
    Status cell = with_scalar_lane(kind, [&](auto& lane) { return provision_scalar_cell(lane, key); });
    if (!cell) return cell;
  } else {
    Status capacity = ensure_array_capacity_unlocked(kind, key, 0, 1);
    if (!capacity) return capacity;
  }
  // The backing is looked up again after either branch, so the slot gets whatever is registered
  // now.
  auto backing = registered_storage(kind, key, 0);
  if (!backing) return error(backing.error());
  update_direct_storage_slot({kind, key, 0}, backing->address, backing->count);
  return {};
}

Status provision_direct_array_storage(uint8_t kind_byte, int32_t first, int32_t second, size_t count) {
  const JitStorageKind kind = storage_kind_from_byte(kind_byte);
  auto guard = acquire_rebind_guard();
  if (!guard) return error(guard.error());
  Status capacity = ensure_array_capacity_unlocked(kind, first, second, count);
  if (!capacity) return capacity;
  auto backing = registered_storage(kind, first, second);
  if (!backing) return error(backing.error());
  {
    auto& required = direct_array_required_lengths();
    PoisonGuard hold(required.mutex);
    // Recorded only after the capacity is ensured; from then on, register_array ignores this key
    // with fewer elements.
    required.value[{kind, first, second}] = count;
  }
  update_direct_storage_slot({kind, first, second}, backing->address, backing->count);
  return {};
}

std::optional<size_t> direct_array_storage_slot_len_for_test(uint8_t kind, int32_t first, int32_t second) {
  auto& slots = direct_storage_slots();
  PoisonGuard hold(slots.mutex);
  auto it = slots.value.find({storage_kind_from_byte(kind), first, second});
  if (it == slots.value.end()) return std::nullopt;
  return it->second->len;
}

void update_direct_storage_slot(StorageKey key, void* address, size_t count) {
  auto& slots = direct_storage_slots();
  PoisonGuard hold(slots.mutex);
  auto it = slots.value.find(key);
  // Keys without a slot are skipped; in this file, only direct_array_storage_slot_address creates
  // slots.
  if (it == slots.value.end()) return;
  it->second->ptr = address;
  it->second->len = count;
}

void refresh_direct_storage_slots() {
  // Keys are copied out first because refresh_direct_storage_slot locks the registered tables and
  // then the slot table; holding the slot lock here would reverse that order.
  std::vector<StorageKey> keys;
  {
    auto& slots = direct_storage_slots();
    PoisonGuard hold(slots.mutex);
    keys.reserve(slots.value.size());
    for (const auto& [key, slot] : slots.value) keys.push_back(key);
  }
  for (const StorageKey& key : keys) refresh_direct_storage_slot(key);
}

void refresh_direct_storage_slot(StorageKey key) {
  auto backing = registered_storage(key.kind, key.first, key.second);
  // A key whose backing is gone gets null and 0.
  const Backing current = backing ? *backing : Backing{nullptr, 0};
  update_direct_storage_slot(key, current.address, current.count);
}

bool accepts_direct_array_rebind(StorageKey key, size_t count) {
  const auto required = direct_array_required_length(key);
  // A key with no recorded length accepts any count.
  return !required || *required <= count;
}

std::optional<size_t> direct_array_required_length(StorageKey key) {
  auto& required = direct_array_required_lengths();
  PoisonGuard hold(required.mutex);
  auto it = required.value.find(key);
  if (it == required.value.end()) return std::nullopt;
  return it->second;
}

uint8_t* global_u8_array_ptr(int32_t key) {
  // The u8 array at (key, 0) is grown to at least 65536 elements before its address is returned.
  return array_ptr(u8_arrays(), key, 0, 65536, ensure_jit_u8_array_capacity);
}

bool jit_i32_slot_is_registered(int32_t key) {
  auto& lane = i32_scalars();
  {
    PoisonGuard hold(lane.registered.mutex);
    if (lane.registered.value.count(key) != 0) return true;
  }
  // A key counts as present once a value has been stored through the fallback, even if it was
  // never registered.
  PoisonGuard hold(lane.fallback.mutex, "jit global table mutex poisoned");
  return lane.fallback.value.count(key) != 0;
}

void clear_jit_i32_global_table() { zero_owned_scalars(i32_scalars()); }
void clear_jit_f32_global_table() { zero_owned_scalars(f32_scalars()); }
void clear_jit_f64_global_table() { zero_owned_scalars(f64_scalars()); }
void clear_jit_i32_array_global_table() { zero_owned_arrays(i32_arrays()); }
void clear_jit_f32_array_global_table() { zero_owned_arrays(f32_arrays()); }
void clear_jit_f64_array_global_table() { zero_owned_arrays(f64_arrays()); }

void clear_registered_global_memory() {
  // Does nothing while guest code runs. Otherwise every lane drops its registrations and frees its
  // owned buffers, and the slots are freed along with their table.
  auto guard = acquire_rebind_guard();
  if (!guard) return;
  release_lane(i32_scalars());
  release_lane(f32_scalars());
  release_lane(f64_scalars());
  release_lane(i32_arrays());
  release_lane(f32_arrays());
  release_lane(f64_arrays());
  release_lane(u8_arrays());
  release_lane(u16_arrays());
  {
    auto& slots = direct_storage_slots();
    PoisonGuard hold(slots.mutex);
    slots.value.clear();
  }
  auto& required = direct_array_required_lengths();
  PoisonGuard hold(required.mutex);
  required.value.clear();
}

}  // namespace vexlor

using namespace vexlor;

namespace {

// A negative count becomes 0, which register_array ignores.
size_t count_or_zero(int32_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

}  // namespace

extern "C" {

void vexlor_jit_register_global_i32_ptr(int32_t key, int32_t* ptr) noexcept { register_global_i32_ptr(key, ptr); }
void vexlor_jit_register_global_f32_ptr(int32_t key, float* ptr) noexcept { register_global_f32_ptr(key, ptr); }
void vexlor_jit_register_global_f64_ptr(int32_t key, double* ptr) noexcept { register_global_f64_ptr(key, ptr); }
void vexlor_jit_register_global_i32_array(int32_t first, int32_t second, int32_t* ptr, int32_t count) noexcept {
  register_global_i32_array(first, second, ptr, count_or_zero(count));
}
void vexlor_jit_register_global_f32_array(int32_t first, int32_t second, float* ptr, int32_t count) noexcept {
  register_global_f32_array(first, second, ptr, count_or_zero(count));
}
void vexlor_jit_register_global_f64_array(int32_t first, int32_t second, double* ptr, int32_t count) noexcept {
  register_global_f64_array(first, second, ptr, count_or_zero(count));
}
void vexlor_jit_register_global_u8_array(int32_t first, int32_t second, uint8_t* ptr, int32_t count) noexcept {
  register_global_u8_array(first, second, ptr, count_or_zero(count));
}
void vexlor_jit_register_global_u16_array(int32_t first, int32_t second, uint16_t* ptr, int32_t count) noexcept {
  register_global_u16_array(first, second, ptr, count_or_zero(count));
}

int32_t vexlor_jit_global_i32_load(int32_t key) noexcept { return scalar_load(i32_scalars(), key); }
float vexlor_jit_global_f32_load(int32_t key) noexcept { return scalar_load(f32_scalars(), key); }
double vexlor_jit_global_f64_load(int32_t key) noexcept { return scalar_load(f64_scalars(), key); }
void vexlor_jit_global_i32_store(int32_t key, int32_t value) noexcept { scalar_store(i32_scalars(), key, value); }
void vexlor_jit_global_f32_store(int32_t key, float value) noexcept { scalar_store(f32_scalars(), key, value); }
void vexlor_jit_global_f64_store(int32_t key, double value) noexcept { scalar_store(f64_scalars(), key, value); }

int32_t vexlor_jit_global_i32_array_load(int32_t first, int32_t second, int32_t index) noexcept {
  // Searches the registered i32, u8 and u16 lanes in that order, widening bytes and halves to
  // int32, and then the i32 fallback.
  if (index < 0) return 0;
  const PairKey pair = pair_key(first, second);
  if (auto value = registered_element(i32_arrays(), pair, index)) return *value;
  if (auto byte = registered_element(u8_arrays(), pair, index)) return *byte;
  if (auto half = registered_element(u16_arrays(), pair, index)) return *half;
  bool pair_present = false;
  if (auto value = fallback_element(i32_arrays(), pair, index, pair_present)) return *value;
  // A pair with no storage at all reads as the bytes of the literal of that id.
  if (!pair_present && second == 0) return jit_string_literal_byte(first, index).value_or(0);
  // A pair that has fallback entries, or whose second is non-zero, reads 0 at indexes never
  // written.
  return 0;
}

float vexlor_jit_global_f32_array_load(int32_t first, int32_t second, int32_t index) noexcept {
  return float_array_load(f32_arrays(), first, second, index);
}
double vexlor_jit_global_f64_array_load(int32_t first, int32_t second, int32_t index) noexcept {
  return float_array_load(f64_arrays(), first, second, index);
}

void vexlor_jit_global_i32_array_store(int32_t first, int32_t second, int32_t index, int32_t value) noexcept {
  if (index < 0) return;
  const PairKey pair = pair_key(first, second);
  if (store_registered_element(i32_arrays(), pair, index, value)) return;
  // Only the low bits are kept for u8 and u16 arrays; for example, 300 stored into a u8 array
  // becomes 44.
  if (store_registered_element(u8_arrays(), pair, index, static_cast<uint8_t>(value & 0xFF))) return;
  if (store_registered_element(u16_arrays(), pair, index, static_cast<uint16_t>(value & 0xFFFF))) return;
  // A pair registered in none of the three lanes keeps the value in the i32 fallback, where the
  // i32 load finds it.
  store_fallback_element(i32_arrays(), pair, index, value);
}

void vexlor_jit_global_f32_array_store(int32_t first, int32_t second, int32_t index, float value) noexcept {
  float_array_store(f32_arrays(), first, second, index, value);
}
void vexlor_jit_global_f64_array_store(int32_t first, int32_t second, int32_t index, double value) noexcept {
  float_array_store(f64_arrays(), first, second, index, value);
}

int32_t* vexlor_jit_global_i32_array_ptr(int32_t first, int32_t second, int32_t min_count) noexcept {
  // Returns null when min_count is below 1 or when the capacity cannot be ensured.
  return array_ptr(i32_arrays(), first, second, min_count, ensure_jit_i32_array_capacity);
}
float* vexlor_jit_global_f32_array_ptr(int32_t first, int32_t second, int32_t min_count) noexcept {
  return array_ptr(f32_arrays(), first, second, min_count, ensure_jit_f32_array_capacity);
}
double* vexlor_jit_global_f64_array_ptr(int32_t first, int32_t second, int32_t min_count) noexcept {
  return array_ptr(f64_arrays(), first, second, min_count, ensure_jit_f64_array_capacity);
}

}  // extern "C"
