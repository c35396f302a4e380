/*
 * Writes a file through a temporary that is flushed and renamed over the path, making missing
 * parent folders first. check_writable judges by access() alone and creates nothing. Failures read
 * "cannot write PATH: reason".
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillfen_host {

std::string os_reason() { return std::strerror(errno); }

vexlor::Status check_writable(const std::string& path) {
  const auto refuse = [&path](const std::string& reason) { return vexlor::error("cannot write " + path + ": " + reason); };
  std::error_code failure;
  // With an error code, a missing path gives a not-found status instead of throwing, so both tests
  // below are false.
  const std::filesystem::file_status status = std::filesystem::status(path, failure);
  if (std::filesystem::is_directory(status)) return refuse("it is a folder");
  // An existing file is judged by write permission on the file itself.
  if (std::filesystem::exists(status)) return ::access(path.c_str(), W_OK) == 0 ? vexlor::Status{} : refuse(os_reason());
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, which stands for the working directory.
  const std::string folder = parent.empty() ? "." : parent.string();
  // Adding an entry to a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return refuse(os_reason());
  return {};
}

vexlor::Status write_file_atomically(const std::string& path, std::string_view bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code failure;
  if (!parent.empty()) std::filesystem::create_directories(parent, failure);
  if (failure) return vexlor::error("cannot make the folder of " + path + ": " + failure.message());
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return vexlor::error("cannot write " + path + ": " + os_reason());
  std::string reason;
  // Stops at the first failure. EINTR sets no reason and moves nothing, so that write is tried
  // again.
  for (size_t done = 0; done < bytes.size() && reason.empty();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno != EINTR) reason = os_reason();
    if (wrote > 0) done += static_cast<size_t>(wrote);
  }
  if (reason.empty() && ::fsync(fd) != 0) reason = os_reason();
  // A close failure is kept only when nothing failed earlier.
  if (::close(fd) != 0 && reason.empty()) reason = os_reason();
  if (reason.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) reason = os_reason();
  if (reason.empty()) return {};
  ::unlink(temporary.c_str());
  return vexlor::error("cannot write " + path + ": " + reason);
}

}  // namespace quillfen_host
