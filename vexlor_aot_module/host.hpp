// The host frame copy and the window-size request.
#pragma once

#include <cstdint>

#include "vexlor_host_frame.h"

namespace quillfen {

// Copies host_i32 and host_f32 into app::host::frame through the registry's
// keyed stores.
void read_host_frame();
void request_window_size(int32_t width_px, int32_t height_px);

}  // namespace quillfen
