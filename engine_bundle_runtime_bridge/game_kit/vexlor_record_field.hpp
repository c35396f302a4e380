// Fields of a record reached by the record's storage key: a routine shared by
// several records of one shape (the camera, a progress record, a sound, a UI
// label) takes the record's key and reads each field through the registry
// under the key of the record's path continued over "." and the field name.
// A field that is not registered reads as 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "fnv.hpp"
#include "vexlor_jit_api.h"

namespace vexlor_kit {

// field starts with the dot: ".total_count", ".style.red".
inline int32_t load_field_i32(int32_t record, std::string_view field) {
  return vexlor_jit_global_i32_load(vexlor::key_continue(record, field));
}

inline void store_field_i32(int32_t record, std::string_view field, int32_t value) {
  vexlor_jit_global_i32_store(vexlor::key_continue(record, field), value);
}

inline float load_field_f32(int32_t record, std::string_view field) {
  return vexlor_jit_global_f32_load(vexlor::key_continue(record, field));
}

inline void store_field_f32(int32_t record, std::string_view field, float value) {
  vexlor_jit_global_f32_store(vexlor::key_continue(record, field), value);
}

}  // namespace vexlor_kit
