// The thin layer over the system dynamic loader, and the no-replace rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "graphics_runtime.hpp"
#include "text.hpp"

namespace vexlor::dynamic_library {

namespace {

// Inputs are checked for NUL bytes before C strings are built, because c_str() would end at the
// first NUL and name a shorter path or symbol.
bool contains_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace

// Closes any handle this object still owns, then takes the other's and leaves it null, so the
// other's destructor does not close the same handle; self-assignment does nothing.
Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

// Gives up ownership without closing, so the caller becomes responsible for dlclose.
void* Library::release() { return std::exchange(handle_, nullptr); }

// dlerror reports the last loader error and clears it, so this call also resets the pending error.
std::optional<std::string> dynamic_loading_error_if_present() {
  const char* message = dlerror();
  if (message == nullptr) return std::nullopt;
  return utf8_lossy(message);
}

Result<Library> Library::load(std::string_view path) {
  if (contains_nul(path)) return error("dynamic library path contains interior NUL byte: " + utf8_lossy(path));
  const std::string c_path(path);
  // Discards any stale error so the message read after a failed dlopen belongs to this call.
  dynamic_loading_error_if_present();
  // RTLD_NOW resolves all undefined symbols during load, so an unresolved dependency fails here
  // rather than at a first call.
  void* handle = dlopen(c_path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const auto reason = dynamic_loading_error_if_present();
    return error("failed to load dynamic library " + utf8_lossy(path) + ": " +
                 reason.value_or("unknown dynamic loader error"));
  }
  return Library(handle);
}

Result<void*> Library::symbol_address(std::string_view name) const {
  if (contains_nul(name)) return error("symbol name contains interior NUL byte: " + utf8_lossy(name));
  const std::string c_name(name);
  dynamic_loading_error_if_present();
  void* address = dlsym(handle_, c_name.c_str());
  // dlsym may return null for a symbol that exists, so failure is judged by a fresh dlerror
  // message, which is why the error was cleared just before the call.
  if (const auto failure = dynamic_loading_error_if_present()) {
    return error("failed to resolve symbol " + utf8_lossy(name) + ": " + *failure);
  }
  if (address == nullptr) return error("failed to resolve symbol " + utf8_lossy(name) + ": null address");
  return address;
}

Status atomic_rename_no_replace(std::string_view source, std::string_view destination) {
  if (contains_nul(source)) return error("recording source path contains NUL");
  if (contains_nul(destination)) return error("recording destination path contains NUL");
  const std::string c_source(source), c_destination(destination);
  // RENAME_NOREPLACE makes the rename fail with EEXIST when the destination exists, instead of
  // overwriting it; relative paths resolve against the working directory.
  if (renameat2(AT_FDCWD, c_source.c_str(), AT_FDCWD, c_destination.c_str(), RENAME_NOREPLACE) != 0) {
    // errno is saved at once because building the message makes calls that may overwrite it.
    const int failure = errno;
    return error("atomic no-replace rename " + utf8_lossy(source) + " -> " + utf8_lossy(destination) +
                 " failed: " + std::strerror(failure));
  }
  return {};
}

}  // namespace vexlor::dynamic_library
