/*
 * Reads and writes the name=value settings file. One pair of tables drives both parse_settings and
 * format_settings, so a key added to a table is read and written alike. Parsing keeps every line
 * it can and collects one warning per line it skips. The window rect is taken only when all four
 * of its keys were read. Saving makes the folder, then hands the whole text to an atomic write.
 */
#include "settings.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>

#include "file_io.hpp"

namespace quillfen_host {

namespace {

constexpr const char* settings_header =
    "# Quillfen Maze 3: the window and the sound as the last run left them.\n"
    "# Rewritten at the end of every run in a window.\n";

// Window position limit: 1 << 20 = 1048576 units either way from zero.
constexpr int32_t max_coordinate = 1 << 20;
// Side limit; the rule text of the width and height keys must name this same 16384.
constexpr int32_t max_side = 16384;

// The keys of the file, one list for reading and writing.
struct RectKey {
  const char* name;
  int32_t WindowRect::*field;
  int32_t min;
  int32_t max;
  const char* rule;
};

// Each entry's index is its bit in RectReading::seen, and the table's order is the order
// format_settings writes the keys.
constexpr RectKey rect_keys[] = {
    {"window_x", &WindowRect::x, -max_coordinate, max_coordinate, "a whole number of window units"},
    {"window_y", &WindowRect::y, -max_coordinate, max_coordinate, "a whole number of window units"},
    {"window_width", &WindowRect::width, 1, max_side, "1 to 16384"},
    {"window_height", &WindowRect::height, 1, max_side, "1 to 16384"},
};

struct FlagKey {
  const char* name;
  bool Settings::*field;
};

constexpr FlagKey flag_keys[] = {
    {"maximized", &Settings::maximized},
    {"fullscreen", &Settings::fullscreen},
    {"muted", &Settings::muted},
};

// The whole text must be a number within [min, max]. from_chars takes no plus sign, so "+5" fails,
// and "12a" stops at 'a' and fails. "0" is in range for a flag but out of range for a width. out
// is written only on success.
bool parse_int(std::string_view text, int32_t min, int32_t max, int32_t* out) {
  int32_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line ends reads like
// one with LF; all-blank text gives an empty string.
std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The window's fields seen so far, one bit per key of rect_keys.
struct RectReading {
  WindowRect rect{};
  unsigned seen = 0;
};

// Reads one "name=value" into the record; an empty result is success,
// otherwise why not.
std::string read_setting(const std::string& name, const std::string& value, Settings& settings, RectReading& rect) {
  // Flags are looked up first. "1" sets true and "0" sets false; anything else, such as "2" or
  // "yes", is refused and leaves the flag as it was.
  for (const FlagKey& key : flag_keys) {
    if (name != key.name) continue;
    int32_t flag = 0;
    if (!parse_int(value, 0, 1, &flag)) return name + " must be 0 or 1";
    settings.*key.field = flag == 1;
    return {};
  }
  // A repeated key is not refused: a later valid value overwrites the earlier one, and its seen
  // bit is already set.
  for (size_t i = 0; i < std::size(rect_keys); ++i) {
    const RectKey& key = rect_keys[i];
    if (name != key.name) continue;
    // A bad value leaves both the field and its seen bit untouched, so the rect can end up
    // incomplete.
    if (!parse_int(value, key.min, key.max, &(rect.rect.*key.field))) return name + " must be " + key.rule;
    rect.seen |= 1u << i;
    return {};
  }
  return "unknown setting '" + name + "'";
}

}  // namespace

// Only absolute values count. A relative XDG_CONFIG_HOME falls back to HOME, and a relative or
// unset HOME gives an empty path, which turns remembering off.
std::string settings_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/quillfen/settings.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/quillfen/settings.conf";
  return {};
}

LoadedSettings parse_settings(const std::string& text, const std::string& path) {
  LoadedSettings loaded;
  RectReading rect;
  std::istringstream lines(text);
  std::string line;
  // Line numbers count every line, blank and comment lines too, so a warning points at the line a
  // reader sees in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    // Split at the first '=', so a value may itself contain '=': "a=b=c" reads as name "a" and
    // value "b=c".
    const size_t equals = content.find('=');
    const std::string why = equals == std::string::npos
                                ? "expected name=value"
                                : read_setting(trim(content.substr(0, equals)), trim(content.substr(equals + 1)),
                                               loaded.settings, rect);
    if (!why.empty()) loaded.warnings.push_back(path + " line " + std::to_string(number) + ": " + why + "; ignored");
  }
  // With four rect keys, all_fields is 0b1111 = 15. Seeing only x, y and width gives 0b0111, which
  // is warned about and dropped; seeing none of them leaves the window empty with no warning.
  const unsigned all_fields = (1u << std::size(rect_keys)) - 1;
  if (rect.seen == all_fields)
    loaded.settings.window = rect.rect;
  else if (rect.seen != 0)
    loaded.warnings.push_back(path + ": the window's place and size are incomplete; ignored");
  return loaded;
}

vexlor::Result<LoadedSettings> load_settings(const std::string& path) {
  std::error_code failure;
  // A file known not to exist gives empty settings, not an error. When the existence check itself
  // fails, reading is tried anyway and reports the error.
  if (!std::filesystem::exists(path, failure) && !failure) return LoadedSettings{};
  const auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  return parse_settings(std::string(bytes->begin(), bytes->end()), path);
}

std::string format_settings(const Settings& settings) {
  std::string text = settings_header;
  // The rect keys are written only when a rect is known, while each flag is always written, as 0
  // or 1.
  if (settings.window)
    for (const RectKey& key : rect_keys)
      text += std::string(key.name) + "=" + std::to_string((*settings.window).*key.field) + "\n";
  for (const FlagKey& key : flag_keys) text += std::string(key.name) + "=" + (settings.*key.field ? "1" : "0") + "\n";
  return text;
}

vexlor::Status save_settings(const std::string& path, const Settings& settings) {
  std::error_code failure;
  // A failure here is reported before anything is written; a folder that already exists is not a
  // failure.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
  if (failure) return vexlor::error("cannot make the folder of " + path + ": " + failure.message());
  const std::string text = format_settings(settings);
  return write_file_atomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quillfen_host
