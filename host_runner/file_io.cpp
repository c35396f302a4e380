/*
 * Reads whole files, and writes a file by filling a temporary beside it, flushing it to the disk
 * and renaming it over the path; check_writable tests the same route by creating that temporary
 * and removing it. create_temporary is the shared first step, so a folder as target fails the same
 * way in both. Every failure reads "cannot read PATH: reason" or "cannot write PATH: reason", with
 * the system's text for errno.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen_host {

std::string os_reason() { return std::strerror(errno); }

namespace {

vexlor::Error cannot_write(const std::string& path, const std::string& reason) {
  return vexlor::error("cannot write " + path + ": " + reason);
}

// Beside the file, so that the rename never crosses file systems.
std::string temporary_path(const std::string& path) { return path + "." + std::to_string(getpid()) + ".tmp"; }

// The temporary file, created empty; -1 with errno set when it cannot be.
int create_temporary(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // The process id in the name keeps two runs that write the same path off one temporary.
  return open(temporary_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero count on a non-empty request is taken as failure, so the loop cannot spin forever.
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

vexlor::Result<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vexlor::error("cannot read " + path + ": " + os_reason());
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (;;) {
    const ssize_t count = read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The reason is taken before close, which may change errno.
      const std::string reason = os_reason();
      close(fd);
      return vexlor::error("cannot read " + path + ": " + reason);
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), block, block + count);
  }
  close(fd);
  return bytes;
}

vexlor::Status check_writable(const std::string& path) {
  const int fd = create_temporary(path);
  if (fd < 0) return cannot_write(path, os_reason());
  close(fd);
  unlink(temporary_path(path).c_str());
  return {};
}

vexlor::Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = create_temporary(path);
  if (fd < 0) return cannot_write(path, os_reason());
  const std::string temporary = temporary_path(path);
  bool written = write_all(fd, bytes) && fsync(fd) == 0;
  // Taken at once, before close can overwrite errno with its own result.
  std::string reason = written ? "" : os_reason();
  // A close failure counts only when nothing failed before, so the first reason stands.
  if (close(fd) != 0 && written) {
    written = false;
    reason = os_reason();
  }
  if (written && rename(temporary.c_str(), path.c_str()) != 0) {
    written = false;
    reason = os_reason();
  }
  if (written) return {};
  // On any failure the temporary goes and the path keeps its old contents.
  unlink(temporary.c_str());
  return cannot_write(path, reason);
}

}  // namespace quillfen_host
