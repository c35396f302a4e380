// The live runtime snapshot: the state that lives inside the runtime itself
// (fallback values and runtime-owned storage), carried across a swap of game
// code. Memory that game code declares, and the literal table, are not part
// of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "result.hpp"
#include "storage_tables.hpp"

namespace vexlor {

struct JitRuntimeSnapshot {
  FallbackScalarMap<int32_t> fallback_i32_scalars;
  FallbackScalarMap<float> fallback_f32_scalars;
  FallbackScalarMap<double> fallback_f64_scalars;
  FallbackArrayMap<int32_t> fallback_i32_array_elements;
  FallbackArrayMap<float> fallback_f32_array_elements;
  FallbackArrayMap<double> fallback_f64_array_elements;
  // Values of the owned cells that were their key's registration.
  FallbackScalarMap<int32_t> owned_i32_scalars;
  FallbackScalarMap<float> owned_f32_scalars;
  FallbackScalarMap<double> owned_f64_scalars;
  OwnedArrayMap<int32_t> owned_i32_arrays;
  OwnedArrayMap<float> owned_f32_arrays;
  OwnedArrayMap<double> owned_f64_arrays;
  OwnedArrayMap<uint8_t> owned_u8_arrays;
  OwnedArrayMap<uint16_t> owned_u16_arrays;
  // The size measured before the copy, the figure checked against the limit.
  size_t bytes = 0;
};

// Adds `entries` of `entry_bytes` each to `total`; nothing on overflow.
std::optional<size_t> add_snapshot_bytes(std::optional<size_t> total, size_t entries, size_t entry_bytes);

// The bytes a snapshot of the current registry needs, measured one table at
// a time before anything is copied.
Result<size_t> runtime_snapshot_bytes();

Result<JitRuntimeSnapshot> snapshot_jit_runtime_state_bounded(size_t limit);
// Stops the process if the size overflows.
JitRuntimeSnapshot snapshot_jit_runtime_state();

// Puts the snapshot back and re-registers its owned storage; does nothing
// during a guest call. The snapshot is only read.
void restore_jit_runtime_state(const JitRuntimeSnapshot& snapshot);

}  // namespace vexlor
