// Network and realtime entry points. This build has neither service: each
// entry checks its arguments and answers with a fixed code, so that game
// code can tell a wrong call from a missing service. Array arguments are the
// first key of an i32 array (second key 0).
#pragma once

#include <cstdint>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

inline constexpr int32_t jit_invalid_arguments = -1;
inline constexpr int32_t jit_service_unavailable = -4;
inline constexpr int32_t jit_array_missing = -11;

}  // namespace vexlor
