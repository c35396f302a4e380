/*
 * Keeps the folder that relative asset paths are resolved against. A root set through
 * set_asset_root is stored under a mutex. Until one is set, asset_root fills it lazily with the
 * folder of the loaded library, found by asking dladdr about one of the library's own functions,
 * or "." if that lookup fails. resolve_asset_path joins a relative path to that root.
 */
#include "asset_root.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace vexlor_graphics {

namespace {

std::mutex root_mutex;

std::string& configured_root() {
  // Allocated and never freed, so calls made during static destruction still find the string.
  static std::string& root = *new std::string;
  return root;
}

std::string library_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool set_asset_root(std::string_view root) {
  const std::string path(root);
  if (path.empty() || !is_directory(path)) return false;
  std::lock_guard<std::mutex> hold(root_mutex);
  configured_root() = path;
  return true;
}

std::string asset_root() {
  std::lock_guard<std::mutex> hold(root_mutex);
  if (configured_root().empty()) configured_root() = library_folder();
  return configured_root();
}

std::string resolve_asset_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string root = asset_root();
  // Adds one slash only when needed: root "/g/q" with "a.png" gives "/g/q/a.png", and root "/g/q/"
  // gives the same.
  if (!root.empty() && root.back() != '/') root += '/';
  return root + std::string(path);
}

}  // namespace vexlor_graphics
