/*
 * Tests the live runtime snapshot: how its byte size is counted, how a byte limit refuses a
 * capture, and what a restore does to the fallback value tables, runtime-owned scalar cells and
 * arrays, their direct-access slots and declared memory. Each fixture test starts from the cleared
 * state set up by SetUp, builds state through the store, provision and capacity calls, takes a
 * snapshot, changes the state, restores and then checks loads, registrations and slot pointers.
 * The size arithmetic helper is tested on its own. A restore made inside a guest call is checked
 * to change nothing.
 */
#include "live_snapshot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "collections.hpp"
#include "dispatch.hpp"
#include "fnv.hpp"
#include "guest_calls.hpp"
#include "registry.hpp"

using namespace vexlor;

namespace {

using runtime_test::as_guest_call;
using runtime_test::kind_byte;

// Copies the elements of the storage registered for (kind, first, second) into a vector, reading
// count elements of T from address. A failed lookup returns an empty vector, so a missing
// registration and a zero-length backing compare alike.
template <class T>
std::vector<T> backing_elements(JitStorageKind kind, int32_t first, int32_t second) {
  auto backing = registered_storage(kind, first, second);
  if (!backing) return {};
  const T* elements = static_cast<const T*>(backing->address);
  return std::vector<T>(elements, elements + backing->count);
}

// Every test starts from an empty registry: no registrations, no owned
// storage, no fallback values.
class LiveSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_registered_global_memory();
    clear_jit_i32_global_table();
    clear_jit_f32_global_table();
    clear_jit_f64_global_table();
    clear_jit_i32_array_global_table();
    clear_jit_f32_array_global_table();
    clear_jit_f64_array_global_table();
  }
};

// With nothing stored, a limit of zero is enough and the snapshot reports zero bytes.
TEST_F(LiveSnapshot, AnEmptyRegistryNeedsNoBytes) {
  auto snapshot = snapshot_jit_runtime_state_bounded(0);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->bytes, 0u);
}

// Fallback entries cost a fixed amount per entry and per table, while runtime-owned storage costs
// its element count times the element width.
TEST_F(LiveSnapshot, SizeCountsEveryTableAtItsOwnWidth) {
  const int32_t pair = key_of("snap.size.pair");
  vexlor_jit_global_i32_store(key_of("snap.size.i32.a"), 1);   // 8
  vexlor_jit_global_i32_store(key_of("snap.size.i32.b"), 2);   // 8
  vexlor_jit_global_f32_store(key_of("snap.size.f32"), 1.0f);  // 8
  vexlor_jit_global_f64_store(key_of("snap.size.f64"), 1.0);   // 16
  // The stores at (pair, 0, 0), (pair, 0, 900) and (pair, 7, 3) are three separate entries, hence
  // 3 * 16 in the total.
  vexlor_jit_global_i32_array_store(pair, 0, 0, 1);            // 16
  vexlor_jit_global_i32_array_store(pair, 0, 900, 1);          // 16
  vexlor_jit_global_i32_array_store(pair, 7, 3, 1);            // 16
  vexlor_jit_global_f32_array_store(pair, 0, 5, 1.0f);         // 16
  vexlor_jit_global_f64_array_store(pair, 0, 5, 1.0);          // 24
  // Direct scalar cells count at element width: 4 for i32, 4 for f32 and 8 for f64.
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::I32), key_of("snap.size.cell.i32")).ok());
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::F32), key_of("snap.size.cell.f32")).ok());
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::F64), key_of("snap.size.cell.f64")).ok());
  ASSERT_TRUE(ensure_jit_i32_array_capacity(key_of("snap.size.owned.i32"), 0, 10).ok());  // 40
  ASSERT_TRUE(ensure_jit_f32_array_capacity(key_of("snap.size.owned.f32"), 0, 5).ok());   // 20
  ASSERT_TRUE(ensure_jit_f64_array_capacity(key_of("snap.size.owned.f64"), 0, 2).ok());   // 16
  ASSERT_TRUE(ensure_jit_u8_array_capacity(key_of("snap.size.owned.u8"), 0, 7).ok());     // 7
  ASSERT_TRUE(ensure_jit_u16_array_capacity(key_of("snap.size.owned.u16"), 0, 3).ok());   // 6
  // Summed, this is 40 for the scalar tables, 88 for the array tables, 16 for the cells and 89 for
  // the owned arrays, so 233 bytes.
  const size_t expected = 8 + 8 + 8 + 16 + 3 * 16 + 16 + 24 + 4 + 4 + 8 + 40 + 20 + 16 + 7 + 6;
  auto bytes = runtime_snapshot_bytes();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, expected);
  // A limit exactly equal to the size is accepted, and the unbounded snapshot reports the same
  // count.
  auto snapshot = snapshot_jit_runtime_state_bounded(expected);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->bytes, expected);
  EXPECT_EQ(snapshot_jit_runtime_state().bytes, expected);
}

TEST_F(LiveSnapshot, ALimitBelowTheSizeCopiesNothing) {
  vexlor_jit_global_f64_store(key_of("snap.limit.f64"), 2.5);
  ASSERT_TRUE(ensure_jit_u16_array_capacity(key_of("snap.limit.u16"), 0, 3).ok());
  // The f64 fallback entry (16) plus three u16 elements (6) need 22 bytes, so 21 is refused with a
  // message naming both numbers and 22 succeeds.
  auto refused = snapshot_jit_runtime_state_bounded(21);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "live runtime snapshot requires 22 bytes; limit is 21 bytes");
  EXPECT_TRUE(snapshot_jit_runtime_state_bounded(22).ok());
}

// add_snapshot_bytes adds entries * entry_bytes to an optional running total and yields nullopt
// when either step overflows or when the total is already nullopt.
TEST(LiveSnapshotSize, AdditionAndMultiplicationAreChecked) {
  constexpr size_t max = std::numeric_limits<size_t>::max();
  struct Case {
    std::optional<size_t> total;
    size_t entries;
    size_t entry_bytes;
    std::optional<size_t> expected;
  };
  // For example, (max - 4) + 1 * 4 is exactly max and fits, while (max - 3) + 4 does not; (max / 2
  // + 1) * 2 is max + 1; zero entries add nothing even to max.
  const Case cases[] = {
      {0, 3, 8, 24},
      {max - 4, 1, 4, max},
      {max - 3, 1, 4, std::nullopt},       // the addition overflows
      {0, max / 2 + 1, 2, std::nullopt},   // the multiplication overflows
      {std::nullopt, 0, 0, std::nullopt},  // an overflow stays an overflow
      {max, 0, 24, max},
  };
  for (const Case& c : cases) EXPECT_EQ(add_snapshot_bytes(c.total, c.entries, c.entry_bytes), c.expected);
}

// The cell still counts toward the size but is not copied, because its key now resolves to other
// memory.
TEST_F(LiveSnapshot, AnOwnedCellNoLongerRegisteredIsCountedButNotCopied) {
  const int32_t key = key_of("snap.stale.cell");
  // After provisioning, the store of 5 goes to the owned cell, so no fallback entry is added and
  // the size is the cell's 4 bytes alone.
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::I32), key).ok());
  vexlor_jit_global_i32_store(key, 5);
  // Declared memory took the key over while the runtime still holds its cell.
  int32_t declared = 9;
  {
    auto& registered = i32_scalars().registered;
    // The lock is held while the registered map is written directly instead of through a register
    // call.
    PoisonGuard hold(registered.mutex);
    registered.value[key] = &declared;
  }
  auto snapshot = snapshot_jit_runtime_state_bounded(4);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->bytes, 4u);
  EXPECT_TRUE(snapshot->owned_i32_scalars.empty());
}

// Restore replaces the fallback tables as a whole: changed values return, and keys first stored
// after the snapshot read as zero again.
TEST_F(LiveSnapshot, RestoreReplacesFallbackValues) {
  const int32_t kept = key_of("snap.fallback.kept");
  const int32_t later = key_of("snap.fallback.later");
  const int32_t pair = key_of("snap.fallback.pair");
  vexlor_jit_global_i32_store(kept, 1);
  vexlor_jit_global_f32_store(kept, 1.5f);
  vexlor_jit_global_f64_store(kept, 2.5);
  vexlor_jit_global_i32_array_store(pair, 0, 4, 44);
  vexlor_jit_global_f64_array_store(pair, 3, 2, 0.25);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();

  vexlor_jit_global_i32_store(kept, 100);
  vexlor_jit_global_i32_store(later, 7);
  vexlor_jit_global_f32_store(later, 7.5f);
  vexlor_jit_global_f64_store(kept, -1.0);
  vexlor_jit_global_i32_array_store(pair, 0, 4, 0);
  vexlor_jit_global_i32_array_store(pair, 0, 5, 55);
  vexlor_jit_global_f32_array_store(pair, 0, 0, 3.0f);
  restore_jit_runtime_state(snapshot);

  EXPECT_EQ(vexlor_jit_global_i32_load(kept), 1);
  EXPECT_EQ(vexlor_jit_global_f32_load(kept), 1.5f);
  EXPECT_EQ(vexlor_jit_global_f64_load(kept), 2.5);
  EXPECT_EQ(vexlor_jit_global_i32_load(later), 0) << "stored after the snapshot: gone";
  EXPECT_EQ(vexlor_jit_global_f32_load(later), 0.0f);
  EXPECT_EQ(vexlor_jit_global_i32_array_load(pair, 0, 4), 44);
  EXPECT_EQ(vexlor_jit_global_i32_array_load(pair, 0, 5), 0);
  EXPECT_EQ(vexlor_jit_global_f32_array_load(pair, 0, 0), 0.0f);
  EXPECT_EQ(vexlor_jit_global_f64_array_load(pair, 3, 2), 0.25);
}

// Registering declared memory repoints the direct slot to that memory. Restore makes the
// runtime-owned cell the registration again, holding the saved 5, and points the slot back at it
// with length 1.
TEST_F(LiveSnapshot, AnOwnedScalarTakenOverByNewCodeIsOwnedAgainWithItsSlot) {
  const int32_t key = key_of("snap.owned.scalar");
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::I32), key).ok());
  JitStorageSlot* slot = direct_scalar_storage_slot_address(kind_byte(JitStorageKind::I32), key);
  vexlor_jit_global_i32_store(key, 5);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();

  int32_t declared = 99;
  vexlor_jit_register_global_i32_ptr(key, &declared);
  ASSERT_EQ(slot->ptr, &declared);
  restore_jit_runtime_state(snapshot);

  auto backing = registered_storage(JitStorageKind::I32, key, 0);
  ASSERT_TRUE(backing.ok());
  EXPECT_NE(backing->address, &declared);
  EXPECT_EQ(vexlor_jit_global_i32_load(key), 5);
  EXPECT_EQ(declared, 99) << "the declared memory is left alone";
  EXPECT_EQ(slot->ptr, backing->address);
  EXPECT_EQ(slot->len, 1u);
}

// Same as the scalar case for an array: the slot grows to the six declared elements, and after
// restore it points at owned storage with the four saved values and length 4.
TEST_F(LiveSnapshot, AnOwnedArrayTakenOverByNewCodeIsOwnedAgainWithItsSlot) {
  const int32_t key = key_of("snap.owned.array");
  ASSERT_TRUE(provision_direct_array_storage(kind_byte(JitStorageKind::F32), key, 0, 4).ok());
  JitStorageSlot* slot = direct_array_storage_slot_address(kind_byte(JitStorageKind::F32), key, 0);
  for (int32_t i = 0; i < 4; ++i) vexlor_jit_global_f32_array_store(key, 0, i, 0.5f * static_cast<float>(i));
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();

  std::array<float, 6> declared{9, 9, 9, 9, 9, 9};
  vexlor_jit_register_global_f32_array(key, 0, declared.data(), 6);
  ASSERT_EQ(slot->ptr, declared.data());
  restore_jit_runtime_state(snapshot);

  EXPECT_EQ(backing_elements<float>(JitStorageKind::F32, key, 0), (std::vector<float>{0, 0.5f, 1, 1.5f}));
  EXPECT_NE(slot->ptr, declared.data());
  EXPECT_EQ(slot->ptr, registered_storage(JitStorageKind::F32, key, 0)->address);
  EXPECT_EQ(slot->len, 4u);
  EXPECT_EQ(declared[0], 9.0f);
}

// Owned storage provisioned after the snapshot is released by restore: both registrations fail,
// both slots are cleared to null and zero length, and the size drops to zero.
TEST_F(LiveSnapshot, OwnedStorageCreatedAfterTheSnapshotIsReleased) {
  const int32_t cell = key_of("snap.late.cell");
  const int32_t buffer = key_of("snap.late.buffer");
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  ASSERT_TRUE(provision_direct_scalar_storage(kind_byte(JitStorageKind::F64), cell).ok());
  ASSERT_TRUE(provision_direct_array_storage(kind_byte(JitStorageKind::U8), buffer, 0, 16).ok());
  JitStorageSlot* cell_slot = direct_scalar_storage_slot_address(kind_byte(JitStorageKind::F64), cell);
  JitStorageSlot* buffer_slot = direct_array_storage_slot_address(kind_byte(JitStorageKind::U8), buffer, 0);
  restore_jit_runtime_state(snapshot);

  EXPECT_FALSE(registered_storage(JitStorageKind::F64, cell, 0).ok());
  EXPECT_FALSE(registered_storage(JitStorageKind::U8, buffer, 0).ok());
  EXPECT_EQ(cell_slot->ptr, nullptr);
  EXPECT_EQ(cell_slot->len, 0u);
  EXPECT_EQ(buffer_slot->ptr, nullptr);
  EXPECT_EQ(buffer_slot->len, 0u);
  EXPECT_EQ(runtime_snapshot_bytes().value(), 0u);
}

// Capacity grown with ensure after the snapshot is not kept: the buffer returns to the three saved
// elements, and the writes at 1 and 40 are lost.
TEST_F(LiveSnapshot, RestoredBuffersTakeTheSnapshotLengthAndValues) {
  const int32_t key = key_of("snap.resized");
  ASSERT_TRUE(ensure_jit_i32_array_capacity(key, 0, 3).ok());
  for (int32_t i = 0; i < 3; ++i) vexlor_jit_global_i32_array_store(key, 0, i, 10 + i);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  ASSERT_TRUE(ensure_jit_i32_array_capacity(key, 0, 50).ok());
  vexlor_jit_global_i32_array_store(key, 0, 1, -1);
  vexlor_jit_global_i32_array_store(key, 0, 40, -1);
  restore_jit_runtime_state(snapshot);
  EXPECT_EQ(backing_elements<int32_t>(JitStorageKind::I32, key, 0), (std::vector<int32_t>{10, 11, 12}));
}

// A slot provisioned to eight elements keeps length 8 after restore. The two saved values are
// copied in, the rest is zero, so the 7 stored at index 7 reads back as 0.
TEST_F(LiveSnapshot, ARestoredBufferKeepsTheLengthPromisedToCompiledCode) {
  const int32_t key = key_of("snap.promised");
  ASSERT_TRUE(provision_direct_array_storage(kind_byte(JitStorageKind::U16), key, 0, 2).ok());
  JitStorageSlot* slot = direct_array_storage_slot_address(kind_byte(JitStorageKind::U16), key, 0);
  // The i32 store writes into the u16 backing; 0x1234 fits in 16 bits.
  vexlor_jit_global_i32_array_store(key, 0, 1, 0x1234);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  // Compiled code is now promised eight elements.
  ASSERT_TRUE(provision_direct_array_storage(kind_byte(JitStorageKind::U16), key, 0, 8).ok());
  vexlor_jit_global_i32_array_store(key, 0, 7, 7);
  restore_jit_runtime_state(snapshot);
  EXPECT_EQ(backing_elements<uint16_t>(JitStorageKind::U16, key, 0),
            (std::vector<uint16_t>{0, 0x1234, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slot->len, 8u);
}

// While a u8 array is registered for the pair, i32 loads read that lane and see 1. Restore brings
// back the owned i32 array holding 300 and drops the u8 registration.
TEST_F(LiveSnapshot, ARestoredIntegerArrayTakesItsPairBackFromTheOtherLanes) {
  const int32_t key = key_of("snap.lanes");
  ASSERT_TRUE(ensure_jit_i32_array_capacity(key, 0, 2).ok());
  vexlor_jit_global_i32_array_store(key, 0, 0, 300);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  std::array<uint8_t, 4> declared{1, 2, 3, 4};
  vexlor_jit_register_global_u8_array(key, 0, declared.data(), 4);
  ASSERT_EQ(vexlor_jit_global_i32_array_load(key, 0, 0), 1);
  restore_jit_runtime_state(snapshot);
  EXPECT_EQ(vexlor_jit_global_i32_array_load(key, 0, 0), 300);
  EXPECT_FALSE(registered_storage(JitStorageKind::U8, key, 0).ok());
}

// Declared memory adds no bytes and is not rewritten: after restore the key still resolves to it,
// and the value 8 set after the snapshot is what loads see.
TEST_F(LiveSnapshot, DeclaredMemoryIsNotPartOfTheSnapshot) {
  const int32_t key = key_of("snap.declared");
  int32_t declared = 3;
  vexlor_jit_register_global_i32_ptr(key, &declared);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  EXPECT_EQ(snapshot.bytes, 0u);
  declared = 8;
  restore_jit_runtime_state(snapshot);
  EXPECT_EQ(registered_storage(JitStorageKind::I32, key, 0)->address, &declared);
  EXPECT_EQ(vexlor_jit_global_i32_load(key), 8);
}

// The snapshot is not consumed by a restore. Each round brings back 6.5 and clears the f64 scalar
// stored after the snapshot to 0.
TEST_F(LiveSnapshot, ASnapshotCanBeRestoredAgain) {
  const int32_t key = key_of("snap.twice");
  ASSERT_TRUE(ensure_jit_f64_array_capacity(key, 0, 2).ok());
  vexlor_jit_global_f64_array_store(key, 0, 1, 6.5);
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  for (int round = 0; round < 2; ++round) {
    vexlor_jit_global_f64_array_store(key, 0, 1, -1.0);
    vexlor_jit_global_f64_store(key, 4.0);
    restore_jit_runtime_state(snapshot);
    EXPECT_EQ(vexlor_jit_global_f64_array_load(key, 0, 1), 6.5);
    EXPECT_EQ(vexlor_jit_global_f64_load(key), 0.0);
  }
}

// Inside a guest call restore leaves state as it is: the later scalar 12 and the buffer
// registration both survive.
TEST_F(LiveSnapshot, RestoreDuringAGuestCallChangesNothing) {
  const int32_t key = key_of("snap.guest");
  const int32_t buffer = key_of("snap.guest.buffer");
  const JitRuntimeSnapshot snapshot = snapshot_jit_runtime_state();
  vexlor_jit_global_i32_store(key, 12);
  ASSERT_TRUE(ensure_jit_i32_array_capacity(buffer, 0, 4).ok());
  as_guest_call([&] { restore_jit_runtime_state(snapshot); });
  EXPECT_EQ(vexlor_jit_global_i32_load(key), 12);
  EXPECT_TRUE(registered_storage(JitStorageKind::I32, buffer, 0).ok());
}

}  // namespace
