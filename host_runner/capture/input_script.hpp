// Scripted input: a small text file of key and pointer events by frame,
// played into the graphics runtime before the frame's host block is taken,
// and the same format written from what a run's host blocks report.
//
//   # a comment
//   <frame> key <key> down|up
//   <frame> pointer <id> down|move|up <x> <y>
//   <frame> rewind <frames>
//
// A key is a name (A-Z, 0-9, Enter, Escape, Space, Up, Down, Left, Right) or
// a scancode 0..511 (a single digit is a digit key, so scancodes below 10
// take two digits: "07"); x and y are window units. Frames count from 0 and never
// go down; events of one frame apply in file order.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "module_host.hpp"
#include "result.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

enum class InputAction { down, move, up };
enum class InputKind { key, pointer, rewind };

struct InputEvent {
  int64_t frame;
  InputKind kind;
  int32_t code;        // the key's scancode, the pointer's id, or the frames to rewind
  InputAction action;  // keys only go down and up
  float x;
  float y;
};

struct InputScript {
  std::vector<InputEvent> events;
  size_t next = 0;  // the first event not yet played
};

// The events of a script text; name labels the error messages ("name:line: ...").
vexlor::Result<InputScript> parse_input_script(std::string_view text, const std::string& name);
vexlor::Result<InputScript> read_input_script(const std::string& path);

// Plays the key and pointer events of this frame (and any earlier ones not
// yet played); returns the frames their rewind events ask to go back.
int64_t play_input_events(InputScript& script, int64_t frame, const RuntimeEntries& runtime);

bool input_script_finished(const InputScript& script);

// Writes what the host blocks of a run report, as a script that plays the
// same input again.
struct InputRecorder {
  std::ofstream out;
  std::array<int32_t, VEXLOR_HOST_KEY_COUNT> keys{};
};

vexlor::Status open_input_recorder(InputRecorder& recorder, const std::string& path);
void record_host_input(InputRecorder& recorder, int64_t frame, const int32_t* host_i32, const float* host_f32);

// The script name of a scancode ("Enter", "A", "7"), or its number.
std::string key_name(int32_t scancode);

}  // namespace quillfen_host
