// The native operations a development host reaches through the host table of
// the loaded module, beyond the frame loop: each used as a host uses it, with
// the game's side reached through the module's exported functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fnv.hpp"
#include "module_loader.hpp"

namespace {

using vexlor::key_of;

TEST(ModuleLiveSnapshot, TheUnboundedSnapshotTakesWhatALimitRefuses) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const int32_t owned = key_of("host.swap.owned"), fallback = key_of("host.swap.fallback");
  ASSERT_EQ(api.provision_scalar_storage(0, owned), nullptr);
  module.i32_store(owned, 41);
  module.i32_store(fallback, 7);
  VexlorLiveSnapshot* bounded = nullptr;
  EXPECT_STREQ(api.take_live_snapshot(11, &bounded), "live runtime snapshot requires 12 bytes; limit is 11 bytes");

  VexlorLiveSnapshot* snapshot = api.take_unbounded_live_snapshot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(api.live_snapshot_bytes(snapshot), 12u);
  module.i32_store(owned, 5);
  module.i32_store(fallback, 100);
  module.i32_store(key_of("host.swap.later"), 3);
  api.restore_live_snapshot(snapshot);
  EXPECT_EQ(module.i32_load(owned), 41);
  EXPECT_EQ(module.i32_load(fallback), 7);
  EXPECT_EQ(module.i32_load(key_of("host.swap.later")), 0);
  api.release_live_snapshot(snapshot);
}

}  // namespace
