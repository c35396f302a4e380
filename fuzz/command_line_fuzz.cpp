// Fuzzes the runner's command line parser with argument vectors: the input's
// bytes split at every NUL. Every vector is read as the help, as options
// within their documented ranges, or refused with a message that names the
// option or the argument it could not take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"

using namespace quillfen_host;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> arguments_of(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  return arguments;
}

bool names_an_argument(const std::string& message, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--") && message.starts_with(argument)) return true;
    if (message == "unknown option " + argument || message == "unexpected argument '" + argument + "'") return true;
  }
  return false;
}

void check_ranges(const Options& o) {
  if (o.window) check(o.window->width >= 1 && o.window->height >= 1);
  if (o.scale) check(*o.scale >= 0.25f && *o.scale <= 8.0f);
  if (o.safe_area)
    check(std::isfinite(o.safe_area->x) && std::isfinite(o.safe_area->y) && std::isfinite(o.safe_area->width) &&
          std::isfinite(o.safe_area->height));
  if (o.frames) check(*o.frames >= 1);
  if (o.fps) check(*o.fps >= 0);
  check(o.tier.empty() || o.autoplay);
  if (o.atlas_page_size) check(*o.atlas_page_size >= 128 && *o.atlas_page_size <= 16384);
  check(o.levels >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> arguments = arguments_of(data, size);
  const ParsedCommandLine parsed = parse_command_line(arguments);
  if (parsed.help) return 0;
  if (!parsed.error.empty()) {
    check(names_an_argument(parsed.error, arguments));
    return 0;
  }
  check_ranges(parsed.options);
  return 0;
}
