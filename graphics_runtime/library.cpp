// The library's identity, checked by the module before it uses anything
// else, and the asset root every relative asset path is read from.
#include <cstdint>

#include "asset_root.hpp"
#include "exports.hpp"
#include "vexlor_graphics_abi.h"
#include "runtime_lock.hpp"
#include "vexlor_build_identity.h"

using namespace vexlor_graphics;

extern "C" int32_t vexlor_graphics_runtime_abi_version() noexcept { return VEXLOR_GRAPHICS_RUNTIME_ABI_VERSION; }

extern "C" const char* vexlor_graphics_release_id() noexcept { return VEXLOR_TOOLCHAIN_RELEASE_ID; }

extern "C" const char* vexlor_graphics_build_fingerprint() noexcept { return VEXLOR_BUILD_FINGERPRINT; }

extern "C" int32_t vexlor_set_asset_root(const char* root) noexcept {
  if (root == nullptr) return 0;
  return set_asset_root(root) ? 1 : 0;
}
