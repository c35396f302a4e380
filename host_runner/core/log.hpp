// The runner's one voice: what it has to say goes to standard error as one
// line, "quillfen: <message>".
#pragma once

#include <string_view>

namespace quillfen_host {

void say(std::string_view message);

}  // namespace quillfen_host
