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

// Whether the run will be able to write the file at exit: its folder exists
// and takes files, and the file, if there, is a file the run may replace.
// Says "cannot write PATH: reason" when not; creates nothing.
vexlor::Status check_writable(const std::string& path);

// The system's reason for the last failed call (errno), as text.
std::string os_reason();

}  // namespace quillfen_host
