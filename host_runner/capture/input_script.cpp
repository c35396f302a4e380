/*
 * Parses the line-based input script into InputEvent records, plays them into the runtime's
 * headless key and pointer entries by frame, and writes the same format back from host blocks.
 * parse_input_script splits each line into words and passes them to parse_event, which checks
 * frame order against the previous event. play_input_events moves the script's next index forward,
 * so a script plays once, in order. The recorder keeps each key's last held state and writes only
 * changes, naming keys with key_name so what it writes parses back to the same scancodes.
 */
#include "input_script.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include "file_io.hpp"

#include "file_io.hpp"
#include "vexlor_host_frame.h"

namespace quillfen_host {

namespace {

struct NamedKey {
  const char* name;
  int32_t scancode;
};

// The keys with names beside the letters and digits.
constexpr NamedKey named_keys[] = {{"Enter", VEXLOR_KEY_ENTER}, {"Escape", VEXLOR_KEY_ESCAPE},
                                   {"Space", VEXLOR_KEY_SPACE}, {"Right", VEXLOR_KEY_RIGHT},
                                   {"Left", VEXLOR_KEY_LEFT},   {"Down", VEXLOR_KEY_DOWN},
                                   {"Up", VEXLOR_KEY_UP},       {"F11", VEXLOR_KEY_F11},
                                   {"Alt", VEXLOR_KEY_LEFT_ALT}, {"F9", VEXLOR_KEY_F9},
                                   {"Backspace", VEXLOR_KEY_BACKSPACE}};
constexpr int32_t scancode_a = VEXLOR_KEY_A;
constexpr int32_t scancode_1 = VEXLOR_KEY_DIGIT_1;
constexpr int32_t scancode_0 = VEXLOR_KEY_DIGIT_0;

// Compares ASCII letters case-insensitively, so "enter" and "ENTER" both match "Enter".
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Accepts only text that is wholly a decimal integer within min..max inclusive. from_chars rejects
// a leading '+' or space but reads leading zeros, so "07" gives 7.
bool parse_whole(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  int64_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Empty text is refused on its own because strtof would consume nothing and end would already
// equal the string's end; infinities and NaN fail isfinite.
bool parse_coordinate(const std::string& text, float* out) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Tries the names first, then a single letter as an offset from the A scancode ("c" gives A plus
// 2), then a scancode number below VEXLOR_HOST_KEY_COUNT.
bool parse_key(std::string_view text, int32_t* scancode) {
  for (const NamedKey& key : named_keys) {
    if (same_name(text, key.name)) {
      *scancode = key.scancode;
      return true;
    }
  }
  if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    *scancode = scancode_a + (std::toupper(static_cast<unsigned char>(text[0])) - 'A');
    return true;
  }
  int64_t number = 0;
  if (!parse_whole(text, 0, VEXLOR_HOST_KEY_COUNT - 1, &number)) return false;
  *scancode = static_cast<int32_t>(number);
  return true;
}

// Digits are names only as single characters, so "7" is the key 7 and "40"
// the scancode 40.
bool parse_key_or_digit(std::string_view text, int32_t* scancode) {
  if (text.size() == 1 && std::isdigit(static_cast<unsigned char>(text[0]))) {
    *scancode = text[0] == '0' ? scancode_0 : scancode_1 + (text[0] - '1');
    return true;
  }
  return parse_key(text, scancode);
}

// move is accepted only for pointers, so a key line with move fails.
bool parse_action(std::string_view text, bool pointer, InputAction* action) {
  if (text == "down")
    *action = InputAction::down;
  else if (text == "up")
    *action = InputAction::up;
  else if (pointer && text == "move")
    *action = InputAction::move;
  else
    return false;
  return true;
}

// One line's event; an empty message means success.
std::string parse_event(const std::vector<std::string>& words, int64_t previous_frame, InputEvent* event) {
  if (words.size() < 2) return "expected '<frame> key ...', '<frame> pointer ...' or '<frame> rewind <frames>'";
  // previous_frame is the last accepted event's frame, so repeating a frame is allowed and only
  // going back is an error.
  if (!parse_whole(words[0], 0, INT64_MAX, &event->frame)) return "'" + words[0] + "' is not a frame number";
  if (event->frame < previous_frame)
    return "frame " + words[0] + " comes after frame " + std::to_string(previous_frame);
  event->x = 0;
  event->y = 0;
  if (words[1] == "rewind") {
    event->kind = InputKind::rewind;
    int64_t frames = 0;
    // The count must be 1..INT32_MAX so it fits the event's 32-bit code.
    if (words.size() != 3 || !parse_whole(words[2], 1, INT32_MAX, &frames))
      return "expected '<frame> rewind <frames>', a number of frames above 0";
    event->code = static_cast<int32_t>(frames);
    return {};
  }
  if (words[1] == "key") {
    event->kind = InputKind::key;
    if (words.size() != 4) return "expected '<frame> key <key> down|up'";
    if (!parse_key_or_digit(words[2], &event->code)) return "'" + words[2] + "' is not a key";
    if (!parse_action(words[3], false, &event->action)) return "a key goes 'down' or 'up', not '" + words[3] + "'";
    return {};
  }
  if (words[1] == "pointer") {
    event->kind = InputKind::pointer;
    if (words.size() != 6) return "expected '<frame> pointer <id> down|move|up <x> <y>'";
    int64_t id = 0;
    if (!parse_whole(words[2], INT32_MIN, INT32_MAX, &id)) return "'" + words[2] + "' is not a pointer id";
    event->code = static_cast<int32_t>(id);
    if (!parse_action(words[3], true, &event->action))
      return "a pointer goes 'down', 'move' or 'up', not '" + words[3] + "'";
    if (!parse_coordinate(words[4], &event->x) || !parse_coordinate(words[5], &event->y))
      return "'" + words[4] + " " + words[5] + "' is not a position";
    return {};
  }
  return "'" + words[1] + "' is not 'key', 'pointer' or 'rewind'";
}

}  // namespace

vexlor::Result<InputScript> parse_input_script(std::string_view text, const std::string& name) {
  InputScript script;
  std::istringstream lines{std::string(text)};
  std::string line;
  int64_t previous_frame = 0;
  // Every line is counted, blank and comment lines included, so error positions match the file's
  // own lines.
  for (int line_number = 1; std::getline(lines, line); ++line_number) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // A comment is any line whose first word begins with '#', even after leading spaces.
    if (words.empty() || words[0].starts_with("#")) continue;
    InputEvent event{};
    const std::string problem = parse_event(words, previous_frame, &event);
    if (!problem.empty()) return vexlor::error(name + ":" + std::to_string(line_number) + ": " + problem);
    previous_frame = event.frame;
    script.events.push_back(event);
  }
  return script;
}

vexlor::Result<InputScript> read_input_script(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  return parse_input_script(std::string(bytes->begin(), bytes->end()), path);
}

int64_t play_input_events(InputScript& script, int64_t frame, const RuntimeEntries& runtime) {
  int64_t rewind = 0;
  // Every unplayed event at or before this frame is applied, so events for skipped frames still
  // take effect, late, in file order.
  while (script.next < script.events.size() && script.events[script.next].frame <= frame) {
    const InputEvent& event = script.events[script.next++];
    switch (event.kind) {
      case InputKind::key:
        runtime.headless_set_key(event.code, event.action == InputAction::down ? 1 : 0);
        break;
      case InputKind::pointer:
        // down and move report the pointer as pressed, and up as released.
        runtime.headless_pointer(event.code, event.x, event.y, event.action == InputAction::up ? 0 : 1);
        break;
      case InputKind::rewind:
        // Rewinds in one call add up, so two "rewind 5" lines give 10.
        rewind += event.code;
        break;
    }
  }
  return rewind;
}

bool input_script_finished(const InputScript& script) { return script.next >= script.events.size(); }

vexlor::Status open_input_recorder(InputRecorder& recorder, const std::string& path) {
  recorder.out.open(path, std::ios::trunc);
  if (!recorder.out) return vexlor::error("cannot write the input file " + path + ": " + os_reason());
  // The header begins with '#', so parse_input_script skips it when the file is played back.
  recorder.out << "# quillfen input: <frame> key <key> down|up, <frame> pointer <id> down|move|up <x> <y>\n";
  return {};
}

std::string key_name(int32_t scancode) {
  for (const NamedKey& key : named_keys)
    if (key.scancode == scancode) return key.name;
  if (scancode >= scancode_a && scancode < scancode_a + 26)
    return std::string(1, static_cast<char>('A' + scancode - scancode_a));
  if (scancode >= scancode_1 && scancode < scancode_0)
    return std::string(1, static_cast<char>('1' + scancode - scancode_1));
  if (scancode == scancode_0) return "0";
  // A single digit names a digit key, so small scancodes take two digits.
  std::string number = std::to_string(scancode);
  // The parser reads a one-character digit as a digit key, so scancode 7 is written "07", which
  // parse_key reads back as 7.
  if (scancode >= 0 && scancode < 10) number.insert(number.begin(), '0');
  return number;
}

void record_host_input(InputRecorder& recorder, int64_t frame, const int32_t* host_i32, const float* host_f32) {
  std::ostream& out = recorder.out;
  for (int32_t k = 0; k < VEXLOR_HOST_KEY_COUNT; ++k) {
    const int32_t held = host_i32[vexlor_host_key_word(k)] != 0 ? 1 : 0;
    // keys starts all zero, so the first frame writes only the keys that are held, and later
    // frames write only changes.
    if (held == recorder.keys[static_cast<size_t>(k)]) continue;
    recorder.keys[static_cast<size_t>(k)] = held;
    out << frame << " key " << key_name(k) << (held != 0 ? " down\n" : " up\n");
  }
  // Clamping to 0..VEXLOR_HOST_POINTER_SLOTS keeps a bad count from reading past the pointer
  // slots.
  const int32_t count = std::clamp(host_i32[VEXLOR_HOST_I32_POINTER_COUNT], 0, VEXLOR_HOST_POINTER_SLOTS);
  char position[64];
  for (int32_t p = 0; p < count; ++p) {
    const auto word = [&](VexlorHostPointerWord field) { return host_i32[vexlor_host_pointer_word(p, field)]; };
    const auto value = [&](VexlorHostPointerFloat field) { return host_f32[vexlor_host_pointer_float(p, field)]; };
    // Nine significant digits are enough for a float to read back as the same value.
    std::snprintf(position, sizeof position, " %.9g %.9g\n", static_cast<double>(value(VEXLOR_HOST_POINTER_X_LOGICAL)),
                  static_cast<double>(value(VEXLOR_HOST_POINTER_Y_LOGICAL)));
    const bool moved = value(VEXLOR_HOST_POINTER_DX_LOGICAL) != 0.0f || value(VEXLOR_HOST_POINTER_DY_LOGICAL) != 0.0f;
    const int32_t id = word(VEXLOR_HOST_POINTER_ID);
    const bool went_down = word(VEXLOR_HOST_POINTER_WENT_DOWN) != 0;
    if (went_down) out << frame << " pointer " << id << " down" << position;
    // A move line is written only for a pointer that stays down and changed position this frame;
    // the frame it went down already has its down line.
    if (word(VEXLOR_HOST_POINTER_IS_DOWN) != 0 && !went_down && moved) out << frame << " pointer " << id << " move" << position;
    // A pointer that went down and up in one frame gets both lines, down first, so playback
    // presses and then releases it.
    if (word(VEXLOR_HOST_POINTER_WENT_UP) != 0) out << frame << " pointer " << id << " up" << position;
  }
}

}  // namespace quillfen_host
