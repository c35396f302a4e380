/*
 * Stamps the watched file with stat and compares stamps between throttled looks, reporting a new
 * version only after two looks in a row agree.
 */
#include "reload_watch.hpp"

#include <sys/stat.h>

namespace quillfen_host {

FileStamp stamp_file(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  return FileStamp{true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                   static_cast<int64_t>(status.st_size),
                   static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

FileWatch watch_file(const std::string& path) {
  FileWatch watch;
  watch.path = path;
  watch.loaded = stamp_file(path);
  watch.pending = watch.loaded;
  return watch;
}

bool file_changed(FileWatch& watch, std::chrono::steady_clock::time_point now) {
  if (now < watch.next_look) return false;
  watch.next_look = now + watch.interval;
  const FileStamp current = stamp_file(watch.path);
  const bool settled = current == watch.pending;
  watch.pending = current;
  // Reports nothing for a missing file, one still changing since the last look, or the running
  // version. For example, a new stamp B first seen at one look becomes pending, and counts at the
  // next look 250 ms later if it is still B.
  if (!current.exists || !settled || current == watch.loaded) return false;
  watch.loaded = current;
  return true;
}

}  // namespace quillfen_host
