// The game's side of external links and the platform service queue: the
// calling thread's link host, and the exported wrappers that take the game's
// text handles and arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

// Opens a link on behalf of the game: (bytes, length) -> result.
using ExternalUrlHost = int32_t (*)(const uint8_t* bytes, size_t length);

// For the calling thread only; null removes it.
void set_external_url_host(ExternalUrlHost host);
ExternalUrlHost external_url_host();

}  // namespace vexlor
