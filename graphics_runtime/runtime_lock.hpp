// One lock serialises the runtime's exported calls: SDL's renderer may only
// be used by one caller at a time, and the sprite store, the display and the
// host frame are shared by every call. Exported functions take it; the
// functions they call assume it is held and never take it again.
#pragma once

#include <mutex>
#include <type_traits>

namespace vexlor_graphics {

inline std::mutex runtime_mutex;
using RuntimeLock = std::lock_guard<std::mutex>;

}  // namespace vexlor_graphics

// Binds an exported function to its function type, so a signature that
// drifts from the one the module resolves no longer compiles.
#define VEXLOR_CHECK_SIGNATURE(name, type) \
  static_assert(std::is_convertible_v<decltype(&name), type>, #name " does not match " #type)
