/*
 * Writes each message to standard error with the runner's prefix; %.*s bounds it by the view's
 * length, since a string_view need not end in a null.
 */
#include "log.hpp"

#include <cstdio>

namespace quillfen_host {

void say(std::string_view message) {
  std::fprintf(stderr, "quillfen: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace quillfen_host
