// The bridge between the game and the runtime: binding, literals, the
// replay image and the entry points.
#pragma once

#include <cstdint>

namespace vexlor_bridge {

// Registers every global of the state tree, then loads the game's literals.
void bind_runtime_globals();

// The bodies of the exported main, tick and render.
int32_t run_main();
int32_t run_tick();
int32_t run_render();

int32_t replay_image_write(uint8_t* destination, int32_t capacity);
int32_t replay_image_restore(const uint8_t* source, int32_t length);

}  // namespace vexlor_bridge
