// The module's own loader on the real graphics runtime library: the identity
// checks pass and every entry of both tables resolves to its own symbol,
// optional ones included. The test sits beside the library in bin/, where
// the loader looks first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "graphics_runtime.hpp"

namespace {

// The runtime's own address of a symbol, through a reference of this test.
void* runtime_symbol(const char* name) {
  void* library = dlopen(QUILLFEN_GRAPHICS_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  void* address = dlsym(library, name);
  dlclose(library);
  return address;
}

#define EXPECT_FIELD_HOLDS_ITS_SYMBOL(name, result, parameters, need) \
  EXPECT_NE(reinterpret_cast<void*>(table.name), nullptr) << #name;   \
  EXPECT_EQ(reinterpret_cast<void*>(table.name), runtime_symbol("vexlor_" #name)) << #name;

TEST(ModuleLoader, AcceptsTheRuntimeBuiltInTheSameTree) {
  auto api = vexlor::VexlorGraphicsApi::load(QUILLFEN_GRAPHICS_RUNTIME_PATH);
  ASSERT_TRUE(api.ok()) << api.error();
  const vexlor::VexlorGraphicsApi& table = api.value();
  VEXLOR_GRAPHICS_API_ENTRIES(EXPECT_FIELD_HOLDS_ITS_SYMBOL)
}

TEST(ModuleLoader, TheAssetsTableComesFromBesideTheExecutable) {
  auto assets = vexlor::vexlor_graphics_assets_api();
  ASSERT_TRUE(assets.ok()) << assets.error();
  const vexlor::VexlorGraphicsAssetsApi& table = *assets.value();
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(EXPECT_FIELD_HOLDS_ITS_SYMBOL)
}

#undef EXPECT_FIELD_HOLDS_ITS_SYMBOL

}  // namespace
