// Runtime-owned array capacity, collection length fields, fills and bulk
// copies between keyed arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"
#include "registry.hpp"
#include "result.hpp"

namespace vexlor {

// Grows the pair's runtime-owned buffer to at least minimum elements under the direct-array rebind
// guard; memory registered from elsewhere is only checked against minimum.
Status ensure_jit_i32_array_capacity(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_f32_array_capacity(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_f64_array_capacity(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_u8_array_capacity(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_u16_array_capacity(int32_t first, int32_t second, size_t minimum);

// The caller holds whatever guard it needs.
Status ensure_jit_i32_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_f32_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_f64_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_u8_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum);
Status ensure_jit_u16_array_capacity_unlocked(int32_t first, int32_t second, size_t minimum);

// The error that ensuring would give; changes nothing.
Status preflight_jit_i32_array_capacity(int32_t first, int32_t second, size_t minimum);
Status preflight_jit_f32_array_capacity(int32_t first, int32_t second, size_t minimum);
Status preflight_jit_f64_array_capacity(int32_t first, int32_t second, size_t minimum);
Status preflight_jit_u8_array_capacity(int32_t first, int32_t second, size_t minimum);
Status preflight_jit_u16_array_capacity(int32_t first, int32_t second, size_t minimum);

// Ensures capacity in the lane of `kind`, without taking a guard.
Status ensure_array_capacity_unlocked(JitStorageKind kind, int32_t first, int32_t second, size_t minimum);

// The i32 pair's registered count, owned size, or highest fallback index plus one; nothing when
// none exists.
std::optional<size_t> jit_i32_array_capacity(int32_t first, int32_t second);
// Removes the pair from the i32, u8 and u16 lanes other than keep.
void discard_integer_array_lane(int32_t first, int32_t second, JitStorageKind keep);
// Fills [start, start + count) of the pair's registered i32 memory; errors on overflow, no
// registration, or a range past its count.
Status fill_registered_global_i32_array(int32_t first, int32_t second, size_t start, size_t count, int32_t value);

// Selectors of the collection length accessors; any other value is ignored by them.
inline constexpr int32_t collection_length_selector = VEXLOR_COLLECTION_LENGTH;
inline constexpr int32_t collection_max_length_selector = VEXLOR_COLLECTION_MAX_LENGTH;
inline constexpr int32_t collection_char_length_selector = VEXLOR_COLLECTION_CHAR_LENGTH;

}  // namespace vexlor
