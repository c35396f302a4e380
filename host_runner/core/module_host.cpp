#include "module_host.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "crash_guard.hpp"
#include "state_migration.hpp"

namespace quillfen_host {

namespace {

namespace fs = std::filesystem;

constexpr const char* module_file_name = "libquillfen_maze.so";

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
    std::memcpy(symbol.field, &address, sizeof address);
  }
  return {};
}

// A copy of the module file in a directory of its own.
vexlor::Result<fs::path> private_copy(const std::string& path) {
  static std::atomic<int> copies{0};
  std::error_code failure;
  const fs::path directory = fs::temp_directory_path(failure) / ("quillfen-module-" + std::to_string(getpid()) + "-" +
                                                                 std::to_string(copies.fetch_add(1)));
  if (!failure) fs::create_directories(directory, failure);
  const fs::path copy = directory / module_file_name;
  if (!failure) fs::copy_file(path, copy, fs::copy_options::overwrite_existing, failure);
  if (failure) {
    fs::remove_all(directory, failure);
    return vexlor::error("cannot copy the game module " + path + " to load it: " + failure.message());
  }
  return copy;
}

void remove_copy(const std::string& copy) {
  if (copy.empty()) return;
  std::error_code ignored;
  fs::remove_all(fs::path(copy).parent_path(), ignored);
}

// The loader maps a library's segments as its headers say; one that lies
// past the end of a file cut short would fault while it loads. An empty
// answer when the headers fit the file.
std::string elf_problem(const std::string& path) {
  std::error_code failure;
  const uintmax_t size = fs::file_size(path, failure);
  if (failure) return failure.message();
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read it";
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return "not a 64-bit ELF library";
  const auto lies_past_end = [size](uint64_t offset, uint64_t bytes) { return offset > size || bytes > size - offset; };
  if (lies_past_end(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) return "the file is cut short";
  // The section headers come last in the file: a file cut anywhere after its
  // code (in its debugging information, say) loses them.
  if (header.e_shoff != 0 && lies_past_end(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize))
    return "the file is cut short";
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return "the file is cut short";
    if (segment.p_type == PT_LOAD && lies_past_end(segment.p_offset, segment.p_filesz)) return "the file is cut short";
  }
  return {};
}

// Opens the module file, or a private copy of it (left on disk: its path in
// `copy`).
void* open_library(const std::string& path, bool use_private_copy, std::string* copy, std::string* message) {
  if (const std::string problem = elf_problem(path); !problem.empty()) {
    *message = problem;
    return nullptr;
  }
  // A name without a slash would send the loader searching the library path.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  if (use_private_copy) {
    auto made = private_copy(path);
    if (!made) {
      *message = made.error();
      return nullptr;
    }
    file = made->string();
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *message = loader_error();
    if (use_private_copy) remove_copy(file);
    return nullptr;
  }
  if (use_private_copy) *copy = file;
  return library;
}

vexlor::Status resolve_module(void* module, const std::string& path, ModuleEntries& e) {
  const std::string what = "the game module " + path;
  const VexlorHostApi* (*host_api)() = nullptr;
  auto resolved = resolve_all(
      module, what,
      {slot("vexlor_aot_bind_runtime_globals", e.bind_runtime_globals), slot("main", e.main), slot("tick", e.tick),
       slot("render", e.render), slot("vexlor_replay_state_snapshot_size", e.replay_size),
       slot("vexlor_replay_state_snapshot_write", e.replay_write),
       slot("vexlor_replay_state_snapshot_restore", e.replay_restore),
       slot("vexlor_replay_state_layout_v1", e.replay_layout), slot("vexlor_jit_global_i32_load", e.i32_load),
       slot("vexlor_jit_global_f32_load", e.f32_load),
       slot("vexlor_jit_global_i32_array_load", e.i32_array_load),
       slot("vexlor_jit_profile_frame_enter", e.profile_enter), slot("vexlor_jit_profile_frame_leave", e.profile_leave),
       slot("host_i32", e.host_i32), slot("host_f32", e.host_f32), slot("host_req_seq", e.request_seq),
       slot("host_req_flags", e.request_flags), slot("host_req_window_w_px", e.request_width),
       slot("host_req_window_h_px", e.request_height), slot("vexlor_host_api", host_api)});
  if (!resolved) return resolved;
  e.api = host_api();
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
#define RUNTIME_ENTRY_SLOT(name, result, parameters, need) slot("vexlor_" #name, r.name),
  return resolve_all(r.library, "the graphics runtime " + path,
                     {VEXLOR_GRAPHICS_HOST_ENTRIES(RUNTIME_ENTRY_SLOT) slot("vexlor_gfx_dump_png", r.gfx_dump_png)});
#undef RUNTIME_ENTRY_SLOT
}

}  // namespace

std::optional<fs::path> executable_directory() {
  std::error_code failure;
  const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
  if (failure || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::string default_module_path() {
  const auto directory = executable_directory();
  if (!directory) return module_file_name;
  return (*directory / module_file_name).string();
}

std::optional<fs::path> game_asset_root(const fs::path& module_path, const fs::path& runner_directory) {
  std::error_code failure;
  const fs::path module_directory = fs::absolute(module_path, failure).parent_path();
  if (!failure && fs::is_directory(module_directory / "assets", failure)) return module_directory;
  if (fs::is_directory(runner_directory / "assets", failure)) return std::nullopt;
  const fs::path root = (runner_directory / QUILLFEN_ASSET_ROOT_FROM_RUNNER).lexically_normal();
  if (!fs::is_directory(root / "assets", failure)) return std::nullopt;
  return root;
}

vexlor::Status load_module(ModuleHost& host) {
  std::string message;
  std::string copy;
  void* module = open_library(host.module_path, host.private_copies, &copy, &message);
  if (module == nullptr) return vexlor::error("cannot load the game module " + host.module_path + ": " + message);
  ModuleEntries entries{};
  auto resolved = resolve_module(module, host.module_path, entries);
  if (!resolved) {
    dlclose(module);
    remove_copy(copy);
    return resolved;
  }
  host.module = module;
  host.entries = entries;
  guard_module_code(reinterpret_cast<const void*>(entries.tick));
  host.layout = entries.replay_layout();
  host.copy_path = copy;
  if (!host.storage_root.empty()) entries.api->set_preference_storage_root(host.storage_root.c_str());
  return {};
}

vexlor::Status load_graphics(ModuleHost& host) {
  const VexlorHostApi& api = *host.entries.api;
  VexlorGraphics* graphics = nullptr;
  if (const char* failure = api.graphics_load_default(&graphics); failure != nullptr)
    return vexlor::error(std::string("cannot load the graphics runtime: ") + failure);
  host.graphics = graphics;
  if (host.runtime.library != nullptr) return {};
  return resolve_runtime(api.graphics_path(graphics), host.runtime);
}

vexlor::Result<std::vector<uint8_t>> write_replay_image(const ModuleEntries& entries) {
  const int32_t size = entries.replay_size();
  if (size <= 0) return vexlor::error("the game module reports a replay image of " + std::to_string(size) + " bytes");
  std::vector<uint8_t> image(static_cast<size_t>(size));
  const int32_t written = entries.replay_write(image.data(), size);
  if (written != size) return vexlor::error("the game module refused to write its replay image");
  return image;
}

vexlor::Result<std::string> restore_state(const ModuleHost& instance, std::span<const uint8_t> image,
                                          const std::string& from) {
  if (from.empty() || instance.layout.empty() || from == instance.layout) {
    if (auto restored = restore_replay_image(instance.entries, image); !restored) return vexlor::error(restored.error());
    return "the game state carried across (" + std::to_string(image.size()) + " bytes)";
  }
  auto old_layout = parse_state_layout(from);
  if (!old_layout) return vexlor::error("the saved state's " + old_layout.error());
  auto new_layout = parse_state_layout(instance.layout);
  if (!new_layout) return vexlor::error("the running module's " + new_layout.error());
  const Migration migration = migrate_state(std::vector<uint8_t>(image.begin(), image.end()), *old_layout, *new_layout);
  if (auto restored = restore_replay_image(instance.entries, migration.image); !restored)
    return vexlor::error(restored.error());
  return "the game state migrated to the new state tree: " + migration_summary(migration);
}

vexlor::Status restore_replay_image(const ModuleEntries& entries, std::span<const uint8_t> image) {
  const int32_t size = entries.replay_size();
  if (image.size() != static_cast<size_t>(size))
    return vexlor::error("the replay image has " + std::to_string(image.size()) + " bytes; this game module's has " +
                         std::to_string(size));
  if (entries.replay_restore(image.data(), size) != size)
    return vexlor::error("the game module refused the replay image");
  return {};
}

vexlor::Status write_runtime_record_into(const RuntimeEntries& runtime, std::vector<uint8_t>& record) {
  // The record is written when the buffer is large enough, else its length
  // is the answer. The asset worker may load a sound between two calls, so
  // the length is asked again until the record fits.
  record.resize(record.capacity());
  for (;;) {
    const uint64_t length = runtime.runtime_record_write(record.data(), record.size());
    if (length == 0) return vexlor::error("the graphics runtime could not write its record");
    const bool fitted = length <= record.size();
    record.resize(static_cast<size_t>(length));
    if (fitted) return {};
  }
}

vexlor::Result<std::vector<uint8_t>> write_runtime_record(const RuntimeEntries& runtime) {
  std::vector<uint8_t> record;
  if (auto written = write_runtime_record_into(runtime, record); !written) return vexlor::error(written.error());
  return record;
}

vexlor::Status restore_runtime_record(const RuntimeEntries& runtime, const std::vector<uint8_t>& record) {
  char message[1024];
  if (runtime.runtime_record_restore(record.data(), record.size(), message, sizeof message) != 1)
    return vexlor::error(message);
  return {};
}

namespace {

// Closes an instance that never became the host's, or that the host no
// longer needs, and removes its copy.
void discard_instance(ModuleHost& instance) {
  if (instance.graphics != nullptr) instance.entries.api->graphics_release(instance.graphics);
  instance.graphics = nullptr;
  if (instance.module != nullptr) {
    unguard_module_code(reinterpret_cast<const void*>(instance.entries.tick));
    dlclose(instance.module);
  }
  instance.module = nullptr;
  remove_copy(instance.copy_path);
  instance.copy_path.clear();
}

// A fresh instance that shares the host's settings and its reference to the
// graphics runtime.
ModuleHost instance_like(const ModuleHost& host, const std::string& path, bool private_copy) {
  ModuleHost instance;
  instance.module_path = path;
  instance.private_copies = private_copy;
  instance.storage_root = host.storage_root;
  instance.runtime = host.runtime;
  return instance;
}

// "; kept from before: the sprites until the next level, ..." for the
// VEXLOR_CODE_SWAP_KEPT_* bits; empty when nothing was kept.
std::string kept_from_before(uint32_t kept) {
  std::string words;
#define VEXLOR_KEPT_WORDS(name, bit, text) \
  if ((kept & (bit)) != 0) words += (words.empty() ? "" : ", ") + std::string(text);
  VEXLOR_CODE_SWAP_KEPT_ENTRIES(VEXLOR_KEPT_WORDS)
#undef VEXLOR_KEPT_WORDS
  return words.empty() ? words : "; kept from before: " + words;
}

// Keeps what a crashed instance holds (its library and its graphics handle)
// referenced for the life of the process: its code may hold its own locks,
// so nothing of it is called again, nor closed, nor freed.
void abandon_instance(const ModuleHost& crashed) {
  struct Abandoned {
    void* module;
    VexlorGraphics* graphics;
  };
  static auto* abandoned = new std::vector<Abandoned>;
  abandoned->push_back({crashed.module, crashed.graphics});
}

// Loads, checks and binds the instance, gives it the state and lets it
// prepare again what the game prepares once from its code (its texts, the
// camera's fit). On failure nothing of it stays; when its code crashed it is
// abandoned, and its copy removed only at unload.
vexlor::Result<std::string> prepare_instance(ModuleHost& host, ModuleHost& instance, const std::string& layout,
                                             const std::vector<uint8_t>& image) {
  bool crashed = false;
  auto ready = [&]() -> vexlor::Result<std::string> {
    if (auto loaded = load_module(instance); !loaded) return vexlor::error(loaded.error());
    if (auto graphics = load_graphics(instance); !graphics) return vexlor::error(graphics.error());
    crashed = !guarded_call([](void* bind) { reinterpret_cast<void (*)()>(bind)(); },
                            reinterpret_cast<void*>(instance.entries.bind_runtime_globals));
    if (crashed) return vexlor::error(describe_crash(last_crash()) + " while starting the new build");
    auto carried = restore_state(instance, image, layout);
    if (!carried) return carried;
    struct Reprepare {
      uint32_t (*call)();
      uint32_t kept;
    } reprepare{instance.entries.api->reprepare_after_code_swap, 0};
    crashed = !guarded_call([](void* context) {
      auto& r = *static_cast<Reprepare*>(context);
      r.kept = r.call();
    }, &reprepare);
    if (crashed) return vexlor::error(describe_crash(last_crash()) + " while starting the new build");
    return *carried + kept_from_before(reprepare.kept);
  }();
  if (ready) return ready;
  if (crashed) {
    abandon_instance(instance);
    host.abandoned_copies.push_back(instance.copy_path);
  } else {
    discard_instance(instance);
  }
  return ready;
}

// The instance becomes the host's; the host's settings and runtime stay.
void adopt(ModuleHost& host, ModuleHost& instance) {
  host.module = instance.module;
  host.entries = instance.entries;
  host.graphics = instance.graphics;
  host.layout = instance.layout;
  host.copy_path = instance.copy_path;
}

}  // namespace

vexlor::Result<std::string> swap_module(ModuleHost& host) { return swap_module_file(host, host.module_path); }

vexlor::Result<std::string> swap_module_file(ModuleHost& host, const std::string& path) {
  auto image = write_replay_image(host.entries);
  if (!image) return vexlor::error(image.error());
  ModuleHost fresh = instance_like(host, path, true);
  auto carried = prepare_instance(host, fresh, host.layout, *image);
  if (!carried) return carried;
  // The window, sprites and fonts live in the runtime, which the host's own
  // reference keeps loaded while the old instance goes; its file stays for a
  // rollback.
  const std::string previous_copy = host.copy_path;
  host.copy_path.clear();
  discard_instance(host);
  remove_copy(host.rollback_path);
  host.rollback_path = previous_copy;
  adopt(host, fresh);
  host.module_path = path;
  return carried;
}

vexlor::Result<std::string> roll_back(ModuleHost& host, const std::vector<uint8_t>& image) {
  if (host.rollback_path.empty()) return vexlor::error("no build ran before this one");
  ModuleHost previous = instance_like(host, host.rollback_path, false);
  auto carried = prepare_instance(host, previous, host.layout, image);
  if (!carried) return carried;
  abandon_instance(host);
  host.abandoned_copies.push_back(host.copy_path);
  previous.copy_path = host.rollback_path;
  host.rollback_path.clear();
  adopt(host, previous);
  return carried;
}

void unload(ModuleHost& host) {
  discard_instance(host);
  remove_copy(host.rollback_path);
  host.rollback_path.clear();
  for (const std::string& copy : host.abandoned_copies) remove_copy(copy);
  host.abandoned_copies.clear();
  if (host.runtime.library != nullptr) dlclose(host.runtime.library);
  host.runtime = {};
}

}  // namespace quillfen_host
