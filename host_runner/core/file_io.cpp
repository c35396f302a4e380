/*
 * Reads whole files and writes files atomically: the bytes go to a temporary beside the target,
 * named with the process id, are synced, then renamed over the target, so a reader sees the old
 * file or the whole new one. check_writable makes and removes that same temporary to test a path
 * beforehand. write_parts_atomically builds its paths in fixed text and returns errno values, not
 * messages.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>

#include "fixed_text.hpp"

namespace quillfen_host {

// Reads errno as it is now, so call it before anything else can change errno; read_whole_file
// saves it before close for that reason.
std::string os_reason() { return std::strerror(errno); }

namespace {

using TemporaryPath = FixedText<PATH_MAX + 32>;

vexlor::Error cannot_write(const std::string& path, const std::string& reason) {
  return vexlor::error("cannot write " + path + ": " + reason);
}

// Beside the file, so that the rename never crosses file systems.
TemporaryPath temporary_path(const char* path) {
  TemporaryPath temporary;
  temporary << path << ".";
  temporary.decimal(static_cast<uint64_t>(getpid())) << ".tmp";
  return temporary;
}

// The temporary file, created empty; -1 with errno set when it cannot be.
int create_temporary(const char* path) {
  struct stat status {};
  // A directory at the path is refused with EISDIR before anything is written, rather than failing
  // at the rename after the whole write.
  if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return open(temporary_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a zero count is taken as failure so the loop cannot spin.
    if (count < 0 && errno == EINTR) continue;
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
  const int fd = create_temporary(path.c_str());
  if (fd < 0) return cannot_write(path, os_reason());
  close(fd);
  unlink(temporary_path(path.c_str()).c_str());
  return {};
}

int write_parts_atomically(const char* path, std::initializer_list<std::span<const uint8_t>> parts) {
  const int fd = create_temporary(path);
  if (fd < 0) return errno;
  const TemporaryPath temporary = temporary_path(path);
  int failure = 0;
  for (std::span<const uint8_t> part : parts)
    if (failure == 0 && !write_all(fd, part)) failure = errno != 0 ? errno : EIO;
  // Synced before the rename, so the new name never points at data not yet on disk.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path) != 0) failure = errno;
  // On any failure the temporary is removed and the target is left as it was.
  if (failure != 0) unlink(temporary.c_str());
  return failure;
}

vexlor::Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes) {
  if (const int failure = write_parts_atomically(path.c_str(), {bytes}); failure != 0)
    return cannot_write(path, std::strerror(failure));
  return {};
}

}  // namespace quillfen_host
