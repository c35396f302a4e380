// Loads the graphics runtime as the module does and prints the outcome, so
// that tests can run the search from a directory of their choice in a fresh
// process. Commands:
//   candidates            every candidate path, one per line
//   graphics              "loaded <path>" or "error <message>" for the host's table
//   assets                "loaded <library file>" or "error <message>" for the assets table
//   assets-retry <path>   the assets table, then again after pointing
//                         VEXLOR_RUNTIME_LIBRARY_PATH at <path>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "graphics_runtime.hpp"

namespace {

void print_assets_outcome() {
  const auto api = vexlor::vexlor_graphics_assets_api();
  if (!api) {
    std::printf("error %s\n", api.error().c_str());
    return;
  }
  Dl_info info{};
  dladdr(reinterpret_cast<void*>((*api)->gfx_load_sprite), &info);
  std::printf("loaded %s\n", info.dli_fname != nullptr ? info.dli_fname : "?");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "candidates") {
    for (const std::string& path : vexlor::runtime_library_candidate_paths()) std::printf("%s\n", path.c_str());
  } else if (command == "graphics") {
    const auto api = vexlor::VexlorGraphicsApi::load_default();
    std::printf(api ? "loaded %s\n" : "error %s\n", api ? api->path.c_str() : api.error().c_str());
  } else if (command == "assets") {
    print_assets_outcome();
  } else if (command == "assets-retry" && argc > 2) {
    print_assets_outcome();
    setenv("VEXLOR_RUNTIME_LIBRARY_PATH", argv[2], 1);
    print_assets_outcome();
  } else {
    std::fprintf(stderr, "usage: %s candidates|graphics|assets|assets-retry <path>\n", argv[0]);
    return 2;
  }
  return 0;
}
