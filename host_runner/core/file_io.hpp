// Whole files read and written with the operating system's reason in every
// failure message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"

namespace quillfen_host {

// "cannot read PATH: <reason>" when the file cannot be read.
vexlor::Result<std::vector<uint8_t>> read_whole_file(const std::string& path);

// Whether a file can be written at path, checked by making (and removing) the
// temporary file that write_file_atomically writes first; fails with
// "cannot write PATH: <reason>".
vexlor::Status check_writable(const std::string& path);

// Writes a temporary file beside path, flushes it to the disk and renames it
// over path, so that path holds either what it held before or all of bytes.
vexlor::Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes);

// The same with the bytes in parts, and nothing allocated: safe in a signal
// handler. 0, or the system's error number.
int write_parts_atomically(const char* path, std::initializer_list<std::span<const uint8_t>> parts);

// The system's reason for the last failed call (errno), as text.
std::string os_reason();

}  // namespace quillfen_host
