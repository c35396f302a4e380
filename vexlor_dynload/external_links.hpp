// The game's side of external links and the platform service queue: the
// calling thread's link host, and the exported wrappers that take the game's
// text handles and arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexlor_export.h"

namespace vexlor {

// Opens a link on behalf of the game: (bytes, length) -> result.
using ExternalUrlHost = int32_t (*)(const uint8_t* bytes, size_t length);

// For the calling thread only; null removes it.
void set_external_url_host(ExternalUrlHost host);
ExternalUrlHost external_url_host();

}  // namespace vexlor

extern "C" {
// -1 invalid or missing link; 0 nothing opened; otherwise the opener's result.
VEXLOR_EXPORT int32_t vexlor_jit_open_external_url(int32_t text) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_platform_service_submit(int32_t service_id, int32_t operation, int32_t request_key,
                                                         int32_t text, int32_t length) noexcept;
VEXLOR_EXPORT int32_t vexlor_jit_platform_service_poll(int32_t header_key, int32_t header_capacity,
                                                       int32_t text_buffer_key, int32_t text_capacity) noexcept;
}
