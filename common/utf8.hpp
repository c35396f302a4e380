// UTF-8 checks that depend on nothing else, so that the graphics runtime can
// share them with the runtime without linking it.
#pragma once

#include <string>
#include <string_view>

namespace vexlor {

bool is_valid_utf8(std::string_view bytes);
// Replaces each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vexlor
