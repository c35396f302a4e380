// One lock serialises the runtime's exported calls: SDL's renderer may only
// be used by one caller at a time, and the sprite store, the display and the
// host frame are shared by every call. Exported functions take it; the
// functions they call assume it is held and never take it again.
#pragma once

#include <mutex>

namespace vexlor_graphics {

inline std::mutex runtime_mutex;
using RuntimeLock = std::lock_guard<std::mutex>;

}  // namespace vexlor_graphics
