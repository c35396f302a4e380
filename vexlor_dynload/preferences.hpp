// Preferences storage: small values kept across runs, one file per
// (namespace, key) under a per-user storage root, each save written to a
// temporary file, flushed to the device and renamed over the old value.
// Also the clipboard, which the graphics runtime provides.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexlor_export.h"
#include "vexlor_jit_api.h"
#include "graphics_runtime.hpp"
#include "result.hpp"

namespace vexlor {

// Replaces the configured root; nothing returns to the environment rule
// (VEXLOR_STORAGE_DIR, then XDG_DATA_HOME/VexlorLang, then
// HOME/.local/share/VexlorLang).
void set_preference_storage_root(std::optional<std::string> path);
std::optional<std::filesystem::path> preference_storage_root();

// root/namespace/key.ext, or nothing when a name is refused or there is no root.
std::optional<std::filesystem::path> preference_path(std::string_view name_space, std::string_view key,
                                                     std::string_view ext);

bool is_printable_ascii(std::string_view bytes);

// The file-system calls a save makes, so that a test can make any of them fail.
struct PreferenceFileOps {
  int (*open_for_writing)(const char* path);  // descriptor, or -1
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*sync)(int fd);  // flush to the device
  int (*rename)(const char* from, const char* to);
  int (*close)(int fd);
  int (*remove)(const char* path);
};

extern const PreferenceFileOps system_preference_file_ops;
// The calls every save goes through: the system's unless a test swapped them.
extern PreferenceFileOps preference_file_ops;

// The process-wide assets table of the graphics runtime, or why it failed to load.
using GraphicsAssetsTable = Result<const VexlorGraphicsAssetsApi*>;

// The clipboard through the given table: printable ASCII only, in and out.
int32_t save_clipboard_ascii(const GraphicsAssetsTable& assets, int32_t text, int32_t length);
int32_t load_clipboard_ascii(const GraphicsAssetsTable& assets, int32_t destination, int32_t capacity);

}  // namespace vexlor
