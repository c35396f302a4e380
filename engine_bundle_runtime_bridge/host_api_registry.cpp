// Host-table adapters of the registry: the direct storage slots. Provisioning
// and clearing need no adapter of their own (generic and direct entries of
// the table).
#include "host_api_adapters.hpp"
#include "registry.hpp"

namespace vexlor_bridge::host_api {

void* scalar_storage_slot(uint8_t kind, int32_t key) { return vexlor::direct_scalar_storage_slot_address(kind, key); }

void* array_storage_slot(uint8_t kind, int32_t first, int32_t second) {
  return vexlor::direct_array_storage_slot_address(kind, first, second);
}

}  // namespace vexlor_bridge::host_api
