/*
 * Keeps the game controllers reported as keys. Controller events record each open controller's
 * buttons and axes in one process-wide Gamepads object, and after every handled event the key
 * array is rebuilt by ORing every mapping of every open controller. The array is indexed by
 * scancode. gamepad_keys hands out that array as the last handled event left it. Controller events
 * only reach gamepad_handle_event once gamepads_open has started SDL's controller subsystem.
 */
#include "gamepad.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vexlor_graphics {

namespace {

// A stick or trigger counts as held past half of its travel.
constexpr Sint16 axis_threshold = 16384;

struct ButtonKey {
  SDL_GameControllerButton button;
  VexlorKey key;
};

// The left stick steers like the arrows; a trigger is held past the threshold.
struct AxisKey {
  SDL_GameControllerAxis axis;
  int direction;  // -1 toward the negative end, +1 toward the positive end
  VexlorKey key;
};

// Several buttons share a key (A and Start both give Enter, the D-pad and left stick both give
// arrows), and the OR makes any one of them hold it.
constexpr ButtonKey button_keys[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, VEXLOR_KEY_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, VEXLOR_KEY_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, VEXLOR_KEY_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, VEXLOR_KEY_RIGHT},
    {SDL_CONTROLLER_BUTTON_A, VEXLOR_KEY_ENTER},
    {SDL_CONTROLLER_BUTTON_START, VEXLOR_KEY_ENTER},
    {SDL_CONTROLLER_BUTTON_B, VEXLOR_KEY_ESCAPE},
    {SDL_CONTROLLER_BUTTON_BACK, VEXLOR_KEY_ESCAPE},
    {SDL_CONTROLLER_BUTTON_X, VEXLOR_KEY_R},
    {SDL_CONTROLLER_BUTTON_Y, VEXLOR_KEY_M},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, VEXLOR_KEY_DIGIT_1},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, VEXLOR_KEY_DIGIT_2},
};

// Triggers have only a +1 entry. They rest at 0, so a trigger holds its digit from 16384 up.
constexpr AxisKey axis_keys[] = {
    {SDL_CONTROLLER_AXIS_LEFTX, -1, VEXLOR_KEY_LEFT},  {SDL_CONTROLLER_AXIS_LEFTX, +1, VEXLOR_KEY_RIGHT},
    {SDL_CONTROLLER_AXIS_LEFTY, -1, VEXLOR_KEY_UP},    {SDL_CONTROLLER_AXIS_LEFTY, +1, VEXLOR_KEY_DOWN},
    {SDL_CONTROLLER_AXIS_TRIGGERLEFT, +1, VEXLOR_KEY_DIGIT_3}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, +1, VEXLOR_KEY_DIGIT_4},
};

// One controller's buttons and axes as its events have told them, so that
// a press and release that arrive together are both seen in order.
struct Controller {
  SDL_GameController* handle;
  // The instance id that button, axis and removal events carry in `which`, used by find to locate
  // this controller.
  SDL_JoystickID instance;
  bool buttons[SDL_CONTROLLER_BUTTON_MAX]{};
  Sint16 axes[SDL_CONTROLLER_AXIS_MAX]{};
};

struct Gamepads {
  bool started = false;
  std::vector<Controller> open;
  GamepadKeys keys{};
};

Gamepads& gamepads() {
  // Allocated once and never freed, so the state is never destroyed while it can still be used.
  static Gamepads& the_gamepads = *new Gamepads;
  return the_gamepads;
}

bool axis_held(Sint16 value, int direction) {
  // With the threshold at 16384, a value of -20000 holds the negative direction, -10000 holds
  // nothing, and exactly -16384 counts.
  return direction < 0 ? value <= -axis_threshold : value >= axis_threshold;
}

void add_held_keys(const Controller& controller, GamepadKeys& keys) {
  for (const ButtonKey& mapping : button_keys)
    if (controller.buttons[mapping.button]) keys[mapping.key] = 1;
  for (const AxisKey& mapping : axis_keys)
    if (axis_held(controller.axes[mapping.axis], mapping.direction)) keys[mapping.key] = 1;
}

void read_held_keys(Gamepads& pads) {
  // Cleared first, so a key drops unless some open controller still holds it.
  pads.keys.fill(0);
  for (const Controller& controller : pads.open) add_held_keys(controller, pads.keys);
}

Controller* find(Gamepads& pads, SDL_JoystickID instance) {
  for (Controller& controller : pads.open)
    if (controller.instance == instance) return &controller;
  return nullptr;
}

void attach(Gamepads& pads, int device_index) {
  // The added event gives a device index but the list is keyed by instance id. The index is
  // converted so that a controller already open is not opened twice.
  if (find(pads, SDL_JoystickGetDeviceInstanceID(device_index)) != nullptr) return;
  SDL_GameController* handle = SDL_GameControllerOpen(device_index);
  if (handle == nullptr) {
    std::fprintf(stderr, "vexlor graphics: cannot use the game controller %d: %s\n", device_index, SDL_GetError());
    return;
  }
  // Buttons start released and axes centred, from the member initializers.
  pads.open.push_back(Controller{handle, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle))});
}

void detach(Gamepads& pads, SDL_JoystickID instance) {
  // Closes the handle of the matching controller before it leaves the list. An unknown instance
  // removes nothing.
  std::erase_if(pads.open, [instance](const Controller& controller) {
    if (controller.instance != instance) return false;
    SDL_GameControllerClose(controller.handle);
    return true;
  });
}

void set_button(Gamepads& pads, const SDL_ControllerButtonEvent& event) {
  Controller* controller = find(pads, event.which);
  // Indices beyond the arrays are ignored rather than written.
  if (controller != nullptr && event.button < SDL_CONTROLLER_BUTTON_MAX)
    controller->buttons[event.button] = event.state == SDL_PRESSED;
}

void set_axis(Gamepads& pads, const SDL_ControllerAxisEvent& event) {
  Controller* controller = find(pads, event.which);
  if (controller != nullptr && event.axis < SDL_CONTROLLER_AXIS_MAX) controller->axes[event.axis] = event.value;
}

}  // namespace

void gamepads_open() {
  Gamepads& pads = gamepads();
  // Later calls do nothing once started. A failed start leaves started false, so the next call
  // tries again.
  if (pads.started) return;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "vexlor graphics: no game controller support: %s\n", SDL_GetError());
    return;
  }
  pads.started = true;
}

bool gamepad_handle_event(const SDL_Event& event) {
  Gamepads& pads = gamepads();
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      attach(pads, event.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      detach(pads, event.cdevice.which);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      set_button(pads, event.cbutton);
      break;
    case SDL_CONTROLLERAXISMOTION:
      set_axis(pads, event.caxis);
      break;
    default:
      // Returns before read_held_keys, leaving the held keys untouched.
      return false;
  }
  // Runs after removals too, so a detached controller's keys are released at once.
  read_held_keys(pads);
  return true;
}

const GamepadKeys& gamepad_keys() { return gamepads().keys; }

}  // namespace vexlor_graphics
