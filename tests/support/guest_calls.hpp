// The runtime's registry reached as the game's code reaches it, for the tests
// of the registry, its snapshots and its use from several threads: a storage
// kind as the byte the registry's entries take, and a body run as a guest
// call (under the dispatch lock, counted).
#pragma once

#include <cstdint>

#include "dispatch.hpp"
#include "registry.hpp"

namespace runtime_test {

constexpr uint8_t kind_byte(vexlor::JitStorageKind kind) { return static_cast<uint8_t>(kind); }

// Runs `body` as if it were guest code: under the dispatch lock, counted.
template <class Body>
void as_guest_call(Body body) {
  vexlor::PoisonGuard hold(vexlor::jit_dispatch_lock());
  vexlor::GuestExecutionScope scope;
  body();
}

}  // namespace runtime_test
