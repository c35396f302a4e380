// The game module loaded with the dynamic loader, the graphics runtime it
// loads for the host, and the swap of one module instance for a rebuilt one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexlor_graphics_host.h"
#include "vexlor_graphics_abi.h"
#include "vexlor_host_api.h"
#include "result.hpp"

namespace quillfen_host {

// What the host calls in one module instance: the entry points, the replay
// image, registry reads, the profiler entries, the exported host blocks and
// the module's table of native operations.
struct ModuleEntries {
  void (*bind_runtime_globals)();
  int32_t (*main)();
  int32_t (*tick)();
  int32_t (*render)();
  int32_t (*replay_size)();
  int32_t (*replay_write)(uint8_t* destination, int32_t capacity);
  int32_t (*replay_restore)(const uint8_t* source, int32_t length);
  const char* (*replay_layout)();
  int32_t (*i32_load)(int32_t key);
  float (*f32_load)(int32_t key);
  int32_t (*i32_array_load)(int32_t first, int32_t second, int32_t index);
  void (*profile_enter)(uint32_t function_id);
  void (*profile_leave)(uint32_t function_id);
  int32_t* host_i32;
  float* host_f32;
  const int32_t* request_seq;
  const int32_t* request_flags;
  const int32_t* request_width;
  const int32_t* request_height;
  const VexlorHostApi* api;
};

// The graphics runtime's own functions that the host calls directly (every
// entry of vexlor_graphics_host.h, named as the entry, and the PNG dump of
// the assets table), and the host's own reference to the library, which
// keeps it (its window, sprites and fonts) loaded while module instances
// come and go.
#define QUILLFEN_RUNTIME_ENTRY_FIELD(name, result, parameters, need) vexlor_##name##_fn name;
struct RuntimeEntries {
  void* library;
  VEXLOR_GRAPHICS_HOST_ENTRIES(QUILLFEN_RUNTIME_ENTRY_FIELD)
  vexlor_gfx_dump_png_fn gfx_dump_png;
};
#undef QUILLFEN_RUNTIME_ENTRY_FIELD

struct ModuleHost {
  std::string module_path;
  // Load every instance from a private copy of the file, so that a build
  // that rewrites the file never touches the mapped instance, and a rebuilt
  // file is always a new instance.
  bool private_copies = false;
  // The preferences folder every instance loaded is given; empty: the
  // module's own rule (environment, XDG data folder).
  std::string storage_root;
  void* module = nullptr;
  ModuleEntries entries{};
  VexlorGraphics* graphics = nullptr;
  RuntimeEntries runtime{};
  std::string layout;  // the running instance's replay layout text
  // The private copy the running instance was loaded from: kept on disk while
  // it is mapped, so that a debugger or a crash report can read its symbols.
  std::string copy_path;
  // The private copy of the build that ran before the last swap, kept on disk
  // (not mapped) to roll back to when the new one crashes.
  std::string rollback_path;
  // Copies of instances left mapped after a crash (never closed: they may
  // hold their own locks), removed from the disk at unload.
  std::vector<std::string> abandoned_copies;
};

// The directory of the running executable, links resolved: an installed
// bin/quillfen is a link to lib/quillfen/quillfen and runs from lib/quillfen,
// beside the module and the graphics runtime.
std::optional<std::filesystem::path> executable_directory();

// libquillfen_maze.so in the directory of the running executable.
std::string default_module_path();

// The folder the game's "assets/..." paths are read from: the module's own
// folder when assets/ sits beside the module (a build tree, a game of one's
// own); else, for the installed runner, share/quillfen reached from the
// runner's directory. Nothing when neither has assets/ (the graphics
// runtime's own folder serves).
std::optional<std::filesystem::path> game_asset_root(const std::filesystem::path& module_path,
                                                     const std::filesystem::path& runner_directory);

// Opens the module at host.module_path and resolves everything the host uses.
vexlor::Status load_module(ModuleHost& host);

// Has the module load the graphics runtime (found beside the executable
// first) and resolves the runtime's own host functions.
vexlor::Status load_graphics(ModuleHost& host);

// The replay image of the game state.
vexlor::Result<std::vector<uint8_t>> write_replay_image(const ModuleEntries& entries);
vexlor::Status restore_replay_image(const ModuleEntries& entries, std::span<const uint8_t> image);

// Puts an image that a module of layout `from` wrote into the instance: as it
// is when the layouts agree (or `from` is empty), else carried field by
// field by dotted path. The answer says what was carried.
vexlor::Result<std::string> restore_state(const ModuleHost& instance, std::span<const uint8_t> image,
                                          const std::string& from);

// The graphics runtime's record of the game's resources.
vexlor::Result<std::vector<uint8_t>> write_runtime_record(const RuntimeEntries& runtime);
// The same into a buffer kept from call to call.
vexlor::Status write_runtime_record_into(const RuntimeEntries& runtime, std::vector<uint8_t>& record);
vexlor::Status restore_runtime_record(const RuntimeEntries& runtime, const std::vector<uint8_t>& record);

// Replaces the running instance by a fresh load of the module file, as one
// transaction: the new instance is loaded, checked (its identity through the
// graphics runtime, its state layout), bound and given the game state while
// the running one stays loaded; only then does the running one go (its copy
// kept as the rollback). The state is carried field by field by dotted path
// when the layouts differ. main is not called. On failure the running
// instance stays, untouched. The answer says what was carried.
vexlor::Result<std::string> swap_module(ModuleHost& host);
// The same with another module file (another build of the same game), which
// becomes the host's module file.
vexlor::Result<std::string> swap_module_file(ModuleHost& host, const std::string& path);

// After a crash in the running instance: loads the build that ran before the
// last swap and gives it `image` (the last good state, in the running
// instance's layout). The crashed instance is left mapped, never called
// again. The answer says what was carried; an error when there is no build
// to roll back to or it cannot take the state (the crashed instance then
// stays the host's, to be given up).
vexlor::Result<std::string> roll_back(ModuleHost& host, const std::vector<uint8_t>& image);

// Releases the graphics table and closes the module (the runtime stays
// loaded until the host's own reference goes at exit), and removes the
// private copies from the disk.
void unload(ModuleHost& host);

}  // namespace quillfen_host
