// What a player expects of a desktop game beyond the game itself: the
// window comes back where it was, F11 and Alt+Enter switch fullscreen, M
// mutes, and a minimised window costs nothing. The keys are read from the
// host block the runtime writes, so scripted input reaches them too; Enter
// held with Alt never reaches the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "module_host.hpp"
#include "options.hpp"
#include "settings.hpp"

namespace quillfen_host {

struct Desktop {
  bool window = false;        // the run shows a window (settings are only kept for those)
  std::string settings_file;  // empty: nothing is remembered
  Settings settings;
  bool muted = false;
  bool sound_device = true;  // false when a window's game sound reaches no device
  bool fullscreen_key_down = false;
  bool mute_key_down = false;
};

// Reads the settings of a run in a window; warns about lines it skips.
Desktop open_desktop(bool window);
// The size to open the window at: the remembered one, unless the command
// line fixes a size.
std::optional<WindowSize> remembered_window_size(const Desktop& desktop, const Options& options);
// Puts the window where it was, maximised or fullscreen as it was, and the
// sound muted as it was; notes when the game's sound reaches no device.
// Call once the game's main has run.
void restore_desktop(Desktop& desktop, const ModuleHost& host, const Options& options);
// Acts on the desktop keys of the host block just taken (edges of F11,
// Alt+Enter and M), then hides Enter from the game while Alt is held.
void handle_desktop_keys(Desktop& desktop, const ModuleHost& host);
// True while the window is minimised, after waiting up to a tenth of a
// second for the window system.
bool wait_while_minimized(const ModuleHost& host);
// Remembers the window and the sound for the next run in a window.
void remember_desktop(Desktop& desktop, const ModuleHost& host);
// "muted", "no sound device" or empty, for the status line.
std::string sound_note(const Desktop& desktop);

}  // namespace quillfen_host
