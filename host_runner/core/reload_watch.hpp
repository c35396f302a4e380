// Watching the module file for a rebuild: a change counts once the file has
// stayed the same for one more look, so a file still being written is not
// loaded half-way.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillfen_host {

// What identifies one version of the file.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_file(const std::string& path);

struct FileWatch {
  std::string path;
  FileStamp loaded;   // the version running
  FileStamp pending;  // a newer version seen at the last look
  std::chrono::milliseconds interval{250};
  std::chrono::steady_clock::time_point next_look{};
};

FileWatch watch_file(const std::string& path);

// True once a new version of the file is there and settled; from then on
// that version counts as loaded.
bool file_changed(FileWatch& watch, std::chrono::steady_clock::time_point now);

}  // namespace quillfen_host
