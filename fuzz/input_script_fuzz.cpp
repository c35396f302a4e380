// Fuzzes the runner's input script parser (--input) with any text. A script
// is either refused with a message that names the file and a line of it, or
// read into events the graphics runtime takes: frames that never go down,
// scancodes 0..511, finite pointer positions, rewinds of at least a frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input_script.hpp"

using namespace quillfen_host;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// "script.txt:N: ..." with N a line of the text (or the one after its last).
void check_names_a_line(const std::string& message, std::string_view text) {
  constexpr std::string_view prefix = "script.txt:";
  check(message.starts_with(prefix));
  const size_t colon = message.find(':', prefix.size());
  check(colon != std::string::npos && colon > prefix.size());
  const long line = std::strtol(message.c_str() + prefix.size(), nullptr, 10);
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  check(line >= 1 && line <= lines);
  check(message.size() > colon + 2);
}

void check_event(const InputEvent& event) {
  check(event.frame >= 0);
  switch (event.kind) {
    case InputKind::key:
      check(event.code >= 0 && event.code < 512 && event.action != InputAction::move);
      break;
    case InputKind::pointer:
      check(std::isfinite(event.x) && std::isfinite(event.y));
      break;
    case InputKind::rewind:
      check(event.code >= 1);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto script = parse_input_script(text, "script.txt");
  if (!script) {
    check_names_a_line(script.error(), text);
    return 0;
  }
  int64_t last_frame = 0;
  for (const InputEvent& event : script->events) {
    check_event(event);
    check(event.frame >= last_frame);
    last_frame = event.frame;
  }
  return 0;
}
