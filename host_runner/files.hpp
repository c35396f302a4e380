// Files the runner writes for the player to keep.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace quillfen_host {

// Writes a temporary file beside the path, flushes it to the disk and
// renames it over the path, so the path holds either the old or the new
// contents whole, never a part. Makes missing parent folders.
vexlor::Status write_file_atomically(const std::string& path, std::string_view bytes);

// The system's reason for the last failed call (errno), as text.
std::string os_reason();

}  // namespace quillfen_host
