// The runner's own settings between runs of a player's window: where the
// window was and how big, maximised or fullscreen, and whether the sound was
// muted. One small text file in the XDG config folder, rewritten whole and
// atomically at the end of every run in a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace quillfen_host {

struct WindowRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct Settings {
  std::optional<WindowRect> window;  // the last windowed place and size
  bool maximized = false;
  bool fullscreen = false;
  bool muted = false;
};

// $XDG_CONFIG_HOME/quillfen/settings.conf, or ~/.config/quillfen/settings.conf;
// empty when neither variable names a folder.
std::string settings_path();

// What a settings file says. Lines that cannot be read are skipped, each
// with a warning naming the file and the line; a missing file is no settings.
struct LoadedSettings {
  Settings settings;
  std::vector<std::string> warnings;
};
LoadedSettings parse_settings(const std::string& text, const std::string& path);
vexlor::Result<LoadedSettings> load_settings(const std::string& path);

std::string format_settings(const Settings& settings);
// Replaces the file whole (never leaves half a file), making its folder.
vexlor::Status save_settings(const std::string& path, const Settings& settings);

}  // namespace quillfen_host
