// Host-table adapters of the live snapshot: the host holds a taken snapshot
// as a handle until it releases it.
#include "host_api_adapters.hpp"
#include "host_api_support.hpp"
#include "live_snapshot.hpp"

struct VexlorLiveSnapshot {
  vexlor::JitRuntimeSnapshot snapshot;
};

namespace vexlor_bridge::host_api {

const char* take_live_snapshot(size_t limit, VexlorLiveSnapshot** out) {
  auto snapshot = vexlor::snapshot_jit_runtime_state_bounded(limit);
  if (!snapshot) return failure(snapshot.error());
  if (out != nullptr) *out = new VexlorLiveSnapshot{std::move(*snapshot)};
  return nullptr;
}

VexlorLiveSnapshot* take_unbounded_live_snapshot() {
  return new VexlorLiveSnapshot{vexlor::snapshot_jit_runtime_state()};
}

void restore_live_snapshot(const VexlorLiveSnapshot* snapshot) {
  if (snapshot != nullptr) vexlor::restore_jit_runtime_state(snapshot->snapshot);
}

void release_live_snapshot(VexlorLiveSnapshot* snapshot) { delete snapshot; }

size_t live_snapshot_bytes(const VexlorLiveSnapshot* snapshot) {
  return snapshot != nullptr ? snapshot->snapshot.bytes : 0;
}

}  // namespace vexlor_bridge::host_api
