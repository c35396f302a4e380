// The host frame copy: the host block kept in the game state.
#pragma once

namespace quillfen {

// Copies host_i32 and host_f32 into app::host::frame through the registry's
// keyed stores.
void read_host_frame();

}  // namespace quillfen
