/*
 * Loads the game module with dlopen and fills a ModuleEntries table from its exported symbols,
 * then, once the module has loaded the graphics runtime itself, takes a second reference to that
 * runtime and fills RuntimeEntries. load_module must come before load_graphics, since the runtime
 * path comes from the module's host table and resolve_runtime only reaches a library already
 * loaded. swap_module replaces a running module with a freshly loaded copy of its file, carrying
 * the game state over as a replay image while the window and other runtime objects stay in the
 * runtime the host still holds. unload drops the graphics, the module and the runtime reference in
 * that order.
 */
#include "module_host.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;

// Both the name looked for beside the runner and the name each private copy is given.
constexpr const char* module_file_name = "libquillfen_maze.so";

// dlerror returns null when no error is pending; the fallback keeps the message readable.
std::string loader_error() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dynamic loader error";
}

// A pointer-sized field (a function or data pointer) and the symbol that
// fills it.
struct SymbolSlot {
  const char* name;
  void* field;
};

// The assert rejects any field that is not pointer-sized, since resolve_all copies exactly
// sizeof(void*) bytes into it.
template <typename T>
SymbolSlot slot(const char* name, T& field) {
  static_assert(sizeof(T) == sizeof(void*));
  return {name, &field};
}

// Resolves every named symbol into its field; the first missing one is the
// error.
vexlor::Status resolve_all(void* library, const std::string& what, std::initializer_list<SymbolSlot> symbols) {
  for (const SymbolSlot& symbol : symbols) {
    void* address = dlsym(library, symbol.name);
    if (address == nullptr) return vexlor::error(what + " does not export " + symbol.name);
    // The address is copied bytewise because the data pointer dlsym returns cannot be assigned
    // straight to a function-pointer field; fields filled before a missing symbol stay filled.
    std::memcpy(symbol.field, &address, sizeof address);
  }
  return {};
}

// A copy of the module file in a directory of its own, removed again once
// the loader has mapped it.
vexlor::Result<fs::path> private_copy(const std::string& path) {
  // The counter joins the process id in the directory name, so each load in one process gets a new
  // path; dlopen of a path already loaded would return the instance already mapped.
  static std::atomic<int> copies{0};
  std::error_code failure;
  const fs::path directory = fs::temp_directory_path(failure) / ("quillfen-module-" + std::to_string(getpid()) + "-" +
                                                                 std::to_string(copies.fetch_add(1)));
  if (!failure) fs::create_directories(directory, failure);
  const fs::path copy = directory / module_file_name;
  if (!failure) fs::copy_file(path, copy, fs::copy_options::overwrite_existing, failure);
  // A failure at any step removes the partial directory before the error is returned.
  if (failure) {
    fs::remove_all(directory, failure);
    return vexlor::error("cannot copy the game module " + path + " to load it: " + failure.message());
  }
  return copy;
}

void* open_library(const std::string& path, bool use_private_copy, std::string* message) {
  if (!use_private_copy) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *message = loader_error();
    return library;
  }
  auto copy = private_copy(path);
  if (!copy) {
    *message = copy.error();
    return nullptr;
  }
  void* library = dlopen(copy->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *message = loader_error();
  std::error_code ignored;
  // The copy is deleted whether dlopen succeeded or not; a mapped library stays usable after its
  // file is removed.
  fs::remove_all(copy->parent_path(), ignored);
  return library;
}

vexlor::Status resolve_module(void* module, const std::string& path, ModuleEntries& e) {
  const std::string what = "the game module " + path;
  // The module exports a function returning its host table, so the table is fetched by calling it
  // once every symbol has resolved.
  const VexlorHostApi* (*host_api)() = nullptr;
  auto resolved = resolve_all(
      module, what,
      {slot("vexlor_aot_bind_runtime_globals", e.bind_runtime_globals), slot("main", e.main), slot("tick", e.tick),
       slot("render", e.render), slot("vexlor_replay_state_snapshot_size", e.replay_size),
       slot("vexlor_replay_state_snapshot_write", e.replay_write),
       slot("vexlor_replay_state_snapshot_restore", e.replay_restore), slot("vexlor_jit_global_i32_load", e.i32_load),
       slot("vexlor_jit_global_i32_array_load", e.i32_array_load),
       slot("vexlor_jit_profile_frame_enter", e.profile_enter), slot("vexlor_jit_profile_frame_leave", e.profile_leave),
       slot("host_i32", e.host_i32), slot("host_f32", e.host_f32), slot("host_req_seq", e.request_seq),
       slot("host_req_flags", e.request_flags), slot("host_req_window_w_px", e.request_width),
       slot("host_req_window_h_px", e.request_height), slot("vexlor_host_api", host_api)});
  if (!resolved) return resolved;
  e.api = host_api();
  // A larger table with the same version is accepted, as this runner reads only the part its own
  // struct describes.
  if (e.api == nullptr || e.api->version != VEXLOR_HOST_API_VERSION || e.api->size < sizeof(VexlorHostApi)) {
    return vexlor::error(what + " has a host table this runner cannot use (it needs version " +
                         std::to_string(VEXLOR_HOST_API_VERSION) + " with at least " +
                         std::to_string(sizeof(VexlorHostApi)) + " bytes)");
  }
  return {};
}

vexlor::Status resolve_runtime(const std::string& path, RuntimeEntries& r) {
  // The module has the library open already; this adds the host's own
  // reference without loading anything.
  r.library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (r.library == nullptr) return vexlor::error("cannot reach the graphics runtime " + path + ": " + loader_error());
// The entry-list macro expands to one slot per runtime entry, named vexlor_ plus the entry's name,
// each ending in a comma so the PNG dump slot can follow.
#define RUNTIME_ENTRY_SLOT(name, result, parameters, need) slot("vexlor_" #name, r.name),
  return resolve_all(r.library, "the graphics runtime " + path,
                     {VEXLOR_GRAPHICS_HOST_ENTRIES(RUNTIME_ENTRY_SLOT) slot("vexlor_gfx_dump_png", r.gfx_dump_png)});
#undef RUNTIME_ENTRY_SLOT
}

}  // namespace

std::optional<fs::path> executable_directory() {
  std::error_code failure;
  // On Linux this link names the running executable, so the module is found beside the runner
  // whatever the working directory.
  const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
  if (failure || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::string default_module_path() {
  const auto directory = executable_directory();
  // Without that directory the bare name is left to dlopen's own search.
  if (!directory) return module_file_name;
  return (*directory / module_file_name).string();
}

std::optional<fs::path> installed_asset_root(const fs::path& runner_directory) {
  std::error_code failure;
  // Assets beside the runner mean no separate root is returned.
  if (fs::is_directory(runner_directory / "assets", failure)) return std::nullopt;
  // The relative path to the installed root is fixed at build time; the root counts only if it
  // holds an assets directory.
  const fs::path root = (runner_directory / QUILLFEN_ASSET_ROOT_FROM_RUNNER).lexically_normal();
  if (!fs::is_directory(root / "assets", failure)) return std::nullopt;
  return root;
}

vexlor::Status load_module(ModuleHost& host) {
  std::string message;
  void* module = open_library(host.module_path, host.private_copies, &message);
  if (module == nullptr) return vexlor::error("cannot load the game module " + host.module_path + ": " + message);
  ModuleEntries entries{};
  auto resolved = resolve_module(module, host.module_path, entries);
  // A module missing a symbol is closed again and host is left untouched.
  if (!resolved) {
    dlclose(module);
    return resolved;
  }
  host.module = module;
  host.entries = entries;
  // The storage root reaches the module before main runs, through the table just checked.
  if (!host.storage_root.empty()) entries.api->set_preference_storage_root(host.storage_root.c_str());
  return {};
}

vexlor::Status load_graphics(ModuleHost& host) {
  const VexlorHostApi& api = *host.entries.api;
  VexlorGraphics* graphics = nullptr;
  if (const char* failure = api.graphics_load_default(&graphics); failure != nullptr)
    return vexlor::error(std::string("cannot load the graphics runtime: ") + failure);
  host.graphics = graphics;
  // On a swap the host already holds the runtime, so it is not resolved again.
  if (host.runtime.library != nullptr) return {};
  return resolve_runtime(api.graphics_path(graphics), host.runtime);
}

vexlor::Result<std::vector<uint8_t>> write_replay_image(const ModuleEntries& entries) {
  // The module sizes the image; a write returning anything but that size counts as refused.
  const int32_t size = entries.replay_size();
  if (size <= 0) return vexlor::error("the game module reports a replay image of " + std::to_string(size) + " bytes");
  std::vector<uint8_t> image(static_cast<size_t>(size));
  const int32_t written = entries.replay_write(image.data(), size);
  if (written != size) return vexlor::error("the game module refused to write its replay image");
  return image;
}

vexlor::Status restore_replay_image(const ModuleEntries& entries, const std::vector<uint8_t>& image) {
  const int32_t size = entries.replay_size();
  // The image must match this module's own size, so one from a module with a different state
  // layout is turned away before restore.
  if (image.size() != static_cast<size_t>(size))
    return vexlor::error("the replay image has " + std::to_string(image.size()) + " bytes; this game module's has " +
                         std::to_string(size));
  if (entries.replay_restore(image.data(), size) != size)
    return vexlor::error("the game module refused the replay image");
  return {};
}

vexlor::Result<std::vector<uint8_t>> write_runtime_record(const RuntimeEntries& runtime) {
  std::vector<uint8_t> record;
  // The record is written when the buffer is large enough, else its length
  // is the answer. The asset worker may load a sound between two calls, so
  // the length is asked again until the record fits.
  for (;;) {
    // The first call passes an empty buffer. For example, an answer of 5000 grows it to 5000 bytes
    // and the next call fits; if a sound loaded meanwhile and 5200 comes back, it grows again and
    // retries.
    const uint64_t length = runtime.runtime_record_write(record.data(), record.size());
    if (length == 0) return vexlor::error("the graphics runtime could not write its record");
    if (length <= record.size()) {
      record.resize(static_cast<size_t>(length));
      return record;
    }
    record.resize(static_cast<size_t>(length));
  }
}

vexlor::Status restore_runtime_record(const RuntimeEntries& runtime, const std::vector<uint8_t>& record) {
  // The runtime writes its reason here when it does not return 1.
  char message[1024];
  if (runtime.runtime_record_restore(record.data(), record.size(), message, sizeof message) != 1)
    return vexlor::error(message);
  return {};
}

vexlor::Status swap_module(ModuleHost& host) {
  auto image = write_replay_image(host.entries);
  if (!image) return vexlor::error(image.error());
  // The new module always loads from a private copy, since its path is already loaded and dlopen
  // would hand back the running instance.
  ModuleHost fresh;
  fresh.module_path = host.module_path;
  fresh.private_copies = true;
  fresh.storage_root = host.storage_root;
  if (auto loaded = load_module(fresh); !loaded) return loaded;
  // Equal image sizes are the only check that the two modules' states line up.
  if (fresh.entries.replay_size() != host.entries.replay_size()) {
    const std::string message = "the rebuilt module's replay image has " + std::to_string(fresh.entries.replay_size()) +
                                " bytes, the running one's " + std::to_string(host.entries.replay_size()) +
                                "; the game state cannot be carried";
    dlclose(fresh.module);
    return vexlor::error(message);
  }
  // The window, sprites and fonts live in the runtime, which the host's own
  // reference keeps loaded while the old instance goes.
  host.entries.api->graphics_release(host.graphics);
  host.graphics = nullptr;
  // Until here every failure leaves the running game as it was; the old module is closed only
  // after the new one resolved and matched.
  dlclose(host.module);
  host.module = fresh.module;
  host.entries = fresh.entries;
  // The new module's table loads the graphics; the runtime reference is already held, so only the
  // graphics handle changes.
  if (auto graphics = load_graphics(host); !graphics) return graphics;
  // Globals are bound before the restore, following the start-up order of load, graphics, bind.
  host.entries.bind_runtime_globals();
  return restore_replay_image(host.entries, *image);
}

void unload(ModuleHost& host) {
  // Graphics are released through the module's table, so this must precede closing the module.
  if (host.graphics != nullptr) host.entries.api->graphics_release(host.graphics);
  host.graphics = nullptr;
  if (host.module != nullptr) dlclose(host.module);
  host.module = nullptr;
  if (host.runtime.library != nullptr) dlclose(host.runtime.library);
  host.runtime = {};
}

}  // namespace quillfen_host
