// Finding, loading and checking the graphics runtime library: the thin
// dynamic-loading layer, the candidate paths, the identity checks, the two
// function tables (the host's VexlorGraphicsApi and the process-wide
// VexlorGraphicsAssetsApi) and the per-thread embedded graphics host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlor_graphics_abi.h"
#include "result.hpp"

namespace vexlor {

namespace dynamic_library {

// Owns a handle from dlopen; closes it when destroyed.
class Library {
 public:
  Library() = default;
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  static Result<Library> load(std::string_view path);
  Result<void*> symbol_address(std::string_view name) const;
  void* handle() const { return handle_; }
  // Gives up ownership: the library then stays loaded until the process ends.
  void* release();

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

std::optional<std::string> dynamic_loading_error_if_present();
Status atomic_rename_no_replace(std::string_view source, std::string_view destination);

}  // namespace dynamic_library

std::vector<std::string> runtime_library_candidate_paths();

// One field per entry of a table's list (vexlor_graphics_abi.h), named as
// the entry: required entries are never null once loaded; optional ones are
// null when the runtime does not export them.
#define VEXLOR_GRAPHICS_TABLE_FIELD(name, result, parameters, need) vexlor_##name##_fn name = nullptr;

// The host's table.
struct VexlorGraphicsApi {
  std::string path;
  dynamic_library::Library library;

  VEXLOR_GRAPHICS_API_ENTRIES(VEXLOR_GRAPHICS_TABLE_FIELD)

  static Result<VexlorGraphicsApi> load(std::string_view path);
  static Result<VexlorGraphicsApi> load_default();
};

// The game's table, one per process. Its library stays open until the
// process ends.
struct VexlorGraphicsAssetsApi {
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(VEXLOR_GRAPHICS_TABLE_FIELD)

  static Result<VexlorGraphicsAssetsApi> load_default();
};

#undef VEXLOR_GRAPHICS_TABLE_FIELD

// The process-wide assets table, loaded on the first call; every later call
// returns the same outcome (a failure as a copy of the stored message).
Result<const VexlorGraphicsAssetsApi*> vexlor_graphics_assets_api();

// Calls an entry of the process-wide assets table; `fallback` when the table
// failed to load or the runtime lacks the entry.
template <class Entry, class Value, class... Args>
Value call_graphics_assets_entry(Entry VexlorGraphicsAssetsApi::*entry, Value fallback, Args... args) {
  const auto api = vexlor_graphics_assets_api();
  if (!api || (*api)->*entry == nullptr) return fallback;
  return ((*api)->*entry)(args...);
}

// The same for an entry without result: nothing happens without the table or
// the entry.
template <class Entry, class... Args>
void call_graphics_assets_entry_void(Entry VexlorGraphicsAssetsApi::*entry, Args... args) {
  const auto api = vexlor_graphics_assets_api();
  if (api && (*api)->*entry != nullptr) ((*api)->*entry)(args...);
}

Status verify_graphics_runtime_abi(const dynamic_library::Library& library, std::string_view path);
Result<std::string> read_graphics_runtime_string(const dynamic_library::Library& library, std::string_view path,
                                                 std::string_view symbol, std::string_view label);
Status verify_graphics_runtime_build_fingerprint_on_library(const dynamic_library::Library& library,
                                                            std::string_view path, std::string_view expected);
Status verify_graphics_runtime_build_fingerprint(std::string_view path, std::string_view expected);

struct GraphicsRuntimeIdentity {
  std::string release_id;
  std::string build_fingerprint;
};
Result<GraphicsRuntimeIdentity> graphics_runtime_identity(std::string_view path);
Result<std::string> graphics_runtime_release_id(std::string_view path);
Result<std::string> graphics_runtime_build_fingerprint(std::string_view path);

std::optional<std::string> compiled_build_fingerprint();
std::string_view compiled_release_id();
bool is_verified_build_fingerprint(std::string_view text);

// The per-thread embedded graphics host (its C record is in vexlor_graphics_abi.h):
// in-process replacements for the sprite, font and text entries of the
// assets table, installed on a thread when load_sprite is non-null.
using EmbeddedGraphicsHost = VexlorEmbeddedGraphicsHost;

void set_embedded_graphics_host(const EmbeddedGraphicsHost& host);
bool embedded_graphics_host_is_set();
// The calling thread's record (all null when none was installed).
const EmbeddedGraphicsHost& embedded_graphics_host();

}  // namespace vexlor
