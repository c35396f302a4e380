#include "preferences.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "poison_mutex.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

constexpr size_t max_name_bytes = 63;
// A number file longer than this is refused; only one byte more is read.
constexpr size_t max_number_file_bytes = 63;
// Bounds the wait for a temporary file that other writers keep replacing.
constexpr int max_temporary_open_attempts = 64;

Locked<std::optional<std::string>>& configured_preference_storage_root() {
  static Locked<std::optional<std::string>> slot("preference storage root mutex poisoned");
  return slot;
}

int open_for_writing(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> environment_storage_root() {
  if (auto dir = environment_value("VEXLOR_STORAGE_DIR")) return std::filesystem::path(*dir);
  if (auto data = environment_value("XDG_DATA_HOME")) return std::filesystem::path(*data) / "VexlorLang";
  if (auto home = environment_value("HOME")) return std::filesystem::path(*home) / ".local/share/VexlorLang";
  return std::nullopt;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > max_name_bytes) return false;
  for (char c : name)
    if (!is_name_byte(c)) return false;
  return true;
}

// The path of (namespace handle, key handle) as text handles.
std::optional<std::filesystem::path> preference_path_of_handles(int32_t name_space, int32_t key, std::string_view ext) {
  const auto name_space_text = jit_text_arg_bytes(name_space);
  const auto key_text = jit_text_arg_bytes(key);
  if (!name_space_text || !key_text) return std::nullopt;
  return preference_path(*name_space_text, *key_text, ext);
}

bool write_all(const PreferenceFileOps& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ops.write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool names_same_file(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named_file {};
  if (fstat(fd, &open_file) != 0 || stat(path.c_str(), &named_file) != 0) return false;
  return open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

// Opens the temporary file, locked and emptied. Another writer of the same
// key (thread or process) holds the lock until it has renamed or removed the
// file; a file that was renamed away meanwhile is the other writer's final
// value and is let go. -1 on failure.
int open_temporary(const PreferenceFileOps& ops, const std::string& temporary) {
  for (int attempt = 0; attempt < max_temporary_open_attempts; ++attempt) {
    const int fd = ops.open_for_writing(temporary.c_str());
    if (fd < 0) return -1;
    int locked = 0;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      ops.close(fd);
      return -1;
    }
    if (!names_same_file(fd, temporary)) {
      ops.close(fd);
      continue;
    }
    if (ftruncate(fd, 0) != 0) {
      ops.remove(temporary.c_str());
      ops.close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

// Replaces the file's content in one step: the old value or the new one is
// in place at every moment, never a partial file.
bool save_preference(const std::filesystem::path& path, std::string_view content) {
  std::error_code failed;
  std::filesystem::create_directories(path.parent_path(), failed);
  if (failed) return false;
  const PreferenceFileOps ops = preference_file_ops;
  const std::string final_name = path.string();
  const std::string temporary = final_name + ".tmp";
  const int fd = open_temporary(ops, temporary);
  if (fd < 0) return false;
  const bool saved =
      write_all(ops, fd, content) && ops.sync(fd) == 0 && ops.rename(temporary.c_str(), final_name.c_str()) == 0;
  // Removed while still locked, so that a waiting writer never adopts it.
  if (!saved) ops.remove(temporary.c_str());
  ops.close(fd);
  return saved;
}

// At most `limit` + 1 bytes of a regular file, enough to tell a file longer
// than the limit; nothing when it cannot be read.
std::optional<std::string> read_prefix(const std::filesystem::path& path, size_t limit) {
  // Non-blocking, so that a FIFO planted at the path cannot stall the game.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.emplace();
  std::array<char, 4096> chunk;
  while (bytes && bytes->size() <= limit) {
    const size_t wanted = std::min(chunk.size(), limit + 1 - bytes->size());
    const ssize_t got = ::read(fd, chunk.data(), wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) bytes.reset();
    if (got <= 0) break;
    bytes->append(chunk.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Unicode White_Space, UTF-8 encoded.
constexpr std::array<std::string_view, 25> whitespace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

size_t leading_whitespace(std::string_view text) {
  for (std::string_view space : whitespace)
    if (text.starts_with(space)) return space.size();
  return 0;
}

size_t trailing_whitespace(std::string_view text) {
  for (std::string_view space : whitespace)
    if (text.ends_with(space)) return space.size();
  return 0;
}

// Valid UTF-8 text without its leading and trailing whitespace.
std::string_view trim_whitespace(std::string_view text) {
  while (size_t length = leading_whitespace(text)) text.remove_prefix(length);
  while (size_t length = trailing_whitespace(text)) text.remove_suffix(length);
  return text;
}

// An optional sign, at least one digit and nothing else, within i32.
std::optional<int32_t> parse_decimal_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr int64_t largest_magnitude = 2147483648;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > largest_magnitude) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The first `length` bytes of a text handle's text when they are all
// printable ASCII; nothing for an unknown handle or a length outside the text.
std::optional<std::string> printable_text_prefix(int32_t text, int32_t length) {
  auto bytes = jit_text_arg_bytes(text);
  if (!bytes || length < 0 || static_cast<size_t>(length) > bytes->size()) return std::nullopt;
  bytes->resize(static_cast<size_t>(length));
  if (!is_printable_ascii(*bytes)) return std::nullopt;
  return bytes;
}

// Stores byte i as element i of the i32 array (destination, 0); returns the count.
int32_t store_bytes(int32_t destination, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    vexlor_jit_global_i32_array_store(destination, 0, static_cast<int32_t>(i), static_cast<uint8_t>(bytes[i]));
  return static_cast<int32_t>(bytes.size());
}

}  // namespace

const PreferenceFileOps system_preference_file_ops = {open_for_writing, ::write, ::fsync, ::rename, ::close, ::unlink};
PreferenceFileOps preference_file_ops = system_preference_file_ops;

void set_preference_storage_root(std::optional<std::string> path) {
  auto& slot = configured_preference_storage_root();
  PoisonGuard hold(slot.mutex);
  slot.value = std::move(path);
}

std::optional<std::filesystem::path> preference_storage_root() {
  {
    auto& slot = configured_preference_storage_root();
    PoisonGuard hold(slot.mutex);
    if (slot.value) return std::filesystem::path(*slot.value);
  }
  return environment_storage_root();
}

std::optional<std::filesystem::path> preference_path(std::string_view name_space, std::string_view key,
                                                     std::string_view ext) {
  if (!is_valid_name(name_space) || !is_valid_name(key)) return std::nullopt;
  auto root = preference_storage_root();
  if (!root) return std::nullopt;
  std::string file_name(key);
  file_name += '.';
  file_name += ext;
  return *root / std::string(name_space) / file_name;
}

bool is_printable_ascii(std::string_view bytes) {
  for (char c : bytes)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

int32_t save_clipboard_ascii(const GraphicsAssetsTable& assets, int32_t text, int32_t length) {
  const auto bytes = printable_text_prefix(text, length);
  if (!bytes || !assets || *assets == nullptr || (*assets)->clipboard_save_ascii == nullptr) return 0;
  return (*assets)->clipboard_save_ascii(reinterpret_cast<const uint8_t*>(bytes->data()), length);
}

int32_t load_clipboard_ascii(const GraphicsAssetsTable& assets, int32_t destination, int32_t capacity) {
  if (capacity < 1 || !assets || *assets == nullptr || (*assets)->clipboard_load_ascii == nullptr) return -1;
  // calloc: the zero-filled buffer costs nothing until the runtime writes into it.
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1)), &std::free);
  if (!buffer) return -1;
  const int32_t count = (*assets)->clipboard_load_ascii(buffer.get(), capacity);
  if (static_cast<uint32_t>(count) > static_cast<uint32_t>(capacity)) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(count));
  if (!is_printable_ascii(bytes)) return -1;
  return store_bytes(destination, bytes);
}

}  // namespace vexlor

using namespace vexlor;

extern "C" {

int32_t vexlor_jit_storage_save_i32(int32_t name_space, int32_t key, int32_t value) noexcept {
  const auto path = preference_path_of_handles(name_space, key, "i32");
  if (!path) return 0;
  return save_preference(*path, std::to_string(value)) ? 1 : 0;
}

int32_t vexlor_jit_storage_load_i32(int32_t name_space, int32_t key, int32_t fallback) noexcept {
  const auto path = preference_path_of_handles(name_space, key, "i32");
  if (!path) return fallback;
  const auto bytes = read_prefix(*path, max_number_file_bytes);
  if (!bytes || bytes->size() > max_number_file_bytes || !is_valid_utf8(*bytes)) return fallback;
  return parse_decimal_i32(trim_whitespace(*bytes)).value_or(fallback);
}

int32_t vexlor_jit_storage_save_ascii(int32_t name_space, int32_t key, int32_t text, int32_t length) noexcept {
  const auto name_space_text = jit_text_arg_bytes(name_space);
  const auto key_text = jit_text_arg_bytes(key);
  if (!name_space_text || !key_text) return 0;
  const auto content = printable_text_prefix(text, length);
  if (!content) return 0;
  const auto path = preference_path(*name_space_text, *key_text, "ascii");
  if (!path) return 0;
  return save_preference(*path, *content) ? 1 : 0;
}

int32_t vexlor_jit_storage_load_ascii(int32_t name_space, int32_t key, int32_t destination, int32_t capacity) noexcept {
  if (capacity < 1) return -1;
  const auto path = preference_path_of_handles(name_space, key, "ascii");
  if (!path) return -1;
  const auto bytes = read_prefix(*path, static_cast<size_t>(capacity));
  if (!bytes || bytes->size() > static_cast<size_t>(capacity) || !is_printable_ascii(*bytes)) return -1;
  return store_bytes(destination, *bytes);
}

int32_t vexlor_jit_clipboard_save_ascii(int32_t text, int32_t length) noexcept {
  return save_clipboard_ascii(vexlor_graphics_assets_api(), text, length);
}

int32_t vexlor_jit_clipboard_load_ascii(int32_t destination, int32_t capacity) noexcept {
  return load_clipboard_ascii(vexlor_graphics_assets_api(), destination, capacity);
}

}  // extern "C"
