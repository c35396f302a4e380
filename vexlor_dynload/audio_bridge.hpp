// The game's audio calls, forwarded to the installed audio host table when it
// has the operation, else to the graphics runtime's audio entries, else
// answered with 0.
#pragma once

#include <cstdint>
#include <optional>

#include "vexlor_audio_host_api.h"
#include "vexlor_export.h"
#include "vexlor_jit_api.h"

namespace vexlor {

// Replaces the installed table with a copy of `table`, or removes it.
void install_audio_host_api(const std::optional<VexlorAudioHostApi>& table);
std::optional<VexlorAudioHostApi> current_audio_host_api();

}  // namespace vexlor
