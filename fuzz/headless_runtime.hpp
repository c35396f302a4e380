// The real graphics runtime for the fuzz targets that drive it: the library
// the build made, opened as the module opens it, drawing headless at a
// quarter of the logical size (so that large frames still draw quickly), its
// mixer on SDL's dummy audio driver. A failed check names itself before the
// fuzzer stops.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>

namespace headless_runtime {

inline void check(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  __builtin_trap();
}

inline void* library() {
  static void* const opened = [] {
    setenv("VEXLOR_HEADLESS", "1", 1);
    setenv("VEXLOR_HEADLESS_SCALE", "0.25", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    void* handle = dlopen(QUILLFEN_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
    check(handle != nullptr);
    return handle;
  }();
  return opened;
}

template <class Function>
Function entry(const char* name) {
  void* address = dlsym(library(), name);
  check(address != nullptr);
  return reinterpret_cast<Function>(address);
}

}  // namespace headless_runtime

// The runtime's function vexlor_<name>, of its type vexlor_<name>_fn.
#define HEADLESS_RUNTIME_ENTRY(name) headless_runtime::entry<vexlor_##name##_fn>("vexlor_" #name)
