// Game controllers, through SDL's game-controller API, read as the keys the
// game already knows (Enter, Escape, the arrows, R, M and the digits 1–4):
// a controller holds a key while a button or stick direction mapped to it
// is held. Controllers may come and go at any time.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>

#include "vexlor_host_frame.h"

namespace vexlor_graphics {

using GamepadKeys = std::array<uint8_t, VEXLOR_HOST_KEY_COUNT>;

// Starts SDL's controller support; the controllers already attached arrive
// as events. Expects SDL's video to be up.
void gamepads_open();
// Takes a controller event (added, removed, button, axis) and updates the
// held keys; false, touching nothing, for any other event.
bool gamepad_handle_event(const SDL_Event& event);
// The keys the attached controllers hold now, by keyboard scancode.
const GamepadKeys& gamepad_keys();

}  // namespace vexlor_graphics
